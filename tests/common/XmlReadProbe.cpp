// One XML read through a plug-in's member, in a process of its own, so that the benchmark
// can take its peak memory from the kernel. The module is loaded by the browser stand-in,
// as a browser loads it; the answer is printed.
//   xml_read_probe content FILE PATH    QUORIN_ReadXmlFileContent(FILE, PATH)
//   xml_read_probe points FILE          SPDR_checkFilePoints(FILE)
#include <cstdio>
#include <string>

#include "host/browser/Browser.h"

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const bool content = what == "content" && argc == 4;
    if (!content && !(what == "points" && argc == 3)) return 2;
    // The plug-ins log their steps to standard error.
    if (!freopen("/dev/null", "w", stderr)) return 2;
    nphost::Browser browser;
    auto module = browser.load(content ? ZELTO_PLUGIN_PATH : SPINDRA_PLUGIN_PATH);
    auto instance = module->embed(content ? "application/quorin-device-sync" : "application/quorin-spindra-sync");
    const nphost::Object plugin = instance->scriptable();
    const nphost::Value answer =
        content ? plugin.call("QUORIN_ReadXmlFileContent", {std::string(argv[2]), std::string(argv[3])})
                : plugin.call("SPDR_checkFilePoints", {std::string(argv[2])});
    printf("%s\n", nphost::describe(answer).c_str());
    return 0;
}
