/*
 * Reads a velocity plan into a list of changes and checks it against a network. The whole file is
 * first loaded into a string, which is then cut into lines, fields and numbers, the fields being
 * views into that string. The first fault ends the work: fail fills in the failure and gives the
 * false that the caller returns.
 */
#include "velocity_plan.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

namespace {

// No newline here, as the text is already split at it; \r is included so that CRLF files read the
// same.
constexpr std::string_view FIELD_SEPARATORS = " \t\r\v\f";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Returns false so that a caller can report and leave in one statement. A line of 0 means the
// fault belongs to no line.
bool fail(const char* shown, std::int64_t line, std::string message,
          VelocityPlanFailure* failure) {
    failure->file = shown;
    failure->line = line;
    failure->message = std::move(message);
    failure->text = "cannot load the velocity plan '" + failure->file + "'";
    if (line > 0) failure->text += " at line " + std::to_string(line);
    failure->text += ": " + failure->message;
    return false;
}

// The line's fields, up to a comment.
std::vector<std::string_view> fields_of(std::string_view line) {
    const std::size_t comment = line.find('#');
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(FIELD_SEPARATORS, at)) != std::string_view::npos) {
        // find_first_of gives npos for a field that runs to the end, and min turns that into the
        // line's size: in "1 0 1 2" the last field starts at 6 and ends at 7.
        const std::size_t end = std::min(line.find_first_of(FIELD_SEPARATORS, at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// True only when the number uses up the field. "1s" stops at the s and is refused, as is "0.5"
// read as an integer. *out may have been written even when the result is false.
template <class Number>
bool whole_number(std::string_view field, Number* out) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), *out);
    return error == std::errc{} && end == field.data() + field.size();
}

std::string quoted(std::string_view field) { return "'" + std::string(field) + "'"; }

// The shortest text that reads back as the same time.
std::string shown_time(double time) {
    // The shortest form of a double takes at most 24 characters, so to_chars has room enough.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, time);
    return std::string(text, result.ptr);
}

}  // namespace

// After a failure *changes still holds the lines before the fault, so look at the result first.
bool velocity_plan_parse(std::string_view text, const char* shown, const Network* network,
                         std::vector<VelocityChange>* changes, VelocityPlanFailure* failure) {
    changes->clear();
    // Each station's latest time so far.
    std::map<std::int32_t, double> latest;
    std::int64_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Counted before empty lines are skipped, so that the number is the line's place in the
        // file.
        ++number;
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::vector<std::string_view> fields = fields_of(text.substr(at, end - at));
        // Without a final newline, end is text.size() and this steps past it, which ends the loop.
        at = end + 1;
        if (fields.empty()) continue;
        if (fields.size() != 4) {
            return fail(shown, number,
                        "expected 4 fields (time station vx vy), found " +
                            std::to_string(fields.size()),
                        failure);
        }
        VelocityChange change;
        if (!whole_number(fields[0], &change.time)) {
            return fail(shown, number, quoted(fields[0]) + " is not a time in seconds", failure);
        }
        // from_chars accepts "inf" and "nan", and a NaN would pass the comparison with 0.
        if (!std::isfinite(change.time) || change.time < 0.0) {
            return fail(shown, number,
                        "the time " + quoted(fields[0]) + " is not a finite time of 0 or more",
                        failure);
        }
        if (!whole_number(fields[1], &change.station)) {
            return fail(shown, number, quoted(fields[1]) + " is not a station id", failure);
        }
        Station* station = nullptr;
        // Only the result code matters here; the station itself is not used.
        if (network_get_station(network, change.station, &station) != RES_SUCCESS) {
            return fail(shown, number,
                        "station " + std::to_string(change.station) + " is not in the scenario",
                        failure);
        }
        double* velocity[] = {&change.velocity_x, &change.velocity_y};
        for (std::size_t axis = 0; axis < 2; ++axis) {
            const std::string_view field = fields[2 + axis];
            if (!whole_number(field, velocity[axis]) || !std::isfinite(*velocity[axis])) {
                return fail(shown, number,
                            quoted(field) + " is not a finite velocity (" +
                                (axis == 0 ? "vx" : "vy") + ")",
                            failure);
            }
        }
        // Stores the time only for a station not seen before; otherwise previous leads to the kept
        // time. With station 1 at 2 and then at 1.5, the second finds 2 and is refused.
        const auto [previous, first] = latest.try_emplace(change.station, change.time);
        if (!first) {
            if (change.time == previous->second) {
                return fail(shown, number,
                            "station " + std::to_string(change.station) +
                                " has a second change at time " + shown_time(change.time),
                            failure);
            }
            if (change.time < previous->second) {
                return fail(shown, number,
                            "the time " + shown_time(change.time) + " of station " +
                                std::to_string(change.station) +
                                " comes before its earlier change at " +
                                shown_time(previous->second) +
                                " (each station's times ascend)",
                            failure);
            }
            // Reached only with a later time, so latest keeps each station's highest.
            previous->second = change.time;
        }
        changes->push_back(change);
    }
    return true;
}

bool velocity_plan_read_text(const char* path, std::string* text, VelocityPlanFailure* failure) {
    text->clear();
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file{std::fopen(path, "rb")};
    if (!file) return fail(path, 0, std::strerror(errno), failure);
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text->append(buffer, got);
    // fread gives 0 both at the end of the file and on an error; ferror tells them apart.
    if (std::ferror(file.get()) != 0) return fail(path, 0, std::strerror(errno), failure);
    return true;
}

bool velocity_plan_read(const char* path, const Network* network,
                        std::vector<VelocityChange>* changes, VelocityPlanFailure* failure) {
    std::string text;
    // When the file cannot be read the parse is skipped, and *changes stays as it was.
    return velocity_plan_read_text(path, &text, failure) &&
           velocity_plan_parse(text, path, network, changes, failure);
}
