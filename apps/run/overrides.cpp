#include "overrides.h"

#include <array>
#include <charconv>
#include <cstdarg>
#include <memory>

#include "sim/param_table.h"

namespace {

[[gnu::format(printf, 2, 3)]] void say(RunMessage* message, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message->data(), message->size(), format, args);
    va_end(args);
}

// "an integer from 0 to 2147483647", "a number greater than 0", "a finite number".
void describe_values(const ParamSpec& info, char* text, std::size_t size) {
    const bool integer = info.kind == PARAM_INT;
    const bool bounded_below = integer ? info.lowest > param_table_detail::INT_LOWEST
                                       : info.lowest > param_table_detail::REAL_LOWEST;
    const bool bounded_above = integer ? info.highest < param_table_detail::INT_HIGHEST
                                       : info.highest < param_table_detail::REAL_HIGHEST;
    const char* what = integer ? "an integer" : "a finite number";
    if (!bounded_below && !bounded_above) {
        std::snprintf(text, size, "%s", what);
    } else if (!bounded_above) {
        std::snprintf(text, size, "%s %s %.17g", what,
                      info.lowest_excluded ? "greater than" : "of at least", info.lowest);
    } else {
        std::snprintf(text, size, "%s %s %.17g and at most %.17g", what,
                      info.lowest_excluded ? "greater than" : "of at least", info.lowest,
                      info.highest);
    }
}

// The shortest text that reads back as the same double: 0.2 rather than 0.20000000000000001.
std::array<char, 32> shortest(double value) {
    std::array<char, 32> text{};
    const std::to_chars_result r = std::to_chars(text.data(), text.data() + text.size() - 1, value);
    *r.ptr = '\0';
    return text;
}

struct ParamsDeleter {
    void operator()(SimParams* params) const { (void)sim_params_destroy(&params); }
};

Result apply_one(SimParams* params, const char* name, const char* value, RunMessage* message) {
    ParamId id = PARAM_AREA_WIDTH;
    if (param_find(name, &id) != RES_SUCCESS) {
        say(message, "--set: no header parameter named '%s' (--list-parameters lists them)",
            name);
        return RES_INVALID_ARGUMENT;
    }
    if (sim_params_set_from_text(params, id, value) != RES_SUCCESS) {
        const ParamSpec& info = PARAM_TABLE[static_cast<std::size_t>(id)];
        char values[160];
        describe_values(info, values, sizeof values);
        say(message, "--set %s=%s: %s must be %s, written as in a simulation file", name,
            value, name, values);
        return RES_INVALID_ARGUMENT;
    }
    return RES_SUCCESS;
}

}  // namespace

Result overrides_apply(const RunOptions& options, SimParams* params, RunMessage* message) {
    if (params == nullptr || message == nullptr) return RES_INVALID_ARGUMENT;
    for (const ParamOverride& entry : options.overrides) {
        if (Result r = apply_one(params, entry.name.c_str(), entry.value.c_str(), message);
            r != RES_SUCCESS) {
            return r;
        }
    }
    if (options.end_time_text != nullptr &&
        sim_params_set_from_text(params, PARAM_END_TIME, options.end_time_text) != RES_SUCCESS) {
        say(message, "--end-time expects a finite number of seconds, not '%s'",
            options.end_time_text);
        return RES_INVALID_ARGUMENT;
    }
    return RES_SUCCESS;
}

Result overrides_check(const RunOptions& options, RunMessage* message) {
    SimParams* scratch = nullptr;
    if (Result r = sim_params_create(&scratch); r != RES_SUCCESS) return r;
    const std::unique_ptr<SimParams, ParamsDeleter> owned{scratch};
    return overrides_apply(options, scratch, message);
}

Result override_check(const ParamOverride& entry, RunMessage* message) {
    RunOptions options;
    options.overrides.push_back(entry);
    return overrides_check(options, message);
}

void overrides_list(std::FILE* out) {
    const std::array<double, PARAM_COUNT> defaults = param_default_file_values();
    for (const ParamSpec& info : PARAM_TABLE) {
        std::fprintf(out, "%s %s %s%s %s %s\n", info.name, info.kind == PARAM_INT ? "int" : "real",
                     info.lowest_excluded ? ">" : "", shortest(info.lowest).data(),
                     shortest(info.highest).data(),
                     shortest(defaults[static_cast<std::size_t>(info.id)]).data());
    }
}
