/*
 * Checks the table that describes the simulation parameters and the functions that find, parse,
 * store and format them. A value has two forms, the unit of the parameter set and the form in the
 * file; they differ for the data rate, which the set holds as 1024 times the file's number. Text
 * comes in by name lookup and sim_params_set_from_text and goes out through
 * sim_params_format_file_value. The tests begin with a reset set, so a refused change must leave
 * the default in place.
 */
#include "sim/param_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "sim/sim_params.h"

namespace {

// The field names in file order, as the simulation file's header holds them.
constexpr const char* FILE_ORDER[] = {
    "area_width",         "area_height",       "max_path_loss",      "path_loss_factor",
    "data_rate",          "buffer_size",       "routing_table_size", "route_lifetime",
    "discovery_attempts", "discovery_timeout", "reserved_integer",   "retry_limit",
    "ack_timeout",        "end_time",
};
// Stops the build when a parameter is added or removed without its name here; the first test
// checks the order.
static_assert(std::size(FILE_ORDER) == PARAM_COUNT);

// An id must equal both the position in the file and the index in PARAM_TABLE, because the table
// is indexed by id.
TEST(ParamTable, FindsEveryParameterByItsFieldName) {
    for (std::int32_t i = 0; i < PARAM_COUNT; ++i) {
        SCOPED_TRACE(FILE_ORDER[i]);
        // Starts at the last id, so a lookup that succeeds without writing fails for each name but
        // end_time.
        ParamId id = PARAM_END_TIME;
        ASSERT_EQ(RES_SUCCESS, param_find(FILE_ORDER[i], &id));
        EXPECT_EQ(i, id);
        EXPECT_STREQ(FILE_ORDER[i], PARAM_TABLE[static_cast<std::size_t>(i)].name);
    }
    ParamId id = PARAM_AREA_WIDTH;
    // Letter case counts, so Data_rate is not data_rate, and an unknown name has a status of its
    // own, apart from that of a null argument.
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, param_find("station_count", &id));
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, param_find("Data_rate", &id));
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, param_find("", &id));
    EXPECT_EQ(RES_INVALID_ARGUMENT, param_find(nullptr, &id));
    EXPECT_EQ(RES_INVALID_ARGUMENT, param_find("end_time", nullptr));
}

// A double holds any int exactly, so one field serves int and real parameters alike. For a refused
// text it is not used.
struct TextCase {
    const char* name;
    const char* text;
    Result expected;
    double stored;  // in the set's unit, when accepted
};

// The reader's checks: reals finite, a data rate of 1 to 2097151 KiB/s, a positive path loss
// factor and routing table size, a max path loss of at least 0; ints whole and in range.
constexpr TextCase TEXT_CASES[] = {
    {"data_rate", "64", RES_SUCCESS, 65536.0},
    {"data_rate", "1", RES_SUCCESS, 1024.0},
    {"data_rate", "2097151", RES_SUCCESS, 2097151.0 * 1024.0},
    {"data_rate", "2097152", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"data_rate", "0", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"data_rate", "-64", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"data_rate", "64.5", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"path_loss_factor", "0", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"path_loss_factor", "1e-300", RES_SUCCESS, 1e-300},
    {"max_path_loss", "0", RES_SUCCESS, 0.0},
    {"max_path_loss", "-0.5", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"routing_table_size", "0", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"routing_table_size", "+1", RES_SUCCESS, 1.0},
    {"area_width", "-5", RES_SUCCESS, -5.0},
    {"area_width", "inf", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"area_height", "NaN", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"end_time", "1e400", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"end_time", "1.5e1", RES_SUCCESS, 15.0},
    {"ack_timeout", "-1", RES_SUCCESS, -1.0},
    {"retry_limit", "1.5", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"retry_limit", "five", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"retry_limit", "", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"retry_limit", " 5", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"reserved_integer", "-2147483648", RES_SUCCESS, -2147483648.0},
    {"buffer_size", "2147483648", RES_SIMULATION_FILE_CORRUPTED, 0.0},
    {"buffer_size", "-1", RES_SUCCESS, -1.0},
};

// The text 64 for the data rate must read back as 65536. The highest rate is 2097151 because
// 2097151 * 1024 = 2147482624 still fits an int, while 2097152 * 1024 is 2^31 and does not. A
// leading plus is accepted, a leading blank is not.
TEST(ParamTable, SetsFromTextWithTheReadersChecks) {
    for (const TextCase& c : TEXT_CASES) {
        SCOPED_TRACE(std::string(c.name) + " = '" + c.text + "'");
        SimParams params;
        ASSERT_EQ(RES_SUCCESS, sim_params_reset(&params));
        ParamId id = PARAM_AREA_WIDTH;
        ASSERT_EQ(RES_SUCCESS, param_find(c.name, &id));
        EXPECT_EQ(c.expected, sim_params_set_from_text(&params, id, c.text));
        // The table's default is in the set's unit, as is the value read back below, so the two
        // compare without conversion.
        const double expected = c.expected == RES_SUCCESS
                                    ? c.stored
                                    : PARAM_TABLE[static_cast<std::size_t>(id)].default_value;
        double value = 0.0;
        ASSERT_EQ(RES_SUCCESS, sim_params_get_value(&params, id, &value));
        EXPECT_EQ(expected, value) << "a refused value leaves the parameter unchanged";
    }
}

TEST(ParamTable, RefusesNullArgumentsAndUnknownIds) {
    SimParams params;
    ASSERT_EQ(RES_SUCCESS, sim_params_reset(&params));
    std::array<char, PARAM_TEXT_SIZE> text{};
    double value = 0.0;
    // One past the last id, which is the nearest value that a wrong range check would let through.
    const auto bad = static_cast<ParamId>(PARAM_COUNT);
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_set_from_text(nullptr, PARAM_END_TIME, "1"));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_set_from_text(&params, PARAM_END_TIME, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_set_from_text(&params, bad, "1"));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_set_file_value(&params, bad, 1.0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_get_file_value(&params, bad, &value));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_get_file_value(nullptr, PARAM_END_TIME, &value));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_get_file_value(&params, PARAM_END_TIME, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              sim_params_format_file_value(&params, PARAM_END_TIME, nullptr, 10));
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              sim_params_format_file_value(&params, bad, text.data(), text.size()));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_get_value(&params, bad, &value));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_set_value(&params, bad, 1.0));
    // This function has no status to return, so an unknown id simply counts as not accepted.
    EXPECT_FALSE(param_accepts_file_value(bad, 1.0));
}

// The setter takes a double for all parameters, so a value for an int has to be checked: 1.5 has a
// fraction and 2147483648 is one past the largest int, while -2147483648 just fits. The refusal is
// an invalid argument here, not a corrupted file as it is for text.
TEST(ParamTable, IntParametersTakeOnlyWholeValuesInTheIntRange) {
    SimParams params;
    ASSERT_EQ(RES_SUCCESS, sim_params_reset(&params));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_set_value(&params, PARAM_RETRY_LIMIT, 1.5));
    EXPECT_EQ(RES_INVALID_ARGUMENT, sim_params_set_value(&params, PARAM_RETRY_LIMIT, 2147483648.0));
    EXPECT_EQ(RES_SUCCESS, sim_params_set_value(&params, PARAM_RETRY_LIMIT, -2147483648.0));
    std::int32_t retry_limit = 0;
    ASSERT_EQ(RES_SUCCESS, sim_params_get_retry_limit(&params, &retry_limit));
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign would
    // apply only after the literal has its type.
    EXPECT_EQ(-2147483647 - 1, retry_limit);
    EXPECT_EQ(RES_SUCCESS, sim_params_set_value(&params, PARAM_END_TIME, 1.5));
}

struct FormatCase {
    ParamId id;
    double value;  // in the set's unit
    const char* text;
};

// 65535 / 1024 is just under 64 and is written as 63, not rounded up. Reals get six decimals, so
// -1e-7 shows as zero but keeps its sign.
constexpr FormatCase FORMAT_CASES[] = {
    {PARAM_DATA_RATE, 65536.0, "64"},
    {PARAM_DATA_RATE, 65535.0, "63"},  // the writer divides, truncating
    {PARAM_DATA_RATE, -1000.0, "0"},   // ... towards zero
    {PARAM_DATA_RATE, -2048.0, "-2"},
    {PARAM_AREA_WIDTH, 600.0, "600.000000"},
    {PARAM_ACK_TIMEOUT, 0.05, "0.050000"},
    {PARAM_END_TIME, -1e-7, "-0.000000"},
    {PARAM_RESERVED_INTEGER, -2147483648.0, "-2147483648"},
};

TEST(ParamTable, FormatsTheValueInFileFormAsTheWriterWritesIt) {
    for (const FormatCase& c : FORMAT_CASES) {
        SCOPED_TRACE(c.text);
        SimParams params;
        ASSERT_EQ(RES_SUCCESS, sim_params_reset(&params));
        // The value goes in through the setter for the set's unit, so the division by 1024 is left
        // to the formatting under test.
        ASSERT_EQ(RES_SUCCESS, sim_params_set_value(&params, c.id, c.value));
        std::array<char, PARAM_TEXT_SIZE> text{};
        ASSERT_EQ(RES_SUCCESS,
                  sim_params_format_file_value(&params, c.id, text.data(), text.size()));
        EXPECT_STREQ(c.text, text.data());
    }
    SimParams params;
    ASSERT_EQ(RES_SUCCESS, sim_params_reset(&params));
    // The lowest double takes a sign, 309 digits, a point and six decimals, 317 characters in all,
    // so the buffer needs at least 318 with the closing zero.
    ASSERT_EQ(RES_SUCCESS, sim_params_set_value(&params, PARAM_END_TIME, -1.7976931348623157e308));
    std::array<char, PARAM_TEXT_SIZE> text{};
    ASSERT_EQ(RES_SUCCESS,
              sim_params_format_file_value(&params, PARAM_END_TIME, text.data(), text.size()));
    EXPECT_EQ(317u, std::string(text.data()).size()) << "the widest value fits the buffer";
    // Even 0.000000 takes eight characters, so four cannot hold a real, and the call must refuse
    // instead of cutting the text short.
    std::array<char, 4> small{};
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              sim_params_format_file_value(&params, PARAM_AREA_WIDTH, small.data(), small.size()));
}

// Ties three things together for each parameter: the default in file form, the value after a reset
// and the reader's checks. A default that the reader refused would make a file written from an
// untouched set unreadable.
TEST(ParamTable, DefaultsInFileFormGiveTheDataRateInKibibytes) {
    const std::array<double, PARAM_COUNT> defaults = param_default_file_values();
    EXPECT_EQ(64.0, defaults[PARAM_DATA_RATE]);
    SimParams params;
    ASSERT_EQ(RES_SUCCESS, sim_params_reset(&params));
    for (const ParamSpec& info : PARAM_TABLE) {
        SCOPED_TRACE(info.name);
        double value = 0.0;
        ASSERT_EQ(RES_SUCCESS, sim_params_get_file_value(&params, info.id, &value));
        EXPECT_EQ(defaults[static_cast<std::size_t>(info.id)], value);
        EXPECT_TRUE(param_accepts_file_value(info.id, value)) << "the reader takes every default";
    }
}

}  // namespace
