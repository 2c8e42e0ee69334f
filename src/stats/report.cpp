/*
 * Formats a statistics record as text in the caller's buffer: eight titled sections whose rows
 * show a label, a scaled value and a percentage. The report function converts the figures to
 * double, pairs them with labels in a table and runs the section formatter over it. One write
 * position and one count of remaining bytes pass through the whole run and move together, so each
 * piece starts on the terminator of the one before. A full buffer cuts the text short without an
 * error.
 */
#include "stats/report.h"

#include <array>
#include <cstddef>
#include <cstdio>

namespace {

// The order must match the arrays of scheduled, issued and delivered figures built in the report,
// since labels and values are paired by index only.
constexpr std::array<const char*, 3> SCHEDULING_LABELS = {"Scheduled", "Issued", "Delivered"};
constexpr std::array<const char*, 3> MIN_AVG_MAX_LABELS = {"Minimum", "Average", "Maximum"};
// Sections 1 to 3 show the packet types and the delivery statuses but "Pending".
constexpr std::size_t PACKET_TYPE_ROWS = PACKET_ACK + 1;
constexpr std::size_t DELIVERY_STATUS_ROWS = STATUS_HOPS_LIMIT_REACHED + 1;

// Moves the write position past what snprintf reported writing. snprintf gives the length
// the whole text would have had, so the step is cut to what fitted before the terminator.
void advance(char** position, int* remaining, int written) {
    if (written < 0) {  // an encoding failure leaves the bytes undefined: end the string here
        **position = '\0';
        written = 0;
    }
    // With 10 bytes left and a text of 25 characters the step is 9: the position lands on the
    // terminator and remaining stays at 1, so later calls still have room to end the string.
    const int step = written < *remaining - 1 ? written : *remaining - 1;
    *position += step;
    *remaining -= step;
}

// Gives the divisor for the first row. For PERCENT_OF_PREVIOUS that is the first value itself, so
// a positive first row shows 100%; the section loop then replaces it row by row. With no rows the
// result is 0.
double percent_base(const double* values, std::int32_t row_count, PercentBase base) {
    double result = 0.0;
    switch (base) {
        case PERCENT_OF_TOTAL:
            for (std::int32_t i = 0; i < row_count; ++i) result += values[i];
            break;
        case PERCENT_OF_PREVIOUS:
            if (row_count > 0) result = values[0];
            break;
        case PERCENT_OF_LARGEST:
            for (std::int32_t i = 0; i < row_count; ++i) {
                if (values[i] > result) result = values[i];
            }
            break;
    }
    return result;
}

void write_row(char** position, int* remaining, const char* label, double value, double base) {
    double shown = value;
    char unit = ' ';
    constexpr std::array<char, 3> UNITS = {'K', 'M', 'G'};
    for (char next : UNITS) {
        // Written as a negation so that a value that is not a number stops the scaling too. After
        // G there is no further unit, so a still larger value stays in G.
        if (!(shown > UNIT_SCALE_THRESHOLD)) break;
        shown = shown / 1024;
        unit = next;
    }
    // A base of 0, as in a section without any traffic, shows 0% instead of dividing by zero.
    const double percent = base > 0 ? value / base * 100 : 0;
    // Both cases fill 10 columns, 9 + 1 without a unit and 8 + 2 with one, so the percentages line
    // up between scaled and unscaled rows.
    const int number_width = unit == ' ' ? 9 : 8;
    const int unit_width = unit == ' ' ? 1 : 2;
    const int written = std::snprintf(*position, static_cast<std::size_t>(*remaining),
                                      "    %-24s%*.0lf%-*c (%.2lf%%)\n", label, number_width,
                                      shown, unit_width, unit, percent);
    advance(position, remaining, written);
}

template <std::size_t N>
std::array<double, N> as_doubles(const std::array<std::int32_t, N>& counters) {
    std::array<double, N> values{};
    for (std::size_t i = 0; i < N; ++i) values[i] = static_cast<double>(counters[i]);
    return values;
}

std::array<double, 3> as_doubles(const MinAvgMax& m) { return {m.minimum, m.average, m.maximum}; }

}  // namespace

// Checks its arguments before writing, so a refused call leaves the buffer, position and remaining
// count as they were. On success the two are advanced for the next section, even if rows were left
// out.
Result statistics_format_section(char** position, int* remaining, const char* title,
                                 const char* const* labels, const double* values,
                                 std::int32_t row_count, PercentBase base) {
    if (position == nullptr || *position == nullptr || remaining == nullptr || title == nullptr ||
        labels == nullptr || values == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    if (*remaining < 1 || row_count < 0) return RES_INVALID_ARGUMENT;
    if (base != PERCENT_OF_TOTAL && base != PERCENT_OF_PREVIOUS && base != PERCENT_OF_LARGEST) {
        return RES_INVALID_ARGUMENT;
    }
    for (std::int32_t i = 0; i < row_count; ++i) {
        if (labels[i] == nullptr) return RES_INVALID_ARGUMENT;
    }

    double row_base = percent_base(values, row_count, base);
    advance(position, remaining,
            std::snprintf(*position, static_cast<std::size_t>(*remaining), "%s:\n", title));
    // Rows stop once the space left is down to the reserve; the title and the closing blank line
    // are written regardless, cut if they must be.
    for (std::int32_t i = 0; i < row_count && *remaining > REPORT_ROW_RESERVE; ++i) {
        write_row(position, remaining, labels[i], values[i], row_base);
        // Counts of 200, 150 and 120 give 100%, 75% and 80%: each row is measured against the one
        // above it, not against the first.
        if (base == PERCENT_OF_PREVIOUS) row_base = values[i];
    }
    advance(position, remaining,
            std::snprintf(*position, static_cast<std::size_t>(*remaining), "\n"));
    return RES_SUCCESS;
}

Result statistics_format_report(const Statistics* s, char* buffer, int size) {
    if (s == nullptr || buffer == nullptr || size < 1) return RES_INVALID_ARGUMENT;

    std::array<const char*, PACKET_TYPE_ROWS> type_labels{};
    for (std::size_t i = 0; i < type_labels.size(); ++i) {
        type_labels[i] = packet_type_text(static_cast<std::int32_t>(i));
    }
    std::array<const char*, DELIVERY_STATUS_ROWS> status_labels{};
    for (std::size_t i = 0; i < status_labels.size(); ++i) {
        status_labels[i] = delivery_status_text(static_cast<std::int32_t>(i));
    }
    const auto type_bytes = as_doubles(s->type_bytes);
    const auto type_counts = as_doubles(s->type_counts);
    const auto status_counts = as_doubles(s->status_counts);
    const std::array<double, 3> scheduling_bytes = {static_cast<double>(s->scheduled_bytes),
                                                    static_cast<double>(s->issued_bytes),
                                                    static_cast<double>(s->delivered_bytes)};
    const std::array<double, 3> scheduling_counts = {static_cast<double>(s->scheduled_count),
                                                     static_cast<double>(s->issued_count),
                                                     static_cast<double>(s->delivered_count)};
    const auto delay = as_doubles(s->delay_msec);
    const auto path_length = as_doubles(s->path_length_stats);
    const auto throughput = as_doubles(s->throughput);

    struct Section {
        const char* title;
        const char* const* labels;
        const double* values;
        std::int32_t row_count;
        PercentBase base;
    };
    constexpr auto TYPE_ROWS = static_cast<std::int32_t>(PACKET_TYPE_ROWS);
    constexpr auto STATUS_ROWS = static_cast<std::int32_t>(DELIVERY_STATUS_ROWS);
    // The table only borrows pointers into the local arrays above, which therefore have to stay
    // alive until the loop below ends.
    const std::array<Section, 8> sections = {{
        {"Traffic by packet type [bytes]", type_labels.data(), type_bytes.data(), TYPE_ROWS,
         PERCENT_OF_TOTAL},
        {"Packets count by packet type", type_labels.data(), type_counts.data(), TYPE_ROWS,
         PERCENT_OF_TOTAL},
        {"Packets count by delivery status", status_labels.data(), status_counts.data(),
         STATUS_ROWS, PERCENT_OF_TOTAL},
        {"Traffic by scheduling status [bytes]", SCHEDULING_LABELS.data(),
         scheduling_bytes.data(), 3, PERCENT_OF_PREVIOUS},
        {"Packets count by scheduling status", SCHEDULING_LABELS.data(),
         scheduling_counts.data(), 3, PERCENT_OF_PREVIOUS},
        {"Packet delivery delay [msec]", MIN_AVG_MAX_LABELS.data(), delay.data(), 3,
         PERCENT_OF_LARGEST},
        {"Packet delivery path length", MIN_AVG_MAX_LABELS.data(), path_length.data(), 3,
         PERCENT_OF_LARGEST},
        {"Upper layer throughput [bit/s]", MIN_AVG_MAX_LABELS.data(), throughput.data(), 3,
         PERCENT_OF_LARGEST},
    }};

    char* position = buffer;
    int remaining = size;
    for (const Section& section : sections) {
        if (Result r = statistics_format_section(&position, &remaining, section.title,
                                                 section.labels, section.values,
                                                 section.row_count, section.base);
            r != RES_SUCCESS) {
            return r;
        }
    }
    return RES_SUCCESS;
}
