// A 100 MB download against nginx on 127.0.0.1, timed next to curl fetching the same file
// in the same run. The download fetches the file twice (the length probe, then the
// transfer), so about twice curl's time is the floor.
#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ModuleThreads.h"
#include "NginxServer.h"
#include "RecordingCallback.h"
#include "TestFiles.h"
#include "downloadService.h"

// Passed to posix_spawn so curl runs with this process's environment.
extern char** environ;

namespace {

// 100 MiB, that is 104857600 bytes.
const std::size_t kSize = 100u * 1024 * 1024;
TempFolder* g_files;
NginxServer* g_nginx;
// Each holds the last iteration's time, for the ratio printed in main.
double g_pluginSeconds = 0;
double g_curlSeconds = 0;

// The worker's progress lines would swamp the report; they go nowhere while it runs.
class QuietStdout {
public:
    // Flushing before the redirect keeps text that is already buffered going to the real stdout.
    QuietStdout() : m_saved(dup(1)) {
        fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // Flushed before the restore, so output written while quiet still goes to /dev/null.
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

void BM_PluginDownload(benchmark::State& state) {
    const std::string target = g_files->file("plugin.bin");
    for (auto _ : state) {
        auto callback = boost::make_shared<RecordingCallback>();
        auto job = boost::make_shared<CDownloadService>();
        const auto begin = std::chrono::steady_clock::now();
        {
            QuietStdout quiet;
            job->downloadFile(g_nginx->url("/big.bin"), target, false, callback);
            callback->waitForEnd(std::chrono::seconds(300));
            // Joining inside the timed scope counts the worker thread's end in the download's
            // time.
            FB::ModuleThreads::instance().joinAll();
        }
        g_pluginSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        boost::system::error_code ec;
        // Success means the callback heard exactly 8 then 9 and the whole file arrived.
        if (callback->statuses() != std::vector<int>({8, 9}) ||
            boost::filesystem::file_size(target, ec) != kSize)
            state.SkipWithError("download did not succeed");
        state.SetIterationTime(g_pluginSeconds);
    }
    // After three iterations this is 3 × 104857600 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_Curl(benchmark::State& state) {
    const std::string target = g_files->file("curl.bin");
    const std::string url = g_nginx->url("/big.bin");
    for (auto _ : state) {
        const char* argv[] = {"curl", "-s", "-o", target.c_str(), url.c_str(), nullptr};
        const auto begin = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int status = 0;
        // A status of 0 is required, so a non-zero exit or a death by signal also fails the run.
        if (posix_spawn(&pid, "/usr/bin/curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || status != 0 ||
            boost::filesystem::file_size(target) != kSize)
            state.SkipWithError("curl failed");
        g_curlSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(g_curlSeconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// Registered first, so curl runs before the download.
BENCHMARK(BM_Curl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PluginDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Both live in main for the whole run; the globals only point at them.
    TempFolder files;
    writeFile(files.file("big.bin"), patternBytes(kSize));
    NginxServer nginx(files.path());
    g_files = &files;
    g_nginx = &nginx;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Guards against dividing by zero when curl did not run, for instance when it was filtered
    // out.
    if (g_curlSeconds > 0)
        printf("last download / last curl: %.2f\n", g_pluginSeconds / g_curlSeconds);
    return 0;
}
