// SPDX-License-Identifier: ISC
#include "command_line.h"
#include "conversion/conversion_run.h"

int main(int argc, char** argv) {
    const zaz2ade::Options options = zaz2ade::parse_command_line(argc, argv);
    zaz2ade::run_conversion(options);
    return 0;
}
