/*
 * Builds, copies, shares and frees packet records. packet_init zeroes a record and sets the common
 * fields; each typed init runs it first and then adds what its type needs. The create functions
 * run the same inits on a fresh heap record through create_with, so both forms give equal fields.
 * A shared packet is a separate allocation with its own holder count and is given up through
 * packet_share_release, while packets from the create functions and packet_copy go to
 * packet_destroy.
 */
#include "sim/packet.h"

#include <memory>
#include <new>
#include <utility>

namespace {

// Indexed by PacketType, so the order must follow the enum.
constexpr std::array<const char*, 4> PACKET_TYPE_TEXTS = {"Search request", "Search response",
                                                          "Data", "Ack"};
// packet_type_text relies on this match for its index. A type added after PACKET_ACK has to move
// both this line and the range check there.
static_assert(PACKET_TYPE_TEXTS.size() == PACKET_ACK + 1);

// Allocates a zeroed packet, lets fill set its fields and publishes it in the handle.
template <class Fill>
Result create_with(Packet** handle, Fill fill) {
    // Whatever the handle held before is overwritten, not freed, so the caller must have given it
    // up already.
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<Packet> owned{new (std::nothrow) Packet{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    // When fill fails, the unique_ptr frees the record and the handle stays null; only a
    // completely filled packet is published.
    if (Result r = fill(owned.get()); r != RES_SUCCESS) return r;
    *handle = owned.release();
    return RES_SUCCESS;
}

}  // namespace

const char* packet_type_text(std::int32_t type) {
    // The type is a plain integer, so 4 or -1 can arrive here and must not index the table.
    if (type < 0 || type > PACKET_ACK) return "Unknown";
    return PACKET_TYPE_TEXTS[static_cast<std::size_t>(type)];
}

// The type is stored unchecked. The destination starts at UNASSIGNED_ID (-2), which differs from
// BROADCAST_ADDRESS (-1), until someone chooses the receiver of the hop. The hop count and path
// length start at 0 and grow with each transmission_stamp.
Result packet_init(Packet* packet, std::int32_t type, std::int32_t from, std::int32_t to,
                   std::int32_t hops_limit) {
    if (packet == nullptr) return RES_INVALID_ARGUMENT;
    *packet = Packet{};
    packet->type = type;
    packet->from = from;
    packet->to = to;
    packet->source = from;
    packet->destination = UNASSIGNED_ID;
    packet->hops_limit = hops_limit;
    return RES_SUCCESS;
}

// The limit of -1 reads as 4294967295 in the unsigned comparison of transmission_stamp, so only
// the path capacity stops a request: 64 stamps pass and the 65th is refused.
Result packet_init_search_request(Packet* packet, std::int32_t from, std::int32_t to) {
    if (Result r = packet_init(packet, PACKET_SEARCH_REQUEST, from, to, NO_HOPS_LIMIT);
        r != RES_SUCCESS) {
        return r;
    }
    packet->destination = BROADCAST_ADDRESS;
    return RES_SUCCESS;
}

// The destination stays unassigned here, as it does for data packets; only requests and Acks get
// one at once.
Result packet_init_search_response(Packet* packet, std::int32_t from, std::int32_t to,
                                   std::int32_t hops_limit) {
    return packet_init(packet, PACKET_SEARCH_RESPONSE, from, to, hops_limit);
}

Result packet_init_data(Packet* packet, std::int32_t from, std::int32_t to,
                        std::int32_t payload_size, std::int32_t message_id,
                        std::int32_t hops_limit) {
    if (Result r = packet_init(packet, PACKET_DATA, from, to, hops_limit); r != RES_SUCCESS) {
        return r;
    }
    packet->payload_size = payload_size;
    packet->message_id = message_id;
    return RES_SUCCESS;
}

Result packet_init_ack(Packet* packet, std::int32_t from, std::int32_t to) {
    // An Ack travels one hop: the first stamp makes the path length 1, which passes, and a second
    // would make it 2, above the limit.
    if (Result r = packet_init(packet, PACKET_ACK, from, to, 1); r != RES_SUCCESS) return r;
    packet->destination = to;
    return RES_SUCCESS;
}

Result packet_create_search_request(Packet** handle, std::int32_t from, std::int32_t to) {
    // The lambda borrows the arguments by reference, which holds because create_with runs it
    // before returning.
    return create_with(handle, [&](Packet* p) { return packet_init_search_request(p, from, to); });
}

Result packet_create_search_response(Packet** handle, std::int32_t from, std::int32_t to,
                                     std::int32_t hops_limit) {
    return create_with(handle, [&](Packet* p) {
        return packet_init_search_response(p, from, to, hops_limit);
    });
}

Result packet_create_data(Packet** handle, std::int32_t from, std::int32_t to,
                          std::int32_t payload_size, std::int32_t message_id,
                          std::int32_t hops_limit) {
    return create_with(handle, [&](Packet* p) {
        return packet_init_data(p, from, to, payload_size, message_id, hops_limit);
    });
}

Result packet_create_ack(Packet** handle, std::int32_t from, std::int32_t to) {
    return create_with(handle, [&](Packet* p) { return packet_init_ack(p, from, to); });
}

Result packet_create(Packet** handle, std::int32_t type, std::int32_t from, std::int32_t to,
                     std::int32_t hops_limit) {
    return create_with(handle,
                       [&](Packet* p) { return packet_init(p, type, from, to, hops_limit); });
}

Result packet_copy(Packet** handle, const Packet* packet) {
    if (packet == nullptr) {
        // The handle is nulled even on this failure, so the caller is not left with an old
        // pointer.
        if (handle != nullptr) *handle = nullptr;
        return RES_INVALID_ARGUMENT;
    }
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    // Copied as it is constructed: zeroing a record that is overwritten at once is wasted.
    *handle = new (std::nothrow) Packet{*packet};
    return *handle != nullptr ? RES_SUCCESS : RES_OUT_OF_MEMORY;
}

Result packet_share(SharedPacket** handle, const Packet* packet) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    if (packet == nullptr) return RES_INVALID_ARGUMENT;
    *handle = new (std::nothrow) SharedPacket{*packet, 1};
    return *handle != nullptr ? RES_SUCCESS : RES_OUT_OF_MEMORY;
}

Result packet_share_hold(SharedPacket* shared) {
    // The count is a plain integer, not an atomic one, so holds and releases of one packet must
    // not run in parallel.
    if (shared == nullptr) return RES_INVALID_ARGUMENT;
    ++shared->holders;
    return RES_SUCCESS;
}

Result packet_share_release(SharedPacket** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    // The handle is emptied before the count drops, so a second release through the same handle
    // takes no further hold away. With two holders, the first release leaves 1 and the second
    // deletes.
    SharedPacket* shared = std::exchange(*handle, nullptr);
    if (shared != nullptr && --shared->holders == 0) delete shared;
    return RES_SUCCESS;
}

// A payload of 100 bytes and a path of 3 stations give 100 + 12 + 32 = 144. The size grows by 4
// with each stamped hop, so it depends on when it is asked for.
Result packet_size_on_air(const Packet* packet, std::uint32_t* out) {
    if (packet == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = static_cast<std::uint32_t>(packet->payload_size) +
           PACKET_PATH_ENTRY_BYTES * static_cast<std::uint32_t>(packet->path_length) +
           PACKET_HEADER_BYTES;
    return RES_SUCCESS;
}

Result packet_destroy(Packet** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    delete *handle;
    *handle = nullptr;
    return RES_SUCCESS;
}
