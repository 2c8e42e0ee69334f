/*
 * Generates scenario files as strings by driving the command-line generator's own steps: build an
 * argument vector, parse it, build one scenario, then let each writer print into a MemoryStream.
 * The path loss trace and the plan come from the same options and scenario as the simulation file,
 * so they belong together. Refused options and scenarios that cannot be built return false with a
 * message, while running out of memory throws std::bad_alloc.
 */
#include "generate.h"

#include <new>

#include "generator.h"
#include "memory_stream.h"
#include "mobility.h"
#include "options.h"

bool generate_scenario(const std::vector<std::string>& arguments, bool with_trace,
                       bool with_plan, GeneratedScenario* out, std::string* message) {
    // The options as quillmarsh-gen's command line, so that its parser checks them; the
    // output names are never opened.
    std::vector<std::string> words{"quillmarsh-gen", "--output=scenario.txt"};
    if (with_trace) words.emplace_back("--path-loss=trace.txt");
    if (with_plan) words.emplace_back("--mobility-out=plan.txt");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the parse is
    // done. The closing null is not counted: with_trace and one argument give a count of 4 and 5
    // pointers.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    GenOptions options;
    GenMessage text{};
    const GenParseOutcome outcome =
        gen_parse_options(static_cast<int>(words.size()), argv.data(), &options, &text);
    // Outcomes other than a run or an error carry no parser message here, so they get a fixed
    // text.
    if (outcome != GEN_PARSE_RUN) {
        *message = outcome == GEN_PARSE_ERROR ? text.data() : "not an option of the scenario";
        return false;
    }
    GenScenario scenario;
    if (Result r = gen_build_scenario(&options, &scenario); r != RES_SUCCESS) {
        if (r == RES_OUT_OF_MEMORY) throw std::bad_alloc();
        *message = result_text(r);
        return false;
    }
    int error_number = 0;
    MemoryStream simulation;
    if (Result r = gen_write_simulation(&options, &scenario, simulation.file(), nullptr,
                                        &error_number);
        r != RES_SUCCESS) {
        // The writers print to memory, so a failed write is reported as lack of memory.
        throw std::bad_alloc();
    }
    out->simulation = simulation.take();
    if (with_trace) {
        MemoryStream trace;
        if (Result r = gen_write_path_loss(&options, &scenario, trace.file(), nullptr,
                                           &error_number);
            r != RES_SUCCESS) {
            throw std::bad_alloc();
        }
        out->path_loss = trace.take();
    }
    if (with_plan) {
        MemoryStream plan;
        if (Result r = gen_write_plan(&options, &scenario, plan.file(), nullptr, &error_number);
            r != RES_SUCCESS) {
            throw std::bad_alloc();
        }
        out->plan = plan.take();
    }
    return true;
}
