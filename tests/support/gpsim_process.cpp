/*
 * Starts the gpsim simulator as a child process for a test and ends it again, and also holds the
 * small file helpers the tests share. The constructor picks a log path in a fresh temporary folder
 * and spawns gpsim with standard input on /dev/null and standard output on a pipe. It then reads
 * that pipe one byte at a time until the first newline, which carries the port path. stop() sends
 * SIGTERM and reaps the child once. The destructor calls stop() and closes the pipe, and log()
 * rereads the whole log file on every call.
 */
#include "tests/support/gpsim_process.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is given this so that gpsim inherits the test's environment unchanged.
extern char** environ;

namespace {

// The returned pointers point into the strings of `argv`, so `argv` must outlive the result and
// must not be changed while it is used; the trailing nullptr ends the list as posix_spawn
// requires.
std::vector<char*> argvPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    for (const std::string& a : argv)
        pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp rewrites the six X's in place, which is why it is given the string's own writable
    // buffer and why that same string is returned as the new folder's path.
    std::string pattern = std::string(base ? base : "/tmp") + "/trevask_link_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t countOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // Each search resumes after the end of the previous match, so overlapping matches count once:
    // "aaaa" with needle "aa" gives 2, and "aaa" gives 1.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

GpsimProcess::GpsimProcess(std::vector<std::string> options)
{
    logPath_ = makeTempDir() + "/gpsim.log";
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // In the child, the pipe's write end becomes standard output; both original ends are then
    // closed there, so fd 1 is the child's only handle on the pipe.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);

    std::vector<std::string> argv{GPSIM_PATH, "--log", logPath_};
    argv.insert(argv.end(), options.begin(), options.end());
    auto args = argvPointers(argv);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the write end, so once gpsim exits, reads see end of file
    // instead of blocking forever.
    close(pipeEnds[1]);
    stdoutPipe_ = pipeEnds[0];
    if (spawned != 0)
        throw std::runtime_error("cannot start gpsim");

    // The port path is the first line.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reading stops at the first newline, and anything printed after it stays unread in the pipe.
    // Each poll waits at most 100 ms, so the 10-second deadline is checked at least that often.
    while (line.empty() || line.back() != '\n') {
        pollfd p{stdoutPipe_, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 100) < 0)
            throw std::runtime_error("gpsim printed no port");
        char c;
        // POLLHUP is accepted as well, so a gpsim that exits early makes read return 0, and the
        // constructor throws instead of spinning.
        if ((p.revents & (POLLIN | POLLHUP)) != 0) {
            if (read(stdoutPipe_, &c, 1) != 1)
                throw std::runtime_error("gpsim ended before printing its port");
            line += c;
        }
    }
    // Drops the newline that ended the loop, leaving only the path.
    line.pop_back();
    port_ = line;
}

GpsimProcess::~GpsimProcess()
{
    stop();
    if (stdoutPipe_ >= 0)
        close(stdoutPipe_);
}

int GpsimProcess::stop()
{
    // pid_ is -1 once the process has been stopped, so a second call, such as the one from the
    // destructor, signals nothing and returns -1.
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const pid_t waited = waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by the signal itself, rather than exiting on it, fails WIFEXITED and gives -1.
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string GpsimProcess::log() const
{
    return readText(logPath_);
}
