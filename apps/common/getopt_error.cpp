/*
 * Puts getopt_long's error code, and the optind and optopt it left, into one line of text.
 */
#include "getopt_error.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

bool getopt_error_message(int code, int argc, char* const* argv, char* message,
                          std::size_t size) {
    if (code != '?' && code != ':') return false;
    // The range check keeps the index between 0 and argc - 1; otherwise the text is empty.
    const char* given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (code == ':') {
        std::snprintf(message, size, "option '%s' needs an argument", given);
        return true;
    }
    const bool long_form = std::strncmp(given, "--", 2) == 0;
    if (long_form && optopt != 0) {  // a known long option given "=value" it does not take
        // For "--quiet=1" strcspn gives 7, which prints "--quiet" alone.
        std::snprintf(message, size, "option '%.*s' takes no argument",
                      static_cast<int>(std::strcspn(given, "=")), given);
    } else if (long_form) {
        std::snprintf(message, size, "unknown or ambiguous option '%s'", given);
    } else {
        std::snprintf(message, size, "unknown option '-%c'", optopt);
    }
    return true;
}
