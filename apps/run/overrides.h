// The header parameters a run takes from its command line (--set NAME=VALUE, --end-time T),
// checked and applied through the parameter table with the simulation file reader's checks.
#pragma once

#include <cstdio>

#include "core/result.h"
#include "options.h"
#include "sim/sim_params.h"

// RES_SUCCESS when NAME is a header parameter and VALUE, written as in a simulation file, is
// one the reader takes for it; otherwise RES_INVALID_ARGUMENT and a message that says why.
Result override_check(const ParamOverride& entry, RunMessage* message);
// Checks every --set and --end-time of the options, the first refusal with its message.
Result overrides_check(const RunOptions& options, RunMessage* message);
// Sets every --set in the order given, then --end-time; stops at the first refusal with its
// message (RES_INVALID_ARGUMENT), which overrides_check makes impossible.
Result overrides_apply(const RunOptions& options, SimParams* params, RunMessage* message);
// One line per header parameter, in file order: name, kind (int or real), the lowest and
// highest value the simulation file may hold (the lowest prefixed by '>' when it is itself
// refused) and the default, all in the file's units.
void overrides_list(std::FILE* out);
