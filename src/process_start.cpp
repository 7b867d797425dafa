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
// turn. Read-only, so that a message or version text written there still fails.
void fill_closed_standard_descriptors() {
    constexpr const char null_device[] = "/dev/null";
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_closed(fd) && open(null_device, O_RDONLY) != fd)
            fail(failure::cannot_write, null_device);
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
