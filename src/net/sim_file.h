// The simulation file: the scenario's parameters, stations and traffic as whitespace-separated
// numbers, loaded into a network and written back from one.
#pragma once

#include "core/result.h"
#include "net/network.h"

// Loads parameters, stations and traffic into a freshly created network. A damaged header
// leaves the parameters unchanged; a later failure leaves what was loaded before it.
Result network_read_file(Network* network, const char* path);
// Writes the parameters, the stations where they are now, and every scheduled traffic item.
Result network_write_file(const Network* network, const char* path);
