// The CSV packet event log: one line for every transmission event that is not a started
// reception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "sim/packet.h"
#include "sim/timeline.h"
#include "station/station.h"

// Exactly the 76 bytes of the first line of every log.
inline constexpr const char* LOG_HEADER =
    "Time, Message type, From, To, Source, Destination, Size, Hops count, Status\n";
// Printed through the error policy when the log could not be written completely.
inline constexpr const char* LOG_WRITE_FAILED_TEXT = "Failed to write log file";

// The file's own buffer: a long run's lines leave in few large writes. Lines stay in the
// file's buffer, so an exit on an error still flushes them.
inline constexpr std::size_t LOG_BUFFER_SIZE = 64 * 1024;
// Room for any line, whose time may have up to 320 characters.
inline constexpr std::size_t LOG_LINE_SIZE = 640;

struct PacketLog {
    std::FILE* file = nullptr;           // null: nothing is written
    const Timeline* timeline = nullptr;  // the run's clock, read for every line
    std::unique_ptr<char[]> buffer;      // the file's buffer while packet_log_open's file is open
    bool write_failed = false;           // some write to the file came up short
};

// Opens path for writing (truncating it), with a LOG_BUFFER_SIZE buffer, and writes the
// header. false when it cannot be opened; the log then stays without a file.
bool packet_log_open(PacketLog* log, const char* path);
// Writes LOG_HEADER into the log's file, which holds nothing yet (nothing without a file); a
// short write marks the log failed. packet_log_open calls it; so do the writers that give the
// log a file of their own.
void packet_log_write_header(PacketLog* log);
// Closes the file opened by packet_log_open. false when any write to it failed or the close
// did (the last buffered lines are written then); true when there was no file.
bool packet_log_close(PacketLog* log);

// A packet hook (data is a PacketLog). An event without a receiving station shows the packet's
// own destination field in the Destination column. A failing clock read ends the process.
void log_packet_event(const Packet* packet, const Station* sender, const Station* receiver,
                      std::int32_t status, void* data);

// Writes one line, exactly as "%-12.9lf,%-16s,%-3d,%-3d,%-3d,%-3d,%-5d,%-3d,%-10s\n" would,
// into out (LOG_LINE_SIZE bytes, not terminated) and gives its length. type and status are
// the texts of the packet type and the delivery status.
std::size_t log_format_line(char* out, double time, const char* type, std::int32_t from,
                            std::int32_t to, std::int32_t source, std::int32_t destination,
                            std::int32_t size, std::int32_t hops_count, const char* status);
