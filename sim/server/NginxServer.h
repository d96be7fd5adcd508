#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Debian's nginx serving a folder on 127.0.0.1, run in the foreground from a private
// temporary folder that holds its configuration, logs and temp paths: the download server
// of tests and of the simulated navigation device. Files below "/norange/" are served
// without range support (a 200 to every range request).
class NginxServer {
public:
    struct Tls {
        std::string certificate;  // PEM chain
        std::string key;
    };
    struct Options {
        const Tls* tls = nullptr;
        // Bytes per second at which range requests (the transfers of resumable downloads)
        // are answered; 0 answers them at `rate`.
        unsigned long rangeRate = 0;
        // Bytes per second at which whole-file requests are answered (and range requests
        // when rangeRate is 0); 0 as fast as the line allows.
        unsigned long rate = 0;
        // Seconds after which nginx drops a client that reads nothing; 0 keeps its default.
        unsigned sendTimeout = 0;
    };

    explicit NginxServer(const std::string& root, const Tls* tls = nullptr);
    NginxServer(const std::string& root, const Options& options);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    // The requests nginx has logged so far, one line each, in its combined log format.
    std::vector<std::string> accessLog() const;

private:
    bool start(const std::string& root, const Options& options);
    void stop();
    std::string file(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_tls = false;
};

// A loopback port on which nothing listens at the moment of the call.
std::uint16_t unusedPort();
