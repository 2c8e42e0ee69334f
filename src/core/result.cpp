/*
 * Turns a result code into its text by using the code as an index into a constant table.
 */
#include "core/result.h"

#include <array>
#include <cstdint>

namespace {

constexpr std::array<const char*, 17> RESULT_TEXTS = {
    "Success",
    "Out of memory",
    "Invalid argument",
    "List position is invalid",
    "List item not found",
    "List enumeration was stopped",
    "Item was not added because was not unique",
    "Queue is empty",
    "Time line finished",
    "Packet was not accepted",
    "Packet was not delivered due to collision",
    "Station not found",
    "Simulation finished",
    "Simulation file is corrupted",
    "Failed to open simulation file",
    "No available packets",
    "Unknown error",
};
// Codes 0 to 15 need 16 texts, and the fallback makes 17.
static_assert(RESULT_TEXTS.size() == RES_NO_AVAILABLE_PACKETS + 2);

}  // namespace

const char* result_text(Result code) {
    // As unsigned, a negative code becomes huge: -1 turns into 4294967295, which is capped to 16,
    // the last text.
    auto index = static_cast<std::uint32_t>(code);
    constexpr auto fallback = static_cast<std::uint32_t>(RESULT_TEXTS.size() - 1);
    if (index > fallback) index = fallback;
    return RESULT_TEXTS[index];
}
