// SPDX-License-Identifier: ISC
// What the process sets up before it opens anything, whatever state it was started in.
#pragma once

namespace zaz2ade {

// Fills each closed standard descriptor, so that no file the run opens can take its number
// and receive a message, and makes a write past the file-size limit fail instead of ending
// the process. Ends the process with status 11 when a closed descriptor cannot be filled.
void prepare_process();

} // namespace zaz2ade
