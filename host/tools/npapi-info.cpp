// npapi-info <plugin.so> [mime]: loads an NPAPI plug-in as a browser would and prints
// what it says about itself, then embeds one instance and prints its "version".
#include <cstdio>
#include <exception>
#include <string>

#include "host/browser/Browser.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <plugin.so> [mime-type]\n", argv[0]);
        return 2;
    }
    try {
        nphost::Browser browser;
        auto module = browser.load(argv[1]);
        std::string mime = module->mimeDescription();
        std::printf("MIME description: %s\n", mime.c_str());
        std::printf("Name: %s\n", module->name().c_str());
        std::printf("Description: %s\n", module->description().c_str());
        std::string type = argc == 3 ? argv[2] : mime.substr(0, mime.find(':'));
        auto instance = module->embed(type);
        std::printf("Embedded as: %s\n", type.c_str());
        std::printf("version: %s\n", nphost::describe(instance->scriptable().property("version")).c_str());
        instance->destroy();
        module->unload();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "npapi-info: %s\n", e.what());
        return 1;
    }
    return 0;
}
