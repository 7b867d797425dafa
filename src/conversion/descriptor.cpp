// SPDX-License-Identifier: ISC
#include "descriptor.h"

#ifdef _WIN32
#include <io.h>
#else
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zaz2ade {

#ifdef _WIN32

std::FILE* stream_of(int fd, const char* mode) {
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr)
        _close(fd);
    return stream;
}

// Windows locks with share modes, as a file is opened.
bool lock_for_run(int, bool) {
    return true;
}

#else

std::FILE* stream_of(int fd, const char* mode) {
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr)
        close(fd);
    return stream;
}

namespace {

bool locking_unsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
           error == ENOSYS;
}

} // namespace

// The lock lasts as long as the descriptor: until the file is closed or the process ends.
bool lock_for_run(int fd, bool exclusive) {
    return flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 || locking_unsupported(errno);
}

#endif

} // namespace zaz2ade
