// Fuzz target: the reference and the fast network engine on the same fuzzed scenario, split
// and capped as the run target does it (run_caps.h); any difference in the log, the output,
// the step count, the finish time or the outcome of the load is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine_run.h"
#include "run_caps.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile sim_file{"quillmarsh-engine-diff-fuzz-sim"};
    static ScratchFile path_loss_file{"quillmarsh-engine-diff-fuzz-pl"};
    const FuzzRunFiles files = fuzz_run_write_input(data, size, &sim_file, &path_loss_file);

    bool has_path_loss = files.path_loss_path != nullptr;
    EngineRunOptions options;
    options.configure = fuzz_run_apply_caps;
    options.configure_data = &has_path_loss;
    options.max_steps = FUZZ_RUN_MAX_STEPS;
    EngineRun reference;
    EngineRun fast;
    fuzz_run_require(engine_run(files.sim_path, files.path_loss_path, ENGINE_REFERENCE, options,
                                &reference) == RES_SUCCESS,
                     "reference run");
    fuzz_run_require(engine_run(files.sim_path, files.path_loss_path, ENGINE_FAST, options,
                                &fast) == RES_SUCCESS,
                     "fast run");
    const std::string difference = engine_run_difference(reference, fast);
    if (!difference.empty()) {
        std::fprintf(stderr, "engine_diff_fuzz: the engines differ\n%s", difference.c_str());
        std::abort();
    }
    return 0;
}
