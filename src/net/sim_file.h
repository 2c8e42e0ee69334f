// The simulation file: the scenario's parameters, stations and traffic as whitespace-separated
// numbers, loaded into a network and written back from one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/result.h"
#include "net/network.h"

// Loads parameters, stations and traffic into a freshly created network. A damaged header
// leaves the parameters unchanged; a later failure leaves what was loaded before it.
Result network_read_file(Network* network, const char* path);
// The same, and on a failure in the file's text writes the line (from 1) of the field where
// reading stopped, or 0 when the file could not be opened.
Result network_read_file_at(Network* network, const char* path, std::int64_t* failed_line);
// A station record as the file gives it, with the id the loader gave the station (a file's
// unassigned id becomes the next free one); the position is measured from the area's corner,
// the heading in degrees.
struct StationRecord {
    std::int32_t id = 0;
    double x = 0.0;
    double y = 0.0;
    double heading = 0.0;
    double speed = 0.0;
};
using StationRecordFn = void (*)(const StationRecord* record, void* data);
// network_read_file_at, calling visit (when not null) with each station record, in file order,
// once its station is in the network.
Result network_read_file_visiting(Network* network, const char* path, std::int64_t* failed_line,
                                  StationRecordFn visit, void* data);
// Writes the parameters, the stations where they are now, and every scheduled traffic item.
Result network_write_file(const Network* network, const char* path);
// The same into an open stream, for a writer that checks the stream's errors itself.
Result network_write_stream(const Network* network, std::FILE* out);
