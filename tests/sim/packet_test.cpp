/*
 * Checks how radio packets are built, copied, shared and measured. Each kind has a form that fills
 * a caller's record and one that allocates, and both must set the same fields and leave the rest
 * zero. Some tests then play the radio medium: transmit appends stations to the path, and the size
 * on air, the hops limit check and the path search all go by the path length it raises. The
 * lifetime tests pin when a handle is cleared and when a shared record may go.
 */
#include "sim/packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// The packets below are given as plain lists in this order. All fields have one type, so
// reordering them would shift the expected values without an error from the compiler.
struct Expected {
    std::int32_t type, from, to, source, destination, hops_limit, payload_size, message_id;
};

// Every field a constructor does not set must be zero, the whole path included.
void expect_packet(const Expected& e, const Packet* p) {
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(e.type, p->type);
    EXPECT_EQ(e.from, p->from);
    EXPECT_EQ(e.to, p->to);
    EXPECT_EQ(e.source, p->source);
    EXPECT_EQ(e.destination, p->destination);
    EXPECT_EQ(e.hops_limit, p->hops_limit);
    EXPECT_EQ(e.payload_size, p->payload_size);
    EXPECT_EQ(e.message_id, p->message_id);
    EXPECT_EQ(0, p->hops_count);
    EXPECT_EQ(0, p->sequence);
    EXPECT_EQ(0, p->path_length);
    for (std::int32_t entry : p->path) EXPECT_EQ(0, entry);
}

// The radio medium's step: the transmitter joins the path.
void transmit(Packet* p, std::int32_t transmitter) {
    // The path must have a free slot, as the index is not checked here. Path length and hops count
    // rise together, so after three calls both are 3 and the path holds the stations in sending
    // order.
    p->path[static_cast<std::size_t>(p->path_length)] = transmitter;
    ++p->path_length;
    ++p->hops_count;
}

std::uint32_t size_of(const Packet* p) {
    std::uint32_t size = 0;
    EXPECT_EQ(RES_SUCCESS, packet_size_on_air(p, &size));
    return size;
}

// What the medium asks after appending the transmitter: is the path now over the limit?
bool over_hops_limit(const Packet* p) {
    // Both sides are cast, so a limit of -1 becomes 4294967295. The comparison is strict: a limit
    // of 1 allows a path of one station and is exceeded by the second.
    return static_cast<std::uint32_t>(p->path_length) > static_cast<std::uint32_t>(p->hops_limit);
}

}  // namespace

// The first station fills both from and source in each form. The destination depends on the kind:
// broadcast for a search request, the same station as to for an ack, unassigned otherwise. The
// handle is the sole reference to each packet, so it is destroyed before the next create reuses
// it.
TEST(Packet, ConstructorsSetTheirFieldsAndZeroTheRest) {
    Packet* p = nullptr;
    ASSERT_EQ(RES_SUCCESS, packet_create_search_request(&p, 4, 9));
    expect_packet({PACKET_SEARCH_REQUEST, 4, 9, 4, BROADCAST_ADDRESS, -1, 0, 0}, p);
    ASSERT_EQ(RES_SUCCESS, packet_destroy(&p));
    EXPECT_EQ(nullptr, p);

    ASSERT_EQ(RES_SUCCESS, packet_create_search_response(&p, 4, 9, 3));
    expect_packet({PACKET_SEARCH_RESPONSE, 4, 9, 4, UNASSIGNED_ID, 3, 0, 0}, p);
    ASSERT_EQ(RES_SUCCESS, packet_destroy(&p));

    // The trailing arguments are payload size, message id and hops limit, whereas the expected
    // record lists the limit first.
    ASSERT_EQ(RES_SUCCESS, packet_create_data(&p, 4, 9, 1000, 77, 6));
    expect_packet({PACKET_DATA, 4, 9, 4, UNASSIGNED_ID, 6, 1000, 77}, p);
    ASSERT_EQ(RES_SUCCESS, packet_destroy(&p));

    ASSERT_EQ(RES_SUCCESS, packet_create_ack(&p, 4, 9));
    expect_packet({PACKET_ACK, 4, 9, 4, 9, 1, 0, 0}, p);
    ASSERT_EQ(RES_SUCCESS, packet_destroy(&p));

    // The general form leaves payload size and message id at 0 even for a data packet, and a
    // broadcast to does not carry over to the destination.
    ASSERT_EQ(RES_SUCCESS, packet_create(&p, PACKET_DATA, 4, BROADCAST_ADDRESS, 12));
    expect_packet({PACKET_DATA, 4, BROADCAST_ADDRESS, 4, UNASSIGNED_ID, 12, 0, 0}, p);
    ASSERT_EQ(RES_SUCCESS, packet_destroy(&p));
    EXPECT_EQ(nullptr, p);
}

TEST(Packet, InPlaceFormsZeroTheWholeRecordFirst) {
    Packet p;
    // Fills the record with non-zero bytes before each init, so a field that an init leaves
    // untouched fails the comparison with zero.
    auto scribble = [&] { std::memset(static_cast<void*>(&p), 0x5A, sizeof p); };
    scribble();
    ASSERT_EQ(RES_SUCCESS, packet_init_search_request(&p, 1, 2));
    expect_packet({PACKET_SEARCH_REQUEST, 1, 2, 1, BROADCAST_ADDRESS, -1, 0, 0}, &p);
    scribble();
    ASSERT_EQ(RES_SUCCESS, packet_init_search_response(&p, 1, 2, 5));
    expect_packet({PACKET_SEARCH_RESPONSE, 1, 2, 1, UNASSIGNED_ID, 5, 0, 0}, &p);
    scribble();
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&p, 1, 2, 10, 3, -1));
    expect_packet({PACKET_DATA, 1, 2, 1, UNASSIGNED_ID, -1, 10, 3}, &p);
    scribble();
    ASSERT_EQ(RES_SUCCESS, packet_init_ack(&p, 1, 2));
    expect_packet({PACKET_ACK, 1, 2, 1, 2, 1, 0, 0}, &p);
    scribble();
    ASSERT_EQ(RES_SUCCESS, packet_init(&p, PACKET_ACK, 1, 2, 0));
    expect_packet({PACKET_ACK, 1, 2, 1, UNASSIGNED_ID, 0, 0, 0}, &p);
}

TEST(Packet, RefusesNullHandlesAndRecords) {
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_create_search_request(nullptr, 1, 2));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_create_search_response(nullptr, 1, 2, 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_create_data(nullptr, 1, 2, 0, 0, 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_create_ack(nullptr, 1, 2));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_create(nullptr, 0, 1, 2, 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_init_search_request(nullptr, 1, 2));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_init_search_response(nullptr, 1, 2, 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_init_data(nullptr, 1, 2, 0, 0, 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_init_ack(nullptr, 1, 2));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_init(nullptr, 0, 1, 2, 0));
    std::uint32_t size = 0;
    Packet p{};
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_size_on_air(nullptr, &size));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_size_on_air(&p, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_destroy(nullptr));

    // Starts non-null so that the null seen after the refused copy proves the handle was cleared.
    // It points at a local record and must not reach packet_destroy.
    Packet* copy = reinterpret_cast<Packet*>(&p);
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_copy(&copy, nullptr));
    EXPECT_EQ(nullptr, copy);
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_copy(nullptr, &p));
}

// A second destroy through the same handle therefore succeeds, as the first one leaves it null.
TEST(Packet, DestroyOfAnEmptyHandleSucceeds) {
    Packet* p = nullptr;
    EXPECT_EQ(RES_SUCCESS, packet_destroy(&p));
    EXPECT_EQ(nullptr, p);
}

// The size is 32 plus the payload plus 4 for each path entry: 1000 bytes of payload give 1032, and
// three transmissions make it 1044.
TEST(Packet, SizeOnAirGrowsByFourPerTransmission) {
    Packet p{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&p, 1, 2, 1000, 1, -1));
    EXPECT_EQ(1032u, size_of(&p));
    for (std::int32_t hop : {1, 5, 8}) transmit(&p, hop);
    EXPECT_EQ(3, p.hops_count);
    EXPECT_EQ(1044u, size_of(&p));

    // Initialising the used record again empties its path and payload, so the size falls back to
    // 32.
    ASSERT_EQ(RES_SUCCESS, packet_init_ack(&p, 1, 2));
    EXPECT_EQ(32u, size_of(&p));
    transmit(&p, 1);
    EXPECT_EQ(36u, size_of(&p));
    ASSERT_EQ(RES_SUCCESS, packet_init_search_request(&p, 1, 2));
    EXPECT_EQ(32u, size_of(&p));
    ASSERT_EQ(RES_SUCCESS, packet_init_search_response(&p, 1, 2, 4));
    EXPECT_EQ(32u, size_of(&p));
    // Raising the length alone is enough, as the size does not depend on hops_count, which is
    // still 0 here.
    p.path_length = PACKET_PATH_CAPACITY;
    EXPECT_EQ(32u + 4u * 64u, size_of(&p));
}

// hops_limit is compared unsigned: the search request's -1 outruns any path.
TEST(Packet, HopsLimitsOfTheConstructorsCompareUnsigned) {
    Packet request{};
    ASSERT_EQ(RES_SUCCESS, packet_init_search_request(&request, 1, 2));
    EXPECT_EQ(4294967295u, static_cast<std::uint32_t>(request.hops_limit));
    // The loop stops at the capacity because one more transmission would write past the path.
    for (std::int32_t hop = 0; hop < PACKET_PATH_CAPACITY; ++hop) {
        transmit(&request, hop);
        ASSERT_FALSE(over_hops_limit(&request)) << "after " << hop + 1 << " transmissions";
    }

    Packet ack{};
    ASSERT_EQ(RES_SUCCESS, packet_init_ack(&ack, 1, 2));
    transmit(&ack, 1);
    EXPECT_FALSE(over_hops_limit(&ack));
    transmit(&ack, 2);
    EXPECT_TRUE(over_hops_limit(&ack));

    Packet data{};
    // With a limit of 0 the very first transmission is over it, as the check comes after the
    // transmitter has joined the path.
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&data, 1, 2, 10, 1, 0));
    transmit(&data, 1);
    EXPECT_TRUE(over_hops_limit(&data));
}

TEST(Packet, CopyIsIndependentOfItsOriginal) {
    Packet* original = nullptr;
    ASSERT_EQ(RES_SUCCESS, packet_create_data(&original, 3, 8, 500, 42, 10));
    original->sequence = 17;
    for (std::int32_t hop : {3, 5, 6}) transmit(original, hop);

    Packet* copy = nullptr;
    ASSERT_EQ(RES_SUCCESS, packet_copy(&copy, original));
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(original, copy);
    // Comparing bytes also covers the path entries beyond path_length and fields that a later
    // change may add.
    EXPECT_EQ(0, std::memcmp(original, copy, sizeof(Packet)));

    // The copy grows into slot 3, so a path shared between the two would show 8 in the original's
    // slot as well.
    transmit(copy, 8);
    copy->source = 6;
    EXPECT_EQ(3, original->path_length);
    EXPECT_EQ(0, original->path[3]);
    EXPECT_EQ(3, original->source);
    EXPECT_EQ(4, copy->path_length);
    EXPECT_EQ(8, copy->path[3]);

    ASSERT_EQ(RES_SUCCESS, packet_destroy(&original));
    EXPECT_EQ(nullptr, original);
    // Read after the original is gone, to show that the copy does not lean on its memory.
    EXPECT_EQ(5, copy->path[1]);
    ASSERT_EQ(RES_SUCCESS, packet_destroy(&copy));
    EXPECT_EQ(nullptr, copy);
}

TEST(Packet, SharedPacketIsAnEqualCopyFreedWithItsLastHolder) {
    Packet original{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&original, 3, 8, 500, 42, 10));
    for (std::int32_t hop : {3, 5, 6}) transmit(&original, hop);
    // Gives the handle a non-null start, so the null after the refused share shows that
    // packet_share cleared it.
    SharedPacket stale{};
    SharedPacket* none = &stale;
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_share(nullptr, &original));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_share(&none, nullptr));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_share_hold(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, packet_share_release(nullptr));
    EXPECT_EQ(RES_SUCCESS, packet_share_release(&none));

    SharedPacket* shared = nullptr;
    ASSERT_EQ(RES_SUCCESS, packet_share(&shared, &original));
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(1, shared->holders);
    EXPECT_EQ(0, std::memcmp(&original, &shared->packet, sizeof(Packet)));
    original.source = 9;
    EXPECT_EQ(3, shared->packet.source);

    // Every holder drops its own hold; the record lives until the last one has (the sanitizer
    // builds see a use after free or a leak otherwise).
    SharedPacket* second = shared;
    // Copying the pointer adds no hold, so the count rises from 1 to 2 only with this call. A
    // release clears just the handle it is given, which is why the count is read through second
    // afterwards.
    ASSERT_EQ(RES_SUCCESS, packet_share_hold(second));
    EXPECT_EQ(2, shared->holders);
    ASSERT_EQ(RES_SUCCESS, packet_share_release(&shared));
    EXPECT_EQ(nullptr, shared);
    EXPECT_EQ(1, second->holders);
    EXPECT_EQ(6, second->packet.path[2]);
    ASSERT_EQ(RES_SUCCESS, packet_share_release(&second));
    EXPECT_EQ(nullptr, second);
}

TEST(Packet, TypeTexts) {
    struct TypeCase {
        std::int32_t type;
        const char* text;
    };
    // Codes on either side of 0 to 3 must yield a text as well, so a caller can print the result
    // for an unknown type.
    constexpr TypeCase CASES[] = {{0, "Search request"}, {1, "Search response"}, {2, "Data"},
                                  {3, "Ack"},           {4, "Unknown"},         {-1, "Unknown"}};
    for (const TypeCase& c : CASES) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(c.text, packet_type_text(c.type));
    }
}

// Only the valid entries count: the zero tail of the path is no station.
TEST(Packet, PathContainsLooksOnlyAtValidEntries) {
    Packet p{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&p, 5, 9, 1, 1, -1));
    EXPECT_FALSE(packet_path_contains(&p, 0));
    transmit(&p, 5);
    transmit(&p, 6);
    EXPECT_TRUE(packet_path_contains(&p, 5));
    EXPECT_TRUE(packet_path_contains(&p, 6));
    EXPECT_FALSE(packet_path_contains(&p, 0));
    // Station 9 is where the packet is headed, but it has not transmitted, so it is not in the
    // path.
    EXPECT_FALSE(packet_path_contains(&p, 9));

    // Filling the last of the 64 slots shows that a length of 1000 is cut to the capacity and that
    // the whole path is still searched.
    p.path[63] = 9;
    p.path_length = 1000;  // a corrupt length must not read past the path
    EXPECT_TRUE(packet_path_contains(&p, 9));
    // A negative length counts as an empty path: station 5 is still in slot 0 and must not be
    // found.
    p.path_length = -3;
    EXPECT_FALSE(packet_path_contains(&p, 5));
}
