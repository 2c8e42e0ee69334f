/*
 * Writes the settings given as text on the command line into a SimParams and refuses values with a
 * message ready for the user. A setting passes two ranges in turn: the one the simulation file
 * reader takes, then the narrower one a study can mean, which allow_any_value switches off.
 * overrides_check and override_check run the same path as overrides_apply on a scratch SimParams,
 * so a dry check and a real run word a refusal alike. overrides_check_study_range applies the
 * second range to values already held in a SimParams, and overrides_list prints both ranges.
 */
#include "overrides.h"

#include <array>
#include <charconv>
#include <cstdarg>
#include <memory>

#include "sim/param_table.h"

namespace {

// Replaces whatever the message held. Text longer than RUN_MESSAGE_SIZE - 1 characters is cut and
// still null-terminated. The attribute lets the compiler check the arguments against the format.
[[gnu::format(printf, 2, 3)]] void say(RunMessage* message, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message->data(), message->size(), format, args);
    va_end(args);
}

// "an integer of at least 1", "a finite number greater than 0", "a finite number": the values
// from lowest (excluded or not) to highest, for the parameter's kind.
void describe_values(ParamKind kind, double lowest, bool lowest_excluded, double highest,
                     char* text, std::size_t size) {
    const bool integer = kind == PARAM_INT;
    // A bound equal to the kind's own extreme counts as no bound, so the text doesn't quote a huge
    // limit that tells the user nothing.
    const bool bounded_below = integer ? lowest > param_table_detail::INT_LOWEST
                                       : lowest > param_table_detail::REAL_LOWEST;
    const bool bounded_above = integer ? highest < param_table_detail::INT_HIGHEST
                                       : highest < param_table_detail::REAL_HIGHEST;
    const char* what = integer ? "an integer" : "a finite number";
    if (!bounded_below && !bounded_above) {
        std::snprintf(text, size, "%s", what);
    } else if (!bounded_above) {
        std::snprintf(text, size, "%s %s %.17g", what,
                      lowest_excluded ? "greater than" : "of at least", lowest);
    } else {
        // An integer range of 1 to 7 gives "an integer of at least 1 and at most 7". The upper
        // bound is inclusive here; only the lower one can be excluded.
        std::snprintf(text, size, "%s %s %.17g and at most %.17g", what,
                      lowest_excluded ? "greater than" : "of at least", lowest, highest);
    }
}

void describe_study_range(const ParamSpec& info, char* text, std::size_t size) {
    describe_values(info.kind, info.study_lowest, info.study_lowest_excluded, info.study_highest,
                    text, size);
}

// The shortest text that reads back as the same double: 0.2 rather than 0.20000000000000001.
std::array<char, 32> shortest(double value) {
    // One byte is kept back from to_chars for the terminator. The longest shortest form of a
    // double takes 24 characters, so the conversion fits.
    std::array<char, 32> text{};
    const std::to_chars_result r = std::to_chars(text.data(), text.data() + text.size() - 1, value);
    *r.ptr = '\0';
    return text;
}

// Lets a unique_ptr own a SimParams, so that each return path destroys it. The destroy call takes
// the address of the pointer, here the deleter's own copy.
struct ParamsDeleter {
    void operator()(SimParams* params) const { (void)sim_params_destroy(&params); }
};

// "retry_limit 0 is outside the range a study can mean, an integer of at least 1": the
// refusal of a value the reader takes, after what states where it came from.
void say_outside_study_range(RunMessage* message, const char* where, const ParamSpec& info,
                             const char* value) {
    char range[160];
    describe_study_range(info, range, sizeof range);
    say(message,
        "%s: %s %s is outside the range a study can mean, %s (--allow-any-value takes it)",
        where, info.name, value, range);
}

// Judges the number that was stored, read back in file units, so the text needs no second parse. A
// value that can't be read back counts as outside.
bool in_study_range(const SimParams* params, ParamId id) {
    double file_value = 0.0;
    return sim_params_get_file_value(params, id, &file_value) == RES_SUCCESS &&
           param_in_study_range(id, file_value);
}

// Stores the value before its study range is checked, so a refusal at that last step leaves params
// already changed.
Result apply_one(SimParams* params, const char* name, const char* value, bool allow_any_value,
                 RunMessage* message) {
    ParamId id = PARAM_AREA_WIDTH;
    if (param_find(name, &id) != RES_SUCCESS) {
        say(message, "--set: no header parameter named '%s' (--list-parameters lists them)",
            name);
        return RES_INVALID_ARGUMENT;
    }
    // Indexing by id relies on PARAM_TABLE being in the order of ParamId.
    const ParamSpec& info = PARAM_TABLE[static_cast<std::size_t>(id)];
    if (sim_params_set_from_text(params, id, value) != RES_SUCCESS) {
        char values[160];
        describe_values(info.kind, info.lowest, info.lowest_excluded, info.highest, values,
                        sizeof values);
        say(message, "--set %s=%s: %s must be %s, written as in a simulation file", name,
            value, name, values);
        return RES_INVALID_ARGUMENT;
    }
    if (!allow_any_value && !in_study_range(params, id)) {
        char where[RUN_MESSAGE_SIZE];
        std::snprintf(where, sizeof where, "--set %s=%s", name, value);
        say_outside_study_range(message, where, info, value);
        return RES_INVALID_ARGUMENT;
    }
    return RES_SUCCESS;
}

}  // namespace

// Stops at the first refusal without undoing the entries before it, so after a failure params
// holds a mix of old and new values and shouldn't be run.
Result overrides_apply(const RunOptions& options, SimParams* params, RunMessage* message) {
    if (params == nullptr || message == nullptr) return RES_INVALID_ARGUMENT;
    for (const ParamOverride& entry : options.overrides) {
        if (Result r = apply_one(params, entry.name.c_str(), entry.value.c_str(),
                                 options.allow_any_value, message);
            r != RES_SUCCESS) {
            return r;
        }
    }
    // The end time comes after the --set entries, so it wins over an end time that one of them
    // stored.
    if (options.end_time_text == nullptr) return RES_SUCCESS;
    if (sim_params_set_from_text(params, PARAM_END_TIME, options.end_time_text) != RES_SUCCESS) {
        say(message, "--end-time expects a finite number of seconds, not '%s'",
            options.end_time_text);
        return RES_INVALID_ARGUMENT;
    }
    if (!options.allow_any_value && !in_study_range(params, PARAM_END_TIME)) {
        char where[RUN_MESSAGE_SIZE];
        std::snprintf(where, sizeof where, "--end-time %s", options.end_time_text);
        say_outside_study_range(message, where, PARAM_TABLE[PARAM_END_TIME],
                                options.end_time_text);
        return RES_INVALID_ARGUMENT;
    }
    return RES_SUCCESS;
}

// If the scratch SimParams can't be created, that result is returned with the message untouched; a
// caller must tell this case from a refusal before printing the message.
Result overrides_check(const RunOptions& options, RunMessage* message) {
    SimParams* scratch = nullptr;
    if (Result r = sim_params_create(&scratch); r != RES_SUCCESS) return r;
    const std::unique_ptr<SimParams, ParamsDeleter> owned{scratch};
    return overrides_apply(options, scratch, message);
}

// Checks one entry by itself: the other options keep their defaults, and with end_time_text null
// only this entry is applied. This way an entry that a later one of the same name replaces can
// still be checked.
Result override_check(const ParamOverride& entry, bool allow_any_value, RunMessage* message) {
    RunOptions options;
    options.overrides.push_back(entry);
    options.allow_any_value = allow_any_value;
    return overrides_check(options, message);
}

// Reports only the first parameter outside its range, in table order. A failed read returns its
// result without a message.
Result overrides_check_study_range(const RunOptions& options, const SimParams* params,
                                   const char* file_shown, RunMessage* message) {
    if (params == nullptr || message == nullptr) return RES_INVALID_ARGUMENT;
    if (options.allow_any_value) return RES_SUCCESS;
    for (const ParamSpec& info : PARAM_TABLE) {
        double value = 0.0;
        if (Result r = sim_params_get_file_value(params, info.id, &value); r != RES_SUCCESS) {
            return r;
        }
        if (param_in_study_range(info.id, value)) continue;
        char where[RUN_MESSAGE_SIZE];
        std::snprintf(where, sizeof where, "'%s'", file_shown != nullptr ? file_shown : "");
        // No source text is at hand here, so the number is formatted anew. The temporary array
        // lives until the call ends, which is long enough for the pointer into it.
        say_outside_study_range(message, where, info, shortest(value).data());
        return RES_INVALID_ARGUMENT;
    }
    return RES_SUCCESS;
}

// Each line holds name, kind, lowest, highest, default, study lowest and study highest, separated
// by single spaces. An excluded lower bound has '>' directly before it: an excluded 0 prints as
// ">0". Programs that split the lines depend on this order.
void overrides_list(std::FILE* out) {
    const std::array<double, PARAM_COUNT> defaults = param_default_file_values();
    for (const ParamSpec& info : PARAM_TABLE) {
        std::fprintf(out, "%s %s %s%s %s %s %s%s %s\n", info.name,
                     info.kind == PARAM_INT ? "int" : "real", info.lowest_excluded ? ">" : "",
                     shortest(info.lowest).data(), shortest(info.highest).data(),
                     shortest(defaults[static_cast<std::size_t>(info.id)]).data(),
                     info.study_lowest_excluded ? ">" : "", shortest(info.study_lowest).data(),
                     shortest(info.study_highest).data());
    }
}
