// SPDX-License-Identifier: ISC
#include "messages.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

// The level's range and default, given to the build as numbers, as text.
#define ZAZ2ADE_TEXT(x) #x
#define ZAZ2ADE_STRING(x) ZAZ2ADE_TEXT(x)

namespace zaz2ade {

namespace {

struct message {
    failure what;
    int status;
    const char* text; // a format: "%s" stands for the file name
};

// Indexed by failure; the check below holds every entry to its place.
constexpr message messages[] = {
    {failure::usage, 1,
     "USAGE: zaz2ade [-i] [-s <number>] <BIXfile> <WAVfile>\n"
     "       zaz2ade -V\n"
     "       zaz2ade [-h]\n"
     "Use -i to invert signal, a number after -s sets the signal level\n"
     "This number should be in range " ZAZ2ADE_STRING(ZAZ2ADE_MIN_LEVEL) ".." ZAZ2ADE_STRING(
         ZAZ2ADE_MAX_LEVEL) " (default " ZAZ2ADE_STRING(ZAZ2ADE_DEFAULT_LEVEL) ")\n"
                                                                               "The option -V "
                                                                               "prints version "
                                                                               "information, the "
                                                                               "option -h displays "
                                                                               "this help\n"},
    {failure::blocks_usage, 1,
     "USAGE: zaz2ade-blocks [-j] <BIXfile>\n"
     "       zaz2ade-blocks -V\n"
     "       zaz2ade-blocks [-h]\n"
     "Lists the blocks of a BIX file as zaz2ade writes them into the WAV file, tab-separated\n"
     "Use -j to have them as one JSON object\n"
     "The option -V prints version information, the option -h displays this help\n"},
    {failure::cannot_open_input, 2, "It's impossible to open %s to read\n"},
    {failure::cannot_open_output, 3, "It's impossible to open %s to write\n"},
    {failure::output_is_bix, 3, "%s is a BIX file, not a WAV file\n"},
    {failure::input_empty, 4, "%s is empty\n"},
    {failure::input_is_wav, 4, "%s is a WAV file, not a BIX file\n"},
    {failure::wrong_parameters, 5, "Wrong parameters\n"},
    {failure::signal_level_wrong, 6, "The signal level value is wrong\n"},
    {failure::signal_level_omitted, 7, "The signal level value is omitted\n"},
    {failure::wrong_option, 8, "Wrong option\n"},
    {failure::input_name_missing, 9, "Input filename is missed\n"},
    {failure::output_name_missing, 10, "Output filename is missed\n"},
    {failure::cannot_write, 11, "It's impossible to write %s\n"},
    {failure::input_not_rereadable, 11,
     "%s must be a file that can be read twice when the WAV file is a pipe\n"},
    {failure::cannot_read, 12, "It's impossible to read %s\n"},
    {failure::too_long_for_wav, 13, "%s is too long for a WAV file\n"},
};

constexpr bool every_failure_in_its_place() {
    if (sizeof messages / sizeof messages[0] != failure_count)
        return false;
    for (int i = 0; i < failure_count; ++i) {
        if (static_cast<int>(messages[i].what) != i || messages[i].text == nullptr)
            return false;
    }
    return true;
}
static_assert(every_failure_in_its_place(), "one text for every failure, in failure order");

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
const char blocks_version_text[] = "BIX block lister v" ZAZ2ADE_VERSION " (zaz2ade-blocks)\n"
                                   "Lists where zaz2ade puts each block in the WAV file.\n";

// A version text that never arrived is not a success: "-V >/dev/full" must say so.
[[noreturn]] void print_and_exit(const char* text) {
    if (std::fputs(text, stdout) == EOF || std::fflush(stdout) == EOF)
        fail(failure::cannot_write, "standard output");
    std::exit(EXIT_SUCCESS);
}

} // namespace

void fail(failure what, const char* file_name) {
    const message& m = messages[static_cast<int>(what)];
    std::setvbuf(stderr, message_buffer, _IOFBF, sizeof message_buffer);
    std::fprintf(stderr, m.text, file_name != nullptr ? file_name : "");
    std::fflush(stderr);
    std::exit(m.status);
}

void print_version_and_exit() {
    print_and_exit(version_text);
}

void print_blocks_version_and_exit() {
    print_and_exit(blocks_version_text);
}

} // namespace zaz2ade
