/*
 * Checks the simulation parameter set: its defaults, its named and generic accessors, and the
 * range, transmission time and backoff computed from it. Two tables pair a parameter id with its
 * get, set and restore functions and its expected default, so tests can loop over them; the area,
 * which takes two values in one call, is handled beside the loops. The fixture supplies a fresh
 * set and a data packet. The set also carries the random generator's state, so the expected draws
 * 16838, 5758 and 10113 hold only if nothing else has drawn since creation or reset.
 */
#include "sim/sim_params.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "sim/packet.h"
#include "sim/param_table.h"

namespace {

// Each named accessor with the default it must give, keyed by the parameter's id; the two
// area parameters have their own pair of accessors.
struct RealParam {
    // Also picks the row in PARAM_TABLE and the slot in the seen counts, so it must be below
    // PARAM_COUNT.
    ParamId id;
    Result (*get)(const SimParams*, double*);
    Result (*set)(SimParams*, double);
    Result (*restore)(SimParams*);
    double default_value;
};

// The same shape as RealParam for parameters held as 32-bit integers; a separate type is needed
// because the function pointer signatures differ.
struct IntParam {
    ParamId id;
    Result (*get)(const SimParams*, std::int32_t*);
    Result (*set)(SimParams*, std::int32_t);
    Result (*restore)(SimParams*);
    std::int32_t default_value;
};

// The defaults are written out as literals, not read from PARAM_TABLE, so a default changed in the
// code under test fails here until this table is changed too.
const RealParam REAL_PARAMS[] = {
    {PARAM_MAX_PATH_LOSS, sim_params_get_max_path_loss, sim_params_set_max_path_loss,
     sim_params_default_max_path_loss, 2000.0},
    {PARAM_PATH_LOSS_FACTOR, sim_params_get_path_loss_factor, sim_params_set_path_loss_factor,
     sim_params_default_path_loss_factor, 0.2},
    {PARAM_ROUTE_LIFETIME, sim_params_get_route_lifetime, sim_params_set_route_lifetime,
     sim_params_default_route_lifetime, 20.0},
    {PARAM_DISCOVERY_TIMEOUT, sim_params_get_discovery_timeout, sim_params_set_discovery_timeout,
     sim_params_default_discovery_timeout, 2.0},
    {PARAM_ACK_TIMEOUT, sim_params_get_ack_timeout, sim_params_set_ack_timeout,
     sim_params_default_ack_timeout, 0.05},
    {PARAM_END_TIME, sim_params_get_end_time, sim_params_set_end_time, sim_params_default_end_time,
     60.0},
};

const IntParam INT_PARAMS[] = {
    {PARAM_DATA_RATE, sim_params_get_data_rate, sim_params_set_data_rate,
     sim_params_default_data_rate, 65536},
    {PARAM_DISCOVERY_ATTEMPTS, sim_params_get_discovery_attempts, sim_params_set_discovery_attempts,
     sim_params_default_discovery_attempts, 10},
    {PARAM_ROUTING_TABLE_SIZE, sim_params_get_routing_table_size, sim_params_set_routing_table_size,
     sim_params_default_routing_table_size, 64},
    {PARAM_RETRY_LIMIT, sim_params_get_retry_limit, sim_params_set_retry_limit,
     sim_params_default_retry_limit, 5},
    {PARAM_RESERVED_INTEGER, sim_params_get_reserved_integer, sim_params_set_reserved_integer,
     sim_params_default_reserved_integer, 20},
    {PARAM_BUFFER_SIZE, sim_params_get_buffer_size, sim_params_set_buffer_size,
     sim_params_default_buffer_size, 65536},
};

// Six real and six integer rows plus area width and height make up PARAM_COUNT, so a new parameter
// stops the build until it has a row. Only the number is checked here; an id listed twice is
// caught by the seen counts in NamedAccessorsShareTheTablesStorage.
static_assert(std::size(REAL_PARAMS) + std::size(INT_PARAMS) + 2 == PARAM_COUNT);

// A value no default has, so a setter that writes the wrong field shows.
constexpr double ODD_REAL = -7.25;
// Converts to double exactly, which the comparison with the generic getter's double relies on.
constexpr std::int32_t ODD_INT = -77;

// Compares exactly, without tolerance, since a default is stored and read back with no arithmetic.
// A failing ASSERT leaves only this helper, and the calling test goes on.
void expect_all_defaults(const SimParams* params) {
    for (const RealParam& p : REAL_PARAMS) {
        SCOPED_TRACE(PARAM_TABLE[p.id].name);
        // No default is zero, so a getter that reports success without writing its output is
        // caught.
        double value = 0.0;
        ASSERT_EQ(RES_SUCCESS, p.get(params, &value));
        EXPECT_EQ(p.default_value, value);
    }
    for (const IntParam& p : INT_PARAMS) {
        SCOPED_TRACE(PARAM_TABLE[p.id].name);
        std::int32_t value = 0;
        ASSERT_EQ(RES_SUCCESS, p.get(params, &value));
        EXPECT_EQ(p.default_value, value);
    }
    double width = 0.0;
    double height = 0.0;
    ASSERT_EQ(RES_SUCCESS, sim_params_get_area(params, &width, &height));
    EXPECT_EQ(600.0, width);
    EXPECT_EQ(400.0, height);
}

// Moves each parameter off its default, so that a following reset has something to restore in
// every field.
void set_every_value(SimParams* params) {
    for (const RealParam& p : REAL_PARAMS) ASSERT_EQ(RES_SUCCESS, p.set(params, ODD_REAL));
    for (const IntParam& p : INT_PARAMS) ASSERT_EQ(RES_SUCCESS, p.set(params, ODD_INT));
    ASSERT_EQ(RES_SUCCESS, sim_params_set_area(params, 1.0, 2.0));
}

// Thirteen decimal places, as a worked figure is written.
std::string digits13(double value) {
    // The backoff times printed here take 15 characters, such as 0.0157470705453; snprintf would
    // cut a longer text off at 63.
    char text[64];
    std::snprintf(text, sizeof text, "%.13f", value);
    return text;
}

// Points the generator at a state whose next draw has the wanted low five bits.
void prepare_draw(SimParams* params, std::int32_t low_bits) {
    // Searches on a copy, so the set's own generator stays put until the right state is found.
    Random probe = params->random;
    for (;;) {
        const std::uint32_t before = probe.state;
        // low_bits must lie in 0 to 31: the mask yields nothing else, so any other value would
        // loop for ever. The state saved is the one before the matching draw, so the next real
        // draw repeats it.
        if ((random_next(&probe) & 31) == low_bits) {
            params->random.state = before;
            return;
        }
    }
}

// The packet has a payload of 1000 bytes, which counts as 1032 on air; the timing tests build on
// that size.
class SimParamsTest : public ::testing::Test {
protected:
    // If either creation fails, googletest skips the test body but still runs TearDown.
    void SetUp() override {
        ASSERT_EQ(RES_SUCCESS, sim_params_create(&params));
        ASSERT_EQ(RES_SUCCESS, packet_create_data(&data, 1, 2, 1000, 7, NO_HOPS_LIMIT));
    }
    void TearDown() override {
        ASSERT_EQ(RES_SUCCESS, packet_destroy(&data));
        ASSERT_EQ(RES_SUCCESS, sim_params_destroy(&params));
        EXPECT_EQ(nullptr, params);
    }

    SimParams* params = nullptr;
    Packet* data = nullptr;
};

}  // namespace

TEST(SimParams, CreateAndDestroyNullTheHandle) {
    SimParams* params = nullptr;
    ASSERT_EQ(RES_SUCCESS, sim_params_create(&params));
    ASSERT_NE(nullptr, params);
    EXPECT_EQ(RES_SUCCESS, sim_params_destroy(&params));
    EXPECT_EQ(nullptr, params);
    // The first destroy nulled the handle, so a second one is refused as a null argument and frees
    // nothing twice.
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_destroy(&params));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_destroy(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_create(nullptr));
}

TEST_F(SimParamsTest, AFreshSetHoldsEveryDefault) {
    expect_all_defaults(params);
    double range = 0.0;
    ASSERT_EQ(RES_SUCCESS, sim_params_range(params, &range));
    // The square root of path loss over factor: 2000 / 0.2 = 10000, whose root is 100.
    EXPECT_EQ(100.0, range);
}

// Unchecked means that a setter takes any value, here negative ones, and still reports success.
TEST_F(SimParamsTest, EachSetterWritesItsOwnFieldUnchecked) {
    for (const RealParam& p : REAL_PARAMS) {
        SCOPED_TRACE(PARAM_TABLE[p.id].name);
        ASSERT_EQ(RES_SUCCESS, p.set(params, ODD_REAL));
        double value = 0.0;
        ASSERT_EQ(RES_SUCCESS, p.get(params, &value));
        EXPECT_EQ(ODD_REAL, value);
        ASSERT_EQ(RES_SUCCESS, p.restore(params));
        // After the restore, a setter that had also written some other field would leave that
        // field off its default, and this check of the whole set would show it.
        expect_all_defaults(params);
    }
    for (const IntParam& p : INT_PARAMS) {
        SCOPED_TRACE(PARAM_TABLE[p.id].name);
        ASSERT_EQ(RES_SUCCESS, p.set(params, ODD_INT));
        std::int32_t value = 0;
        ASSERT_EQ(RES_SUCCESS, p.get(params, &value));
        EXPECT_EQ(ODD_INT, value);
        ASSERT_EQ(RES_SUCCESS, p.restore(params));
        expect_all_defaults(params);
    }
    ASSERT_EQ(RES_SUCCESS, sim_params_set_area(params, -3.0, 0.0));
    double width = 0.0;
    // Starts at 1.0 because the stored height is 0.0; starting from zero would hide a getter that
    // wrote nothing.
    double height = 1.0;
    ASSERT_EQ(RES_SUCCESS, sim_params_get_area(params, &width, &height));
    EXPECT_EQ(-3.0, width);
    EXPECT_EQ(0.0, height);
    ASSERT_EQ(RES_SUCCESS, sim_params_default_area(params));
    expect_all_defaults(params);
}

TEST_F(SimParamsTest, NamedAccessorsShareTheTablesStorage) {
    // Counts how often each id turns up in the two tables and the area pair.
    std::array<int, PARAM_COUNT> seen{};
    auto stored = [this](ParamId id) {
        double value = 0.0;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be
        // used in a lambda that returns one.
        EXPECT_EQ(RES_SUCCESS, sim_params_get_value(params, id, &value));
        return value;
    };
    for (const RealParam& p : REAL_PARAMS) {
        SCOPED_TRACE(PARAM_TABLE[p.id].name);
        ++seen[p.id];
        EXPECT_EQ(PARAM_REAL, PARAM_TABLE[p.id].kind);
        ASSERT_EQ(RES_SUCCESS, p.set(params, ODD_REAL));
        EXPECT_EQ(ODD_REAL, stored(p.id));
        // The other direction: written by id, read back by name. Together with the check above it
        // shows that both routes reach the same storage.
        ASSERT_EQ(RES_SUCCESS, sim_params_set_value(params, p.id, 3.5));
        double value = 0.0;
        ASSERT_EQ(RES_SUCCESS, p.get(params, &value));
        EXPECT_EQ(3.5, value);
    }
    for (const IntParam& p : INT_PARAMS) {
        SCOPED_TRACE(PARAM_TABLE[p.id].name);
        ++seen[p.id];
        EXPECT_EQ(PARAM_INT, PARAM_TABLE[p.id].kind);
        ASSERT_EQ(RES_SUCCESS, p.set(params, ODD_INT));
        EXPECT_EQ(ODD_INT, stored(p.id));
        // The generic setter takes a double even for an integer parameter; 35.0 is whole, so no
        // rounding is involved.
        ASSERT_EQ(RES_SUCCESS, sim_params_set_value(params, p.id, 35.0));
        std::int32_t value = 0;
        ASSERT_EQ(RES_SUCCESS, p.get(params, &value));
        EXPECT_EQ(35, value);
    }
    ASSERT_EQ(RES_SUCCESS, sim_params_set_area(params, 1.5, 2.5));
    EXPECT_EQ(1.5, stored(PARAM_AREA_WIDTH));
    EXPECT_EQ(2.5, stored(PARAM_AREA_HEIGHT));
    ++seen[PARAM_AREA_WIDTH];
    ++seen[PARAM_AREA_HEIGHT];
    // A missing id would show as 0 and a repeated one as 2, which the size check at compile time
    // cannot tell apart.
    for (int count : seen) EXPECT_EQ(1, count) << "every parameter has its accessors once";
}

TEST_F(SimParamsTest, ResetRestoresEveryDefaultAndTheRandomStart) {
    set_every_value(params);
    std::int32_t draw = 0;
    // Moves the generator off its start, so that the first draw after the reset proves it was
    // rewound.
    ASSERT_EQ(RES_SUCCESS, sim_params_draw_random(params, &draw));
    ASSERT_EQ(RES_SUCCESS, sim_params_reset(params));
    expect_all_defaults(params);
    ASSERT_EQ(RES_SUCCESS, sim_params_draw_random(params, &draw));
    EXPECT_EQ(16838, draw);
}

// Reset alone is enough to set up a record the caller owns; neither create nor destroy is
// involved.
TEST(SimParams, ResetInitialisesACallerRecord) {
    SimParams record;
    ASSERT_EQ(RES_SUCCESS, sim_params_reset(&record));
    expect_all_defaults(&record);
}

TEST_F(SimParamsTest, RefusesNullArguments) {
    double d = 0.0;
    std::int32_t i = 0;
    for (const RealParam& p : REAL_PARAMS) {
        SCOPED_TRACE(PARAM_TABLE[p.id].name);
        EXPECT_EQ(RES_INVALID_ARGUMENT, p.get(nullptr, &d));
        EXPECT_EQ(RES_INVALID_ARGUMENT, p.get(params, nullptr));
        EXPECT_EQ(RES_INVALID_ARGUMENT, p.set(nullptr, 1.0));
        EXPECT_EQ(RES_INVALID_ARGUMENT, p.restore(nullptr));
    }
    for (const IntParam& p : INT_PARAMS) {
        SCOPED_TRACE(PARAM_TABLE[p.id].name);
        EXPECT_EQ(RES_INVALID_ARGUMENT, p.get(nullptr, &i));
        EXPECT_EQ(RES_INVALID_ARGUMENT, p.get(params, nullptr));
        EXPECT_EQ(RES_INVALID_ARGUMENT, p.set(nullptr, 1));
        EXPECT_EQ(RES_INVALID_ARGUMENT, p.restore(nullptr));
    }
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_get_area(nullptr, &d, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_get_area(params, nullptr, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_get_area(params, &d, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_set_area(nullptr, 1.0, 1.0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_default_area(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_reset(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_range(nullptr, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_range(params, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_transmission_time(nullptr, data, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_transmission_time(params, nullptr, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_transmission_time(params, data, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_backoff_time(nullptr, data, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_backoff_time(params, nullptr, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_backoff_time(params, data, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_draw_random(nullptr, &i));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_draw_random(params, nullptr));
    // None of the refusals drew from the sequence.
    ASSERT_EQ(RES_SUCCESS, sim_params_draw_random(params, &i));
    // 16838 is the first draw of a fresh set. The refused backoff calls matter most here, as a
    // successful backoff consumes a draw.
    EXPECT_EQ(16838, i);
}

TEST_F(SimParamsTest, RangeFollowsPathLossAndFactor) {
    // 500 / 0.05 is 10000 again, so the range stays at 100 only if both new values are used;
    // changing one alone would give 50 or 200.
    ASSERT_EQ(RES_SUCCESS, sim_params_set_max_path_loss(params, 500.0));
    ASSERT_EQ(RES_SUCCESS, sim_params_set_path_loss_factor(params, 0.05));
    double range = 0.0;
    ASSERT_EQ(RES_SUCCESS, sim_params_range(params, &range));
    // Compared within a few units in the last place, since 0.05 has no exact binary form; the 4.0
    // over 1.0 case below is exact.
    EXPECT_DOUBLE_EQ(100.0, range);
    ASSERT_EQ(RES_SUCCESS, sim_params_set_max_path_loss(params, 4.0));
    ASSERT_EQ(RES_SUCCESS, sim_params_set_path_loss_factor(params, 1.0));
    ASSERT_EQ(RES_SUCCESS, sim_params_range(params, &range));
    EXPECT_EQ(2.0, range);
}

TEST_F(SimParamsTest, TransmissionTimeIsSizeOnAirOverRate) {
    double t = 0.0;
    ASSERT_EQ(RES_SUCCESS, sim_params_transmission_time(params, data, &t));
    EXPECT_EQ(0.0157470703125, t);  // 1032 / 65536, exact in binary

    Packet ack{};
    ASSERT_EQ(RES_SUCCESS, packet_init_ack(&ack, 1, 2));
    ASSERT_EQ(RES_SUCCESS, sim_params_transmission_time(params, &ack, &t));
    // An acknowledgement is 32 bytes on air: 32 / 65536.
    EXPECT_EQ(0.00048828125, t);

    // Each path entry adds 4 bytes: 1032 + 3 * 4 = 1044.
    data->path_length = 3;  // 1044 bytes
    ASSERT_EQ(RES_SUCCESS, sim_params_transmission_time(params, data, &t));
    EXPECT_EQ(1044.0 / 65536.0, t);
}

// Size and rate are unsigned 32-bit counts, so a negative rate is a huge one, not a sign flip.
TEST_F(SimParamsTest, TransmissionTimeTakesSizeAndRateUnsigned) {
    ASSERT_EQ(RES_SUCCESS, sim_params_set_data_rate(params, -1));
    double t = 0.0;
    ASSERT_EQ(RES_SUCCESS, sim_params_transmission_time(params, data, &t));
    EXPECT_EQ(1032.0 / 4294967295.0, t);

    // Puts the rate back to 65536, so that only the size wraps in the cases below.
    ASSERT_EQ(RES_SUCCESS, sim_params_default_data_rate(params));
    data->payload_size = -32;  // 4294967264 + 32 wraps to 0 bytes
    ASSERT_EQ(RES_SUCCESS, sim_params_transmission_time(params, data, &t));
    EXPECT_EQ(0.0, t);
    data->payload_size = -33;  // wraps to 4294967295 bytes
    ASSERT_EQ(RES_SUCCESS, sim_params_transmission_time(params, data, &t));
    EXPECT_EQ(4294967295.0 / 65536.0, t);
}

// The backoff time is the transmission time plus a term that grows with r, the low five bits of
// one random draw.
TEST_F(SimParamsTest, BackoffAddsTheWorkedSlotTimes) {
    struct BackoffCase {
        std::int32_t r;
        const char* digits;
    };
    // The two ends of the range of r. Even r = 0 adds a little, about 2.3e-10, because of the +
    // 1.0 in the formula.
    constexpr BackoffCase CASES[] = {{0, "0.0157470705453"}, {31, "0.0159835817758"}};
    for (const BackoffCase& c : CASES) {
        SCOPED_TRACE(c.r);
        // Needed in each round, since the backoff call uses up the draw prepared before it.
        prepare_draw(params, c.r);
        double t = 0.0;
        ASSERT_EQ(RES_SUCCESS, sim_params_backoff_time(params, data, &t));
        EXPECT_EQ(c.digits, digits13(t));
        // The same expression, in the order it is written, to the last bit.
        const double expected = 0.0157470703125 +
                                ((c.r * 32767.0 + 1.0) / 32767.0 * 0.5) / 65536.0;
        EXPECT_EQ(expected, t);
    }
}

TEST_F(SimParamsTest, BackoffTakesExactlyOneDrawFromTheSequence) {
    double t = 0.0;
    ASSERT_EQ(RES_SUCCESS, sim_params_backoff_time(params, data, &t));  // 16838 & 31 = 6
    const double six = 0.0157470703125 + ((6 * 32767.0 + 1.0) / 32767.0 * 0.5) / 65536.0;
    EXPECT_EQ(six, t);
    std::int32_t draw = 0;
    ASSERT_EQ(RES_SUCCESS, sim_params_draw_random(params, &draw));
    // The second number of the sequence, so the backoff before it took one draw, neither none nor
    // two.
    EXPECT_EQ(5758, draw);
    ASSERT_EQ(RES_SUCCESS, sim_params_backoff_time(params, data, &t));  // 10113 & 31 = 1
    // The explicit draw above shares the sequence, so this backoff gets the third number and r is
    // 1.
    const double one = 0.0157470703125 + ((1 * 32767.0 + 1.0) / 32767.0 * 0.5) / 65536.0;
    EXPECT_EQ(one, t);
}
