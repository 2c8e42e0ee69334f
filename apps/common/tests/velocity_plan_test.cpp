// The velocity plan reader: what a plan file may hold, and one line naming the file, the line
// and the fault for each thing it may not.
#include "velocity_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A file name of the running test's own, so that tests run side by side do not share it.
std::string scratch_path(const char* name) {
    // Only the test's name goes in, not its suite's, so two suites with a test of the same name
    // would share the file.
    return testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + name;
}

// Stations 0, 1 and 3 (no 2).
constexpr const char* SCENARIO =
    "600 400 3\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 10\n\n"
    "0 100 200 0 0\n1 150 200 0 0\n3 200 200 0 0\n";

// A simulation loaded from SCENARIO, there for its network, which the reader needs to check
// station ids. The scenario passes through a scratch file because simulation_load is given a path;
// the file is removed again once it is loaded.
struct Loaded {
    Simulation* simulation = nullptr;
    Loaded() {
        const std::string path = scratch_path("velocity_plan_reader.txt");
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(SCENARIO, file);
        std::fclose(file);
        // EXPECT and not ASSERT: a fatal assertion returns from its function with a value, which a
        // constructor cannot do.
        EXPECT_EQ(RES_SUCCESS, simulation_create(&simulation));
        EXPECT_EQ(RES_SUCCESS, simulation_load(simulation, path.c_str(), nullptr, nullptr, nullptr));
        std::remove(path.c_str());
    }
    ~Loaded() { (void)simulation_destroy(&simulation); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
};

TEST(VelocityPlanRead, TakesCommentsBlankLinesAndAnySpacing) {
    Loaded loaded;
    // Seven lines, three of them without a change: a comment, an empty line and one of spaces. The
    // \r before a newline counts as a separator, so the fourth line's last field is "1e1", which
    // reads as 10.
    const char* text =
        "# a plan\n"
        "\n"
        "0 0 1.5 -2   # station 0 sets off at once\n"
        "\t2.5\t3\t0\t1e1\r\n"
        "   \n"
        "1.25 0 0 0\n"
        "1 1 -0.5 0.25";  // no newline at the end
    std::vector<VelocityChange> changes;
    VelocityPlanFailure failure;
    ASSERT_TRUE(velocity_plan_parse(text, "p.txt", loaded.simulation->network, &changes,
                                    &failure))
        << failure.text;
    ASSERT_EQ(4u, changes.size());
    // Changes come out in file order, not sorted by time. The times 0, 2.5, 1.25 and 1 do not
    // ascend as a whole, which is allowed: only station 0 appears twice, at 0 and then 1.25.
    const VelocityChange expected[] = {
        {0.0, 0, 1.5, -2.0}, {2.5, 3, 0.0, 10.0}, {1.25, 0, 0.0, 0.0}, {1.0, 1, -0.5, 0.25}};
    for (std::size_t i = 0; i < 4; ++i) {
        // Exact comparison works because a double holds each of these values without rounding.
        EXPECT_EQ(expected[i].time, changes[i].time) << i;
        EXPECT_EQ(expected[i].station, changes[i].station) << i;
        EXPECT_EQ(expected[i].velocity_x, changes[i].velocity_x) << i;
        EXPECT_EQ(expected[i].velocity_y, changes[i].velocity_y) << i;
    }
}

struct ErrorCase {
    const char* text;
    const char* expected;  // the whole message
};

constexpr ErrorCase ERRORS[] = {
    {"1 0 1\n", "cannot load the velocity plan 'p.txt' at line 1: expected 4 fields "
                "(time station vx vy), found 3"},
    {"# x\n1 0 1 2 3\n", "cannot load the velocity plan 'p.txt' at line 2: expected 4 "
                         "fields (time station vx vy), found 5"},
    {"soon 0 1 2\n", "cannot load the velocity plan 'p.txt' at line 1: 'soon' is not a time "
                     "in seconds"},
    {"1s 0 1 2\n", "cannot load the velocity plan 'p.txt' at line 1: '1s' is not a time in "
                   "seconds"},
    {"-1 0 1 2\n", "cannot load the velocity plan 'p.txt' at line 1: the time '-1' is not a "
                   "finite time of 0 or more"},
    {"inf 0 1 2\n", "cannot load the velocity plan 'p.txt' at line 1: the time 'inf' is not a "
                    "finite time of 0 or more"},
    {"1 zero 1 2\n", "cannot load the velocity plan 'p.txt' at line 1: 'zero' is not a "
                     "station id"},
    {"1 0.5 1 2\n", "cannot load the velocity plan 'p.txt' at line 1: '0.5' is not a station "
                    "id"},
    {"\n\n1 2 1 2\n", "cannot load the velocity plan 'p.txt' at line 3: station 2 is not in "
                      "the scenario"},
    {"1 0 fast 2\n", "cannot load the velocity plan 'p.txt' at line 1: 'fast' is not a finite "
                     "velocity (vx)"},
    {"1 0 1 nan\n", "cannot load the velocity plan 'p.txt' at line 1: 'nan' is not a finite "
                    "velocity (vy)"},
    {"1 0 1 1e999\n", "cannot load the velocity plan 'p.txt' at line 1: '1e999' is not a "
                      "finite velocity (vy)"},
    {"2 1 0 0\n1 0 0 0\n2 1 1 1\n", "cannot load the velocity plan 'p.txt' at line 3: "
                                    "station 1 has a second change at time 2"},
    {"2 1 0 0\n1.5 1 1 1\n", "cannot load the velocity plan 'p.txt' at line 2: the time 1.5 "
                             "of station 1 comes before its earlier change at 2 (each "
                             "station's times ascend)"},
};

TEST(VelocityPlanRead, NamesTheFileTheLineAndTheFault) {
    Loaded loaded;
    for (const ErrorCase& c : ERRORS) {
        SCOPED_TRACE(c.text);
        // Made anew for each case, so that a result of the case before cannot pass for this one's.
        std::vector<VelocityChange> changes;
        VelocityPlanFailure failure;
        EXPECT_FALSE(velocity_plan_parse(c.text, "p.txt", loaded.simulation->network, &changes,
                                         &failure));
        EXPECT_EQ(c.expected, failure.text);
        EXPECT_EQ("p.txt", failure.file);
    }
}

TEST(VelocityPlanRead, NamesAFileThatCannotBeOpened) {
    Loaded loaded;
    std::vector<VelocityChange> changes;
    VelocityPlanFailure failure;
    // The full path is expected in the message, as velocity_plan_read shows the path it was given.
    const std::string path = testing::TempDir() + "no-such-plan.txt";
    EXPECT_FALSE(velocity_plan_read(path.c_str(), loaded.simulation->network, &changes, &failure));
    EXPECT_EQ("cannot load the velocity plan '" + path + "': No such file or directory",
              failure.text);
    EXPECT_EQ(0, failure.line);
}

}  // namespace
