#include "same_file.h"

#ifdef _WIN32
#include <filesystem>
#include <system_error>
#else
#include <sys/stat.h>
#endif

namespace zaz2ade {

#ifdef _WIN32

// The C runtime's st_ino is always 0 on Windows; the file system's own file IDs decide.
bool is_same_file(std::FILE*, const char* input_name, const char* output_name) {
    std::error_code error;
    return std::filesystem::equivalent(input_name, output_name, error) && !error;
}

#else

// The open input is compared, not its name, so a rename since it was opened changes nothing.
bool is_same_file(std::FILE* input, const char*, const char* output_name) {
    struct stat input_status {};
    struct stat output_status {};
    if (fstat(fileno(input), &input_status) != 0 || stat(output_name, &output_status) != 0)
        return false;
    return input_status.st_dev == output_status.st_dev &&
           input_status.st_ino == output_status.st_ino && !S_ISCHR(input_status.st_mode);
}

#endif

} // namespace zaz2ade
