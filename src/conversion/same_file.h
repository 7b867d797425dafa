// SPDX-License-Identifier: ISC
#pragma once

#include <cstdio>

namespace zaz2ade {

// Whether output_name names the file already open as input (by any spelling or link), so
// that opening it for writing would destroy the input. Character devices such as /dev/null
// hold nothing to lose and never count as the same file.
bool is_same_file(std::FILE* input, const char* output_name);

} // namespace zaz2ade
