// SPDX-License-Identifier: ISC
// The command-line front end: turns the argument vector into Options or ends the process.
#pragma once

namespace zaz2ade {

// Given by the build, which fills the usage text, the completion and the page with them too.
constexpr int default_signal_level = ZAZ2ADE_DEFAULT_LEVEL;
constexpr int min_signal_level = ZAZ2ADE_MIN_LEVEL;
constexpr int max_signal_level = ZAZ2ADE_MAX_LEVEL;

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

// zaz2ade-blocks' command line, read by the same rules: one BIX file's name, pointing into
// argv, and -j for the listing as one JSON object.
struct blocks_options {
    const char* input_file_name = nullptr;
    bool json = false;
};

// Returns only for a command line that names a listing. Usage, version and every error end
// the process.
blocks_options parse_blocks_command_line(int argc, char* const* argv);

// atoi's reading of a decimal number, except that values beyond the 32-bit signed range
// become the nearest limit instead of wrapping.
long parse_level(const char* text);

} // namespace zaz2ade
