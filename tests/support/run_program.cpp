// SPDX-License-Identifier: ISC
#include "support/run_program.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program in a child process, captures what it writes and reports how it ended.
// start_binary puts the launcher and wrapper words before the binary's path, start_command spawns
// the result with its descriptors set up, and finish drains the pipe, waits, collects the output
// and removes the capture directory. A running_program carries the process id, pipe and paths from
// one to the other, so each one started needs one finish. run_command and run_binary do both
// steps.
extern char** environ;

namespace test {

namespace {

// A variable that is set but empty counts as not set.
std::string chosen_or(const char* variable, const char* built) {
    const char* chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

std::string binary_path() {
    return chosen_or("ZAZ2ADE_BINARY", ZAZ2ADE_BUILT_BINARY);
}

std::string blocks_binary_path() {
    return chosen_or("ZAZ2ADE_BLOCKS_BINARY", ZAZ2ADE_BUILT_BLOCKS_BINARY);
}

bool is_windows_program(const std::string& path) {
    // Goes by the last four characters alone, in lower case.
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

std::vector<std::string> launcher_words() {
    std::vector<std::string> words;
    const char* launcher = std::getenv("ZAZ2ADE_LAUNCHER");
    if (launcher == nullptr)
        return words;
    // Splits at white space without regard to quotes, so no launcher word can contain a space.
    std::istringstream stream(launcher);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// Throws with the error's text for a nonzero error number.
void check(int error, const std::string& what) {
    // Takes the error number as an argument because the posix_spawn family returns it and need not
    // set errno.
    if (error != 0)
        throw std::runtime_error(what + ": " + std::strerror(error));
}

std::string absolute(const std::string& path) {
    // The child may change directory before the program is run, and a relative path would then be
    // looked up in the wrong place.
    return std::filesystem::absolute(path).string();
}

} // namespace

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty entry in PATH means the current directory.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

run_settings into_pipe(const std::string& directory) {
    run_settings settings{directory, ""};
    settings.stdout_pipe = true;
    return settings;
}

std::vector<std::string> under_strace(const std::string& strace, std::vector<std::string> options) {
    // strace's -E sets a variable for the traced program. Leak detection is turned off because
    // LeakSanitizer does not work under ptrace. The caller's options follow these words.
    options.insert(options.begin(), {strace, "-E", "ASAN_OPTIONS=detect_leaks=0"});
    return options;
}

bool under_launcher() {
    return !launcher_words().empty();
}

bool windows_program() {
    return is_windows_program(binary_path());
}

namespace {

std::string make_scratch_root() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zaz2ade-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory");
    return pattern;
}

bool closed(const run_settings& settings, int fd) {
    return std::find(settings.closed.begin(), settings.closed.end(), fd) != settings.closed.end();
}

// Each standard descriptor is closed, a pipe, or opened on its file.
int set_up_descriptors(posix_spawn_file_actions_t& actions, const run_settings& settings,
                       const running_program& program, int pipe_write_end) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    int result = 0;
    // After the first failure the later steps are skipped, which keeps the first error number as
    // the result. A descriptor listed as closed is closed instead of being opened.
    const auto step = [&](int fd, auto&& open_it) {
        if (result == 0)
            result =
                closed(settings, fd) ? posix_spawn_file_actions_addclose(&actions, fd) : open_it();
    };
    step(0,
         [&] { return posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); });
    step(1, [&] {
        if (pipe_write_end < 0)
            return posix_spawn_file_actions_addopen(&actions, 1, program.out_path.c_str(), flags,
                                                    0644);
        // The child runs these actions in order. It also gives up its copy of the reading end; if
        // it kept one, it would not notice when the test closes the pipe.
        const int dup = posix_spawn_file_actions_adddup2(&actions, pipe_write_end, 1);
        return dup != 0 ? dup : posix_spawn_file_actions_addclose(&actions, program.stdout_pipe);
    });
    step(2, [&] {
        return posix_spawn_file_actions_addopen(&actions, 2, program.err_path.c_str(), flags, 0644);
    });
    if (result == 0 && pipe_write_end >= 0 && !closed(settings, 1))
        result = posix_spawn_file_actions_addclose(&actions, pipe_write_end);
    // This comes after the files are opened, so a relative output path is resolved in the caller's
    // directory, not in the child's.
    if (result == 0 && !settings.directory.empty())
        result = posix_spawn_file_actions_addchdir_np(&actions, settings.directory.c_str());
    return result;
}

running_program start_command(std::vector<std::string> words, const run_settings& settings) {
    running_program program;
    program.capture_root = make_scratch_root();
    // With a path of the caller's own, the output is left there and finish does not read it back.
    program.out_path =
        settings.stdout_path.empty() ? program.capture_root + "/stdout" : settings.stdout_path;
    program.err_path = program.capture_root + "/stderr";

    // The pointers lead into words, which must stay unchanged until the spawn; the list must end
    // with a null pointer.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipe_ends[2] = {-1, -1};
    if (settings.stdout_pipe) {
        check(pipe(pipe_ends) != 0 ? errno : 0, "pipe");
        program.stdout_pipe = pipe_ends[0];
    }
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    const int set_up = set_up_descriptors(actions, settings, program, pipe_ends[1]);
    pid_t pid = 0;
    // A failed setup skips the spawn and passes its error on to the check below. posix_spawnp
    // looks in PATH for a first word without a slash, such as a launcher given by name.
    const int spawned =
        set_up != 0 ? set_up : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its writing end, or finish would never see the end of the pipe. It is
    // done before the check so that a failed start closes it too.
    if (pipe_ends[1] >= 0)
        close(pipe_ends[1]);
    check(spawned, "cannot start " + words.front());
    program.pid = pid;
    return program;
}

} // namespace

program_result finish(running_program& program) {
    std::string piped;
    const bool through_pipe = program.stdout_pipe >= 0;
    // The pipe is emptied before the wait: a child that has filled it blocks in its write and
    // would never exit.
    if (through_pipe) {
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t got = read(program.stdout_pipe, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            piped.append(chunk, static_cast<std::size_t>(got));
        }
        close(program.stdout_pipe);
        program.stdout_pipe = -1;
    }
    int wait_status = 0;
    pid_t waited = 0;
    // A signal can interrupt the wait, which is then begun again.
    do
        waited = waitpid(program.pid, &wait_status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0)
        check(errno, "waitpid");
    program_result result;
    // The child has either exited or been killed by a signal, so one of the two fields is set and
    // the other keeps its initial value.
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        result.signal = WTERMSIG(wait_status);
    const std::string captured_out = program.capture_root + "/stdout";
    // The output comes from the pipe or from the capture file; with a path of the caller's own,
    // out is left as it was.
    if (through_pipe)
        result.out = piped;
    else if (program.out_path == captured_out)
        result.out = file_exists(captured_out) ? read_file(captured_out) : "";
    // A descriptor that was closed for the child leaves no file behind, which reads as empty.
    result.err = file_exists(program.err_path) ? read_file(program.err_path) : "";
    std::error_code ignored;
    std::filesystem::remove_all(program.capture_root, ignored);
    return result;
}

program_result run_command(std::vector<std::string> words, const run_settings& settings) {
    running_program program = start_command(std::move(words), settings);
    return finish(program);
}

namespace {

// Windows writes its text streams with CRLF line ends.
void plain_line_ends(std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return only right before a line feed; one standing alone stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain += text[i];
    }
    text = plain;
}

running_program start_binary(const std::string& binary, const std::vector<std::string>& arguments,
                             const run_settings& settings) {
    // The order is launcher, wrapper, binary, arguments. With the wrapper sh, -c and a script, the
    // binary's path reaches the script as $0.
    std::vector<std::string> words = launcher_words();
    words.insert(words.end(), settings.wrapper.begin(), settings.wrapper.end());
    words.push_back(absolute(binary));
    words.insert(words.end(), arguments.begin(), arguments.end());
    return start_command(words, settings);
}

program_result run_binary(const std::string& binary, const std::vector<std::string>& arguments,
                          const run_settings& settings) {
    running_program program = start_binary(binary, arguments, settings);
    program_result result = finish(program);
    // Standard output as a pipe carries the WAV file, which is binary.
    if (is_windows_program(binary)) {
        if (!settings.stdout_pipe)
            plain_line_ends(result.out);
        plain_line_ends(result.err);
    }
    return result;
}

} // namespace

// The caller must pass the result to finish, which leaves Windows line ends as they are; only
// run_binary converts them.
running_program start_zaz2ade(const std::vector<std::string>& arguments,
                              const run_settings& settings) {
    return start_binary(binary_path(), arguments, settings);
}

program_result run_zaz2ade(const std::vector<std::string>& arguments,
                           const run_settings& settings) {
    return run_binary(binary_path(), arguments, settings);
}

program_result run_zaz2ade_blocks(const std::vector<std::string>& arguments,
                                  const run_settings& settings) {
    return run_binary(blocks_binary_path(), arguments, settings);
}

scratch_directory::scratch_directory() : root(make_scratch_root()) {}

scratch_directory::~scratch_directory() {
    // The overload with an error code reports a failed removal there instead of throwing, which in
    // a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    // Opening at the end makes tellg give the size, so the file must be one that can seek; reading
    // then starts again from 0.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::string bytes(static_cast<std::size_t>(file.tellg()), '\0');
    file.seekg(0);
    if (!file.read(&bytes[0], static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

bool file_exists(const std::string& path) {
    std::error_code ignored;
    // Looks at the link itself, so a symbolic link whose target is missing still counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

} // namespace test
