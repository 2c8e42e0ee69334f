/*
 * Checks the registry of stations and the reading and writing of simulation files. The registry
 * tests add stations through the fixture and look at ids, events and results. The file tests write
 * text to a temporary file, load it into the network and compare the result code, the stations,
 * the parameters or the text written back. Loops over many files clear the network before each
 * load, because the same ids come up again and a taken id is refused.
 */
#include "net/network.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/network_fixture.h"
#include "net/sim_file.h"
#include "sim/param_table.h"
#include "stats/statistics.h"

namespace {

using NetworkRegistry = NetworkFixture;

// Added as 5, 2, 9 and listed as 2, 5, 9. The id after the last is the highest id plus one, 10,
// not the number of stations.
TEST_F(NetworkRegistry, KeepsStationsInAscendingIdOrder) {
    add_station(5, 0, 0);
    add_station(2, 0, 0);
    add_station(9, 0, 0);
    EXPECT_EQ((std::vector<std::int32_t>{2, 5, 9}), registry_ids());
    EXPECT_EQ(10, network_id_after_last(network));
}

// With 0, 1 and 3 taken, an automatic station fills the gap at 2 instead of going on at 4. An
// empty network gives 0 both as the smallest free id and as the id after the last.
TEST_F(NetworkRegistry, AssignsTheSmallestFreeId) {
    EXPECT_EQ(0, network_id_after_last(network));
    EXPECT_EQ(0, network_next_free_id(network));
    add_station(0, 0, 0);
    add_station(1, 0, 0);
    add_station(3, 0, 0);
    Station* automatic = add_station(UNASSIGNED_ID, 0, 0);
    EXPECT_EQ(2, automatic->id);
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, 3}), registry_ids());
}

TEST_F(NetworkRegistry, RefusesATakenIdWithoutTellingTheHook) {
    add_station(5, 0, 0);
    // Drops the event of adding station 5, so that anything recorded from here on comes from the
    // refused attempt.
    station_events.clear();
    Station* duplicate = nullptr;
    ASSERT_EQ(RES_SUCCESS, station_create(&duplicate, 0, 0, 0, 0, timeline, params));
    ASSERT_EQ(RES_SUCCESS, station_set_id(duplicate, 5));
    EXPECT_EQ(RES_ITEM_NOT_UNIQUE, network_add_station(network, duplicate));
    EXPECT_TRUE(station_events.empty());
    EXPECT_EQ((std::vector<std::int32_t>{5}), registry_ids());
    // The network did not take the refused station, so it still belongs to the test, which has to
    // destroy it.
    ASSERT_EQ(RES_SUCCESS, station_destroy(&duplicate));
}

// As an unsigned 32-bit number -5 is 4294967291, so it sorts after 7 and not before 0.
TEST_F(NetworkRegistry, SortsIdsAsUnsigned) {
    add_station(7, 0, 0);
    add_station(-5, 0, 0);
    add_station(0, 0, 0);
    EXPECT_EQ((std::vector<std::int32_t>{0, 7, -5}), registry_ids());
}

// A lookup hands out the registered station itself, not a copy. A missing id is reported as an
// error result.
TEST_F(NetworkRegistry, FindsStationsById) {
    Station* two = add_station(2, 0, 0);
    Station* found = nullptr;
    EXPECT_EQ(RES_SUCCESS, network_get_station(network, 2, &found));
    EXPECT_EQ(two, found);
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, network_get_station(network, 3, &found));
}

// Stations go in as 4, 1, 2 and are reported removed as 1, 2, 4, which shows that removal follows
// the sorted list and not the order of adding.
TEST_F(NetworkRegistry, ClearReportsEveryStationRemovedInIdOrder) {
    add_station(4, 0, 0);
    add_station(1, 0, 0);
    add_station(2, 0, 0);
    station_events.clear();
    ASSERT_EQ(RES_SUCCESS, network_clear(network));
    ASSERT_EQ(3u, station_events.size());
    const std::int32_t expected_ids[] = {1, 2, 4};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected_ids[i], station_events[i].id);
        EXPECT_EQ(STATION_REMOVED, station_events[i].event);
    }
    // After a clear the count is -1 and not 0; network_prepare sets it to the number of stations
    // again.
    EXPECT_EQ(-1, network->active_count);
    EXPECT_TRUE(registry_ids().empty());
}

TEST_F(NetworkRegistry, RangeIsInclusiveAndIncludesTheStationItself) {
    // The default range is sqrt(2000 / 0.2) = 100.
    Station* a = add_station(0, 0, 0);
    // b lies exactly on the limit of 100 and is in range; c is 0.0001 beyond it and is not.
    Station* b = add_station(1, 100, 0);
    Station* c = add_station(2, 0, 100.0001);
    // Starts at -1, which is neither answer, so a call that never wrote its result would show.
    std::int32_t reach = -1;
    ASSERT_EQ(RES_SUCCESS, network_in_range(network, a, b, &reach));
    EXPECT_EQ(1, reach);
    ASSERT_EQ(RES_SUCCESS, network_in_range(network, a, c, &reach));
    EXPECT_EQ(0, reach);
    ASSERT_EQ(RES_SUCCESS, network_in_range(network, a, a, &reach));
    EXPECT_EQ(1, reach);
}

// One update is reported for each of the two stations, and both count as active afterwards.
TEST_F(NetworkRegistry, PrepareResetsStationsAndArmsTheFirstStep) {
    Station* first = add_station(0, 0, 0);
    add_station(1, 10, 0);
    station_events.clear();
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    ASSERT_EQ(2u, station_events.size());
    EXPECT_EQ(STATION_UPDATED, station_events[0].event);
    EXPECT_EQ(2, network->active_count);
    std::uint32_t free_bytes = 0;
    ASSERT_EQ(RES_SUCCESS, station_get_free_buffer(first, &free_bytes));
    EXPECT_EQ(65536u, free_bytes);
}

// Setting the name succeeds even though the file cannot be opened; the error comes from
// network_prepare, which opens it. No half-made table may remain, and once the name is removed
// with a null pointer the same network can be prepared again.
TEST_F(NetworkRegistry, PrepareWithAnUnopenablePathLossFileLeavesNoTable) {
    add_station(0, 0, 0);
    ASSERT_EQ(RES_SUCCESS, network_set_path_loss_file(network, "/nonexistent/dir/pathloss.txt"));
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED, network_prepare(network));
    EXPECT_EQ(nullptr, network->path_loss);
    ASSERT_EQ(RES_SUCCESS, network_set_path_loss_file(network, nullptr));
    EXPECT_EQ(nullptr, network->path_loss_file);
    EXPECT_EQ(RES_SUCCESS, network_prepare(network));
}

// Reads in binary mode, so line ends reach the comparison unchanged. A file that cannot be opened
// gives an empty string.
std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own directory for temporary files, so that tests can use the same short
// names such as in.txt.
class SimulationFile : public NetworkFixture {
protected:
    // Creates the directory but not the file, which lets a test ask for the path of a file that is
    // missing.
    std::filesystem::path temp(const char* name) {
        auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("quillmarsh_net_" + std::to_string(::testing::UnitTest::GetInstance()
                                                           ->random_seed()) +
                    "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        return dir / name;
    }
    std::filesystem::path write(const char* name, const std::string& text) {
        auto path = temp(name);
        // The stream is a temporary and is closed at the end of this statement, so the text is
        // complete on disk before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// Four header lines, then stations, then traffic. The third number of the first line is the number
// of stations; a station line holds id, x, y, heading and speed. The spacing, the decimals and the
// blank lines are exactly those network_write_file produces, because a test compares the two texts
// character by character.
constexpr const char* TWO_STATIONS =
    "600.000000 400.000000 2\n"
    "2000.000000 0.200000 64 65536\n"
    "64 20.000000 10 2.000000\n"
    "20 5 0.050000 60.000000\n"
    "\n\n"
    "0 100 100 0.000000 0.000000\n"
    "1 150 100 0.000000 0.000000\n"
    "\n\n"
    "1 0 1 1.500000 512 8\n";

// Reading and writing must cancel out: positions, headings and traffic pass through the network
// and come back as the same text.
TEST_F(SimulationFile, WrittenFileReadsBackIntoTheSameScenario) {
    auto input = write("in.txt", TWO_STATIONS);
    ASSERT_EQ(RES_SUCCESS, network_read_file(network, input.string().c_str()));
    auto output = temp("out.txt");
    ASSERT_EQ(RES_SUCCESS, network_write_file(network, output.string().c_str()));
    EXPECT_EQ(TWO_STATIONS, read_whole(output));
}

TEST_F(SimulationFile, CentresPositionsAndTurnsHeadingsIntoVelocities) {
    // The id -2 asks for an automatic id, so the three stations become 0, 1 and 2. The headings
    // include a negative one, -90.
    auto input = write("in.txt",
                       "600 400 3\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n"
                       "0 0 0 90 2\n-2 300 200 180 1\n-2 10 10 -90 3\n");
    ASSERT_EQ(RES_SUCCESS, network_read_file(network, input.string().c_str()));
    ASSERT_EQ((std::vector<std::int32_t>{0, 1, 2}), registry_ids());
    auto* first = static_cast<Station*>(network->stations->list->first->item);
    // File positions count from a corner and the network's from the centre: with an area of 600 by
    // 400, the point 0 0 becomes 0 - 300 and 0 - 200.
    EXPECT_DOUBLE_EQ(-300.0, first->position_x);
    EXPECT_DOUBLE_EQ(-200.0, first->position_y);
    // Heading 90 with speed 2 gives a velocity of -2 in y, so y runs opposite to the angle. The x
    // part comes from a cosine that is not exactly zero in floating point, hence the tolerance.
    EXPECT_NEAR(0.0, first->velocity_x, 1e-12);
    EXPECT_DOUBLE_EQ(-2.0, first->velocity_y);
    std::int32_t data_rate = 0;
    ASSERT_EQ(RES_SUCCESS, sim_params_get_data_rate(params, &data_rate));
    EXPECT_EQ(65536, data_rate);

    auto output = temp("out.txt");
    ASSERT_EQ(RES_SUCCESS, network_write_file(network, output.string().c_str()));
    const std::string written = read_whole(output);
    // Writing turns both conversions round: the corner is 0 0 again, and the heading -90 comes out
    // as 270, the same direction as a positive angle.
    EXPECT_NE(std::string::npos, written.find("0 0 0 90.000000 2.000000\n")) << written;
    EXPECT_NE(std::string::npos, written.find("1 300 200 180.000000 1.000000\n")) << written;
    EXPECT_NE(std::string::npos, written.find("2 10 10 270.000000 3.000000\n")) << written;
}

struct LoadCase {
    const char* name;
    const char* text;
    Result expected;
};

// Announces two stations, so text appended to it must begin with two complete station lines to get
// past the station section.
constexpr const char* HEADER = "600 400 2\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n";

TEST_F(SimulationFile, ReportsEveryKindOfBadFile) {
    const std::string h = HEADER;
    const std::string stations = "0 100 100 0 0\n1 150 100 0 0\n";
    // The cases also fix the order of checks. Station 7 does not exist, yet with the time inf the
    // file counts as corrupted, so the number is checked before the lookup; with the time -1 the
    // station is reported missing, so the lookup comes before the sign. An id of -1 is refused
    // while -2 means automatic: in the case with -2 followed by 0, the first station takes id 0
    // and the second is then a duplicate.
    const std::vector<std::pair<std::string, Result>> cases = {
        {"", RES_SIMULATION_FILE_CORRUPTED},
        {"600 400 2\n2000 0.2 64\n", RES_SIMULATION_FILE_CORRUPTED},
        {"600 400 1.5\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n",
         RES_SIMULATION_FILE_CORRUPTED},
        {"600 400 0\n2000 0.2 0 65536\n64 20 10 2\n20 5 0.05 60\n",
         RES_SIMULATION_FILE_CORRUPTED},
        {"600 400 0\n2000 0.2 2097152 65536\n64 20 10 2\n20 5 0.05 60\n",
         RES_SIMULATION_FILE_CORRUPTED},
        {"600 400 0\n2000 0 64 65536\n64 20 10 2\n20 5 0.05 60\n", RES_SIMULATION_FILE_CORRUPTED},
        {"600 400 0\n-1 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n", RES_SIMULATION_FILE_CORRUPTED},
        {"600 400 0\n2000 0.2 64 65536\n0 20 10 2\n20 5 0.05 60\n", RES_SIMULATION_FILE_CORRUPTED},
        {"inf 400 0\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n",
         RES_SIMULATION_FILE_CORRUPTED},
        {h + "0 100 100 0 0\n", RES_SIMULATION_FILE_CORRUPTED},
        {h + "-1 100 100 0 0\n1 150 100 0 0\n", RES_SIMULATION_FILE_CORRUPTED},
        {h + "2147483647 100 100 0 0\n1 150 100 0 0\n", RES_SIMULATION_FILE_CORRUPTED},
        {h + "0 100 nan 0 0\n1 150 100 0 0\n", RES_SIMULATION_FILE_CORRUPTED},
        {h + "-2 100 100 0 0\n0 150 100 0 0\n", RES_ITEM_NOT_UNIQUE},
        {h + stations + "1 0 1 1.5 512\n", RES_SIMULATION_FILE_CORRUPTED},
        {h + stations + "1.5 0 1 1.5 512 8\n", RES_SIMULATION_FILE_CORRUPTED},
        {h + stations + "99999999999 0 1 1.5 512 8\n", RES_SIMULATION_FILE_CORRUPTED},
        {h + stations + "1 7 1 1.5 512 8\n", RES_LIST_ITEM_NOT_FOUND},
        {h + stations + "1 0 1 -1 512 8\n", RES_INVALID_ARGUMENT},
        {h + stations + "1 7 1 inf 512 8\n", RES_SIMULATION_FILE_CORRUPTED},
        {h + stations + "1 7 1 -1 512 8\n", RES_LIST_ITEM_NOT_FOUND},
        {"600 400 0\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 60\n1 0 1 1 1 1\n",
         RES_LIST_ITEM_NOT_FOUND},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        // Ids 0 and 1 occur in case after case, so stations left from the previous file would
        // cause false duplicates.
        ASSERT_EQ(RES_SUCCESS, network_clear(network));
        auto input = write(("case" + std::to_string(i) + ".txt").c_str(), cases[i].first);
        EXPECT_EQ(cases[i].second, network_read_file(network, input.string().c_str()));
    }
}

TEST_F(SimulationFile, NamesTheLineWhereReadingStopped) {
    const std::string h = HEADER;  // lines 1 to 4
    const std::string stations = "0 100 100 0 0\n\n1 150 100 0 0\n";  // lines 5 and 7
    struct LineCase {
        std::string text;
        Result expected;
        std::int64_t line;
    };
    const std::vector<LineCase> cases = {
        {"", RES_SIMULATION_FILE_CORRUPTED, 0},
        {"600 400 2\n2000 0.2 64\n", RES_SIMULATION_FILE_CORRUPTED, 2},  // ends in record 2
        {"600 400 2\n2000 0.2 64 x\n", RES_SIMULATION_FILE_CORRUPTED, 2},
        {"600 400 0\n2000 0.2 64 65536\n0 20 10 2\n20 5 0.05 60\n",
         RES_SIMULATION_FILE_CORRUPTED, 3},  // a refused value, not the last one read
        {h + "0 100 100 0 0\n", RES_SIMULATION_FILE_CORRUPTED, 5},
        {h + "-2 100 100 0 0\n\n0 150 100 0 0\n", RES_ITEM_NOT_UNIQUE, 7},
        {h + stations + "\n\n1 0 1 1.5 512 8\n2 7 1 1.5 512 8\n", RES_LIST_ITEM_NOT_FOUND,
         11},
        {h + stations + "1 0 1 -1\n512 8\n", RES_INVALID_ARGUMENT, 9},
        {h + stations + "1 0 1 1.5 512\n", RES_SIMULATION_FILE_CORRUPTED, 8},
        {h + stations + "1 0 1 1.5 512 8 word\n", RES_SUCCESS, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        ASSERT_EQ(RES_SUCCESS, network_clear(network));
        auto input = write(("lines" + std::to_string(i) + ".txt").c_str(), cases[i].text);
        // Starts at -1, so the expected 0 shows that the call itself set the line.
        std::int64_t line = -1;
        EXPECT_EQ(cases[i].expected, network_read_file_at(network, input.string().c_str(), &line));
        EXPECT_EQ(cases[i].line, line);
    }
    // A file that cannot be opened has no line to name, and the output is still set to 0.
    std::int64_t line = -1;
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED,
              network_read_file_at(network, temp("missing.txt").string().c_str(), &line));
    EXPECT_EQ(0, line);
}

// The header in file order, every value the default but one, as the text the file holds.
std::string header_with(ParamId changed, const std::string& text) {
    // Uses its own set of defaults, so the parameters of the network under test are not touched.
    SimParams defaults;
    EXPECT_EQ(RES_SUCCESS, sim_params_reset(&defaults));
    std::string header;
    for (const ParamSpec& info : PARAM_TABLE) {
        std::array<char, PARAM_TEXT_SIZE> value{};
        EXPECT_EQ(RES_SUCCESS,
                  sim_params_format_file_value(&defaults, info.id, value.data(), value.size()));
        header += info.id == changed ? text : std::string(value.data());
        // The number of stations stands in the middle of the header but is not a parameter, so a 0
        // is inserted after the parameter that precedes it. The other values are separated by
        // spaces alone, since the reader does not depend on the line breaks.
        header += info.id == PARAM_BEFORE_STATION_COUNT ? " 0\n" : " ";
    }
    return header + "\n";
}

TEST_F(SimulationFile, RefusesExactlyTheHeaderValuesThatSettingFromTextRefuses) {
    // The texts lie on both sides of the limits. 2097151 x 1024 is 2147482624 and still fits a
    // signed 32-bit number, while 2097152 x 1024 is 2147483648, one too many. 1e400 is beyond the
    // range of a double, and abc is no number at all.
    const char* texts[] = {"0",    "1",       "-1",      "0.5",        "-0.5",
                           "64",   "2097151", "2097152", "1e-300",     "inf",
                           "-inf", "nan",     "1e400",   "2147483648", "abc"};
    for (const ParamSpec& info : PARAM_TABLE) {
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(info.name) + " = " + text);
            ASSERT_EQ(RES_SUCCESS, sim_params_reset(params));
            // Takes the same change through sim_params_set_from_text. Its result and its values
            // are what loading the file must give, so the two ways of setting a parameter cannot
            // drift apart.
            SimParams direct;
            ASSERT_EQ(RES_SUCCESS, sim_params_reset(&direct));
            const Result expected = sim_params_set_from_text(&direct, info.id, text);
            ASSERT_EQ(RES_SUCCESS, network_clear(network));
            // The file has no stations and no traffic, so the result depends on the header alone.
            auto input = write("in.txt", header_with(info.id, text));
            EXPECT_EQ(expected, network_read_file(network, input.string().c_str()));
            // A refused header leaves every parameter as it was.
            EXPECT_EQ(direct.values, params->values);
        }
    }
}

TEST_F(SimulationFile, WritesAndReadsBackEveryParameter) {
    // Distinct values that survive "%lf" and the division by 1024.
    for (const ParamSpec& info : PARAM_TABLE) {
        // Whole numbers get id + 3 and the others id + 0.25, so parameter 4 becomes 7 and
        // parameter 7 becomes 7.25. As no two values are equal, two swapped fields would show in
        // the text.
        const double file_value =
            static_cast<double>(info.id) + (info.kind == PARAM_INT ? 3.0 : 0.25);
        ASSERT_EQ(RES_SUCCESS, sim_params_set_file_value(params, info.id, file_value));
    }
    const auto written = params->values;
    auto output = temp("out.txt");
    ASSERT_EQ(RES_SUCCESS, network_write_file(network, output.string().c_str()));
    // The 0 that ends the first line is the number of stations. The blank lines at the end are the
    // separators around the empty station and traffic sections.
    EXPECT_EQ(
        "0.250000 1.250000 0\n2.250000 3.250000 7 8\n9 7.250000 11 9.250000\n"
        "13 14 12.250000 13.250000\n\n\n\n\n",
        read_whole(output));
    // Back to the defaults first, so that the values compared below can only have come from the
    // file.
    ASSERT_EQ(RES_SUCCESS, sim_params_reset(params));
    ASSERT_EQ(RES_SUCCESS, network_read_file(network, output.string().c_str()));
    EXPECT_EQ(written, params->values);
}

TEST_F(SimulationFile, StopsTheTrafficSectionAtAWordOrTheEnd) {
    const std::string stations = std::string(HEADER) + "0 100 100 0 0\n1 150 100 0 0\n";
    // The numbers after the word would form a complete record, but reading stops at the word and
    // they are ignored without an error. That leaves two records with 512 + 100 = 612 bytes.
    auto input = write("in.txt", stations + "1 0 1 1.5 512 8\n2 1 0 2.5 100 8\nend 3 0 1 1 1 1\n");
    ASSERT_EQ(RES_SUCCESS, network_read_file(network, input.string().c_str()));
    Statistics* statistics = nullptr;
    ASSERT_EQ(RES_SUCCESS, network_get_statistics(network, &statistics));
    EXPECT_EQ(2, statistics->scheduled_count);
    EXPECT_EQ(612, statistics->scheduled_bytes);

    ASSERT_EQ(RES_SUCCESS, network_clear(network));
    // The traffic section may be missing altogether; the file then ends after its stations and
    // still loads.
    auto bare = write("bare.txt", stations);
    EXPECT_EQ(RES_SUCCESS, network_read_file(network, bare.string().c_str()));
}

// A directory gives the same result as a missing file, for reading as well as for writing, and is
// not taken for an empty or corrupted file.
TEST_F(SimulationFile, DirectoriesAndMissingFilesCannotBeOpened) {
    auto dir = temp("a_directory");
    std::filesystem::create_directories(dir);
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED, network_read_file(network, dir.string().c_str()));
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED,
              network_read_file(network, (dir / "missing.txt").string().c_str()));
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED, network_write_file(network, dir.string().c_str()));
}

}  // namespace
