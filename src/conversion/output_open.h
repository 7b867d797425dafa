// SPDX-License-Identifier: ISC
#pragma once

#include <cstdio>

namespace zaz2ade {

// Opens name for writing as a binary stream, creating it or emptying it as fopen's "wb"
// does, with one difference: a regular file is emptied only once this run holds it alone,
// so a file that another run is writing is left as it is. Devices such as /dev/null are
// shared. Returns nullptr when the file cannot be opened or is in use.
std::FILE* open_output_alone(const char* name);

} // namespace zaz2ade
