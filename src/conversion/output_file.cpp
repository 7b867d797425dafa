// SPDX-License-Identifier: ISC
#include "output_file.h"

#include "../messages.h"
#include "descriptor.h"

#include <cerrno>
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

// The C library buffers the samples. A failure ends the process through exit, which writes
// out what the buffer holds, so every sample handed over before it reaches the file.
constexpr std::size_t stream_buffer_size = 256 * 1024;
char stream_buffer[stream_buffer_size];

#ifdef _WIN32

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The C runtime's st_ino is always 0 on Windows; the file system's own file IDs decide.
bool is_input(int fd, std::FILE* input) {
    BY_HANDLE_FILE_INFORMATION input_id{};
    BY_HANDLE_FILE_INFORMATION output_id{};
    if (GetFileInformationByHandle(handle_of(_fileno(input)), &input_id) == 0 ||
        GetFileInformationByHandle(handle_of(fd), &output_id) == 0)
        return false;
    return input_id.dwVolumeSerialNumber == output_id.dwVolumeSerialNumber &&
           input_id.nFileIndexHigh == output_id.nFileIndexHigh &&
           input_id.nFileIndexLow == output_id.nFileIndexLow;
}

// A share mode that denies other writers is Windows' own lock, taken as the file opens; only
// a file on disk is emptied, as devices and pipes cannot be.
int open_alone(const char* name, std::FILE* input) {
    const int fd = _sopen(name, _O_WRONLY | _O_CREAT | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return -1;
    if (is_input(fd, input) ||
        (GetFileType(handle_of(fd)) == FILE_TYPE_DISK && _chsize(fd, 0) != 0)) {
        _close(fd);
        return -1;
    }
    return fd;
}

// Windows' C runtimes do not say which error a pipe gives, so there any failure counts as
// one that cannot seek.
bool cannot_seek(int) {
    return true;
}

#else

bool is_device(const struct stat& status) {
    return S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode);
}

// A device is the one its number names, through whichever node it is opened: a second node
// made with mknod, or a loop device's alias, reaches the same disk. What is written to a
// character device (/dev/null, /dev/zero, a terminal) does not change what is read from it,
// so none is ever the input written over.
bool is_input(const struct stat& output, std::FILE* input) {
    struct stat status {};
    if (S_ISCHR(output.st_mode) || fstat(fileno(input), &status) != 0)
        return false;
    if (is_device(output) || is_device(status))
        return (status.st_mode & S_IFMT) == (output.st_mode & S_IFMT) &&
               status.st_rdev == output.st_rdev;
    return status.st_dev == output.st_dev && status.st_ino == output.st_ino;
}

// The file opened is the one compared, locked and emptied, so no other file can take its
// name in between. The lock lasts as long as the descriptor, so until the WAV file is closed
// or the process ends; a run that finds it taken does not wait for it.
bool take_alone(int fd, std::FILE* input) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || is_input(status, input))
        return false;
    if (!S_ISREG(status.st_mode))
        return true;
    if (!lock_for_run(fd, true))
        return false;
    return ftruncate(fd, 0) == 0;
}

int open_alone(const char* name, std::FILE* input) {
    const int fd = open(name, O_WRONLY | O_CREAT, 0666);
    if (fd < 0)
        return -1;
    if (!take_alone(fd, input)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool cannot_seek(int error) {
    return error == ESPIPE;
}

#endif

// A pipe's default 64 KiB makes writer and reader wait for each other at every fill; a
// larger one lets each run longer. What the system grants is enough, so a refusal is not
// one.
void widen_pipe(std::FILE* stream) {
#ifdef F_SETPIPE_SZ
    constexpr int wide_pipe_size = 1 << 20;
    static_cast<void>(fcntl(fileno(stream), F_SETPIPE_SZ, wide_pipe_size));
#else
    static_cast<void>(stream);
#endif
}

} // namespace

bool output_exists(const char* name) {
    struct stat status {};
    return stat(name, &status) == 0 && !S_ISDIR(status.st_mode);
}

output_file open_output_file(const char* name, std::FILE* input) {
    const int fd = open_alone(name, input);
    std::FILE* stream = fd < 0 ? nullptr : stream_of(fd, "wb");
    if (stream == nullptr)
        fail(failure::cannot_open_output, name);
    if (std::setvbuf(stream, stream_buffer, _IOFBF, sizeof stream_buffer) != 0)
        fail(failure::cannot_write, name);
    if (std::fseek(stream, 0, SEEK_SET) == 0)
        return output_file{stream, name, true};
    if (!cannot_seek(errno))
        fail(failure::cannot_write, name);
    widen_pipe(stream);
    return output_file{stream, name, false};
}

} // namespace zaz2ade
