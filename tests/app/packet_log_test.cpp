/*
 * Checks the packet log at two levels. The line formatter is compared with snprintf, first over a
 * grid of edge values and then over random lines, and must give the same bytes. The file tests
 * then drive open, log and close through a fixture that owns a timeline, a packet and a directory,
 * and compare the whole file with the expected text. They also cover a full device, a path that
 * cannot be opened and a process that exits without closing the log.
 */
#include "app/packet_log.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "sim/packet.h"
#include "sim/timeline.h"
#include "stats/delivery_status.h"

namespace {

// The reference the formatter must match. Widths are minimums, so 1.5 is padded to "1.500000000 "
// while a longer value pushes the rest of the line to the right.
constexpr const char* LINE_FORMAT = "%-12.9lf,%-16s,%-3d,%-3d,%-3d,%-3d,%-5d,%-3d,%-10s\n";

struct Line {
    double time;
    const char* type;
    std::int32_t from;
    std::int32_t to;
    std::int32_t source;
    std::int32_t destination;
    std::int32_t size;
    std::int32_t hops_count;
    const char* status;
};

// snprintf returns the length it needed, so a result below the buffer size proves that nothing was
// cut. The longest time, -MAX, alone takes 320 characters: a sign, 309 digits, the point and nine
// decimals.
std::string printed(const Line& l) {
    char text[LOG_LINE_SIZE];
    const int n = std::snprintf(text, sizeof text, LINE_FORMAT, l.time, l.type, l.from, l.to,
                                l.source, l.destination, l.size, l.hops_count, l.status);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(sizeof text));
    return std::string(text, static_cast<std::size_t>(n));
}

// The string is built from the returned length, so no terminator is relied on and the text may
// fill the buffer exactly, unlike in printed.
std::string formatted(const Line& l) {
    char text[LOG_LINE_SIZE];
    const std::size_t n = log_format_line(text, l.time, l.type, l.from, l.to, l.source,
                                          l.destination, l.size, l.hops_count, l.status);
    EXPECT_LE(n, sizeof text);
    return std::string(text, n);
}

constexpr double MAX = std::numeric_limits<double>::max();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr std::int32_t INT_LOW = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t INT_HIGH = std::numeric_limits<std::int32_t>::max();

// Times that fill or overflow the field, round at the ninth decimal (ties included: 1/1024
// and 3/1024 have ten decimals and end in 5), or are no number at all.
constexpr double EDGE_TIMES[] = {
    0.0, -0.0, 1.5, 12.25, 60.5, -1.5, 123.456789012, 1234567.1234567890,
    1e-10, 5e-10, -5e-10, 1.0 / 1024, 3.0 / 1024, 0.9999999995, 999.9999999995, 99.9999999999,
    1e15, 1e17, 1e22, 1e300, -1e300, MAX, -MAX, DBL_MIN, -DBL_MIN, 4.9e-324, DBL_EPSILON,
    INF, -INF, NAN, -NAN,
};

TEST(PacketLogFormat, WritesTheEdgeValuesAsPrintfDoes) {
    const char* types[] = {"Search request", "Search response", "Data", "Ack", "Unknown"};
    const char* statuses[] = {"Delivered", "Collision", "Out of range", "Hops limit reached",
                              "Pending", "Unknown", ""};
    // Values on both sides of the field widths: 999 fills a three-wide column and 1000 overflows
    // it, as 99999 and 100000 do for the five-wide size.
    const std::int32_t ints[] = {0, 1, -1, 99, 100, 999, 1000, 99999, 100000, INT_LOW, INT_HIGH};
    for (double time : EDGE_TIMES) {
        for (const char* type : types) {
            for (const char* status : statuses) {
                for (std::int32_t value : ints) {
                    const Line line{time, type, value, -value - 1, value / 3, value ^ 5,
                                    value,  value / 7, status};
                    ASSERT_EQ(printed(line), formatted(line)) << time << " " << value;
                }
            }
        }
    }
}

TEST(PacketLogFormat, WritesRandomLinesAsPrintfDoes) {
    // The fixed seed repeats the same lines on each run with a given standard library, so the
    // index in a failure message is enough to find the line again.
    std::mt19937_64 random{20261218};
    std::uniform_int_distribution<std::int32_t> any_int(INT_LOW, INT_HIGH);
    std::uniform_int_distribution<std::int32_t> small_int(-2, 1100);
    std::uniform_real_distribution<double> clock(0.0, 1000.0);
    const char* types[] = {"Search request", "Search response", "Data", "Ack"};
    const char* statuses[] = {"Delivered", "Collision", "Out of range", "Hops limit reached"};
    for (int i = 0; i < 400000; ++i) {
        double time = 0.0;
        switch (i % 4) {
            case 0: {  // any bit pattern: every exponent, infinities and NaNs included
                const std::uint64_t bits = random();
                std::memcpy(&time, &bits, sizeof time);
                break;
            }
            case 1:  // clock readings of a run
                time = clock(random);
                break;
            case 2:  // right at a rounding boundary of the ninth decimal
                // Half a unit past a ninth decimal: a reading of 1.2345678912 becomes 1234567891.5
                // / 1e9. The nearest double usually lies slightly to one side of the tie, so only
                // rounding by its exact binary value agrees with printf.
                time = (std::floor(clock(random) * 1e9) + 0.5) / 1e9;
                break;
            default:  // sums of event times, as the clock builds them
                time = static_cast<double>(small_int(random)) * 0.05 +
                       static_cast<double>(small_int(random)) / 65536.0;
                break;
        }
        // About half of the fields become any 32-bit value, and the others keep the small one,
        // which mostly fits its column.
        auto pick = [&](std::int32_t n) { return any_int(random) % 2 == 0 ? any_int(random) : n; };
        const Line line{time,
                        types[static_cast<std::size_t>(i) % 4],
                        pick(small_int(random)),
                        pick(small_int(random)),
                        pick(small_int(random)),
                        pick(small_int(random)),
                        pick(small_int(random)),
                        pick(small_int(random)),
                        statuses[static_cast<std::size_t>(i / 4) % 4]};
        ASSERT_EQ(printed(line), formatted(line)) << "time bits of line " << i;
    }
}

class PacketLogFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run side by side out of each other's
        // directory.
        dir = std::filesystem::path(::testing::TempDir()) /
              ("quillmarsh_packet_log_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        ASSERT_EQ(RES_SUCCESS, timeline_create(&timeline));
        ASSERT_EQ(RES_SUCCESS, packet_create_data(&packet, 0, 1, 512, 1, NO_HOPS_LIMIT));
        packet->destination = 1;
        packet->hops_count = 1;
        log.timeline = timeline;
    }
    void TearDown() override {
        // Closing a log without an open file succeeds, so this check also holds for tests that
        // closed the log themselves. It comes before the directory is removed.
        EXPECT_TRUE(packet_log_close(&log));
        ASSERT_EQ(RES_SUCCESS, packet_destroy(&packet));
        ASSERT_EQ(RES_SUCCESS, timeline_destroy(&timeline));
        std::filesystem::remove_all(dir);
    }
    // Binary mode keeps line endings as they are on disk, so the comparison is byte for byte.
    static std::string read_whole(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // One delivered Data line at time t.
    void log_at(double t) {
        // log_packet_event takes no time argument; the line's time comes from the timeline given
        // to the log in SetUp, so it must be set first.
        timeline->now = t;
        log_packet_event(packet, nullptr, nullptr, STATUS_DELIVERED, &log);
    }

    std::filesystem::path dir;
    Timeline* timeline = nullptr;
    Packet* packet = nullptr;
    PacketLog log;
};

// What log_at(1.5) must write for the fixture's packet. The size column shows 544, not the 512
// given to packet_create_data.
constexpr const char* DATA_LINE =
    "1.500000000 ,Data            ,0  ,1  ,0  ,1  ,544  ,1  ,Delivered \n";

TEST_F(PacketLogFile, WritesTheHeaderAndEveryLineBeforeItCloses) {
    const auto path = dir / "log.csv";
    ASSERT_TRUE(packet_log_open(&log, path.string().c_str()));
    log_at(1.5);
    log_packet_event(packet, nullptr, nullptr, STATUS_PENDING, &log);  // never logged
    EXPECT_TRUE(packet_log_close(&log));
    EXPECT_EQ(nullptr, log.file);
    // Comparing the whole file also proves that the pending event left no trace.
    EXPECT_EQ(std::string(LOG_HEADER) + DATA_LINE, read_whole(path));
}

TEST_F(PacketLogFile, ManyLinesPassThroughTheBufferInOrder) {
    const auto path = dir / "log.csv";
    ASSERT_TRUE(packet_log_open(&log, path.string().c_str()));
    std::string expected = LOG_HEADER;
    // Each line is 67 bytes, so 5000 of them come to 335000 bytes after the header.
    for (int i = 0; i < 5000; ++i) {  // several buffers full
        log_at(1.5);
        expected += DATA_LINE;
    }
    EXPECT_TRUE(packet_log_close(&log));
    EXPECT_EQ(expected, read_whole(path));
}

// On Linux, /dev/full opens normally but fails each write for lack of space.
TEST_F(PacketLogFile, AFullDeviceIsAFailedLogEvenWhenOnlyTheHeaderWasWritten) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    ASSERT_TRUE(packet_log_open(&log, "/dev/full"));
    // The header alone is still buffered after the open, so its failure first shows when closing
    // writes it out.
    EXPECT_FALSE(packet_log_close(&log));
    ASSERT_TRUE(packet_log_open(&log, "/dev/full"));
    for (int i = 0; i < 5000; ++i) log_at(2.0);  // fails while the run goes on
    // Here the buffer filled up during the run, so the failure is recorded before the close and
    // must still be reported by it.
    EXPECT_TRUE(log.write_failed);
    EXPECT_FALSE(packet_log_close(&log));
    EXPECT_TRUE(packet_log_close(&log)) << "closing again finds no file";
}

TEST_F(PacketLogFile, WithoutAFileNothingIsWrittenAndNothingFails) {
    // The directory "missing" is never created, so the open fails and the later calls must cope
    // with a log that has no file.
    EXPECT_FALSE(packet_log_open(&log, (dir / "missing" / "log.csv").string().c_str()));
    EXPECT_EQ(nullptr, log.file);
    log_at(1.0);
    EXPECT_FALSE(packet_log_open(&log, nullptr));
    EXPECT_FALSE(packet_log_open(nullptr, "x"));
    EXPECT_TRUE(packet_log_close(&log));
    EXPECT_TRUE(packet_log_close(nullptr));
}

TEST_F(PacketLogFile, AnErrorExitStillWritesTheBufferedLines) {
    const auto path = dir / "log.csv";
    // The statement runs in a child process, so this process's log never opens and only the file
    // on disk carries the result back. std::exit skips TearDown, so the buffered line must reach
    // the file without packet_log_close. Exit code 3 sets a failed open apart from the expected 1.
    EXPECT_EXIT(
        {
            if (!packet_log_open(&log, path.string().c_str())) std::exit(3);
            log_at(1.5);
            std::exit(1);  // as the error policy leaves the program
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(std::string(LOG_HEADER) + DATA_LINE, read_whole(path));
}

}  // namespace
