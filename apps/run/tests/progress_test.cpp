/*
 * Checks the two pure parts of progress reporting: which style follows from mode, quiet flag and
 * terminal, and how one progress line is worded. Both are tables of cases, so no clock or terminal
 * is needed.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct StyleCase {
    ProgressMode mode;
    bool quiet;
    bool terminal;
    ProgressStyle style;
};

TEST(Progress, ChoosesItsStyleFromModeQuietAndTerminal) {
    // Quiet and the terminal matter only in automatic mode; PROGRESS_ALWAYS prints plain lines
    // even when quiet.
    constexpr StyleCase CASES[] = {
        {PROGRESS_AUTO, false, true, STYLE_UPDATING_LINE},
        {PROGRESS_AUTO, false, false, STYLE_NONE},
        {PROGRESS_AUTO, true, true, STYLE_NONE},
        {PROGRESS_ALWAYS, false, true, STYLE_PLAIN_LINES},
        {PROGRESS_ALWAYS, true, false, STYLE_PLAIN_LINES},
        {PROGRESS_NEVER, false, true, STYLE_NONE},
    };
    for (const StyleCase& c : CASES) {
        SCOPED_TRACE(testing::Message() << c.mode << c.quiet << c.terminal);
        EXPECT_EQ(c.style, progress_style(c.mode, c.quiet, c.terminal));
    }
}

struct LineCase {
    double now;
    double end_time;
    std::int64_t events;
    double elapsed;
    const char* text;
};

// Time left is the remaining simulated time at the pace so far: 15 s took 2 s, so the other 45 s
// take 6 s. In the second row 35990 s is cut to 9 h 59 min, not rounded up. With no progress yet,
// or past the end, it is "?", and the share stops at 100.0%.
TEST(Progress, ShowsShareRateAndTimeLeft) {
    constexpr LineCase CASES[] = {
        {15.0, 60.0, 30000, 2.0, "simulated 15.000 s of 60 s (25.0%), 15000 events/s, 6 s left"},
        {1.0, 3600.0, 10, 10.0,
         "simulated 1.000 s of 3600 s (0.0%), 1 events/s, 9 h 59 min left"},
        {30.0, 40.0, 0, 240.0, "simulated 30.000 s of 40 s (75.0%), 0 events/s, 1 min 20 s left"},
        {0.0, 60.0, 0, 0.0, "simulated 0.000 s of 60 s (0.0%), 0 events/s, ? left"},
        {61.5, 60.0, 5, 1.0, "simulated 61.500 s of 60 s (100.0%), 5 events/s, ? left"},
    };
    for (const LineCase& c : CASES) {
        SCOPED_TRACE(c.text);
        std::array<char, 160> text{};
        progress_format(text.data(), text.size(), c.now, c.end_time, c.events, c.elapsed);
        EXPECT_STREQ(c.text, text.data());
    }
}

}  // namespace
