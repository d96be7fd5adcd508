// A download URL as a page passes it: a URL that is taken splits into what the request is
// built from, and nothing in those parts can end the request line or add one.
// Input: the URL.
#include <algorithm>
#include <string>

#include "content/DownloadUrl.h"
#include "fuzz/FuzzCheck.h"

namespace {

bool withoutControlBytes(const std::string& part) {
    return std::none_of(part.begin(), part.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

bool isPort(const std::string& service) {
    if (service.empty() || service.size() > 5 ||
        !std::all_of(service.begin(), service.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long port = std::stol(service);
    return port >= 1 && port <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    DownloadUrl parsed;
    if (!parsed.parse(url)) return 0;
    const std::string& authority = parsed.authority();
    const std::string& target = parsed.target();
    FUZZ_CHECK(!target.empty() && target[0] == '/');
    FUZZ_CHECK(authority.find('/') == std::string::npos);
    // Scheme, then the authority and the target exactly as written.
    FUZZ_CHECK(url.size() > authority.size() + target.size() &&
               url.compare(url.size() - target.size() - authority.size(), std::string::npos, authority + target) == 0);
    FUZZ_CHECK(withoutControlBytes(authority) && withoutControlBytes(target));
    // No user name or password ever goes to a name server or a server.
    FUZZ_CHECK(authority.find('@') == std::string::npos);
    FUZZ_CHECK(authority.find(parsed.hostName()) != std::string::npos);
    FUZZ_CHECK(isPort(parsed.service()));
    FUZZ_CHECK(parsed.tls() == (url.compare(0, 8, "https://") == 0));
    return 0;
}
