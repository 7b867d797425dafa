// SPDX-License-Identifier: ISC
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zaz2ade {

const message_entry message_table[] = {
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

const int message_table_size = static_cast<int>(sizeof message_table / sizeof message_table[0]);

const message_entry* find_message(exit_status status) {
    for (const message_entry& entry : message_table) {
        if (entry.status == status)
            return &entry;
    }
    return nullptr;
}

namespace {

const char version_text[] = "BIX to WAV converter v" ZAZ2ADE_VERSION " (zaz2ade), VIII-2012\n"
                            "Writes 8-bit mono PCM WAV at 44100 Hz.\n";

// A message goes to standard error in one write, so that runs in parallel never interleave
// pieces of two messages: the stream keeps it whole until the flush. Pipes take up to 4 KiB
// in one piece. The name goes out with fputs, never through a format, so "%n" in a name is
// just text.
constexpr std::size_t message_buffer_size = 4096;
char message_buffer[message_buffer_size];

void print_message(const char* text, const char* file_name) {
    std::setvbuf(stderr, message_buffer, _IOFBF, sizeof message_buffer);
    const char* slot = std::strstr(text, "%s");
    if (slot == nullptr) {
        std::fputs(text, stderr);
    } else {
        std::fwrite(text, 1, static_cast<std::size_t>(slot - text), stderr);
        std::fputs(file_name != nullptr ? file_name : "", stderr);
        std::fputs(slot + 2, stderr);
    }
    std::fflush(stderr);
}

} // namespace

void fail(exit_status status, const char* file_name) {
    const message_entry* entry = find_message(status);
    if (entry != nullptr)
        print_message(entry->text, file_name);
    std::exit(static_cast<int>(status));
}

void print_version_and_exit() {
    // A version text that never arrived is not a success: "-V >/dev/full" must say so.
    if (std::fputs(version_text, stdout) == EOF || std::fflush(stdout) == EOF)
        fail(exit_status::cannot_write, "standard output");
    std::exit(static_cast<int>(exit_status::success));
}

} // namespace zaz2ade
