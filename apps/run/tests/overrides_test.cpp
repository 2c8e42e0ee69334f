/*
 * Exercises parameter overrides from the run options: checking one or all of them, applying them
 * to a parameter set, checking a loaded set against the narrower study range, and listing the
 * table. Most tests walk PARAM_TABLE, so a new row is covered without a new case. Two ranges are
 * at work: what the reader takes, which holds in every mode, and what a study can mean, which
 * allow_any_value lifts. Refusals are compared with their message text, so a changed wording fails
 * here too.
 */
#include "overrides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/param_table.h"

namespace {

struct ParamsDeleter {
    // sim_params_destroy takes the address of the handle, so it gets this function's own copy of
    // the pointer; the unique_ptr is already giving up its one.
    void operator()(SimParams* params) const { (void)sim_params_destroy(&params); }
};
using OwnedParams = std::unique_ptr<SimParams, ParamsDeleter>;

OwnedParams make_params() {
    SimParams* params = nullptr;
    // EXPECT, since ASSERT returns without a value and cannot be used in a function that returns
    // one.
    EXPECT_EQ(RES_SUCCESS, sim_params_create(&params));
    return OwnedParams{params};
}

// A value the reader takes and that differs from the default, in file form.
std::string other_value(const ParamSpec& info) {
    // With a default of 64, as data_rate has, this gives 67. Where default + 3 is beyond the
    // bounds the value is default - 1, which needs a default at least 1 above the lowest value
    // taken.
    const double fallback = param_default_file_value(info.id);
    const double value = param_accepts_file_value(info.id, fallback + 3) ? fallback + 3
                                                                          : fallback - 1;
    char text[64];
    // An int must be written without a fraction; 17 significant digits bring a real back as the
    // same double, so the test can compare exactly.
    std::snprintf(text, sizeof text, info.kind == PARAM_INT ? "%.0f" : "%.17g", value);
    return text;
}

// Values the reader refuses: no number, a fraction for an int, beyond the bounds.
std::string refused_value(const ParamSpec& info) {
    // An int with a real lower bound is tried just outside it: a lowest of 0 that is excluded
    // gives "0", an included 32 would give "31". Where the bound is the lowest int, as for
    // retry_limit, a fraction is used instead. The cast makes std::to_string write an integer,
    // with no decimal point.
    if (info.kind == PARAM_INT) {
        if (info.lowest > param_table_detail::INT_LOWEST) return std::to_string(
            static_cast<long long>(info.lowest) - (info.lowest_excluded ? 0 : 1));
        return "2.5";
    }
    // The fixed texts rely on the table: "0" is refused only if an excluded bound is 0 or more,
    // "-1" only if an included bound is above -1. A real without a lower bound gets "inf", which
    // is not finite.
    if (info.lowest > param_table_detail::REAL_LOWEST) return info.lowest_excluded ? "0" : "-1";
    return "inf";
}

// Each parameter is overridden alone in a fresh set, then the whole table is read back. A name
// tied to the wrong parameter fails twice: the wanted one keeps its default and another one moves.
TEST(Overrides, SetsEveryParameterByItsName) {
    for (const ParamSpec& info : PARAM_TABLE) {
        SCOPED_TRACE(info.name);
        const std::string value = other_value(info);
        RunOptions options;
        options.overrides.push_back({info.name, value});
        RunMessage message{};
        ASSERT_EQ(RES_SUCCESS, overrides_check(options, &message)) << message.data();
        OwnedParams params = make_params();
        ASSERT_EQ(RES_SUCCESS, overrides_apply(options, params.get(), &message));
        for (const ParamSpec& other : PARAM_TABLE) {
            double got = 0.0;
            ASSERT_EQ(RES_SUCCESS, sim_params_get_file_value(params.get(), other.id, &got));
            // Parses the same text that was given as the override, so both sides are the same
            // double and need no tolerance.
            const double wanted = other.id == info.id ? std::stod(value)
                                                      : param_default_file_value(other.id);
            EXPECT_EQ(wanted, got) << other.name;
        }
    }
}

TEST(Overrides, RefusesWhatTheReaderRefusesAndChangesNothing) {
    for (const ParamSpec& info : PARAM_TABLE) {
        for (const std::string& value : {refused_value(info), std::string("x"), std::string("")}) {
            SCOPED_TRACE(std::string(info.name) + "=" + value);
            RunMessage message{};
            // The true allows any value, and the refusal still has to come: that switch widens the
            // study range, not what the reader takes.
            EXPECT_EQ(RES_INVALID_ARGUMENT, override_check({info.name, value}, true, &message));
            const std::string text = message.data();
            // Position 0 means the message starts with this text; the rule that follows "must be"
            // differs by parameter and is left open.
            EXPECT_EQ(0u, text.find("--set " + std::string(info.name) + "=" + value + ": " +
                                    info.name + " must be "))
                << text;
            RunOptions options;
            options.overrides.push_back({info.name, value});
            OwnedParams params = make_params();
            // Applied without overrides_check before it, so overrides_apply has to refuse by
            // itself and leave the default in place.
            EXPECT_EQ(RES_INVALID_ARGUMENT, overrides_apply(options, params.get(), &message));
            double got = 0.0;
            ASSERT_EQ(RES_SUCCESS, sim_params_get_file_value(params.get(), info.id, &got));
            EXPECT_EQ(param_default_file_value(info.id), got);
        }
    }
}

// Values the reader takes and no study means, with the range the refusal states, and the
// value at the edge of the range that a study may use.
struct OutsideRange {
    const char* name;
    const char* refused;
    const char* range;
    const char* edge;
};

// Where the bound is excluded the edge is a tiny positive number, 1e-9; where it is included the
// edge is the bound itself, such as 32 for buffer_size. The "-0" row matters because negative zero
// compares equal to 0, so it is not greater than 0, and the message must still show the text as
// given.
constexpr std::array<OutsideRange, 16> OUTSIDE_RANGE = {{
    {"area_width", "0", "a finite number greater than 0", "1e-9"},
    {"area_width", "-5", "a finite number greater than 0", "1e-9"},
    {"area_height", "0", "a finite number greater than 0", "1e-9"},
    {"max_path_loss", "0", "a finite number greater than 0", "1e-9"},
    {"buffer_size", "31", "an integer of at least 32", "32"},
    {"buffer_size", "0", "an integer of at least 32", "32"},
    {"route_lifetime", "0", "a finite number greater than 0", "1e-9"},
    {"discovery_attempts", "-1", "an integer of at least 0", "0"},
    {"discovery_timeout", "0", "a finite number greater than 0", "1e-9"},
    {"retry_limit", "0", "an integer of at least 1", "1"},
    {"retry_limit", "-2147483648", "an integer of at least 1", "1"},
    {"ack_timeout", "-1", "a finite number greater than 0", "1e-9"},
    {"ack_timeout", "0", "a finite number greater than 0", "1e-9"},
    {"end_time", "0", "a finite number greater than 0", "1e-9"},
    {"end_time", "-3", "a finite number greater than 0", "1e-9"},
    {"end_time", "-0", "a finite number greater than 0", "1e-9"},
}};

// Each row is tried three ways: refused in strict mode, taken once any value is allowed, and its
// edge taken in strict mode. The first shows the range applies, the second that the reader itself
// has no objection, the third that the range is not too narrow.
TEST(Overrides, RefusesAValueNoStudyMeansUnlessAnyValueIsAllowed) {
    for (const OutsideRange& c : OUTSIDE_RANGE) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.refused);
        RunMessage message{};
        EXPECT_EQ(RES_INVALID_ARGUMENT, override_check({c.name, c.refused}, false, &message));
        EXPECT_EQ("--set " + std::string(c.name) + "=" + c.refused + ": " + c.name + " " +
                      c.refused + " is outside the range a study can mean, " + c.range +
                      " (--allow-any-value takes it)",
                  std::string(message.data()));
        EXPECT_EQ(RES_SUCCESS, override_check({c.name, c.refused}, true, &message));
        EXPECT_EQ(RES_SUCCESS, override_check({c.name, c.edge}, false, &message))
            << message.data();
    }
    RunOptions options;
    // The end time has its own option, so the message must open with --end-time instead of --set,
    // while the rest reads the same.
    options.end_time_text = "-3";
    RunMessage message{};
    EXPECT_EQ(RES_INVALID_ARGUMENT, overrides_check(options, &message));
    EXPECT_STREQ("--end-time -3: end_time -3 is outside the range a study can mean, a finite "
                 "number greater than 0 (--allow-any-value takes it)",
                 message.data());
    options.allow_any_value = true;
    EXPECT_EQ(RES_SUCCESS, overrides_check(options, &message));
}

TEST(Overrides, EveryDefaultAndEveryEdgeIsInTheStudyRange) {
    for (const ParamSpec& info : PARAM_TABLE) {
        SCOPED_TRACE(info.name);
        EXPECT_TRUE(param_in_study_range(info.id, param_default_file_value(info.id)));
        EXPECT_TRUE(param_in_study_range(info.id, info.study_highest));
        // An excluded lower bound is itself outside the range, so only an included one can be
        // tested as a member.
        if (!info.study_lowest_excluded) {
            EXPECT_TRUE(param_in_study_range(info.id, info.study_lowest));
        }
        // Every ordered comparison with NaN is false, so a range test written as "below lowest or
        // above highest" would let it in.
        EXPECT_FALSE(param_in_study_range(info.id, std::nan("")));
    }
    EXPECT_TRUE(param_in_study_range(PARAM_RESERVED_INTEGER, -2147483648.0));
}

TEST(Overrides, RefusesTheFilesOwnValueOutsideTheRangeNamingTheFile) {
    OwnedParams params = make_params();
    RunOptions options;
    // Both values are outside the study range, so the message shows which of them is reported:
    // only retry_limit.
    options.overrides.push_back({"retry_limit", "0"});
    options.overrides.push_back({"ack_timeout", "-0.5"});
    // Needed to get the values into the set at all. Switching it off below then checks the same
    // set strictly, as if a file had held them.
    options.allow_any_value = true;
    RunMessage message{};
    ASSERT_EQ(RES_SUCCESS, overrides_apply(options, params.get(), &message));
    EXPECT_EQ(RES_SUCCESS, overrides_check_study_range(options, params.get(), "s.txt", &message));
    options.allow_any_value = false;
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              overrides_check_study_range(options, params.get(), "s.txt", &message));
    EXPECT_STREQ("'s.txt': retry_limit 0 is outside the range a study can mean, an integer of "
                 "at least 1 (--allow-any-value takes it)",
                 message.data()) << "the first in file order";
    OwnedParams defaults = make_params();
    EXPECT_EQ(RES_SUCCESS,
              overrides_check_study_range(options, defaults.get(), "s.txt", &message));
}

// The end time is given both ways, and 7.25 from the option has to win over the 5 from the list.
TEST(Overrides, EndTimeComesAfterEverySet) {
    RunOptions options;
    options.overrides.push_back({"end_time", "5"});
    options.end_time_text = "7.25";
    RunMessage message{};
    OwnedParams params = make_params();
    ASSERT_EQ(RES_SUCCESS, overrides_apply(options, params.get(), &message));
    double end_time = 0.0;
    ASSERT_EQ(RES_SUCCESS, sim_params_get_end_time(params.get(), &end_time));
    EXPECT_EQ(7.25, end_time);
}

TEST(Overrides, ListsEveryParameterWithItsKindBoundsAndDefault) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    overrides_list(file);
    // A stream open for update must be repositioned between writing and reading; this also goes
    // back to the start.
    std::rewind(file);
    std::string text;
    // An int holds EOF apart from every byte value, which a char could not.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    // The columns are name, kind, lowest and highest value the reader takes, default, then the
    // study's lowest and highest. A leading > marks a bound that is excluded: data_rate must be
    // above 0, defaults to 64 and runs from 1 in a study.
    EXPECT_NE(std::string::npos, text.find("data_rate int >0 2097151 64 1 2097151\n"));
    EXPECT_NE(std::string::npos,
              text.find("path_loss_factor real >0 1.7976931348623157e+308 0.2 >0 "
                        "1.7976931348623157e+308\n"));
    EXPECT_NE(std::string::npos, text.find("retry_limit int -2147483648 2147483647 5 1 "
                                           "2147483647\n"));
    std::size_t lines = 0;
    for (const ParamSpec& info : PARAM_TABLE) {
        EXPECT_NE(std::string::npos, text.find(std::string(info.name) + " ")) << info.name;
        ++lines;
    }
    // One line for each parameter and no more, so a heading or a blank line in the list would
    // fail.
    EXPECT_EQ(lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace
