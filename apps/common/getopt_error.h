// The companion programs' wording of a bad option that getopt_long reported, so that every
// program says the same thing the same way.
#pragma once

#include <cstddef>

// When code is one of getopt_long's error codes ('?' for an unknown option or an argument the
// option does not take, ':' for a missing argument; the option string must start with ':'),
// writes the message into message (size bytes, terminated) and returns true; otherwise it
// returns false and writes nothing. Reads optind and optopt as getopt_long left them.
bool getopt_error_message(int code, int argc, char* const* argv, char* message,
                          std::size_t size);
