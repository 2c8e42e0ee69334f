// The header parameters a run takes from its command line (--set NAME=VALUE, --end-time T),
// checked and applied through the parameter table with the simulation file reader's checks.
#pragma once

#include <cstdio>

#include "core/result.h"
#include "options.h"
#include "sim/sim_params.h"

// RES_SUCCESS when NAME is a header parameter and VALUE, written as in a simulation file, is
// one the reader takes for it and, unless allow_any_value, in the range a study can mean;
// otherwise RES_INVALID_ARGUMENT and a message that says why.
Result override_check(const ParamOverride& entry, bool allow_any_value, RunMessage* message);
// Checks every --set and --end-time of the options, the first refusal with its message.
Result overrides_check(const RunOptions& options, RunMessage* message);
// Sets every --set in the order given, then --end-time; stops at the first refusal with its
// message (RES_INVALID_ARGUMENT), which overrides_check makes impossible.
Result overrides_apply(const RunOptions& options, SimParams* params, RunMessage* message);
// Unless the options allow any value, RES_INVALID_ARGUMENT and a message naming file_shown
// for the first parameter, in file order, outside the range a study can mean: after
// overrides_apply, such a value is the simulation file's own.
Result overrides_check_study_range(const RunOptions& options, const SimParams* params,
                                   const char* file_shown, RunMessage* message);
// One line per header parameter, in file order: name, kind (int or real), the lowest and
// highest value the simulation file may hold (the lowest prefixed by '>' when it is itself
// refused), the default, then the lowest and highest value a study can mean (written alike),
// all in the file's units.
void overrides_list(std::FILE* out);
