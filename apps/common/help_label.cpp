/*
 * Builds an option's label in two steps, names first, then the argument.
 */
#include "help_label.h"

#include <cstdio>
#include <cstring>

void help_option_label(char* out, std::size_t size, int short_name, const char* long_name,
                       const char* argument) {
    if (short_name != 0) {
        std::snprintf(out, size, "  -%c, --%s", short_name, long_name);
    } else {
        // Six spaces, as wide as "  -s, ", keep the long names in one column.
        std::snprintf(out, size, "      --%s", long_name);
    }
    if (argument != nullptr) {
        const std::size_t used = std::strlen(out);
        std::snprintf(out + used, size - used, " %s", argument);
    }
}
