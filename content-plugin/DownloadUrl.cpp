#include "content/DownloadUrl.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool startsWith(const std::string& s, const char* prefix, std::size_t len) { return s.compare(0, len, prefix) == 0; }

// A byte that could end the request line or add one: a control byte or DEL. A blank goes
// to the server as written, which decides what it makes of it.
bool controlByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// 1 to 65535 written in decimal digits only.
bool validPort(const std::string& digits) {
    if (digits.empty() || digits.size() > 5) return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    return value >= 1 && value <= 65535;
}

}  // namespace

bool DownloadUrl::parse(const std::string& url) {
    std::size_t prefixLen = 0;
    std::string defaultPort;
    if (startsWith(url, "http://", 7)) {
        prefixLen = 7;
        defaultPort = "80";
        m_tls = false;
    } else if (startsWith(url, "https://", 8)) {
        prefixLen = 8;
        defaultPort = "443";
        m_tls = true;
    } else if (startsWith(url, "ftp://", 6)) {
        prefixLen = 6;
        defaultPort = "80";
        m_tls = false;
    } else {
        return false;
    }
    const std::string rest = url.substr(prefixLen);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    if (std::any_of(rest.begin(), rest.end(), controlByte)) return false;
    // A user name and password before the host would go to the name server as part of the
    // name, in clear text; none is sent anywhere.
    if (rest.find('@') < slash) return false;
    m_authority = rest.substr(0, slash);
    m_target = rest.substr(slash);
    splitAuthority(defaultPort);
    return true;
}

// "host", "host:port", "[v6]" or "[v6]:port"; an empty port means the scheme's. Anything
// else after the colon stays part of the name, whose look-up then fails.
void DownloadUrl::splitAuthority(const std::string& defaultPort) {
    const std::string& a = m_authority;
    m_hostName = a;
    m_service = defaultPort;
    std::string name = a;
    std::string port;
    if (!a.empty() && a[0] == '[') {
        const std::size_t close = a.find(']');
        if (close == std::string::npos) return;
        name = a.substr(1, close - 1);
        if (close + 1 < a.size()) {
            if (a[close + 1] != ':') return;
            port = a.substr(close + 2);
        }
    } else {
        const std::size_t colon = a.rfind(':');
        if (colon != std::string::npos) {
            name = a.substr(0, colon);
            port = a.substr(colon + 1);
        }
    }
    if (!port.empty() && !validPort(port)) return;
    m_hostName = name;
    if (!port.empty()) m_service = port;
}
