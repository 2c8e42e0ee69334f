/*
 * Tests two pieces of stopping a run early: the name an interrupted output file gets, and what the
 * signal handler records between slices.
 */
#include "stop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>

#include "runner.h"

namespace {

// Only a dot inside the last path component starts an extension, so run.1/ does not count and
// neither does the leading dot of .hidden.
TEST(RunInterruptedName, GoesBeforeTheExtensionOfTheFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"s.json", "s.interrupted.json"},
        {"e.csv", "e.interrupted.csv"},
        {"log", "log.interrupted"},
        {"out/run.1/log", "out/run.1/log.interrupted"},
        {"out/run.1/s.json", "out/run.1/s.interrupted.json"},
        {"a.tar.gz", "a.tar.interrupted.gz"},
        {".hidden", ".hidden.interrupted"},
        {"dir/.hidden", "dir/.hidden.interrupted"},
        {"/abs/x.y.z", "/abs/x.y.interrupted.z"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(expected, run_interrupted_name(path)) << path;
    }
}

// Between slices the handler only notes the first signal; the next one would end the process.
TEST(RunStop, NotesTheFirstSignalBetweenSlices) {
    RunStop stop;
    stop.phase = RUN_PHASE_SLICES;
    // Called directly, without raising a signal, so the test process itself is not at risk.
    run_stop_on_signal(&stop, SIGTERM);
    EXPECT_EQ(SIGTERM, stop.signal);
    EXPECT_EQ(RUN_PHASE_STOPPING, stop.phase);
    // The shell's convention of 128 plus the signal number: SIGTERM is 15, SIGINT is 2.
    EXPECT_EQ(143, run_stop_status(SIGTERM));
    EXPECT_EQ(130, run_stop_status(SIGINT));
}

}  // namespace
