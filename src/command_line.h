// SPDX-License-Identifier: ISC
// The command-line front end: turns the argument vector into Options or ends the process.
#pragma once

namespace zaz2ade {

constexpr int default_signal_level = 96;
constexpr int min_signal_level = 4;
constexpr int max_signal_level = 127;

struct Options {
    // Both names point into argv; they are never copied, so messages show them as received.
    const char* input_file_name = nullptr;
    const char* output_file_name = nullptr;
    int signal_level = default_signal_level;
    bool invert = false;
};

// Returns only for a command line that names a conversion; usage, version and every
// command-line error end the process with their own exit status.
Options parse_command_line(int argc, char* const* argv);

// zaz2ade-blocks' command line, one BIX file's name, read by the same rules: returns the
// name, pointing into argv. Usage, version and every error end the process.
const char* parse_blocks_command_line(int argc, char* const* argv);

// atoi's reading of a decimal number, except that values beyond the 32-bit signed range
// become the nearest limit instead of wrapping.
long parse_level(const char* text);

} // namespace zaz2ade
