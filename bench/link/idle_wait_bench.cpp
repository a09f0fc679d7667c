// How much CPU the uploader burns while it waits on a silent receiver: the
// whole identification of a receiver that never answers (four silent
// intervals of four seconds and more), measured from the outside.
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpuSeconds(const rusage& usage)
{
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t spawn(std::vector<std::string> argv, int stdoutFd)
{
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

}  // namespace

int main()
{
    constexpr double target = 0.05;

    int portPipe[2];
    if (pipe(portPipe) != 0)
        return 2;
    const pid_t gpsim = spawn({GPSIM_PATH, "--silent"}, portPipe[1]);
    close(portPipe[1]);
    if (gpsim < 0) {
        std::fprintf(stderr, "cannot start gpsim\n");
        return 2;
    }
    std::string port;
    char c;
    while (read(portPipe[0], &c, 1) == 1 && c != '\n')
        port += c;
    if (port.empty()) {
        std::fprintf(stderr, "gpsim printed no port\n");
        return 2;
    }

    const int devNull = open("/dev/null", O_WRONLY);
    const auto start = std::chrono::steady_clock::now();
    const pid_t trevask = spawn({TREVASK_PATH, port}, devNull);
    int status = 0;
    rusage trevaskUsage{};
    wait4(trevask, &status, 0, &trevaskUsage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int trevaskExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    kill(gpsim, SIGTERM);
    rusage gpsimUsage{};
    wait4(gpsim, &status, 0, &gpsimUsage);

    const double trevaskCpu = cpuSeconds(trevaskUsage);
    const double ratio = trevaskCpu / wall;
    std::printf("trevask against a silent receiver (exit code %d, 1 expected)\n", trevaskExit);
    std::printf("  wall time          %8.3f s\n", wall);
    std::printf("  trevask CPU        %8.3f s (user %.3f, system %.3f)\n", trevaskCpu, seconds(trevaskUsage.ru_utime),
                seconds(trevaskUsage.ru_stime));
    std::printf("  CPU per wall second %7.4f (target below %.2f): %s\n", ratio, target,
                ratio < target ? "within target" : "ABOVE TARGET");
    std::printf("  gpsim CPU          %8.3f s over the same time (%.4f per wall second)\n", cpuSeconds(gpsimUsage),
                cpuSeconds(gpsimUsage) / wall);
    return 0;
}
