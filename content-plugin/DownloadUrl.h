#pragma once
#include <string>

// The parts of a download URL: where to connect and what to ask for.
// "http://" and "ftp://" are fetched by plain HTTP on port 80, "https://" over TLS on
// port 443; a port written after the host replaces the scheme's port.
class DownloadUrl {
public:
    // False for a URL that must not be fetched: an unknown or differently cased scheme,
    // no "/" behind the host, a control byte or DEL anywhere in host or path (they would
    // let the URL end the request line or add lines to the request), or a user name or
    // password ("@") in the host part.
    bool parse(const std::string& url);

    const std::string& authority() const { return m_authority; }  // sent as "Host: "
    const std::string& target() const { return m_target; }        // sent as the request target
    const std::string& hostName() const { return m_hostName; }    // resolved and checked in TLS
    const std::string& service() const { return m_service; }      // port as decimal text
    bool tls() const { return m_tls; }

private:
    void splitAuthority(const std::string& defaultPort);

    std::string m_authority;
    std::string m_target;
    std::string m_hostName;
    std::string m_service;
    bool m_tls = false;
};
