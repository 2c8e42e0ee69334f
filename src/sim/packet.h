// Packet: the fixed-size message record of every frame on the radio medium.
#pragma once

#include <array>
#include <cstdint>

#include "core/result.h"

enum PacketType : std::int32_t {
    PACKET_SEARCH_REQUEST = 0,
    PACKET_SEARCH_RESPONSE = 1,
    PACKET_DATA = 2,
    PACKET_ACK = 3,
};

inline constexpr std::int32_t BROADCAST_ADDRESS = -1;
inline constexpr std::int32_t UNASSIGNED_ID = -2;
inline constexpr std::int32_t NO_HOPS_LIMIT = -1;  // all bits set: no unsigned count exceeds it
inline constexpr std::int32_t PACKET_PATH_CAPACITY = 64;
inline constexpr std::uint32_t PACKET_HEADER_BYTES = 32;
inline constexpr std::uint32_t PACKET_PATH_ENTRY_BYTES = 4;

struct Packet {
    std::int32_t type = 0;
    std::int32_t from = 0;
    std::int32_t to = 0;
    std::int32_t source = 0;
    std::int32_t destination = 0;
    std::int32_t hops_count = 0;
    std::int32_t sequence = 0;
    std::int32_t hops_limit = 0;
    std::int32_t payload_size = 0;
    std::int32_t message_id = 0;
    std::int32_t path_length = 0;
    std::array<std::int32_t, PACKET_PATH_CAPACITY> path{};
};

// The text of a type ("Search request", "Search response", "Data", "Ack"); "Unknown" otherwise.
const char* packet_type_text(std::int32_t type);

Result packet_create_search_request(Packet** handle, std::int32_t from, std::int32_t to);
Result packet_create_search_response(Packet** handle, std::int32_t from, std::int32_t to,
                                     std::int32_t hops_limit);
Result packet_create_data(Packet** handle, std::int32_t from, std::int32_t to,
                          std::int32_t payload_size, std::int32_t message_id,
                          std::int32_t hops_limit);
Result packet_create_ack(Packet** handle, std::int32_t from, std::int32_t to);
Result packet_create(Packet** handle, std::int32_t type, std::int32_t from, std::int32_t to,
                     std::int32_t hops_limit);

// In-place forms: zero the whole record, then set the same fields as the constructors.
Result packet_init_search_request(Packet* packet, std::int32_t from, std::int32_t to);
Result packet_init_search_response(Packet* packet, std::int32_t from, std::int32_t to,
                                   std::int32_t hops_limit);
Result packet_init_data(Packet* packet, std::int32_t from, std::int32_t to,
                        std::int32_t payload_size, std::int32_t message_id,
                        std::int32_t hops_limit);
Result packet_init_ack(Packet* packet, std::int32_t from, std::int32_t to);
Result packet_init(Packet* packet, std::int32_t type, std::int32_t from, std::int32_t to,
                   std::int32_t hops_limit);

// A whole-record copy; the handle is left null when allocation fails.
Result packet_copy(Packet** handle, const Packet* packet);
// payload_size + 4 x path_length + 32, as an unsigned 32-bit count.
Result packet_size_on_air(const Packet* packet, std::uint32_t* out);
// Frees what the handle holds and nulls it; a handle that holds null succeeds.
Result packet_destroy(Packet** handle);

// A packet on air, shared by the medium and the reception slots that refer to it instead of each
// holding a copy. Nothing changes it once it is shared; its last holder frees it.
struct SharedPacket {
    Packet packet;
    std::int32_t holders = 0;
};

// A shared packet equal to the given one in every field, with one holder (the caller); the
// handle is left null when allocation fails.
Result packet_share(SharedPacket** handle, const Packet* packet);
// One more holder of the shared packet.
Result packet_share_hold(SharedPacket* shared);
// Drops the hold of the handle and nulls it; the last holder's release frees the packet.
// A handle that holds null succeeds.
Result packet_share_release(SharedPacket** handle);

// True when id is among the packet's valid path entries. Inline: every reception tests it, and
// the paths are short.
inline bool packet_path_contains(const Packet* packet, std::int32_t id) {
    const std::int32_t stored = packet->path_length;
    const std::int32_t length =
        stored < 0 ? 0 : (stored > PACKET_PATH_CAPACITY ? PACKET_PATH_CAPACITY : stored);
    for (std::int32_t i = 0; i < length; ++i) {
        if (packet->path[static_cast<std::size_t>(i)] == id) return true;
    }
    return false;
}
