// SPDX-License-Identifier: ISC
#include "support/run_program.h"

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

extern char** environ;

namespace test {

namespace {

std::string binary_path() {
    const char* chosen = std::getenv("ZAZ2ADE_BINARY");
    return chosen != nullptr && *chosen != '\0' ? chosen : ZAZ2ADE_BUILT_BINARY;
}

std::vector<std::string> launcher_words() {
    std::vector<std::string> words;
    const char* launcher = std::getenv("ZAZ2ADE_LAUNCHER");
    if (launcher == nullptr)
        return words;
    std::istringstream stream(launcher);
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// Throws with the error's text for a nonzero error number.
void check(int error, const std::string& what) {
    if (error != 0)
        throw std::runtime_error(what + ": " + std::strerror(error));
}

std::string absolute(const std::string& path) {
    return std::filesystem::absolute(path).string();
}

} // namespace

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

bool under_launcher() {
    return !launcher_words().empty();
}

bool windows_program() {
    const std::string path = binary_path();
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".exe") == 0;
}

program_result run_command(std::vector<std::string> words, const run_settings& settings) {
    scratch_directory capture;
    const std::string out_path =
        settings.stdout_path.empty() ? capture.path("stdout") : settings.stdout_path;
    const std::string err_path = capture.path("stderr");

    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    int set_up = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (set_up == 0)
        set_up = posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), flags, 0644);
    if (set_up == 0)
        set_up = posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), flags, 0644);
    if (set_up == 0 && !settings.directory.empty())
        set_up = posix_spawn_file_actions_addchdir_np(&actions, settings.directory.c_str());
    pid_t pid = 0;
    const int spawned =
        set_up != 0 ? set_up : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    check(spawned, "cannot start " + words.front());

    int wait_status = 0;
    pid_t waited = 0;
    do
        waited = waitpid(pid, &wait_status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0)
        check(errno, "waitpid");
    program_result result;
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        result.signal = WTERMSIG(wait_status);
    if (settings.stdout_path.empty())
        result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

program_result run_zaz2ade(const std::vector<std::string>& arguments,
                           const run_settings& settings) {
    std::vector<std::string> words = launcher_words();
    words.insert(words.end(), settings.wrapper.begin(), settings.wrapper.end());
    words.push_back(absolute(binary_path()));
    words.insert(words.end(), arguments.begin(), arguments.end());
    program_result result = run_command(words, settings);
    if (windows_program()) {
        // Windows writes its text streams with CRLF line ends.
        for (std::string* text : {&result.out, &result.err}) {
            std::string plain;
            for (std::size_t i = 0; i < text->size(); ++i) {
                if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n'))
                    plain += (*text)[i];
            }
            *text = plain;
        }
    }
    return result;
}

scratch_directory::scratch_directory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zaz2ade-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory");
    root = pattern;
}

scratch_directory::~scratch_directory() {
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
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

} // namespace test
