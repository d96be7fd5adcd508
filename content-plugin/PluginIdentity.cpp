// The plug-in's identity as the browser sees it: its name and its MIME descriptor.
#include <map>
#include <string>
#include <vector>

#include "framework/FactoryBase.h"

namespace {

const char kPluginName[] = "zeltoPlugin";
// Entries "type:extensions:description", each ended by ";".
const char kMimeDescriptor[] = "application/quorin-device-sync::Quorin Zelto Device;";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return pieces;
        start = at + 1;
    }
}

// MIME type to description, read from the descriptor once, on first use.
const std::map<std::string, std::string>& initPluginMetadata() {
    static const std::map<std::string, std::string> descriptions = [] {
        std::map<std::string, std::string> table;
        for (const std::string& entry : split(kMimeDescriptor, ';')) {
            std::vector<std::string> fields = split(entry, ':');
            if (fields.size() > 2) table[fields[0]] = fields[2];
        }
        return table;
    }();
    return descriptions;
}

}  // namespace

std::string FB::getPluginName(const std::string& /*mimetype*/) { return kPluginName; }

std::string FB::getPluginDescription(const std::string& mimetype) {
    const std::map<std::string, std::string>& table = initPluginMetadata();
    auto it = table.find(mimetype);
    return it == table.end() ? std::string() : it->second;
}

const char* FB::getPluginMimeDescriptor() { return kMimeDescriptor; }
