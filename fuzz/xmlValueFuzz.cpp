// The XML value reader, as both plug-ins use it on a file a page names: the text at a path
// of element names and the count of an element's children.
// Input: a first line (at most 256 bytes) that holds the path, "a.b.c" or with
// "<xmlattr>.name" for an attribute; the rest is the file.
#include <algorithm>
#include <cstring>
#include <string>

#include "DOMDocument.h"
#include "FuzzFile.h"

namespace {

constexpr std::size_t kPathMax = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const uint8_t* lineEnd = static_cast<const uint8_t*>(std::memchr(data, '\n', std::min(size, kPathMax)));
    if (!lineEnd)
        return 0;
    const std::string nodePath(reinterpret_cast<const char*>(data), lineEnd - data);
    const FuzzFile file(lineEnd + 1, size - static_cast<std::size_t>(lineEnd + 1 - data));

    DOMDocument doc;
    doc.readXMLFile(file.path(), nodePath);
    // The path's last name as the children to count under the rest.
    const std::size_t dot = nodePath.rfind('.');
    if (dot != std::string::npos)
        DOMDocument::CountChildren(file.path(), nodePath.substr(0, dot), nodePath.substr(dot + 1));
    return 0;
}
