// The fast engine's two passes of a step: the visits of the stations with a reception ending
// or traffic falling due, and the selection passes and transmissions of the stations that may
// send, in ascending id order as the reference step makes them.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "engine/fast_state.h"
#include "net/network.h"

namespace fast {

// The earliest time at which a selection pass that changed nothing could act differently:
// a retransmission time, a repeatable discovery, or a route expiry.
double wake_time(Station* station, double now);
// Queues the station's next traffic due time, unless the same time is queued still.
void push_traffic_due(FastEngine& e, std::int32_t index, double now);
// The first pass: the stations with a reception ending now or a traffic item due. Ends after a
// visit that ran short of memory, as the reference step does.
Result first_pass(Network* network, FastEngine& e, double now);
// Ends after a transmission turn that ran short of memory, as the reference step does.
Result second_pass(Network* network, FastEngine& e, double now);

}  // namespace fast
