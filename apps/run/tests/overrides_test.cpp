#include "overrides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/param_table.h"

namespace {

struct ParamsDeleter {
    void operator()(SimParams* params) const { (void)sim_params_destroy(&params); }
};
using OwnedParams = std::unique_ptr<SimParams, ParamsDeleter>;

OwnedParams make_params() {
    SimParams* params = nullptr;
    EXPECT_EQ(RES_SUCCESS, sim_params_create(&params));
    return OwnedParams{params};
}

// A value the reader takes and that differs from the default, in file form.
std::string other_value(const ParamSpec& info) {
    const double fallback = param_default_file_value(info.id);
    const double value = param_accepts_file_value(info.id, fallback + 3) ? fallback + 3
                                                                          : fallback - 1;
    char text[64];
    std::snprintf(text, sizeof text, info.kind == PARAM_INT ? "%.0f" : "%.17g", value);
    return text;
}

// Values the reader refuses: no number, a fraction for an int, beyond the bounds.
std::string refused_value(const ParamSpec& info) {
    if (info.kind == PARAM_INT) {
        if (info.lowest > param_table_detail::INT_LOWEST) return std::to_string(
            static_cast<long long>(info.lowest) - (info.lowest_excluded ? 0 : 1));
        return "2.5";
    }
    if (info.lowest > param_table_detail::REAL_LOWEST) return info.lowest_excluded ? "0" : "-1";
    return "inf";
}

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
            EXPECT_EQ(RES_INVALID_ARGUMENT, override_check({info.name, value}, &message));
            const std::string text = message.data();
            EXPECT_EQ(0u, text.find("--set " + std::string(info.name) + "=" + value + ": " +
                                    info.name + " must be "))
                << text;
            RunOptions options;
            options.overrides.push_back({info.name, value});
            OwnedParams params = make_params();
            EXPECT_EQ(RES_INVALID_ARGUMENT, overrides_apply(options, params.get(), &message));
            double got = 0.0;
            ASSERT_EQ(RES_SUCCESS, sim_params_get_file_value(params.get(), info.id, &got));
            EXPECT_EQ(param_default_file_value(info.id), got);
        }
    }
}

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
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        text.push_back(static_cast<char>(c));
    }
    std::fclose(file);
    EXPECT_NE(std::string::npos, text.find("data_rate int >0 2097151 64\n"));
    EXPECT_NE(std::string::npos,
              text.find("path_loss_factor real >0 1.7976931348623157e+308 0.2\n"));
    std::size_t lines = 0;
    for (const ParamSpec& info : PARAM_TABLE) {
        EXPECT_NE(std::string::npos, text.find(std::string(info.name) + " ")) << info.name;
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
}

}  // namespace
