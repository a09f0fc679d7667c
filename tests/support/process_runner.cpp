/*
 * Runs a program as a child, the way a user would, and reports what happened. Standard input comes
 * from one pipe, and standard output and error are merged into another. Any input is written in a
 * single write and the pipe is closed. Output is then read until end of file, while poll enforces
 * a deadline counted from just before the spawn. Finally the child is reaped with wait4, which
 * yields the exit code, the wall time and the peak resident memory.
 */
#include "tests/support/process_runner.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& workingDirectory,
                         const std::string& input, std::chrono::seconds timeout)
{
    ProcessResult result;
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The child changes into workingDirectory before exec; this is a glibc extension to
    // posix_spawn.
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        result.output = "spawn failed";
        return result;
    }
    // The whole input goes in one write before any output is read, and in[1] is closed straight
    // after, so the child sees end of file on standard input.
    if (!input.empty()) [[maybe_unused]]
        auto written = ::write(in[1], input.data(), input.size());
    ::close(in[1]);

    const auto deadline = start + timeout;
    bool killed = false;
    char buffer[4096];
    for (;;) {
        if (!killed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{out[0], POLLIN, 0};
            // A poll that times out with no data, or a deadline already past, kills the child.
            // After that the loop stops polling and keeps reading until end of file, so output
            // printed before the kill is still collected.
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 is retried when interrupted; its rusage supplies ru_maxrss, which Linux reports in
    // kilobytes.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.maxRssKb = usage.ru_maxrss;
    // exitCode stays -1 when the child died from a signal, including the SIGKILL sent on timeout.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}
