/*
 * Turns packet events into CSV lines and writes them through a buffered file. log_packet_event
 * gathers the clock time, the size on air and the receiving station's id, and log_format_line sets
 * them out in a stack buffer by chaining the put_ helpers, each of which returns where the next
 * character goes. A short write only sets write_failed, so the run goes on and packet_log_close
 * reports the loss. The log needs its timeline set before an event is written.
 */
#include "app/packet_log.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "app/cli.h"
#include "stats/statistics.h"

namespace {

// Texts longer than this come from no table of the system.
constexpr std::size_t MAX_TEXT = 64;
// "%.9f" of the largest double has 320 characters.
constexpr std::size_t TIME_ROOM = 330;
constexpr std::size_t INT_ROOM = 12;  // "-2147483648" and one spare
// The 9 counts eight commas and the newline: 330 + 2 * 64 + 6 * 12 + 9 = 539, which fits in the
// 640 bytes of a line.
static_assert(TIME_ROOM + 2 * MAX_TEXT + 6 * INT_ROOM + 9 <= LOG_LINE_SIZE);

// Fills with spaces from `from` up to `width` characters after `start`, as a '-' flag does.
char* pad_to(char* start, char* from, std::size_t width) {
    while (from < start + width) *from++ = ' ';
    return from;
}

// A text longer than width is kept whole, since pad_to then has nothing to add.
char* put_text(char* out, const char* text, std::size_t width) {
    const std::size_t length = std::strlen(text);
    assert(length <= MAX_TEXT && "log text from outside the tables");
    std::memcpy(out, text, length);
    return pad_to(out, out + length, width);
}

// The width is a minimum: with width 3, the value 7 is followed by two spaces, while 1234 keeps
// its four digits.
char* put_int(char* out, std::int32_t value, std::size_t width) {
    const std::to_chars_result r = std::to_chars(out, out + INT_ROOM, value);
    return pad_to(out, r.ptr, width);
}

// "%-12.9lf". to_chars with a precision rounds exactly as printf does; the texts of the
// infinities and of NaN are left to printf itself.
char* put_time(char* out, char* end, double time) {
    constexpr std::size_t WIDTH = 12;
    if (!std::isfinite(time)) {
        const int written =
            std::snprintf(out, static_cast<std::size_t>(end - out), "%-12.9lf", time);
        return out + (written > 0 ? written : 0);
    }
    // A time of 1.5 gives "1.500000000", 11 characters, and pad_to adds one space to reach 12.
    const std::to_chars_result r = std::to_chars(out, end, time, std::chars_format::fixed, 9);
    assert(r.ec == std::errc{} && "the line buffer holds any time");
    return pad_to(out, r.ptr, WIDTH);
}

}  // namespace

std::size_t log_format_line(char* out, double time, const char* type, std::int32_t from,
                            std::int32_t to, std::int32_t source, std::int32_t destination,
                            std::int32_t size, std::int32_t hops_count, const char* status) {
    char* p = put_time(out, out + TIME_ROOM, time);
    *p++ = ',';
    p = put_text(p, type, 16);
    *p++ = ',';
    p = put_int(p, from, 3);
    *p++ = ',';
    p = put_int(p, to, 3);
    *p++ = ',';
    p = put_int(p, source, 3);
    *p++ = ',';
    p = put_int(p, destination, 3);
    *p++ = ',';
    p = put_int(p, size, 5);
    *p++ = ',';
    p = put_int(p, hops_count, 3);
    *p++ = ',';
    p = put_text(p, status, 10);
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

bool packet_log_open(PacketLog* log, const char* path) {
    if (log == nullptr || path == nullptr) return false;
    log->file = std::fopen(path, "w");
    if (log->file == nullptr) return false;
    log->write_failed = false;
    // Without its own buffer the file keeps the library's default one.
    log->buffer.reset(new (std::nothrow) char[LOG_BUFFER_SIZE]);
    if (log->buffer != nullptr) {
        (void)std::setvbuf(log->file, log->buffer.get(), _IOFBF, LOG_BUFFER_SIZE);
    }
    // The header goes out after setvbuf, which must come before any other operation on the stream.
    // If writing it fails, the open still returns true and packet_log_close reports the failure.
    packet_log_write_header(log);
    return true;
}

void packet_log_write_header(PacketLog* log) {
    if (log == nullptr || log->file == nullptr) return;
    if (std::fputs(LOG_HEADER, log->file) == EOF) log->write_failed = true;
}

bool packet_log_close(PacketLog* log) {
    if (log == nullptr || log->file == nullptr) return true;
    // The error flag must be read while the stream still exists, because fclose releases it.
    const bool failed = std::ferror(log->file) != 0;
    const bool closed = std::fclose(log->file) == 0;
    log->file = nullptr;
    log->buffer.reset();  // only once the file that wrote through it is gone
    const bool ok = !log->write_failed && !failed && closed;
    log->write_failed = false;
    return ok;
}

void log_packet_event(const Packet* packet, const Station* /*sender*/, const Station* receiver,
                      std::int32_t status, void* data) {
    auto* log = static_cast<PacketLog*>(data);
    if (log == nullptr || log->file == nullptr || status == STATUS_PENDING) return;
    std::int32_t destination = packet->destination;
    if (receiver != nullptr) check_result(station_get_id(receiver, &destination));
    double now = 0.0;
    check_result(timeline_now(log->timeline, &now));
    std::uint32_t size = 0;
    check_result(packet_size_on_air(packet, &size));
    char line[LOG_LINE_SIZE];
    const std::size_t length =
        log_format_line(line, now, packet_type_text(packet->type), packet->from, packet->to,
                        packet->source, destination, static_cast<std::int32_t>(size),
                        packet->hops_count, delivery_status_text(status));
    // The line has no terminating zero, so its length is what bounds the write.
    if (std::fwrite(line, 1, length, log->file) != length) log->write_failed = true;
}
