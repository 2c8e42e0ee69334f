// The reference engine: a network step done literally. Every station inside the area is
// visited twice and every transmission is offered to every station.
#pragma once

#include "core/result.h"
#include "net/network.h"

// RES_TIMELINE_FINISHED when no event is left or fewer than two stations were in the area
// during the previous step. Failures inside a station's visit are passed over, but for lack of
// memory: the step then ends after that visit with RES_OUT_OF_MEMORY, and the clock stays.
Result network_step(Network* network);
// Plays out the transmission of the packet the sender has ready now, if any, offering it to
// every station of the registry.
Result network_transmit(Network* network, Station* sender);
