// SPDX-License-Identifier: ISC
// Runs a command and prints its peak resident memory in KiB on standard output, and its exit
// status (-1 when it did not exit). With --address-space, the command runs within that many
// KiB of address space, a bound the kernel holds it to at every moment.
//
// The measurement needs a parent this small: the kernel keeps a process's high-water mark
// across exec, so a child forked from a large process (a test runner, an interpreter) is
// charged that process's pages too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    int first = 1;
    rlim_t address_space = RLIM_INFINITY;
    if (argc > 2 && std::strcmp(argv[1], "--address-space") == 0) {
        address_space = static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10)) * 1024;
        first = 3;
    }
    if (argc <= first) {
        std::fputs("usage: peak_memory [--address-space KIB] COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        const rlimit limit{address_space, address_space};
        if (setrlimit(RLIMIT_AS, &limit) == 0)
            execv(argv[first], argv + first);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return 2;
    std::printf("%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
