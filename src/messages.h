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
    too_long_for_wav = 13, // the last: a status after it must move exit_status_count
};

constexpr int exit_status_count = static_cast<int>(exit_status::too_long_for_wav) + 1;

// Prints the status's text on standard error, with file_name where the text names a file,
// and ends the process with that status.
[[noreturn]] void fail(exit_status status, const char* file_name = nullptr);

// Prints the version text on standard output and ends the process with status 0.
[[noreturn]] void print_version_and_exit();

} // namespace zaz2ade
