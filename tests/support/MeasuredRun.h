#pragma once
// A program run to its end in a process of its own, for the benchmarks: its time, its peak
// resident memory and the first line it printed. The peak comes from GNU time, which forks
// a small process of its own to run the program: a child spawned straight from a large
// benchmark would inherit that one's high-water mark.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace measured {

struct Run {
    double seconds = 0;
    double peakMiB = 0;
    std::string output;  // "(failed)" when the program did not end with status 0
};

// folder: where the run's output and figures are kept meanwhile.
inline Run spawn(std::vector<std::string> args, const std::string& folder) {
    const std::string outFile = folder + "/spawn.out";
    const std::string peakFile = folder + "/spawn.peak";
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    Run run;
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    const bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(outFile);
    std::getline(in, run.output);
    std::ifstream peak(peakFile);
    long kib = 0;
    peak >> kib;
    run.peakMiB = static_cast<double>(kib) / 1024.0;
    if (!ok) run.output = "(failed)";
    return run;
}

}  // namespace measured
