// The comparison must see every kind of difference, and a run must come out as the console
// program's would. Both engines still run the same step, so differences are made by hand.
#include "engine_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

EngineRun sample(NetworkEngine engine) {
    EngineRun run;
    run.engine = engine;
    run.output = "Welcome\n\nRunning...\nSimulation finished, time: 1.000000\n\nreport\n";
    run.log = "header\n0.1,Data\n0.2,Ack\n";
    run.finish_time = 1.0;
    run.steps = 12;
    return run;
}

struct DifferenceCase {
    const char* what;
    // Lambdas without captures convert to plain function pointers, which lets the table be
    // constexpr.
    void (*change)(EngineRun* run);
    const char* expected;  // the whole description
};

constexpr DifferenceCase CASES[] = {
    {"identical", [](EngineRun*) {}, ""},
    {"a changed log line", [](EngineRun* r) { r->log = "header\n0.1,Data\n0.2,Data\n"; },
     "log differs first at line 3:\n  reference: 0.2,Ack\n  fast     : 0.2,Data\n"},
    {"a missing last log line", [](EngineRun* r) { r->log = "header\n0.1,Data\n"; },
     "log differs first at line 3:\n  reference: 0.2,Ack\n"
     "  fast     : (the text ends before this line)\n"},
    {"a missing final newline", [](EngineRun* r) { r->log.pop_back(); },
     "log differs first at line 3:\n  reference: 0.2,Ack\n"
     "  fast     : 0.2,Ack  (no newline at the end)\n"},
    {"another report",
     [](EngineRun* r) { r->output.replace(r->output.find("report"), 6, "rep0rt"); },
     "standard output differs first at line 6:\n  reference: report\n  fast     : rep0rt\n"},
    {"another step count", [](EngineRun* r) { r->steps = 13; },
     "step count differs: reference 12, fast 13\n"},
    {"a finish time one bit later", [](EngineRun* r) { r->finish_time = std::nextafter(1.0, 2.0); },
     "finish time differs: reference 1, fast 1.0000000000000002\n"},
    {"negative zero", [](EngineRun* r) { r->finish_time = -0.0; },
     "finish time differs: reference 1, fast -0\n"},
    {"another outcome",
     [](EngineRun* r) {
         // The number 13 and the wording in the expected text come from this code and result_text,
         // so changing either means updating the case.
         r->outcome = RES_SIMULATION_FILE_CORRUPTED;
         r->exit_status = 1;
     },
     "outcome differs: reference ends with code 0 (Success), status 0; fast with code 13 "
     "(Simulation file is corrupted), status 1\n"},
};

TEST(EngineRunDifference, NamesTheFirstDifferenceOfEachPart) {
    for (const DifferenceCase& c : CASES) {
        SCOPED_TRACE(c.what);
        const EngineRun reference = sample(ENGINE_REFERENCE);
        EngineRun fast = sample(ENGINE_FAST);
        c.change(&fast);
        // Comparing the whole string also proves that the unchanged parts add nothing.
        EXPECT_EQ(c.expected, engine_run_difference(reference, fast));
    }
}

TEST(EngineRunDifference, ReportsEveryPartThatDiffers) {
    const EngineRun reference = sample(ENGINE_REFERENCE);
    EngineRun fast = sample(ENGINE_FAST);
    fast.steps = 3;
    fast.log = "header\n";
    fast.output = "Welcome\n";
    const std::string d = engine_run_difference(reference, fast);
    EXPECT_NE(std::string::npos, d.find("step count differs")) << d;
    EXPECT_NE(std::string::npos, d.find("log differs first at line 2")) << d;
    EXPECT_NE(std::string::npos, d.find("standard output differs first at line 2")) << d;
}

// A scratch simulation file, removed at the end of the test.
class ScenarioFile {
public:
    explicit ScenarioFile(const char* text) {
        // mkstemp writes the chosen name over the X characters, so this must be a writable array,
        // and path_ is copied only afterwards.
        char name[] = "/tmp/quillmarsh-engine-run-test.XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        // The stream takes over the descriptor, so fclose below closes both.
        std::FILE* file = fdopen(fd, "w");
        std::fputs(text, file);
        std::fclose(file);
    }
    ~ScenarioFile() { std::remove(path_.c_str()); }
    // The pointer is valid only while this object lives, so the object must outlast the run that
    // reads the file.
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Shared by the tests below, whose time limits of 0.5 and 1.5 and step budget of 3 depend on this
// text. Check them when changing it.
constexpr const char* TWO_STATIONS =
    "600 400 2\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n\n"
    "0 100 100 0 0\n1 150 100 0 0\n\n1 0 1 1.5 512 8\n";

TEST(EngineRun, RunsAsTheConsoleProgramDoes) {
    ScenarioFile scenario{TWO_STATIONS};
    EngineRun run;
    ASSERT_EQ(RES_SUCCESS, engine_run(scenario.path(), nullptr, ENGINE_FAST, {}, &run));
    EXPECT_EQ(ENGINE_FAST, run.engine);
    EXPECT_EQ(RES_SUCCESS, run.outcome);
    EXPECT_EQ(0, run.exit_status);
    // A find result of 0 means the output starts with this text, whatever version follows.
    EXPECT_EQ(0u, run.output.find("Welcome to Quillmarsh, version "));
    EXPECT_NE(std::string::npos,
              run.output.find("\n\nRunning simulation, please wait...\nSimulation finished, "
                              "time: "));
    EXPECT_EQ(0u, run.log.find("Time, Message type, From, To,"));
    // The header line alone is 76 bytes, so more than 100 shows that records were logged as well.
    EXPECT_GT(run.log.size(), 100u);
    EXPECT_GT(run.steps, 0);
    EXPECT_GT(run.finish_time, 1.5);
}

TEST(EngineRun, StopsAtTheStepBudgetAndTheEndTimeCap) {
    ScenarioFile scenario{TWO_STATIONS};
    EngineRunOptions options;
    options.max_steps = 3;
    EngineRun run;
    ASSERT_EQ(RES_SUCCESS, engine_run(scenario.path(), nullptr, ENGINE_REFERENCE, options, &run));
    EXPECT_EQ(3, run.steps);

    EngineRunOptions early;
    early.max_end_time = 0.5;  // before the packet is due
    // Reuses run on purpose or not at no cost: engine_run resets it first, so log lines from the
    // three-step run cannot reach the check below.
    ASSERT_EQ(RES_SUCCESS, engine_run(scenario.path(), nullptr, ENGINE_REFERENCE, early, &run));
    EXPECT_EQ(std::string{"Time, Message type, From, To, Source, Destination, Size, Hops count, "
                          "Status\n"},
              run.log);
}

TEST(EngineRun, KeepsALoadFailureAsTheOutcome) {
    // The text stops after two lines, so the load itself fails.
    ScenarioFile scenario{"600 400 2\n2000 0.2 64 65536\n"};
    EngineRun run;
    // The call still succeeds, because a bad scenario is recorded in the outcome and not returned.
    ASSERT_EQ(RES_SUCCESS, engine_run(scenario.path(), nullptr, ENGINE_FAST, {}, &run));
    EXPECT_EQ(RES_SIMULATION_FILE_CORRUPTED, run.outcome);
    EXPECT_EQ(1, run.exit_status);
    // The two leading newlines are the end of the banner, so a match proves that nothing was
    // printed between the banner and the error.
    const std::string tail = "\n\nError occurred: Simulation file is corrupted\n";
    ASSERT_GE(run.output.size(), tail.size());
    EXPECT_EQ(tail, run.output.substr(run.output.size() - tail.size()));
    // That message is added only once the load has succeeded.
    EXPECT_EQ(std::string::npos, run.output.find("Running"));
}

TEST(EngineRun, RefusesNullArguments) {
    EngineRun run;
    EXPECT_EQ(RES_INVALID_ARGUMENT, engine_run(nullptr, nullptr, ENGINE_FAST, {}, &run));
    // The path "x" is never opened, because the null check comes before any other work.
    EXPECT_EQ(RES_INVALID_ARGUMENT, engine_run("x", nullptr, ENGINE_FAST, {}, nullptr));
}

}  // namespace
