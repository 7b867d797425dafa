// SPDX-License-Identifier: ISC
#include "input_file.h"

#include "descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zaz2ade {

namespace {

#ifdef _WIN32

HANDLE handle_of(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// A share mode that denies writers is Windows' own lock, taken as the file opens; a file
// that another program already writes cannot be opened with it.
int open_shared(const char* name) {
    return _sopen(name, _O_RDONLY | _O_BINARY, _SH_DENYWR);
}

#else

int open_shared(const char* name) {
    const int fd = open(name, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat status {};
    // Only a regular file is locked. A pipe or device skips the lock, as does a descriptor whose
    // status cannot be read, and both are still opened. The shared lock fails while another run
    // holds the file exclusively, and the open then fails rather than waits.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && !lock_for_run(fd, false)) {
        close(fd);
        return -1;
    }
    return fd;
}

#endif

} // namespace

std::FILE* open_input_file(const char* name) {
    const int fd = open_shared(name);
    return fd < 0 ? nullptr : stream_of(fd, "rb");
}

#ifdef _WIN32

file_version version_of(std::FILE* stream) {
    BY_HANDLE_FILE_INFORMATION info{};
    const HANDLE handle = handle_of(stream);
    // A handle that is not a disk file has no size or write time to compare, so it gets the same
    // all-zero, unknown version as a failed query.
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0)
        return file_version{false, 0, 0, 0};
    const auto size =
        static_cast<std::int64_t>(std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow);
    // In units of 100 ns.
    const std::uint64_t written = std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                                  info.ftLastWriteTime.dwLowDateTime;
    // Split at 10,000,000 units a second: 25,000,000 units become 2 seconds and 500,000,000
    // nanoseconds. Windows counts from 1601, not 1970, so these seconds only compare with others
    // from this function.
    return file_version{true, size, static_cast<std::int64_t>(written / 10'000'000),
                        static_cast<long>(written % 10'000'000 * 100)};
}

#else

file_version version_of(std::FILE* stream) {
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode))
        return file_version{false, 0, 0, 0};
#if defined(__APPLE__)
    const struct timespec modified = status.st_mtimespec;
#else
    const struct timespec modified = status.st_mtim;
#endif
    return file_version{true, static_cast<std::int64_t>(status.st_size),
                        static_cast<std::int64_t>(modified.tv_sec), modified.tv_nsec};
}

#endif

bool same_version(const file_version& a, const file_version& b) {
    // Two unknown versions compare equal, as their other fields are all 0, so equality proves an
    // unchanged file only where known is true.
    return a.known == b.known && a.size == b.size && a.modified_seconds == b.modified_seconds &&
           a.modified_nanoseconds == b.modified_nanoseconds;
}

} // namespace zaz2ade
