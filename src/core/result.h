// Result: the outcome code every operation returns, and the text shown for it.
#pragma once

#include <cstdint>

enum [[nodiscard]] Result : std::int32_t {
    RES_SUCCESS = 0,
    RES_OUT_OF_MEMORY = 1,
    RES_INVALID_ARGUMENT = 2,
    RES_LIST_POSITION_INVALID = 3,
    RES_LIST_ITEM_NOT_FOUND = 4,
    RES_LIST_ENUMERATION_STOPPED = 5,
    RES_ITEM_NOT_UNIQUE = 6,
    RES_QUEUE_EMPTY = 7,
    RES_TIMELINE_FINISHED = 8,
    RES_PACKET_NOT_ACCEPTED = 9,
    RES_PACKET_COLLISION = 10,
    RES_STATION_NOT_FOUND = 11,
    RES_SIMULATION_FINISHED = 12,
    RES_SIMULATION_FILE_CORRUPTED = 13,
    RES_SIMULATION_FILE_OPEN_FAILED = 14,
    RES_NO_AVAILABLE_PACKETS = 15,
};

// Gives the constant text of a code; every code outside 0 to 15 gives "Unknown error".
const char* result_text(Result code);

// For the places that pass a failure over and go on: lack of memory is never passed over, since
// what follows would run on state that is missing a part. Gives RES_OUT_OF_MEMORY for it and
// RES_SUCCESS for every other code.
constexpr Result result_only_out_of_memory(Result code) {
    return code == RES_OUT_OF_MEMORY ? RES_OUT_OF_MEMORY : RES_SUCCESS;
}
