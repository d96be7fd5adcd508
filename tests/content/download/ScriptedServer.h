#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP server on 127.0.0.1 (port chosen by the system) that records the raw
// request bytes of every connection and answers each as the test's script says: the
// script gets the connection's number (0 for the first accepted), the request, and the
// connection to write to. A connection is closed when its script returns.
class ScriptedServer {
public:
    class Connection {
    public:
        explicit Connection(int fd) : m_fd(fd) {}
        // Answers whether every byte went out (false once the client has closed).
        bool send(const std::string& bytes);
        // Stalls until the test releases the server (or it goes away); bounded.
        void stall();
        // Waits, bounded, until the client closes the connection; false when it did not.
        bool waitForClose();

    private:
        friend class ScriptedServer;
        int m_fd;
        ScriptedServer* m_server = nullptr;
    };
    typedef std::function<void(int index, const std::string& request, Connection& connection)> Script;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();

    std::uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    std::vector<std::string> requests();
    // Ends every stall.
    void release();

    // A reply with a Content-Length header and the given body.
    static std::string reply(int status, const std::string& body, const std::string& extraHeaders = "");
    // A reply whose body goes in chunks of chunkSize bytes; head is its status line and
    // any further header lines, each ending in CRLF.
    static std::string chunked(const std::string& head, const std::string& body, std::size_t chunkSize);

private:
    void acceptLoop();
    void serve(int fd, int index);

    Script m_script;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_closing{false};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::condition_variable m_released;
    bool m_isReleased = false;
    std::vector<std::thread> m_workers;
    std::vector<int> m_fds;
    std::vector<std::string> m_requests;
};
