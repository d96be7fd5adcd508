// quorin-page: runs a page script against the NPAPI plug-ins, as a browser page would.
//
//   quorin-page [--timeout SECONDS] [--plugin FILE]... [--plugin-dir DIR]... page.js
//
// Without --plugin or --plugin-dir the plug-ins are looked for where Linux browsers look
// ($MOZ_PLUGIN_PATH, ~/.mozilla/plugins, the lib/mozilla/plugins folders).
// Exit status: 0 when the page ends (or exit(code)), 1 on an uncaught script error, 2 when
// the time limit passes first.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "PageRunner.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: quorin-page [--timeout SECONDS] [--plugin FILE] [--plugin-dir DIR] page.js\n");
    return 64;
}

void AddBrowserFolders(PageRunner& runner)
{
    if (const char* path = std::getenv("MOZ_PLUGIN_PATH")) {
        std::stringstream list(path);
        std::string dir;
        while (std::getline(list, dir, ':'))
            if (!dir.empty())
                runner.addPluginDir(dir);
    }
    if (const char* home = std::getenv("HOME"))
        runner.addPluginDir(std::string(home) + "/.mozilla/plugins");
    for (const char* dir : {"/usr/local/lib/mozilla/plugins", "/usr/lib/mozilla/plugins",
                            "/usr/lib/x86_64-linux-gnu/mozilla/plugins"})
        runner.addPluginDir(dir);
}

}  // namespace

int main(int argc, char** argv)
{
    double timeout = 30;
    std::string page;
    bool pluginsGiven = false;
    try {
        PageRunner runner;
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            if (a == "--timeout" && i + 1 < argc) {
                char* end = nullptr;
                timeout = std::strtod(argv[++i], &end);
                if (!end || *end || !(timeout > 0) || timeout > 86400)
                    return Usage();
            } else if (a == "--plugin" && i + 1 < argc) {
                runner.addPlugin(argv[++i]);
                pluginsGiven = true;
            } else if (a == "--plugin-dir" && i + 1 < argc) {
                runner.addPluginDir(argv[++i]);
                pluginsGiven = true;
            } else if (page.empty() && !a.empty() && a[0] != '-') {
                page = a;
            } else {
                return Usage();
            }
        }
        if (page.empty())
            return Usage();
        if (!pluginsGiven)
            AddBrowserFolders(runner);
        std::ifstream in(page, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "quorin-page: cannot read %s\n", page.c_str());
            return 66;
        }
        std::stringstream source;
        source << in.rdbuf();
        return runner.run(source.str(), page, std::chrono::milliseconds(static_cast<long long>(timeout * 1000)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorin-page: %s\n", e.what());
        return 1;
    }
}
