// quillmarsh-run when memory runs out: a failed run ends with its own exit status and leaves no
// file behind, temporary or final.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fault/fault_fixture.h"
#include "options.h"
#include "output_file.h"
#include "runner.h"

namespace {

using fault_test::ScratchFolder;

// Lists one level only, without "." and "..", which directory_iterator skips. A set makes the
// comparison independent of the order the folder is read in. It allocates, so the tests call it
// only while the hook fails nothing.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// ScratchFolder keeps its path private, so it is recovered from a file name: for "/tmp/f/x" the
// last two characters, "/x", are cut off and "/tmp/f" remains.
std::string folder_of(const ScratchFolder& scratch) {
    const std::string file = scratch.file("x");
    return file.substr(0, file.size() - 2);
}

// Standard error goes to /dev/null while the object lives: a failed run complains there.
class QuietStandardError {
public:
    // The descriptor is duplicated before freopen closes the original; the other way round there
    // would be nothing left to restore.
    QuietStandardError() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        if (std::freopen("/dev/null", "w", stderr) == nullptr) std::abort();
    }
    ~QuietStandardError() {
        // Flushed while the descriptor still leads to /dev/null, so that leftover text does not
        // come out on the restored stream.
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_;
};

TEST(RunToolOutOfMemory, OptionsThatCannotBeCheckedAreNoUsageError) {
    std::vector<std::string> words = {"quillmarsh-run", "sim.txt"};
    // Both vectors are filled before the hook is armed, so that only allocations inside the parser
    // fail. The closing null is not counted in the 2 passed below.
    std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
    RunOptions options;
    RunMessage message{};
    fault_alloc_arm(FAULT_FROM, 1);
    const RunParseOutcome outcome = run_parse_options(2, argv.data(), &options, &message);
    fault_alloc_disarm();
    EXPECT_EQ(RUN_PARSE_OUT_OF_MEMORY, outcome);
}

TEST(RunToolOutOfMemory, AnOutputThatCannotBeOpenedLeavesNoTemporaryFile) {
    ScratchFolder scratch;
    const std::string path = scratch.file("log.csv");
    // If opening makes 3 allocations, k = 1 to 3 fail one each, and k = 4 meets no failure and
    // ends the loop.
    for (std::int64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        FaultCounts counts;
        {
            // The inner block destroys the output before the folder is listed. The last pass,
            // where nothing failed, is checked too: an output that was opened and then just
            // dropped must also leave no file.
            OutputFile output;
            std::string error;
            fault_alloc_arm(FAULT_ONCE, k);
            try {
                (void)output_file_open(&output, path.c_str(), &error);
            } catch (const std::bad_alloc&) {  // the caller's to handle; the file is gone
            }
            counts = fault_alloc_counts();
            fault_alloc_disarm();
        }
        EXPECT_TRUE(names_in(folder_of(scratch)).empty());
        if (counts.failures == 0) break;
        ASSERT_LT(k, 1000);
    }
}

// Every allocation of a whole run fails in turn: each run either completes or fails with
// EXIT_RUN_FAILED (the program's main turns a std::bad_alloc into that status), and a failed
// run leaves nothing but its input.
TEST(RunToolOutOfMemory, EveryFailedAllocationEndsTheRunCleanly) {
    ScratchFolder scratch;
    const std::string input = scratch.write("sim.txt", fault_test::TWO_STATIONS);
    const std::string folder = folder_of(scratch);
    const std::vector<std::string> outputs = {"log.csv", "summary.json", "items.csv",
                                              "events.csv"};
    for (std::int64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        // A pass that completed leaves its four outputs, which would otherwise be taken for
        // leftovers of the next failed run.
        for (const std::string& name : outputs) std::filesystem::remove(scratch.file(name));
        // The options hold bare pointers into these strings, so the strings must outlive the run.
        const std::string log = scratch.file(outputs[0]);
        const std::string summary = scratch.file(outputs[1]);
        const std::string items = scratch.file(outputs[2]);
        const std::string events = scratch.file(outputs[3]);
        RunOptions options;
        options.input_path = input.c_str();
        options.log_path = log.c_str();
        options.summary_path = summary.c_str();
        options.items_path = items.c_str();
        options.events_path = events.c_str();
        options.progress = PROGRESS_NEVER;
        options.quiet = true;
        RunExit status = EXIT_RUN_USAGE;
        FaultCounts counts;
        {
            // Built before arming and destroyed after disarming, so the redirection itself never
            // meets the fault.
            QuietStandardError quiet;
            fault_alloc_arm(FAULT_ONCE, k);
            try {
                status = run_execute(&options, nullptr);
            } catch (const std::bad_alloc&) {
                status = EXIT_RUN_FAILED;
            }
            counts = fault_alloc_counts();
            fault_alloc_disarm();
        }
        const std::set<std::string> left = names_in(folder);
        if (status == EXIT_RUN_DONE) {
            // The input and the four outputs, with no temporary file beside them.
            EXPECT_EQ(5u, left.size());
        } else {
            EXPECT_EQ(EXIT_RUN_FAILED, status);
            EXPECT_EQ(std::set<std::string>{"sim.txt"}, left);
        }
        // A run may complete in spite of a failed allocation, so EXIT_RUN_DONE alone does not end
        // the loop; only a pass without a failure shows that k is past the last allocation.
        if (counts.failures == 0) {
            EXPECT_EQ(EXIT_RUN_DONE, status);
            break;
        }
        ASSERT_LT(k, 100000);
    }
}

TEST(RunToolOutOfMemory, APathLossFileNameThatCannotBeCopiedEndsTheRun) {
    ScratchFolder scratch;
    const std::string input = scratch.write("sim.txt", fault_test::TWO_STATIONS);
    const std::string trace = scratch.write("trace.txt", "0 0 0 100\n0 1 100 0\n");
    const std::string log = scratch.file("log.csv");
    RunOptions options;
    options.input_path = input.c_str();
    options.path_loss_path = trace.c_str();
    options.log_path = log.c_str();
    options.progress = PROGRESS_NEVER;
    options.quiet = true;
    // A counting run first, to learn which allocation to fail.
    fault_alloc_arm(FAULT_OFF, 0);
    ASSERT_EQ(EXIT_RUN_DONE, run_execute(&options, nullptr));
    const FaultCounts clean = fault_alloc_counts();
    // The copy of the name is the one allocation between handing it over and preparing.
    ASSERT_EQ(clean.before_path_loss_name + 1, clean.before_prepare);
    // Removes the clean run's log, so that the listing at the end shows only what the failing run
    // left.
    std::filesystem::remove(log);
    RunExit status = EXIT_RUN_DONE;
    {
        QuietStandardError quiet;
        // Arming restarts the count, and fail_at counts from 1: with 40 allocations before the
        // name and 41 before preparing, number 41 is the copy.
        fault_alloc_arm(FAULT_ONCE, clean.before_prepare);
        // No catch here, unlike the test above: the failed copy has to come back as a status, and
        // an escaping std::bad_alloc would fail the test.
        status = run_execute(&options, nullptr);
        fault_alloc_disarm();
    }
    EXPECT_EQ(EXIT_RUN_FAILED, status);
    EXPECT_EQ((std::set<std::string>{"sim.txt", "trace.txt"}), names_in(folder_of(scratch)));
}

}  // namespace
