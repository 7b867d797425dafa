// SPDX-License-Identifier: ISC
// Every failure of the program, the exit status it ends with and the one text that goes
// with it.
#pragma once

namespace zaz2ade {

enum class failure : int {
    usage,
    blocks_usage,
    cannot_open_input,
    cannot_open_output,
    output_is_bix,
    input_empty,
    input_is_wav,
    wrong_parameters,
    signal_level_wrong,
    signal_level_omitted,
    wrong_option,
    input_name_missing,
    output_name_missing,
    cannot_write,
    input_not_rereadable,
    cannot_read,
    too_long_for_wav, // the last: a failure after it must move failure_count
};

constexpr int failure_count = static_cast<int>(failure::too_long_for_wav) + 1;

// Prints the failure's text on standard error, with file_name where the text names a file,
// and ends the process with the failure's exit status.
[[noreturn]] void fail(failure what, const char* file_name = nullptr);

// Print the version text of zaz2ade, or of zaz2ade-blocks, on standard output and end the
// process with status 0.
[[noreturn]] void print_version_and_exit();
[[noreturn]] void print_blocks_version_and_exit();

} // namespace zaz2ade
