/*
 * Checks the table that turns a text file of timed path losses into flags telling which station
 * reaches which. A fixture writes a text to a file, builds and rewinds the table, then steps it
 * through time and reads the flags back by lookup. The frames are held in time order, and a step
 * takes up at most one that is due. Further tests call the functions directly to pin status codes,
 * line numbers, cleanup and the comparison that orders frames.
 */
#include "net/path_loss.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/list_typed.h"

namespace {

constexpr double MAX_PATH_LOSS = 2000.0;

// Writes each test's path loss file into a folder of its own and frees the table it loads.
class PathLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps parallel runs of the binary apart, and the suite and test names
        // keep the tests of one run apart.
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("quillmarsh_path_loss_" + std::to_string(::getpid()) + "_" +
                   info->test_suite_name() + "_" + info->name());
        std::filesystem::create_directories(folder_);
    }

    // Runs after a failed ASSERT too, so a table left by a test that stopped early is still freed.
    void TearDown() override {
        if (table_ != nullptr) {
            EXPECT_EQ(RES_SUCCESS, path_loss_destroy(&table_));
            EXPECT_EQ(nullptr, table_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Rewrites the same file on each call, so a name returned earlier also serves later texts. The
    // temporary stream closes at the end of its statement, so the text is complete before a reader
    // opens the file.
    std::string write_file(const std::string& text) {
        const std::filesystem::path path = folder_ / "path_loss.txt";
        std::ofstream{path, std::ios::binary | std::ios::trunc} << text;
        return path.string();
    }

    // Frees the table of an earlier load first, so a test can load several texts in a loop. A
    // refused file can still leave a table with the frames read so far, so the rewind depends on
    // the handle and not on the status; the status returned is that of the create.
    Result load(std::int32_t station_count, const std::string& text) {
        if (table_ != nullptr) {
            EXPECT_EQ(RES_SUCCESS, path_loss_destroy(&table_));
        }
        const std::string name = write_file(text);
        const Result r = path_loss_create(&table_, station_count, MAX_PATH_LOSS, name.c_str());
        if (table_ != nullptr) {
            EXPECT_EQ(RES_SUCCESS, path_loss_rewind(table_));
        }
        return r;
    }

    std::int32_t reaches(std::int32_t row, std::int32_t column) {
        // Neither flag value is -1, so a lookup that writes nothing also shows up in the compared
        // result.
        std::int32_t out = -1;
        EXPECT_EQ(RES_SUCCESS, path_loss_lookup(table_, row, column, &out));
        return out;
    }

    // Every flag of the frame in effect, row by row.
    std::vector<std::int32_t> matrix() {
        // The flag of row a and column b lands at index a * station_count + b: with 3 stations,
        // row 1, column 2 is entry 5.
        std::vector<std::int32_t> flags;
        for (std::int32_t a = 0; a < table_->station_count; ++a) {
            for (std::int32_t b = 0; b < table_->station_count; ++b) flags.push_back(reaches(a, b));
        }
        return flags;
    }

    // Walks the list as it stands, without sorting, so the result shows the order in which the
    // table holds its frames.
    std::vector<double> frame_times() {
        std::vector<double> times;
        EXPECT_EQ(RES_SUCCESS, list_for_each_as<PathLossFrame>(table_->frames->list,
                                                               [&](PathLossFrame& frame) {
                                                                   times.push_back(frame.time);
                                                                   return true;
                                                               }));
        return times;
    }

    void advance(double now) { ASSERT_EQ(RES_SUCCESS, path_loss_advance(table_, now)); }

    std::filesystem::path folder_;
    PathLossTable* table_ = nullptr;
};

TEST_F(PathLossTest, FillsTheRowOfARecord) {
    // The record is time 0, row 1, then one loss per station: 1500 and 100 are within 2000 and
    // 2500 is not, which gives 1, 0, 1.
    ASSERT_EQ(RES_SUCCESS, load(3, "0 1 1500 2500 100\n"));
    EXPECT_EQ((std::vector<double>{0.0}), frame_times());
    advance(0.0);
    // Station 1 reaches 0 and 2 but not itself; no other row is given.
    EXPECT_EQ((std::vector<std::int32_t>{0, 0, 0, 1, 0, 1, 0, 0, 0}), matrix());
}

TEST_F(PathLossTest, ReachesUpToAndIncludingTheLimit) {
    // Infinity and NaN count as out of reach, however they are spelled, and minus infinity as
    // within it. In the second record 2e3 equals the limit and -1e400 lies below the range of a
    // double, so both give 1.
    ASSERT_EQ(RES_SUCCESS,
              load(6, "0 0 2000 2000.0001 inf -inf nan 1999.5\n"
                      "0 1 -nan INF 2e3 NaN 0 -1e400\n"));
    advance(0.0);
    const std::vector<std::int32_t> flags = matrix();
    EXPECT_EQ((std::vector<std::int32_t>{1, 0, 0, 1, 0, 1}),
              std::vector<std::int32_t>(flags.begin(), flags.begin() + 6));
    EXPECT_EQ((std::vector<std::int32_t>{0, 0, 1, 0, 1, 1}),
              std::vector<std::int32_t>(flags.begin() + 6, flags.begin() + 12));
}

TEST_F(PathLossTest, KeepsFramesInTimeOrderAndSharesAFrameByTime) {
    // Line breaks carry no meaning; the second record of time 5 for row 0 overwrites the first.
    ASSERT_EQ(RES_SUCCESS, load(2, "5 0 1 9999\n0 1\n1 1 5 0 9999 9999\n5 1 9999 1 5 0 1 1"));
    EXPECT_EQ((std::vector<double>{0.0, 5.0}), frame_times());
    advance(0.0);
    EXPECT_EQ((std::vector<std::int32_t>{0, 0, 1, 1}), matrix());
    advance(5.0);
    EXPECT_EQ((std::vector<std::int32_t>{1, 1, 0, 1}), matrix());
}

TEST_F(PathLossTest, CatchesUpOneFramePerStep) {
    // The later frame comes first in the file. In time order, row 0 is 1 0 from 1.0 on and 1 1
    // from 1.5 on.
    ASSERT_EQ(RES_SUCCESS, load(2, "1.5 0 0 0\n1.0 0 0 9999\n"));
    advance(0.0);
    EXPECT_EQ((std::vector<std::int32_t>{0, 0, 0, 0}), matrix());
    // Both frames are due by 2.0, yet one call takes up just the next one, so the frame of 1.5
    // waits for the call at 3.0.
    advance(2.0);
    EXPECT_EQ((std::vector<std::int32_t>{1, 0, 0, 0}), matrix());
    advance(3.0);
    EXPECT_EQ((std::vector<std::int32_t>{1, 1, 0, 0}), matrix());
    advance(4.0);  // nothing left to come: the last frame stays
    EXPECT_EQ((std::vector<std::int32_t>{1, 1, 0, 0}), matrix());
    EXPECT_EQ(nullptr, table_->upcoming_frame);

    // Rewinding goes back to the state before the first frame, where all flags are 0, and not to
    // the first frame itself.
    ASSERT_EQ(RES_SUCCESS, path_loss_rewind(table_));
    EXPECT_EQ((std::vector<std::int32_t>{0, 0, 0, 0}), matrix());
    advance(1.0);  // a frame takes effect at its own time
    EXPECT_EQ((std::vector<std::int32_t>{1, 0, 0, 0}), matrix());
}

TEST_F(PathLossTest, KeepsTheTwoDirectionsOfALinkApart) {
    // The loss from 2 to 5 is 100 and from 5 to 2 it is 3000, so a table that swapped rows and
    // columns would give both answers the wrong way round.
    ASSERT_EQ(RES_SUCCESS, load(6,
                                "0 2 9999 9999 9999 9999 9999 100\n"
                                "0 5 9999 9999 3000 9999 9999 9999\n"));
    advance(0.0);
    EXPECT_EQ(1, reaches(2, 5));
    EXPECT_EQ(0, reaches(5, 2));
}

struct EndCase {
    const char* name;
    const char* text;
    std::vector<double> times;
};

// A missing time or row, or a word in its place, ends the reading with success and drops the
// unfinished record: 0 0 1 1 followed by a lone 3 leaves just the frame of time 0.
TEST_F(PathLossTest, EndsReadingAtTheEndOrAtAWordWhereARecordWouldStart) {
    const EndCase cases[] = {
        {"empty", "", {}},
        {"only blanks", " \n\t\n", {}},
        {"time without row", "0 0 1 1\n3", {0.0}},
        {"word for the time", "0 0 1 1\nend 1 1 1 1", {0.0}},
        {"word for the row", "0 0 1 1\n3 x 1 1", {0.0}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RES_SUCCESS, load(2, c.text));
        EXPECT_EQ(c.times, frame_times());
        if (c.times.empty()) {
            advance(1e9);
            EXPECT_EQ((std::vector<std::int32_t>{0, 0, 0, 0}), matrix());
        }
    }
}

// A row that is a number but not a valid id is corruption, whereas a word there is a normal end.
// Such a row is refused before a frame exists for its time. Once the row is accepted the frame is
// in the list, so a fault among the losses leaves times 0 and 1.
TEST_F(PathLossTest, RefusesACorruptedRecordAndKeepsTheFramesBefore) {
    const EndCase cases[] = {
        {"ends among the losses", "0 0 1 1\n1 0 1", {0.0, 1.0}},
        {"word among the losses", "0 0 1 1\n1 0 1 far", {0.0, 1.0}},
        {"fractional row", "0 0 1 1\n1 1500.5 1 1", {0.0}},
        {"row beyond int", "0 0 1 1\n1 99999999999 1 1", {0.0}},
        {"row equal to N", "0 0 1 1\n1 2 1 1", {0.0}},
        {"negative row", "0 0 1 1\n1 -1 1 1", {0.0}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RES_SIMULATION_FILE_CORRUPTED, load(2, c.text));
        ASSERT_NE(nullptr, table_);  // left for the caller to destroy
        EXPECT_EQ(c.times, frame_times());
    }
}

TEST_F(PathLossTest, NamesTheLineOfACorruptedRecord) {
    struct LineCase {
        const char* text;
        Result expected;
        std::int64_t line;
    };
    const LineCase cases[] = {
        {"0 0 1 1\n\n1 0 1 far\n", RES_SIMULATION_FILE_CORRUPTED, 3},
        {"0 0 1 1\n1 0\n1\n", RES_SIMULATION_FILE_CORRUPTED, 3},  // the file ends in a record
        {"0 0 1 1\n1 2 1 1\n", RES_SIMULATION_FILE_CORRUPTED, 2},
        {"0 0 1 1\n1 1 1 1\nend\n", RES_SUCCESS, 0},
    };
    const std::string name = write_file("");
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(c.text);
        PathLossTable record{};
        std::int64_t line = -1;
        EXPECT_EQ(c.expected, path_loss_init_at(&record, 2, MAX_PATH_LOSS, name.c_str(), &line));
        EXPECT_EQ(c.line, line);
        EXPECT_EQ(RES_SUCCESS, path_loss_fini(&record));
    }
}

TEST_F(PathLossTest, ReportsAFileThatCannotBeOpened) {
    const std::string missing = (folder_ / "missing.txt").string();
    // fopen accepts a directory; it must still count as a file that cannot be opened.
    for (const std::string& name : {missing, folder_.string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED,
                  path_loss_create(&table_, 2, MAX_PATH_LOSS, name.c_str()));
        // The handle is set although the open failed, so the caller still has a table to destroy,
        // one without a frame list.
        ASSERT_NE(nullptr, table_);
        EXPECT_EQ(nullptr, table_->frames);
        EXPECT_EQ(RES_SUCCESS, path_loss_destroy(&table_));
        EXPECT_EQ(nullptr, table_);
    }
}

TEST_F(PathLossTest, RefusesIdsOutsideTheStations) {
    ASSERT_EQ(RES_SUCCESS, load(3, "0 0 1 1 1\n"));
    advance(0.0);
    constexpr std::int32_t BAD_IDS[] = {3, -1, std::numeric_limits<std::int32_t>::min()};
    for (std::int32_t id : BAD_IDS) {
        SCOPED_TRACE(id);
        std::int32_t out = 7;
        EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_lookup(table_, id, 0, &out));
        EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_lookup(table_, 0, id, &out));
        EXPECT_EQ(7, out);
    }
    EXPECT_EQ(1, reaches(0, 2));
}

TEST_F(PathLossTest, RefusesNullArgumentsAndANegativeCount) {
    const std::string name = write_file("0 0 1\n");
    std::int32_t out = 0;
    PathLossTable record{};
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_create(nullptr, 1, MAX_PATH_LOSS, name.c_str()));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_create(&table_, 1, MAX_PATH_LOSS, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_create(&table_, -1, MAX_PATH_LOSS, name.c_str()));
    EXPECT_EQ(nullptr, table_);
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_init(nullptr, 1, MAX_PATH_LOSS, name.c_str()));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_init(&record, 1, MAX_PATH_LOSS, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_init(&record, -1, MAX_PATH_LOSS, name.c_str()));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_rewind(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_advance(nullptr, 0.0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_lookup(nullptr, 0, 0, &out));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_lookup(&record, 0, 0, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_fini(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_destroy(nullptr));
    // An empty handle is refused here, which is why load and TearDown test table_ before they
    // destroy it.
    EXPECT_EQ(RES_INVALID_ARGUMENT, path_loss_destroy(&table_));
}

TEST_F(PathLossTest, InitAndFiniWorkOnACallersRecord) {
    // The record of time 1 is second in the file but first in time, so the step to 1.0 puts row 1
    // in effect, not row 0.
    const std::string name = write_file("2 0 1 1\n1 1 1 1\n");
    PathLossTable record{};
    ASSERT_EQ(RES_SUCCESS, path_loss_init(&record, 2, MAX_PATH_LOSS, name.c_str()));
    ASSERT_EQ(RES_SUCCESS, path_loss_rewind(&record));
    ASSERT_EQ(RES_SUCCESS, path_loss_advance(&record, 1.0));
    std::int32_t out = 0;
    ASSERT_EQ(RES_SUCCESS, path_loss_lookup(&record, 1, 0, &out));
    EXPECT_EQ(1, out);
    ASSERT_EQ(RES_SUCCESS, path_loss_fini(&record));
    EXPECT_EQ(nullptr, record.frames);
    EXPECT_EQ(nullptr, record.current_frame);
    EXPECT_EQ(nullptr, record.upcoming_frame);
}

TEST_F(PathLossTest, ReportsAMatrixTooLargeToAllocate) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer aborts on an allocation of this size";
#endif
    // 2^31 - 1 squared int entries come to nearly 16 EiB, which no allocator can hand out.
    EXPECT_EQ(RES_OUT_OF_MEMORY, load(std::numeric_limits<std::int32_t>::max(), "0 0 1\n"));
}

struct CompareCase {
    double a;
    double b;
    int expected;
};

// A NaN on either side gives 1, in both argument orders; 0.0 and -0.0 count as the same time.
TEST(CompareFrameTimes, OrdersByTimeWithNotANumberAfterEverything) {
    const double nan = std::nan("");
    const CompareCase cases[] = {
        {1.0, 2.0, -1}, {2.0, 1.0, 1}, {1.5, 1.5, 0}, {0.0, -0.0, 0}, {nan, 1.0, 1}, {1.0, nan, 1},
        {nan, nan, 1},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        PathLossFrame a{};
        PathLossFrame b{};
        a.time = c.a;
        b.time = c.b;
        EXPECT_EQ(c.expected, compare_frame_times(&a, &b, nullptr));
    }
}

}  // namespace
