// Velocity plans: a text file of velocity changes (`time station vx vy` a line) that
// quillmarsh-run --mobility and the Python package read, checked against the loaded scenario,
// for simulation_set_velocity_plan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/simulation.h"
#include "net/network.h"

struct VelocityPlanFailure {
    std::string file;       // the plan as the text names it
    std::int64_t line = 0;  // the line that is wrong; 0 for the file as a whole
    std::string message;    // what is wrong
    std::string text;       // "cannot load the velocity plan 'p.txt' at line 3: ..."
};

// Reads the plan in text (named shown in messages): white-space separated fields, `#` to the
// end of a line a comment, blank lines ignored; a time in seconds (finite, not negative), a
// station id of the network, the new velocity (finite). Each station's times ascend
// strictly. The changes come out in the order of the lines; false with the failure filled.
bool velocity_plan_parse(std::string_view text, const char* shown, const Network* network,
                         std::vector<VelocityChange>* changes, VelocityPlanFailure* failure);
// The same for the file at path.
bool velocity_plan_read(const char* path, const Network* network,
                        std::vector<VelocityChange>* changes, VelocityPlanFailure* failure);
// The bytes of the plan at path as velocity_plan_read parses them, for a caller that also
// takes their digest (the file read again later may hold others); false with the failure filled.
bool velocity_plan_read_text(const char* path, std::string* text, VelocityPlanFailure* failure);
