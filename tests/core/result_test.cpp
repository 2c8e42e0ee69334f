/*
 * Checks result_text against a table of codes: 0 to 15 each have their own text, and the other
 * values tried share one fallback.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct TextCase {
    std::int32_t code;
    const char* text;
};

// 16 is the first value past the known texts. The negative and extreme rows make sure that such a
// code gets the fallback instead of being used as an index out of range.
constexpr TextCase CASES[] = {
    {0, "Success"},
    {1, "Out of memory"},
    {2, "Invalid argument"},
    {3, "List position is invalid"},
    {4, "List item not found"},
    {5, "List enumeration was stopped"},
    {6, "Item was not added because was not unique"},
    {7, "Queue is empty"},
    {8, "Time line finished"},
    {9, "Packet was not accepted"},
    {10, "Packet was not delivered due to collision"},
    {11, "Station not found"},
    {12, "Simulation finished"},
    {13, "Simulation file is corrupted"},
    {14, "Failed to open simulation file"},
    {15, "No available packets"},
    {16, "Unknown error"},
    {17, "Unknown error"},
    {1000000, "Unknown error"},
    {std::numeric_limits<std::int32_t>::max(), "Unknown error"},
    {-1, "Unknown error"},
    {std::numeric_limits<std::int32_t>::min(), "Unknown error"},
};

}  // namespace

TEST(ResultText, GivesTheTextOfEveryCode) {
    for (const TextCase& c : CASES) {
        // All rows share one check, so the trace names the code that failed.
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(c.text, result_text(static_cast<Result>(c.code)));
    }
}
