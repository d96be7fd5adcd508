// A 200 MB download against nginx on 127.0.0.1, plain and resumed from the middle, timed
// next to curl fetching the same file the same way in the same run ("curl -o" and
// "curl -C - -o"). Each download must make exactly one request: nginx's access log is
// read after every iteration.
// Then a 2 MB body in 2,000,000 one-byte chunks against the same body with a length, from a
// scripted server: the time of each, and the bytes of log each writes.
#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "content/DownloadService.h"
#include "framework/ModuleThreads.h"
#include "sim/server/NginxServer.h"
#include "tests/content/download/RecordingCallback.h"
#include "tests/content/download/ScriptedServer.h"
#include "tests/content/download/TestFiles.h"
#include "tests/support/WaitFor.h"

extern char** environ;

namespace {

const std::size_t kSize = 200u * 1024 * 1024;
const std::size_t kHalf = kSize / 2;
TempFolder* g_files;
NginxServer* g_nginx;
const std::string* g_body;
std::map<std::string, double> g_seconds;  // all iterations of each benchmark

// The worker's progress lines would swamp the report; they go nowhere while it runs.
class QuietStdout {
public:
    QuietStdout() : m_saved(dup(1)) {
        fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

// The worker's progress lines go to a file while it runs, to be measured.
class CountedStdout {
public:
    explicit CountedStdout(const std::string& path) : m_path(path), m_saved(dup(1)) {
        fflush(stdout);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(file, 1);
        close(file);
    }
    ~CountedStdout() { restore(); }
    std::uintmax_t bytes() {
        restore();
        return boost::filesystem::file_size(m_path);
    }

private:
    void restore() {
        if (m_saved < 0) return;
        fflush(stdout);
        dup2(m_saved, 1);
        close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved;
};

// The target as a resumed download finds it: the first half of the file, or nothing.
void prepare(const std::string& target, bool resume) {
    boost::system::error_code ignored;
    boost::filesystem::remove(target, ignored);
    if (resume) writeFile(target, g_body->substr(0, kHalf));
}

bool plugin(const std::string& target, bool resume) {
    auto callback = boost::make_shared<RecordingCallback>();
    auto job = boost::make_shared<CDownloadService>();
    QuietStdout quiet;
    job->downloadFile(g_nginx->url("/big.bin"), target, resume, callback);
    callback->waitForEnd(std::chrono::seconds(300));
    FB::ModuleThreads::instance().joinAll();
    return callback->statuses() == std::vector<int>({8, 9});
}

bool curl(const std::string& target, bool resume) {
    const std::string url = g_nginx->url("/big.bin");
    std::vector<const char*> argv{"curl", "-s"};
    if (resume) {
        argv.push_back("-C");
        argv.push_back("-");
    }
    argv.insert(argv.end(), {"-o", target.c_str(), url.c_str(), nullptr});
    pid_t pid = 0;
    int status = 0;
    return posix_spawn(&pid, "/usr/bin/curl", nullptr, nullptr, const_cast<char**>(argv.data()), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && status == 0;
}

// nginx logs a request before it closes the connection, which the client may see first.
std::size_t requestsLogged(std::size_t atLeast) {
    waitFor([&] { return g_nginx->accessLog().size() >= atLeast; }, std::chrono::seconds(10));
    return g_nginx->accessLog().size();
}

void BM_Fetch(benchmark::State& state, bool (*fetch)(const std::string&, bool), const char* name, bool resume) {
    const std::string target = g_files->file(std::string(name) + ".bin");
    for (auto _ : state) {
        prepare(target, resume);
        const std::size_t before = g_nginx->accessLog().size();
        const auto begin = std::chrono::steady_clock::now();
        const bool ok = fetch(target, resume);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        g_seconds[name] += seconds;
        if (!ok || readFile(target) != *g_body)
            state.SkipWithError("the download did not succeed");
        else if (requestsLogged(before + 1) != before + 1)
            state.SkipWithError("more than one request");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (resume ? kSize - kHalf : kSize)));
}

void ratio(const char* plugin, const char* curl) {
    if (g_seconds.count(plugin) && g_seconds.count(curl) && g_seconds[curl] > 0)
        printf("%s / %s: %.2f\n", plugin, curl, g_seconds[plugin] / g_seconds[curl]);
}

BENCHMARK_CAPTURE(BM_Fetch, curl, curl, "curl", false)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, plugin, plugin, "plugin", false)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, curl_resumed, curl, "curl_resumed", true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, plugin_resumed, plugin, "plugin_resumed", true)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_Chunks(benchmark::State& state, std::size_t chunkSize) {
    const std::string body = patternBytes(2000000);
    const std::string reply =
        chunkSize ? ScriptedServer::chunked("HTTP/1.1 200 OK\r\n", body, chunkSize) : ScriptedServer::reply(200, body);
    ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) { conn.send(reply); });
    const std::string target = g_files->file("chunks.bin");
    double logBytes = 0;
    for (auto _ : state) {
        auto callback = boost::make_shared<RecordingCallback>();
        auto job = boost::make_shared<CDownloadService>();
        CountedStdout log(g_files->file("chunks.log"));
        const auto begin = std::chrono::steady_clock::now();
        job->downloadFile(server.url("/chunks.bin"), target, false, callback);
        callback->waitForEnd(std::chrono::seconds(300));
        FB::ModuleThreads::instance().joinAll();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        logBytes += static_cast<double>(log.bytes());
        if (callback->statuses() != std::vector<int>({8, 9}) || readFile(target) != body)
            state.SkipWithError("the download did not succeed");
    }
    state.counters["log_bytes"] = benchmark::Counter(logBytes, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_Chunks, one_byte_chunks, 1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Chunks, unchunked, 0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    TempFolder files;
    const std::string body = patternBytes(kSize);
    writeFile(files.file("big.bin"), body);
    NginxServer nginx(files.path());
    g_files = &files;
    g_nginx = &nginx;
    g_body = &body;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    ratio("plugin", "curl");
    ratio("plugin_resumed", "curl_resumed");
    return 0;
}
