// quillmarsh-gen's scenarios in memory: its options checked by its own parser, the files
// written by its own writers into strings.
#pragma once

#include <string>
#include <vector>

struct GeneratedScenario {
    std::string simulation;  // the simulation file's bytes
    std::string path_loss;   // the trace's, when asked for
    std::string plan;        // the velocity plan's, when asked for
};

// arguments are quillmarsh-gen's long options as "--name=value"; with_plan writes the velocity
// plan of a mobility model. false with the parser's message for options it refuses.
bool generate_scenario(const std::vector<std::string>& arguments, bool with_trace,
                       bool with_plan, GeneratedScenario* out, std::string* message);
