// Fuzz target: the reference and the fast network engine on the same fuzzed scenario, split
// and capped as the run target does it (run_caps.h), with a velocity plan made from the same
// bytes when there is no path loss file; any difference in the log, the output, the step
// count, the finish time or the outcome of the load is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/list_typed.h"
#include "engine_run.h"
#include "run_caps.h"
#include "scratch_file.h"

namespace {

struct PlanBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Up to 16 changes, each from four bytes taken from the end of the input backwards: the
// station (an index into the loaded ones), the time in steps of 1/8 s after the last change,
// and the two velocity components from -32 to 31.5 in steps of 1/2 (a zero stops it).
void make_fuzz_plan(const Simulation* simulation, std::vector<VelocityChange>* plan, void* data) {
    const auto* bytes = static_cast<const PlanBytes*>(data);
    std::vector<std::int32_t> ids;
    for (const ListNode* node = simulation->network->stations->list->first; node != nullptr;
         node = node->next) {
        ids.push_back(list_item_as<Station>(node)->id);
    }
    if (ids.empty()) return;
    double time = 0.0;
    for (std::size_t i = 0; i + 4 <= bytes->size && plan->size() < 16; i += 4) {
        const std::uint8_t* b = bytes->data + bytes->size - i - 4;
        time += static_cast<double>(b[1] & 0x1f) / 8.0;
        plan->push_back({time, ids[b[0] % ids.size()], (static_cast<int>(b[2]) - 64) / 2.0,
                         (static_cast<int>(b[3]) - 64) / 2.0});
    }
    // Each station's times must ascend strictly: a station keeps its first change of a time.
    std::vector<VelocityChange> kept;
    for (const VelocityChange& change : *plan) {
        bool repeated = false;
        for (const VelocityChange& earlier : kept) {
            repeated = repeated ||
                       (earlier.station == change.station && earlier.time == change.time);
        }
        if (!repeated) kept.push_back(change);
    }
    plan->swap(kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile sim_file{"quillmarsh-engine-diff-fuzz-sim"};
    static ScratchFile path_loss_file{"quillmarsh-engine-diff-fuzz-pl"};
    const FuzzRunFiles files = fuzz_run_write_input(data, size, &sim_file, &path_loss_file);

    bool has_path_loss = files.path_loss_path != nullptr;
    EngineRunOptions options;
    options.configure = fuzz_run_apply_caps;
    options.configure_data = &has_path_loss;
    options.max_steps = FUZZ_RUN_MAX_STEPS;
    PlanBytes plan_bytes{data, size};
    if (!has_path_loss) {
        options.make_plan = make_fuzz_plan;
        options.make_plan_data = &plan_bytes;
    }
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
