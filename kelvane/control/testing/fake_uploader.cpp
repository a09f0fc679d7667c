// A stand-in for trevask and trevask20 in Kelvane's tests. Placed in a program folder
// under either name, it records what it was asked and acts as told by the environment:
//   FAKE_UPLOADER_RECORD    file that receives the working folder and each argument, each
//                           ended by a zero byte; every run also adds the same to
//                           FAKE_UPLOADER_RECORD.runs, ended by a newline, so a test can
//                           read a run that a later one (Kelvane's next step) came after
//   FAKE_UPLOADER_PERCENTS  comma-separated percentages to print as the upload line
//   FAKE_UPLOADER_SLEEP_MS  pause after each percentage
//   FAKE_UPLOADER_WAIT_FOR  a file whose appearance it waits for before it ends
//   FAKE_UPLOADER_EXIT      exit code (0 when unset)
//   FAKE_UPLOADER_ON_TERM   "ignore": SIGTERM is ignored; otherwise SIGTERM prints
//                           "Stopped." and ends with 130, as trevask does on Ctrl-C
// With "-l" among the arguments it writes GMAPSUPP.IMG into its working folder, or with
// "-o PATH" to PATH, as trevask20 does, and there only when it ends with 0 (trevask20
// renames its image over the old one only once it is whole).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace {

extern "C" void stopped(int)
{
    static const char text[] = "\nStopped.\n";
    (void)!::write(1, text, sizeof text - 1);
    ::_exit(130);
}

const char* env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* onTerm = env("FAKE_UPLOADER_ON_TERM");
    std::signal(SIGTERM, onTerm && std::string(onTerm) == "ignore" ? SIG_IGN : stopped);
    if (const char* record = env("FAKE_UPLOADER_RECORD")) {
        std::ofstream out(record, std::ios::binary);
        out << std::filesystem::current_path().string() << '\0';
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\0';
        std::ofstream runs(std::string(record) + ".runs", std::ios::binary | std::ios::app);
        runs << std::filesystem::current_path().string() << '\0';
        for (int i = 1; i < argc; ++i)
            runs << argv[i] << '\0';
        runs << '\n';
    }
    const int exitCode = env("FAKE_UPLOADER_EXIT") ? std::atoi(env("FAKE_UPLOADER_EXIT")) : 0;
    const int sleepMs = env("FAKE_UPLOADER_SLEEP_MS") ? std::atoi(env("FAKE_UPLOADER_SLEEP_MS")) : 0;
    std::printf("Fake uploader\nChecking input files\n");
    std::fflush(stdout);
    bool fileMode = false;
    std::string imagePath;
    for (int i = 1; i < argc; ++i) {
        fileMode |= std::string(argv[i]) == "-l";
        if (std::string(argv[i]) == "-o" && i + 1 < argc)
            imagePath = argv[i + 1];
    }
    if (fileMode && imagePath.empty())
        std::ofstream("GMAPSUPP.IMG", std::ios::binary) << "combined image";
    if (const char* percents = env("FAKE_UPLOADER_PERCENTS")) {
        std::stringstream list(percents);
        std::string p;
        while (std::getline(list, p, ',')) {
            std::printf("\r%3d%%", std::atoi(p.c_str()));
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        }
    }
    if (const char* waitFor = env("FAKE_UPLOADER_WAIT_FOR"))
        while (!std::filesystem::exists(waitFor))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (exitCode == 0 && !imagePath.empty())
        std::ofstream(imagePath, std::ios::binary) << "combined image";
    if (exitCode == 0)
        std::printf("\r100%% - Done.\n");
    else
        std::fprintf(stderr, "\nSomething went wrong\n");
    return exitCode;
}
