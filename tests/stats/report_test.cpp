/*
 * Checks the text report made from a Statistics record, down to the character and the byte. The
 * section tests call statistics_format_section through format_section, or directly where the room
 * is tight or the arguments are bad, to pin rounding, scaling, shares and cutting. The report
 * tests go through format_report, which puts guard bytes behind the buffer and compares whole
 * reports. Sections share a position and a remaining count that must move together, since each
 * section starts where the last one stopped.
 */
#include "stats/report.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Rows pair a label with a value by index, so the order here must match the order of the figures
// passed with it.
constexpr std::array<const char*, 4> TYPE_LABELS = {"Search request", "Search response", "Data",
                                                    "Ack"};
constexpr std::array<const char*, 3> SCHEDULING_LABELS = {"Scheduled", "Issued", "Delivered"};
constexpr std::array<const char*, 3> MIN_AVG_MAX_LABELS = {"Minimum", "Average", "Maximum"};
// A character that occurs in none of the expected texts, so a changed byte is sure to come from a
// write.
constexpr char CANARY = '#';

// A section written into a roomy buffer, checked to have moved position and remaining
// together by exactly the text it left.
std::string format_section(const char* title, const char* const* labels, const double* values,
                           std::int32_t row_count, PercentBase base) {
    // Filled with canaries rather than zeros, so the text ends where it should only if the
    // formatter writes the terminator itself.
    std::vector<char> buffer(REPORT_BUFFER_SIZE, CANARY);
    char* position = buffer.data();
    int remaining = REPORT_BUFFER_SIZE;
    EXPECT_EQ(RES_SUCCESS, statistics_format_section(&position, &remaining, title, labels, values,
                                                     row_count, base));
    const std::string text{buffer.data()};
    // Position must end on the terminator, not behind it, so that the next section overwrites it
    // and the texts join.
    EXPECT_EQ(buffer.data() + text.size(), position);
    // The terminator's byte still counts as remaining, hence the size less the text length and not
    // one more.
    EXPECT_EQ(REPORT_BUFFER_SIZE - static_cast<int>(text.size()), remaining);
    return text;
}

// The report into a buffer of exactly size bytes with canaries behind it; every canary must
// survive and the text must end inside the buffer.
std::string format_report(const Statistics& s, int size) {
    // The extra bytes belong to the vector but are not announced to the formatter, so a write past
    // size is caught here instead of corrupting other memory.
    constexpr int GUARD = 64;
    std::vector<char> buffer(static_cast<std::size_t>(size + GUARD), CANARY);
    EXPECT_EQ(RES_SUCCESS, statistics_format_report(&s, buffer.data(), size));
    for (int i = size; i < size + GUARD; ++i) {
        if (buffer[static_cast<std::size_t>(i)] != CANARY) {
            ADD_FAILURE() << "byte " << i << " written beyond a buffer of " << size;
            // One report is enough: an overrun usually changes many bytes in a row.
            break;
        }
    }
    // The terminator is searched for within size before a string is built, because building one
    // from unterminated text would read on past the buffer.
    const void* terminator = std::memchr(buffer.data(), '\0', static_cast<std::size_t>(size));
    EXPECT_NE(nullptr, terminator) << "no terminator within " << size << " bytes";
    if (terminator == nullptr) return {};
    return std::string{buffer.data()};
}

// The total is 68832, so 4480 gives 6.51%. Shares come from the unscaled figures: 52480 is shown
// as 51K (51.25 rounded) but counts in full for its 76.24%.
TEST(ReportSection, ScalesLargeValuesAndSharesOfTheTotal) {
    constexpr std::array<double, 4> values = {4480, 1632, 52480, 10240};
    EXPECT_EQ("Traffic by packet type [bytes]:\n"
              "    Search request               4480  (6.51%)\n"
              "    Search response              1632  (2.37%)\n"
              "    Data                          51K  (76.24%)\n"
              "    Ack                         10240  (14.88%)\n"
              "\n",
              format_section("Traffic by packet type [bytes]", TYPE_LABELS.data(),
                             values.data(), 4, PERCENT_OF_TOTAL));
}

// 5333.33 of 16000 is 33.33%. The figure 16000 / 1024 = 15.625 is rounded, not cut, to 16K.
TEST(ReportSection, SharesOfTheLargestValue) {
    constexpr std::array<double, 3> values = {5333.33, 8000, 16000};
    EXPECT_EQ("Upper layer throughput [bit/s]:\n"
              "    Minimum                      5333  (33.33%)\n"
              "    Average                      8000  (50.00%)\n"
              "    Maximum                       16K  (100.00%)\n"
              "\n",
              format_section("Upper layer throughput [bit/s]", MIN_AVG_MAX_LABELS.data(),
                             values.data(), 3, PERCENT_OF_LARGEST));
}

// A row is measured against the one above it: 8 of 10 is 80%, 6 of 8 is 75%. The first row has
// none above and stands for 100%.
TEST(ReportSection, SharesOfThePreviousRow) {
    constexpr std::array<double, 3> counts = {10, 8, 6};
    EXPECT_EQ("Packets count by scheduling status:\n"
              "    Scheduled                      10  (100.00%)\n"
              "    Issued                          8  (80.00%)\n"
              "    Delivered                       6  (75.00%)\n"
              "\n",
              format_section("Packets count by scheduling status", SCHEDULING_LABELS.data(),
                             counts.data(), 3, PERCENT_OF_PREVIOUS));
    // The 7 follows a 0, so there is nothing to divide by and the share is shown as 0.00% instead
    // of an infinite value.
    constexpr std::array<double, 3> after_zero = {5, 0, 7};
    EXPECT_EQ("Traffic by scheduling status [bytes]:\n"
              "    Scheduled                       5  (100.00%)\n"
              "    Issued                          0  (0.00%)\n"
              "    Delivered                       7  (0.00%)\n"
              "\n",
              format_section("Traffic by scheduling status [bytes]", SCHEDULING_LABELS.data(),
                             after_zero.data(), 3, PERCENT_OF_PREVIOUS));
}

// With zeros there is no usable base, and even the first row under PERCENT_OF_PREVIOUS, otherwise
// 100%, shows 0.00%.
TEST(ReportSection, AllZeroValuesShowNoShareUnderEveryBase) {
    constexpr std::array<double, 3> zeros = {0, 0, 0};
    for (PercentBase base : {PERCENT_OF_TOTAL, PERCENT_OF_PREVIOUS, PERCENT_OF_LARGEST}) {
        SCOPED_TRACE(base);
        EXPECT_EQ("Packet delivery path length:\n"
                  "    Minimum                         0  (0.00%)\n"
                  "    Average                         0  (0.00%)\n"
                  "    Maximum                         0  (0.00%)\n"
                  "\n",
                  format_section("Packet delivery path length", MIN_AVG_MAX_LABELS.data(),
                                 zeros.data(), 3, base));
    }
}

// One value with the complete row expected for it, so that number, unit and alignment are checked
// together.
struct ScaleCase {
    double value;
    const char* row;
};
// A figure is divided by 1024 while it is above 10240, at most three times. 10240 stays as it is
// and 10241 becomes 10K. 11000000 gives 10742 after one step, still above, and so ends as 10M. The
// fourth value lands on exactly 10240 after two steps and stops at M. The sixth is still 10485760
// after three steps and keeps G, as there is no larger unit. For -5 the base is not above zero, so
// there is no share.
constexpr ScaleCase SCALE_CASES[] = {
    {10240, "    Maximum                     10240  (100.00%)\n"},
    {10241, "    Maximum                       10K  (100.00%)\n"},
    {11000000, "    Maximum                       10M  (100.00%)\n"},
    {10737418240.0, "    Maximum                    10240M  (100.00%)\n"},
    {10995116277760.0, "    Maximum                    10240G  (100.00%)\n"},
    {11258999068427264.0, "    Maximum                 10485760G  (100.00%)\n"},
    {1e20, "    Maximum                 93132257462G  (100.00%)\n"},
    {-5, "    Maximum                        -5  (0.00%)\n"},
};

TEST(ReportSection, ScalesOnlyAboveTheThresholdAndAtMostThreeTimes) {
    for (const ScaleCase& c : SCALE_CASES) {
        SCOPED_TRACE(c.value);
        // A single row is its own largest value, which gives 100% for the positive cases and
        // leaves the number as the part under test.
        const std::array<const char*, 1> label = {"Maximum"};
        EXPECT_EQ(std::string{"T:\n"} + c.row + "\n",
                  format_section("T", label.data(), &c.value, 1, PERCENT_OF_LARGEST));
    }
}

// Pins the limit for starting a row from both sides, with one byte of difference. The real buffer
// is far larger than the room announced, so it is the count that stops the rows.
TEST(ReportSection, WritesRowsOnlyWhileMoreThanTheReserveRemains) {
    constexpr std::array<double, 3> values = {1, 2, 3};
    constexpr int TITLE_LENGTH = 3;  // "T:\n"
    std::vector<char> buffer(REPORT_BUFFER_SIZE, CANARY);

    char* position = buffer.data();
    // After the title exactly the reserve remains, which is not more than the reserve, so no row
    // is written. The closing line has no such condition and takes one byte.
    int remaining = TITLE_LENGTH + REPORT_ROW_RESERVE;
    ASSERT_EQ(RES_SUCCESS, statistics_format_section(&position, &remaining, "T",
                                                     MIN_AVG_MAX_LABELS.data(), values.data(), 3,
                                                     PERCENT_OF_TOTAL));
    EXPECT_STREQ("T:\n\n", buffer.data());
    EXPECT_EQ(REPORT_ROW_RESERVE - 1, remaining);

    position = buffer.data();
    // One byte more lets the first row start.
    remaining = TITLE_LENGTH + REPORT_ROW_RESERVE + 1;
    ASSERT_EQ(RES_SUCCESS, statistics_format_section(&position, &remaining, "T",
                                                     MIN_AVG_MAX_LABELS.data(), values.data(), 3,
                                                     PERCENT_OF_TOTAL));
    // The first row leaves 33 bytes, so the next rows are dropped; the closing line is not.
    EXPECT_STREQ("T:\n"
                 "    Minimum                         1  (16.67%)\n"
                 "\n",
                 buffer.data());
    EXPECT_EQ(REPORT_ROW_RESERVE + 1 - 48 - 1, remaining);
}

// The title and the closing line are not guarded by the reserve, so they are cut to fit. A cut is
// not an error: the call still returns RES_SUCCESS.
TEST(ReportSection, CutsTheTitleAndClosingLineToTheRoomLeft) {
    std::vector<char> buffer(16, CANARY);
    char* position = buffer.data();
    // Room for two characters and the terminator, though the vector has 16 bytes to show any write
    // beyond.
    int remaining = 3;
    const double value = 1;
    ASSERT_EQ(RES_SUCCESS, statistics_format_section(&position, &remaining, "Title",
                                                     MIN_AVG_MAX_LABELS.data(), &value, 1,
                                                     PERCENT_OF_TOTAL));
    EXPECT_STREQ("Ti", buffer.data());
    // Position moves by the two characters written and not by the length the whole title would
    // have had. Otherwise it would point past the announced room.
    EXPECT_EQ(buffer.data() + 2, position);
    EXPECT_EQ(1, remaining);
    EXPECT_EQ(CANARY, buffer[3]);
    // With only the terminator's byte left, a further section writes nothing but it.
    ASSERT_EQ(RES_SUCCESS, statistics_format_section(&position, &remaining, "More",
                                                     MIN_AVG_MAX_LABELS.data(), &value, 1,
                                                     PERCENT_OF_TOTAL));
    EXPECT_STREQ("Ti", buffer.data());
    EXPECT_EQ(1, remaining);
}

// Each call has one bad argument and the rest valid, so a refusal can have just one cause.
TEST(ReportSection, RefusesBadArgumentsWithoutWriting) {
    std::array<char, 8> buffer{};
    buffer.fill(CANARY);
    char* position = buffer.data();
    char* no_position = nullptr;
    int remaining = static_cast<int>(buffer.size());
    int no_room = 0;
    const double values[2] = {1, 2};
    // The gap is at the second row, so the labels have to be checked before the title and the
    // first row are written.
    const char* const missing_label[2] = {"Minimum", nullptr};
    const char* const* labels = MIN_AVG_MAX_LABELS.data();
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(nullptr, &remaining, "T", labels,
                                                              values, 2, PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(&no_position, &remaining, "T",
                                                              labels, values, 2,
                                                              PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(&position, nullptr, "T", labels,
                                                              values, 2, PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(&position, &no_room, "T", labels,
                                                              values, 2, PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(&position, &remaining, nullptr,
                                                              labels, values, 2,
                                                              PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(&position, &remaining, "T",
                                                              nullptr, values, 2,
                                                              PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(&position, &remaining, "T",
                                                              missing_label, values, 2,
                                                              PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(&position, &remaining, "T", labels,
                                                              nullptr, 2, PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_section(&position, &remaining, "T", labels,
                                                              values, -1, PERCENT_OF_TOTAL));
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              statistics_format_section(&position, &remaining, "T", labels, values, 2,
                                        static_cast<PercentBase>(3)));
    // These checks cover the refused calls together: a failed call leaves position and remaining
    // usable for the next one, and writes no terminator either.
    EXPECT_EQ(buffer.data(), position);
    EXPECT_EQ(static_cast<int>(buffer.size()), remaining);
    for (char c : buffer) EXPECT_EQ(CANARY, c);
}

// The scheduling figures fall from row to row and the minimum, average and maximum rise, so a
// wrong percent base gives visibly different shares. total_delay is set although the report has no
// row for it, and the fifth status count, 0, has none either.
Statistics sample_statistics() {
    Statistics s{};
    s.type_bytes = {4480, 1632, 52480, 10240};
    s.type_counts = {40, 12, 30, 28};
    s.status_counts = {110, 7, 3, 2, 0};
    s.scheduled_bytes = 30000;
    s.issued_bytes = 25000;
    s.delivered_bytes = 20000;
    s.scheduled_count = 10;
    s.issued_count = 8;
    s.delivered_count = 6;
    // 12.5 lies exactly halfway and is shown as 12, because printf-style formatting rounds such
    // ties to the even digit under the default rounding mode; 250.75 becomes 251. The average path
    // length of 2.5 is shown as 2 for the same reason.
    s.delay_msec = {12.5, 250.75, 1999};
    s.path_length_stats = {1, 2.5, 4};
    s.throughput = {5333.33, 8000, 16000};
    s.total_delay = 4.0;
    return s;
}

// Every figure differs, so a value shown under the wrong title or label shows up.
constexpr const char* SAMPLE_REPORT =
    "Traffic by packet type [bytes]:\n"
    "    Search request               4480  (6.51%)\n"
    "    Search response              1632  (2.37%)\n"
    "    Data                          51K  (76.24%)\n"
    "    Ack                         10240  (14.88%)\n"
    "\n"
    "Packets count by packet type:\n"
    "    Search request                 40  (36.36%)\n"
    "    Search response                12  (10.91%)\n"
    "    Data                           30  (27.27%)\n"
    "    Ack                            28  (25.45%)\n"
    "\n"
    "Packets count by delivery status:\n"
    "    Delivered                     110  (90.16%)\n"
    "    Collision                       7  (5.74%)\n"
    "    Out of range                    3  (2.46%)\n"
    "    Hops limit reached              2  (1.64%)\n"
    "\n"
    "Traffic by scheduling status [bytes]:\n"
    "    Scheduled                     29K  (100.00%)\n"
    "    Issued                        24K  (83.33%)\n"
    "    Delivered                     20K  (80.00%)\n"
    "\n"
    "Packets count by scheduling status:\n"
    "    Scheduled                      10  (100.00%)\n"
    "    Issued                          8  (80.00%)\n"
    "    Delivered                       6  (75.00%)\n"
    "\n"
    "Packet delivery delay [msec]:\n"
    "    Minimum                        12  (0.63%)\n"
    "    Average                       251  (12.54%)\n"
    "    Maximum                      1999  (100.00%)\n"
    "\n"
    "Packet delivery path length:\n"
    "    Minimum                         1  (25.00%)\n"
    "    Average                         2  (62.50%)\n"
    "    Maximum                         4  (100.00%)\n"
    "\n"
    "Upper layer throughput [bit/s]:\n"
    "    Minimum                      5333  (33.33%)\n"
    "    Average                      8000  (50.00%)\n"
    "    Maximum                       16K  (100.00%)\n"
    "\n";

// Besides the order, this fixes which base a section uses: the total for types and delivery
// status, the previous row for scheduling, and the largest value for delay, path length and
// throughput.
TEST(Report, WritesTheEightSectionsInOrder) {
    EXPECT_EQ(SAMPLE_REPORT, format_report(sample_statistics(), REPORT_BUFFER_SIZE));
}

// A value-initialized record has nothing to divide by in any section, yet all titles and rows
// still appear with 0.00%.
TEST(Report, ShowsAFreshRecordAsZeros) {
    EXPECT_EQ("Traffic by packet type [bytes]:\n"
              "    Search request                  0  (0.00%)\n"
              "    Search response                 0  (0.00%)\n"
              "    Data                            0  (0.00%)\n"
              "    Ack                             0  (0.00%)\n"
              "\n"
              "Packets count by packet type:\n"
              "    Search request                  0  (0.00%)\n"
              "    Search response                 0  (0.00%)\n"
              "    Data                            0  (0.00%)\n"
              "    Ack                             0  (0.00%)\n"
              "\n"
              "Packets count by delivery status:\n"
              "    Delivered                       0  (0.00%)\n"
              "    Collision                       0  (0.00%)\n"
              "    Out of range                    0  (0.00%)\n"
              "    Hops limit reached              0  (0.00%)\n"
              "\n"
              "Traffic by scheduling status [bytes]:\n"
              "    Scheduled                       0  (0.00%)\n"
              "    Issued                          0  (0.00%)\n"
              "    Delivered                       0  (0.00%)\n"
              "\n"
              "Packets count by scheduling status:\n"
              "    Scheduled                       0  (0.00%)\n"
              "    Issued                          0  (0.00%)\n"
              "    Delivered                       0  (0.00%)\n"
              "\n"
              "Packet delivery delay [msec]:\n"
              "    Minimum                         0  (0.00%)\n"
              "    Average                         0  (0.00%)\n"
              "    Maximum                         0  (0.00%)\n"
              "\n"
              "Packet delivery path length:\n"
              "    Minimum                         0  (0.00%)\n"
              "    Average                         0  (0.00%)\n"
              "    Maximum                         0  (0.00%)\n"
              "\n"
              "Upper layer throughput [bit/s]:\n"
              "    Minimum                         0  (0.00%)\n"
              "    Average                         0  (0.00%)\n"
              "    Maximum                         0  (0.00%)\n"
              "\n",
              format_report(Statistics{}, REPORT_BUFFER_SIZE));
}

// Tries sizes from 1 up, so that a cut falls at many different places: inside titles, before rows
// and at closing lines. The canary and terminator checks are made by format_report for each size.
TEST(Report, StaysInsideEveryBufferSize) {
    const Statistics s = sample_statistics();
    const std::string full{SAMPLE_REPORT};
    // The last row needs more than the reserve left before it, not just its own length.
    const int roomy = static_cast<int>(full.size()) + REPORT_ROW_RESERVE;
    for (int size = 1; size <= roomy + 8; ++size) {
        SCOPED_TRACE(size);
        const std::string text = format_report(s, size);
        // Strictly less, because the terminator needs a byte of its own.
        EXPECT_LT(static_cast<int>(text.size()), size);
        // Smaller sizes may lose rows or be cut, so their text is not compared.
        if (size >= roomy) {
            EXPECT_EQ(full, text);
        }
    }
}

// The reserve is meant for rows of ordinary width. A figure of some 300 digits passes the check
// before the row and then needs more than is left, so the write itself has to be cut as well.
TEST(Report, CutsFiguresFarWiderThanTheirColumns) {
    const std::string full{SAMPLE_REPORT};
    const std::string title = "Upper layer throughput [bit/s]:\n";
    // Everything up to and including the last title, which is the part that the huge figures must
    // leave unchanged.
    const std::string before_throughput = full.substr(0, full.find(title) + title.size());
    // The largest double is near 1.8e308. Three divisions by 1024 take off about nine digits, so
    // roughly 300 remain to be printed.
    constexpr double HUGE_FIGURE = std::numeric_limits<double>::max();
    Statistics s = sample_statistics();
    s.throughput = {HUGE_FIGURE, HUGE_FIGURE, HUGE_FIGURE};
    std::string text = format_report(s, REPORT_BUFFER_SIZE);
    // rfind with start 0 can match at the beginning only, which makes this a test for a prefix.
    EXPECT_EQ(0u, text.rfind(before_throughput, 0));
    // The text fills the buffer to the last byte before the terminator, so it was cut at the end
    // of the buffer and not dropped earlier.
    EXPECT_EQ(static_cast<std::size_t>(REPORT_BUFFER_SIZE - 1), text.size());

    // Huge figures now also stand in a middle section, so the sections after it must cope with
    // hardly any room left. The throughput keeps its huge figures from above.
    s.delay_msec = {-HUGE_FIGURE, 1e300, HUGE_FIGURE};
    s.type_bytes = {-1, 1, -1, 1};  // a total of 0: no shares
    text = format_report(s, REPORT_BUFFER_SIZE);
    EXPECT_EQ(static_cast<std::size_t>(REPORT_BUFFER_SIZE - 1), text.size());
}

// With a size of 0 there is no byte even for a terminator, so the call is refused instead of
// returning an empty text. The buffer must stay untouched in all four cases.
TEST(Report, RefusesNullArgumentsAndNoRoomWithoutWriting) {
    const Statistics s{};
    std::array<char, 4> buffer{};
    buffer.fill(CANARY);
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_report(nullptr, buffer.data(), 4));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_report(&s, nullptr, 4));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_report(&s, buffer.data(), 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_format_report(&s, buffer.data(), -5));
    for (char c : buffer) EXPECT_EQ(CANARY, c);
}

}  // namespace
