// The plug-in's identity as the browser sees it: its name and its MIME descriptor.
#include <map>
#include <string>
#include <vector>

#include "framework/FactoryBase.h"

namespace {

const char kPluginName[] = "spindra";
const char kMimeDescriptor[] = "application/quorin-spindra-sync::Quorin Zelto Spdr Device;";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

// MIME type -> description, read from the descriptor once: each ";" entry is
// "type:extensions:description"; an entry with fewer than three fields adds nothing.
const std::map<std::string, std::string>& descriptionTable() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> entries;
        for (const std::string& piece : split(kMimeDescriptor, ';')) {
            std::vector<std::string> fields = split(piece, ':');
            if (fields.size() > 2) entries[fields[0]] = fields[2];
        }
        return entries;
    }();
    return table;
}

}  // namespace

namespace FB {

std::string getPluginName(const std::string&) { return kPluginName; }

std::string getPluginDescription(const std::string& mimetype) {
    const auto& table = descriptionTable();
    auto it = table.find(mimetype);
    return it == table.end() ? std::string() : it->second;
}

const char* getPluginMimeDescriptor() { return kMimeDescriptor; }

}  // namespace FB
