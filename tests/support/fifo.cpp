// SPDX-License-Identifier: ISC
#include "support/fifo.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace test {

namespace {

// Long enough for a program started under wine or valgrind.
constexpr std::chrono::seconds patience{15};

int blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Without a writer the reading end opens at once; poll then waits for the writer's first
// bytes, or for it to close its end.
int open_fifo_to_read(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait_for{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&wait_for, 1, static_cast<int>(left.count())) : 0;
        if (ready > 0)
            return blocking(fd);
        if (ready == 0 || errno != EINTR) {
            close(fd);
            return -1;
        }
    }
}

// Without a reader the writing end does not open (ENXIO), so it is tried again until one
// comes.
int open_fifo_to_write(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            return blocking(fd);
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace test
