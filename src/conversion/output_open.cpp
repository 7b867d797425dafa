// SPDX-License-Identifier: ISC
#include "output_open.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zaz2ade {

#ifdef _WIN32

// A share mode that denies other writers is Windows' own lock, taken as the file opens; only
// a file on disk is emptied, as devices and pipes cannot be.
std::FILE* open_output_alone(const char* name) {
    const int fd = _sopen(name, _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetFileType(handle) == FILE_TYPE_DISK && _chsize(fd, 0) != 0) {
        _close(fd);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr)
        _close(fd);
    return file;
}

#else

namespace {

// File systems that cannot lock at all: there the run goes on as before locks.
bool locking_unsupported(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL ||
           error == ENOSYS;
}

// The lock lasts as long as the descriptor, so until the WAV file is closed or the process
// ends; a run that finds it taken does not wait for it.
bool lock_alone(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && !locking_unsupported(errno))
        return false;
    return ftruncate(fd, 0) == 0;
}

} // namespace

std::FILE* open_output_alone(const char* name) {
    const int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = lock_alone(fd) ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr)
        close(fd);
    return file;
}

#endif

} // namespace zaz2ade
