// SPDX-License-Identifier: ISC
#include "process_start.h"

#include "messages.h"

#include <csignal>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zaz2ade {

namespace {

#ifndef _WIN32
bool is_closed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// A file opened now takes the lowest free descriptor, so each closed one is filled in
// turn. With the root folder: a message or version text written there fails, and
// /dev/stdout or /dev/stdin, which reopen the descriptor, can be neither written nor read.
void fill_closed_standard_descriptors() {
    constexpr const char filler[] = "/";
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_closed(fd) && open(filler, O_RDONLY | O_DIRECTORY) != fd)
            fail(failure::cannot_write, filler);
    }
}
#endif

} // namespace

void prepare_process() {
    // Windows hands out file handles of its own, never a standard stream's.
#ifndef _WIN32
    fill_closed_standard_descriptors();
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace zaz2ade
