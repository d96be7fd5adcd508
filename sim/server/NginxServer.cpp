/*
 * Runs nginx as a child process that serves a folder on a loopback port, using a configuration
 * generated in a private temporary folder. The constructor makes that folder and tries start up to
 * five times. Each start picks a free port, writes nginx.conf with logs, pid and temp paths inside
 * the folder, rate limits from Options and optional TLS. It then forks and execs nginx and polls
 * until the port accepts a connection, the child exits, or ten seconds pass. The destructor stops
 * the child and deletes the folder.
 */
#include "sim/server/NginxServer.h"

#include <arpa/inet.h>
#include <boost/filesystem.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A path as one nginx string, whatever spaces, semicolons or quotes it holds. nginx would
// read a "$" as the start of a variable, and offers no escape for it.
std::string quoted(const std::string& path) {
    if (path.find('$') != std::string::npos)
        throw std::runtime_error("nginx cannot serve a folder whose path holds a \"$\": " + path);
    // Backslashes and double quotes are escaped, so a"b\c becomes "a\"b\\c".
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning, so the port is free at that moment but not reserved.
std::uint16_t unusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    close(fd);
    if (!ok) throw std::runtime_error("no free loopback port");
    return ntohs(addr.sin_port);
}

// Options{tls, 0, 0, 0} sets no rate limits and keeps nginx's default send timeout.
NginxServer::NginxServer(const std::string& root, const Tls* tls) : NginxServer(root, Options{tls, 0, 0, 0}) {}

NginxServer::NginxServer(const std::string& root, const Options& options) : m_tls(options.tls != nullptr) {
    char pattern[] = "/tmp/nginx-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    // The port is picked free and then handed to nginx; retry if someone took it between.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (start(root, options)) return;
    // The constructor throws here, so the destructor never runs and the folder, error.log
    // included, stays on disk to be read.
    std::string log = file("error.log");
    throw std::runtime_error("nginx did not start; see " + log);
}

NginxServer::~NginxServer() {
    stop();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_dir, ignored);
}

std::vector<std::string> NginxServer::accessLog() const {
    // A missing or empty log yields an empty vector.
    std::ifstream in(file("access.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string NginxServer::url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

bool NginxServer::start(const std::string& root, const Options& options) {
    m_port = unusedPort();
    const Tls* tls = options.tls;
    const std::string dir = m_dir;
    // nginx runs from its own folder, where a relative root would name another one.
    const std::string served = quoted(boost::filesystem::absolute(root).string());
    std::string listen = "listen 127.0.0.1:" + std::to_string(m_port);
    std::string tlsLines;
    if (tls) {
        listen += " ssl";
        tlsLines = "ssl_certificate " + tls->certificate + "; ssl_certificate_key " + tls->key + ";";
    }
    // A rangeRate of 0 falls back to rate.
    const unsigned long rangeRate = options.rangeRate ? options.rangeRate : options.rate;
    // Requests without a Range header (empty $http_range) get rate, and all others get rangeRate.
    // For example, rate 0 and rangeRate 1000 leave whole files unlimited (limit_rate 0) and send
    // ranges at 1000 bytes per second.
    std::string rate = "  map $http_range $range_rate { \"\" " + std::to_string(options.rate) + "; default " +
                       std::to_string(rangeRate) + "; }\n  limit_rate $range_rate;\n";
    if (options.sendTimeout) rate += "  send_timeout " + std::to_string(options.sendTimeout) + "s;\n";
    // daemon off and master_process off keep nginx as this single forked process, so m_pid is
    // nginx itself and SIGTERM reaches it directly.
    writeText(file("nginx.conf"),
              "daemon off; master_process off; worker_processes 1;\n"
              "pid " +
                  dir + "/nginx.pid; error_log " + dir +
                  "/error.log;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n"
                  "  access_log " +
                  dir +
                  "/access.log;\n"
                  "  client_body_temp_path " +
                  dir + "/body; proxy_temp_path " + dir +
                  "/proxy;\n"
                  "  fastcgi_temp_path " +
                  dir + "/fastcgi; uwsgi_temp_path " + dir +
                  "/uwsgi;\n"
                  "  scgi_temp_path " +
                  dir +
                  "/scgi;\n"
                  "  default_type application/octet-stream; sendfile on;\n" +
                  rate + "  server { " + listen + "; " + tlsLines +
                  "\n"
                  "    root " +
                  served +
                  ";\n"
                  "    location /norange/ { max_ranges 0; }\n"
                  "  }\n"
                  "}\n");
    const std::string conf = dir + "/nginx.conf";
    const std::string log = dir + "/error.log";
    m_pid = fork();
    if (m_pid == 0) {
        // Whatever the starting program blocked, nginx must hear the stop.
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        execl("/usr/sbin/nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), "-e", log.c_str(),
              static_cast<char*>(nullptr));
        // _exit keeps the failed child from running the parent's exit handlers; 127 is the shell's
        // status for a command that could not run.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A child that has already exited is reaped, for example when the port was taken in
        // between. Returning false lets the constructor retry on a new port.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (accepts(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // nginx was still running but never accepted within ten seconds, so it is stopped before start
    // reports failure.
    stop();
    return false;
}

void NginxServer::stop() {
    // m_pid is -1 whenever no child is running, so stop can be called more than once.
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}
