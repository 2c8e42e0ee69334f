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
// Writes the parameters, the stations where they are now, and every scheduled traffic item.
Result network_write_file(const Network* network, const char* path);
// The same into an open stream, for a writer that checks the stream's errors itself.
Result network_write_stream(const Network* network, std::FILE* out);
