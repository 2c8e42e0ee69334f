// The left column of an option's line in a companion program's --help: "  -s, --seed N" or
// "      --quiet", so that every program lays its options out the same way.
#pragma once

#include <cstddef>

// Writes the label into out (size bytes, terminated): the short name when short_name is not 0,
// the long name, and " ARGUMENT" when argument is not null.
void help_option_label(char* out, std::size_t size, int short_name, const char* long_name,
                       const char* argument);
