// SPDX-License-Identifier: ISC
#include "same_file.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace zaz2ade {

#ifdef _WIN32

// The C runtime's st_ino is always 0 on Windows; the file system's own file IDs decide. The
// output is named through the same ANSI entry points as fopen uses, so that both take the
// name in the same code page.
bool is_same_file(std::FILE* input, const char* output_name) {
    BY_HANDLE_FILE_INFORMATION input_id{};
    const auto input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (input_handle == INVALID_HANDLE_VALUE ||
        GetFileInformationByHandle(input_handle, &input_id) == 0)
        return false;
    const HANDLE output =
        CreateFileA(output_name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION output_id{};
    const bool known = GetFileInformationByHandle(output, &output_id) != 0;
    CloseHandle(output);
    return known && input_id.dwVolumeSerialNumber == output_id.dwVolumeSerialNumber &&
           input_id.nFileIndexHigh == output_id.nFileIndexHigh &&
           input_id.nFileIndexLow == output_id.nFileIndexLow;
}

#else

// The open input is compared, not its name, so a rename since it was opened changes nothing.
bool is_same_file(std::FILE* input, const char* output_name) {
    struct stat input_status {};
    struct stat output_status {};
    if (fstat(fileno(input), &input_status) != 0 || stat(output_name, &output_status) != 0)
        return false;
    return input_status.st_dev == output_status.st_dev &&
           input_status.st_ino == output_status.st_ino && !S_ISCHR(input_status.st_mode);
}

#endif

} // namespace zaz2ade
