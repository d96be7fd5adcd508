// How long a page waits for QUORIN_ControlDownloadFile(true), and the browser for the
// module's unload, while the download's host name is being looked up in a name server
// that never answers (NameServer, in a network of the process's own). The resolver's
// configuration has it wait minutes before giving up; both must return at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "host/browser/Browser.h"
#include "tests/content/download/NameServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/WaitFor.h"

namespace {

const char kMime[] = "application/quorin-device-sync";
NameServer* g_names;
test_files::TempFolder* g_local;

// The plug-in's log lines would swamp the report; they go nowhere while it runs.
class QuietStdio {
public:
    QuietStdio() {
        fflush(nullptr);
        const int null = open("/dev/null", O_WRONLY);
        for (int fd : {1, 2}) {
            m_saved[fd - 1] = dup(fd);
            dup2(null, fd);
        }
        close(null);
    }
    ~QuietStdio() {
        fflush(nullptr);
        for (int fd : {1, 2}) {
            dup2(m_saved[fd - 1], fd);
            close(m_saved[fd - 1]);
        }
    }

private:
    int m_saved[2];
};

// A page with a download waiting for the name server's answer.
struct WaitingPage {
    WaitingPage(nphost::Browser& browser) : module(browser.load(ZELTO_PLUGIN_PATH)) {
        instance = module->embed(kMime);
        plugin = instance->scriptable();
        const std::size_t asked = g_names->queries();
        plugin.call("QUORIN_DownloadFile",
                    {std::string("http://never-answered.test/f.bin"), g_local->file("f.bin"), false, nphost::Null{}});
        if (!waitFor([&] { return g_names->queries() > asked; }, std::chrono::seconds(10)))
            throw std::runtime_error("the look-up never reached the name server");
    }
    void unload() {
        plugin = nphost::Object();
        instance.reset();
        module.reset();
    }

    std::unique_ptr<nphost::Module> module;
    std::unique_ptr<nphost::Instance> instance;
    nphost::Object plugin;
};

template <class Op>
void timed(benchmark::State& state, Op op) {
    nphost::Browser browser;
    double longest = 0;
    {
        QuietStdio quiet;
        for (auto _ : state) {
            WaitingPage page(browser);
            const auto begin = std::chrono::steady_clock::now();
            op(page);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
            state.SetIterationTime(took.count());
            longest = std::max(longest, took.count());
            page.unload();
        }
    }
    state.counters["longest_ms"] = longest * 1000;
}

void BM_StopDuringLookUp(benchmark::State& state) {
    timed(state, [](WaitingPage& page) { page.plugin.call("QUORIN_ControlDownloadFile", {true}); });
}
BENCHMARK(BM_StopDuringLookUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_UnloadDuringLookUp(benchmark::State& state) {
    timed(state, [](WaitingPage& page) { page.unload(); });
}
BENCHMARK(BM_UnloadDuringLookUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    if (!enterPrivateNetwork(why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    NameServer names;
    test_files::TempFolder local("lookup-benchmark");
    g_names = &names;
    g_local = &local;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
