// SPDX-License-Identifier: ISC
#include "command_line.h"

#include "messages.h"

#include <climits>
#include <cstdint>

namespace zaz2ade {

namespace {

constexpr int min_arguments = 1;
constexpr int max_arguments = 5;

// Only the C locale's white space: the program never sets a locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Exactly a dash and one more character: "-", "-12" and "--help" all count as file names. The
// tests run left to right, so a shorter string is never read past its terminator.
bool is_option(const char* argument) {
    return argument[0] == '-' && argument[1] != '\0' && argument[2] == '\0';
}

void take_file_name(Options& options, const char* name) {
    if (options.input_file_name == nullptr)
        options.input_file_name = name;
    else if (options.output_file_name == nullptr)
        options.output_file_name = name;
    else
        fail(failure::wrong_parameters);
}

} // namespace

// Text without digits gives 0, and reading stops at the first character that is no digit: " -12x"
// gives -12.
long parse_level(const char* text) {
    while (is_space(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    // Accumulate as a negative number so that INT32_MIN itself fits, and stop at the limit.
    constexpr std::int64_t limit = static_cast<std::int64_t>(INT32_MIN);
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // Each digit takes value about ten times further from zero, and the clamp after it brings
        // it back to the limit, so the 64-bit product cannot overflow however many digits follow.
        value = value * 10 - (*text - '0');
        if (value < limit)
            value = limit;
    }
    // 2147483648 without a minus sign has reached the limit and becomes 2147483647, while
    // 2147483647 itself stops one short of it and is negated exactly.
    if (!negative)
        value = value == limit ? INT32_MAX : -value;
    return static_cast<long>(value);
}

Options parse_command_line(int argc, char* const* argv) {
    const int count = argc - 1;
    if (count < min_arguments || count > max_arguments)
        fail(failure::usage);

    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!is_option(argument)) {
            take_file_name(options, argument);
            continue;
        }
        // The cases that end the process need no break: fail and print_version_and_exit do not
        // return.
        switch (argument[1]) {
        case 'h':
            fail(failure::usage);
        case 'V':
            // -V counts only as the first argument; further on it brings up the usage text
            // instead.
            if (i != 1)
                fail(failure::usage);
            print_version_and_exit();
        case 'i':
            options.invert = true;
            break;
        case 's': {
            if (i + 1 >= argc)
                fail(failure::signal_level_omitted);
            // The level is taken without asking is_option, so that -5 can follow -s as a level.
            // Text that is no number reads as 0 and passes or fails by the range alone.
            const long level = parse_level(argv[++i]);
            if (level < min_signal_level || level > max_signal_level)
                fail(failure::signal_level_wrong);
            options.signal_level = static_cast<int>(level);
            break;
        }
        default:
            fail(failure::wrong_option);
        }
    }
    if (options.input_file_name == nullptr)
        fail(failure::input_name_missing);
    if (options.output_file_name == nullptr)
        fail(failure::output_name_missing);
    return options;
}

blocks_options parse_blocks_command_line(int argc, char* const* argv) {
    if (argc < 2)
        fail(failure::blocks_usage);
    blocks_options options;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (!is_option(argument)) {
            if (options.input_file_name != nullptr)
                fail(failure::wrong_parameters);
            options.input_file_name = argument;
            continue;
        }
        switch (argument[1]) {
        case 'h':
            fail(failure::blocks_usage);
        case 'V':
            if (i != 1)
                fail(failure::blocks_usage);
            print_blocks_version_and_exit();
        case 'j':
            options.json = true;
            break;
        default:
            fail(failure::wrong_option);
        }
    }
    if (options.input_file_name == nullptr)
        fail(failure::input_name_missing);
    return options;
}

} // namespace zaz2ade
