// The tables of the file formats for the package's Python side: parameters, columns, message
// types, statuses and units, read from the C++ tables that write the files.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

// The header parameters in file order, each a dict of the table's fields.
pybind11::list format_parameter_table();
// A dict of the format tables (see quillmarsh.formats).
pybind11::dict format_tables();
// The station records of a simulation file as its loader reads them, in file order: dicts of
// id (as the loader gives it), x, y (from the area's corner), heading and speed. A file that
// does not load raises ValueError with the loader's text.
pybind11::list format_station_records(const std::string& path);
