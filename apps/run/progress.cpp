/*
 * Paces and words the progress display of a run. progress_start stamps the meter with the steady
 * clock; progress_update can then be called freely, as it returns early until the interval of its
 * style has passed, and otherwise has progress_format build the text and flushes it out.
 * progress_finish wipes what an updating line left behind. The meter must be started before it is
 * updated with a style other than STYLE_NONE, since the stream and both time stamps come from
 * there.
 */
#include "progress.h"

#include <array>
#include <cinttypes>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds TERMINAL_INTERVAL{250};
constexpr std::chrono::seconds PLAIN_INTERVAL{5};

// "1 h 02 min", "3 min 05 s" or "7 s".
void format_duration(char* text, std::size_t size, double seconds) {
    // Rounding comes before the split, so 59.6 s carries over to "1 min 00 s" and cannot show as
    // 60 s. With hours the seconds are dropped: 3725 s gives "1 h 02 min".
    const auto total = static_cast<std::int64_t>(std::llround(seconds));
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = total / 60 % 60;
    if (hours > 0) {
        std::snprintf(text, size, "%" PRId64 " h %02" PRId64 " min", hours, minutes);
    } else if (minutes > 0) {
        std::snprintf(text, size, "%" PRId64 " min %02" PRId64 " s", minutes, total % 60);
    } else {
        std::snprintf(text, size, "%" PRId64 " s", total);
    }
}

}  // namespace

ProgressStyle progress_style(ProgressMode mode, bool quiet, bool terminal) {
    switch (mode) {
        case PROGRESS_ALWAYS:
            return STYLE_PLAIN_LINES;
        case PROGRESS_NEVER:
            return STYLE_NONE;
        case PROGRESS_AUTO:
            break;
    }
    return terminal && !quiet ? STYLE_UPDATING_LINE : STYLE_NONE;
}

void progress_start(ProgressMeter* meter, std::FILE* out, ProgressStyle style) {
    meter->out = out;
    meter->style = style;
    meter->started = Clock::now();
    // Counting from the start holds the first line back for one full interval, so a shorter run
    // shows none.
    meter->last_shown = meter->started;
    meter->line_shown = false;
}

void progress_format(char* text, std::size_t size, double now, double end_time,
                     std::int64_t events, double elapsed_s) {
    // An end time of zero counts as complete, which avoids a division by zero.
    const double share = end_time > 0.0 ? now / end_time : 1.0;
    const double percent = 100.0 * (share < 1.0 ? share : 1.0);
    const double rate = elapsed_s > 0.0 ? static_cast<double>(events) / elapsed_s : 0.0;
    std::array<char, 32> left{};
    // The rest is assumed to run at the average pace so far: 30 s spent on a share of 0.25 leaves
    // 30 * 0.75 / 0.25 = 90 s. A share of 0 has no pace to go by.
    if (share > 0.0 && share < 1.0 && elapsed_s > 0.0) {
        format_duration(left.data(), left.size(), elapsed_s * (1.0 - share) / share);
    } else {
        std::snprintf(left.data(), left.size(), "?");
    }
    std::snprintf(text, size, "simulated %.3f s of %g s (%.1f%%), %.0f events/s, %s left", now,
                  end_time, percent, rate, left.data());
}

void progress_update(ProgressMeter* meter, double now, double end_time, std::int64_t events) {
    if (meter->style == STYLE_NONE) return;
    const Clock::time_point at = Clock::now();
    const Clock::duration interval =
        meter->style == STYLE_UPDATING_LINE ? Clock::duration{TERMINAL_INTERVAL}
                                            : Clock::duration{PLAIN_INTERVAL};
    if (at - meter->last_shown < interval) return;
    meter->last_shown = at;
    const double elapsed = std::chrono::duration<double>(at - meter->started).count();
    std::array<char, 160> text{};
    progress_format(text.data(), text.size(), now, end_time, events, elapsed);
    if (meter->style == STYLE_UPDATING_LINE) {
        std::fprintf(meter->out, "\r%s\033[K", text.data());  // the escape clears the rest
        meter->line_shown = true;
    } else {
        std::fprintf(meter->out, "quillmarsh-run: %s\n", text.data());
    }
    std::fflush(meter->out);
}

void progress_finish(ProgressMeter* meter) {
    // Plain lines leave line_shown false, so no escape sequence gets into their output.
    if (meter->line_shown) {
        std::fputs("\r\033[K", meter->out);
        std::fflush(meter->out);
        meter->line_shown = false;
    }
}
