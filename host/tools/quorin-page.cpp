// quorin-page: runs a page script against the NPAPI plug-ins, as a browser page would.
//
//   quorin-page [--timeout SECONDS] [--plugin FILE]... [--plugin-dir DIR]...
//               [--plugin-log FILE] [--no-plugin-timers] page.js
//
// Without --plugin or --plugin-dir the plug-ins are looked for where Linux browsers look
// ($MOZ_PLUGIN_PATH, ~/.mozilla/plugins, the lib/mozilla/plugins folders).
// --plugin-log FILE keeps the page's own lines on stdout and stderr and sends whatever else
// the process writes there (the plug-ins' log) to FILE, as a browser keeps the two apart.
// --no-plugin-timers offers the plug-ins no timer functions (NPN_ScheduleTimer), as
// QtWebKit does; the page's own timers stay.
// A device simulator running the page names its socket in $QUORIN_SIMULATOR; the page then
// has simulator(command) to drive it.
// Exit status: 0 when the page ends (or exit(code)), 1 on an uncaught script error, 2 when
// the time limit passes first.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/page/PageRunner.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: quorin-page [--timeout SECONDS] [--plugin FILE] [--plugin-dir DIR]"
                 " [--plugin-log FILE] [--no-plugin-timers] page.js\n");
    return 64;
}

// The plug-ins print their log with printf and fprintf(stderr), from any thread, and the
// programs they start inherit fds 1 and 2. So the log file takes over fds 1 and 2 and the
// page keeps copies of the original ones (not inherited by those programs). Must run
// before any plug-in is loaded.
bool SendPluginLogTo(const std::string& path, FILE*& pageOut, FILE*& pageErr) {
    std::fflush(stdout);
    std::fflush(stderr);
    int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0 || log < 0) {
        std::fprintf(stderr, "quorin-page: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    pageOut = fdopen(out, "w");
    pageErr = fdopen(err, "w");
    if (!pageOut || !pageErr || dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0) {
        std::fprintf(stderr, "quorin-page: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    close(log);
    // Line by line, so that the plug-ins' stdout and stderr lines keep their order in the log.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return true;
}

void AddBrowserFolders(PageRunner& runner) {
    if (const char* path = std::getenv("MOZ_PLUGIN_PATH")) {
        std::stringstream list(path);
        std::string dir;
        while (std::getline(list, dir, ':'))
            if (!dir.empty()) runner.addPluginDir(dir);
    }
    if (const char* home = std::getenv("HOME")) runner.addPluginDir(std::string(home) + "/.mozilla/plugins");
    for (const char* dir :
         {"/usr/local/lib/mozilla/plugins", "/usr/lib/mozilla/plugins", "/usr/lib/x86_64-linux-gnu/mozilla/plugins"})
        runner.addPluginDir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    double timeout = 30;
    std::string page;
    std::string pluginLog;
    std::vector<std::pair<bool, std::string>> plugins;  // (a folder?, path), in order given
    nphost::BrowserOptions browser;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--timeout" && i + 1 < argc) {
            char* end = nullptr;
            timeout = std::strtod(argv[++i], &end);
            if (!end || *end || !(timeout > 0) || timeout > 86400) return Usage();
        } else if (a == "--plugin" && i + 1 < argc) {
            plugins.emplace_back(false, argv[++i]);
        } else if (a == "--plugin-dir" && i + 1 < argc) {
            plugins.emplace_back(true, argv[++i]);
        } else if (a == "--plugin-log" && i + 1 < argc && argv[i + 1][0]) {
            pluginLog = argv[++i];
        } else if (a == "--no-plugin-timers") {
            browser.timers = false;
        } else if (page.empty() && !a.empty() && a[0] != '-') {
            page = a;
        } else {
            return Usage();
        }
    }
    if (page.empty()) return Usage();
    // As GTK and Qt browsers do at start, so that the plug-ins run in the user's locale,
    // decimal comma and all. The arguments above were read in the "C" locale; the runner's
    // own messages stay as its tests and pages know them.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_MESSAGES, "C");
    FILE* pageErr = stderr;
    try {
        PageRunner runner(browser);
        for (const auto& plugin : plugins) {
            if (plugin.first)
                runner.addPluginDir(plugin.second);
            else
                runner.addPlugin(plugin.second);
        }
        if (!pluginLog.empty()) {
            FILE* pageOut = stdout;
            if (!SendPluginLogTo(pluginLog, pageOut, pageErr)) return 73;
            runner.setOutput(pageOut, pageErr);
        }
        if (plugins.empty()) AddBrowserFolders(runner);
        const char* simulator = std::getenv("QUORIN_SIMULATOR");
        if (simulator && *simulator) runner.setSimulator(simulator);
        std::ifstream in(page, std::ios::binary);
        if (!in) {
            std::fprintf(pageErr, "quorin-page: cannot read %s\n", page.c_str());
            return 66;
        }
        std::stringstream source;
        source << in.rdbuf();
        return runner.run(source.str(), page, std::chrono::milliseconds(static_cast<long long>(timeout * 1000)));
    } catch (const std::exception& e) {
        std::fprintf(pageErr, "quorin-page: %s\n", e.what());
        return 1;
    }
}
