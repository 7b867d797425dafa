// SPDX-License-Identifier: ISC
// Every exit status of the program and the one text that goes with it.
#pragma once

namespace zaz2ade {

enum class exit_status : int {
    success = 0,
    usage = 1,
    cannot_open_input = 2,
    cannot_open_output = 3,
    input_empty = 4,
    wrong_parameters = 5,
    signal_level_wrong = 6,
    signal_level_omitted = 7,
    wrong_option = 8,
    input_name_missing = 9,
    output_name_missing = 10,
    cannot_write = 11,
    cannot_read = 12,
    too_long_for_wav = 13,
};

struct message_entry {
    exit_status status;
    // Printed as is, except that a "%s" is replaced by the file name.
    const char* text;
};

extern const message_entry message_table[];
extern const int message_table_size;

// The entry for a status, or nullptr for success, which has no text.
const message_entry* find_message(exit_status status);

// Prints the status's text on standard error, with file_name in place of its "%s", and
// ends the process with that status.
[[noreturn]] void fail(exit_status status, const char* file_name = nullptr);

// Prints the version text on standard output and ends the process with status 0.
[[noreturn]] void print_version_and_exit();

} // namespace zaz2ade
