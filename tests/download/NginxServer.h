#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "TestFiles.h"

// Debian's nginx serving a folder on 127.0.0.1, run in the foreground from a private
// temporary folder that holds its configuration, logs and temp paths. Files below
// "/norange/" are served without range support (a 200 to every range request).
class NginxServer {
public:
    struct Tls {
        std::string certificate;  // PEM chain
        std::string key;
    };

    explicit NginxServer(const std::string& root, const Tls* tls = nullptr);
    ~NginxServer();

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;

private:
    bool start(const std::string& root, const Tls* tls);
    void stop();

    TempFolder m_folder;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_tls = false;
};
