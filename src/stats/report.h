// Report: the statistics of a run as eight titled sections of plain text in a caller's buffer.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "stats/statistics.h"

inline constexpr int REPORT_BUFFER_SIZE = 2048;
// Rows are written only while more than this many bytes remain.
inline constexpr int REPORT_ROW_RESERVE = 80;
// A value above it is shown divided by 1024 with a K, then M, then G.
inline constexpr double UNIT_SCALE_THRESHOLD = 10240.0;

// What each row's percentage relates its value to.
enum PercentBase : std::int32_t {
    PERCENT_OF_TOTAL = 0,     // the sum of the section's values
    PERCENT_OF_PREVIOUS = 1,  // the row before (the first row: itself)
    PERCENT_OF_LARGEST = 2,   // the largest value, 0 when none is positive
};

// Writes the eight sections into buffer as one terminated string. Nothing is ever written at
// or beyond buffer + size: text that does not fit is cut, and the string stays terminated.
// A null record or buffer, or a size below 1 (no room even for the terminator), is refused
// with RES_INVALID_ARGUMENT and nothing is written.
Result statistics_format_report(const Statistics* s, char* buffer, int size);

// Writes one section at *position, where *remaining bytes are writable (the terminator
// included), and moves both past what it wrote; *position is left on the terminator. Rows are
// written only while *remaining exceeds REPORT_ROW_RESERVE; the title and the closing empty
// line are written regardless but cut to fit. Null arguments (a label among them), a negative
// row count, an unknown base or *remaining below 1 are refused with RES_INVALID_ARGUMENT and
// nothing is written.
Result statistics_format_section(char** position, int* remaining, const char* title,
                                 const char* const* labels, const double* values,
                                 std::int32_t row_count, PercentBase base);
