// SPDX-License-Identifier: ISC
#include "messages.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace zaz2ade {

namespace {

struct message {
    exit_status status;
    const char* text; // a format: "%s" stands for the file name
};

// Indexed by status; the check below holds every entry to its place.
constexpr message messages[] = {
    {exit_status::success, ""},
    {exit_status::usage, "USAGE: zaz2ade [-i] [-s <number>] <BIXfile> <WAVfile>\n"
                         "       zaz2ade -V\n"
                         "       zaz2ade [-h]\n"
                         "Use -i to invert signal, a number after -s sets the signal level\n"
                         "This number should be in range 4..127 (default 96)\n"
                         "The option -V prints version information, the option -h displays "
                         "this help\n"},
    {exit_status::cannot_open_input, "It's impossible to open %s to read\n"},
    {exit_status::cannot_open_output, "It's impossible to open %s to write\n"},
    {exit_status::input_empty, "%s is empty\n"},
    {exit_status::wrong_parameters, "Wrong parameters\n"},
    {exit_status::signal_level_wrong, "The signal level value is wrong\n"},
    {exit_status::signal_level_omitted, "The signal level value is omitted\n"},
    {exit_status::wrong_option, "Wrong option\n"},
    {exit_status::input_name_missing, "Input filename is missed\n"},
    {exit_status::output_name_missing, "Output filename is missed\n"},
    {exit_status::cannot_write, "It's impossible to write %s\n"},
    {exit_status::cannot_read, "It's impossible to read %s\n"},
    {exit_status::too_long_for_wav, "%s is too long for a WAV file\n"},
};

constexpr bool every_status_in_its_place() {
    if (sizeof messages / sizeof messages[0] != exit_status_count)
        return false;
    for (int i = 0; i < exit_status_count; ++i) {
        if (static_cast<int>(messages[i].status) != i || messages[i].text == nullptr)
            return false;
    }
    return true;
}
static_assert(every_status_in_its_place(), "one text for every status, in status order");

constexpr std::size_t longest_text() {
    std::size_t longest = 0;
    for (const message& m : messages) {
        std::size_t length = 0;
        while (m.text[length] != '\0')
            ++length;
        longest = length > longest ? length : longest;
    }
    return longest;
}

// The longest name the system could open; Windows takes more than its PATH_MAX of 260 once
// names are UTF-8.
#if defined(PATH_MAX) && PATH_MAX > 4096
constexpr std::size_t longest_name = PATH_MAX;
#else
constexpr std::size_t longest_name = 4096;
#endif

// Standard error is fully buffered in this for the one message a process prints, and
// flushed once: then the message leaves in one write, and runs in parallel never interleave
// pieces of their messages.
char message_buffer[longest_name + longest_text()];

const char version_text[] = "BIX to WAV converter v" ZAZ2ADE_VERSION " (zaz2ade), VIII-2012\n"
                            "Writes 8-bit mono PCM WAV at 44100 Hz.\n";

} // namespace

void fail(exit_status status, const char* file_name) {
    std::setvbuf(stderr, message_buffer, _IOFBF, sizeof message_buffer);
    std::fprintf(stderr, messages[static_cast<int>(status)].text,
                 file_name != nullptr ? file_name : "");
    std::fflush(stderr);
    std::exit(static_cast<int>(status));
}

void print_version_and_exit() {
    // A version text that never arrived is not a success: "-V >/dev/full" must say so.
    if (std::fputs(version_text, stdout) == EOF || std::fflush(stdout) == EOF)
        fail(exit_status::cannot_write, "standard output");
    std::exit(static_cast<int>(exit_status::success));
}

} // namespace zaz2ade
