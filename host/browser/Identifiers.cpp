/*
 * Interns NPAPI identifiers for the whole process. Each distinct string and each distinct integer
 * maps to one heap Identifier that is never freed, so its address serves as the NPIdentifier and
 * stays equal across calls. One mutex guards both maps, so identifiers can be made from any
 * thread. The readers cast the pointer back and treat null as empty text and number 0.
 */
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/browser/BrowserState.h"

namespace nphost {
namespace {

struct Identifier {
    bool isString;
    std::string text;
    int32_t number;
};

std::mutex g_mutex;
std::map<std::string, std::unique_ptr<Identifier>> g_strings;
std::map<int32_t, std::unique_ptr<Identifier>> g_numbers;

}  // namespace

NPIdentifier stringIdentifier(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& slot = g_strings[name];
    if (!slot) slot.reset(new Identifier{true, name, 0});
    return slot.get();
}

NPIdentifier intIdentifier(int32_t number) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& slot = g_numbers[number];
    if (!slot) slot.reset(new Identifier{false, std::string(), number});
    return slot.get();
}

bool identifierIsString(NPIdentifier id) { return id && static_cast<Identifier*>(id)->isString; }

std::string identifierText(NPIdentifier id) {
    auto* ident = static_cast<Identifier*>(id);
    if (!ident) return std::string();
    return ident->isString ? ident->text : std::to_string(ident->number);
}

int32_t identifierNumber(NPIdentifier id) {
    auto* ident = static_cast<Identifier*>(id);
    return ident && !ident->isString ? ident->number : 0;
}

}  // namespace nphost
