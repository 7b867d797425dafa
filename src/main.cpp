// SPDX-License-Identifier: ISC
#include "command_line.h"
#include "conversion/conversion_run.h"
#include "process_start.h"

int main(int argc, char** argv) {
    // Must come before the conversion opens a file, which could otherwise take a closed standard
    // descriptor's number.
    zaz2ade::prepare_process();
    const zaz2ade::Options options = zaz2ade::parse_command_line(argc, argv);
    zaz2ade::run_conversion(options);
    return 0;
}
