/*
 * Serves scripted HTTP replies on a system-chosen loopback port, one worker thread per connection.
 * The constructor starts an acceptor thread that polls the listener and spawns a worker for each
 * accepted socket. The worker reads the request head, records it, runs the script with a
 * Connection, then half-closes and drains the socket. m_lock guards the recorded requests, the
 * open descriptors, the workers and the release flag. The destructor joins the acceptor before
 * walking m_fds and m_workers, so neither grows while it runs.
 */
#include "tests/content/download/ScriptedServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/WriteAll.h"

bool ScriptedServer::Connection::send(const std::string& bytes) {
    // A count short of the full length answers false, as when the client has stopped reading.
    return sendAll(m_fd, bytes.data(), bytes.size()) == bytes.size();
}

void ScriptedServer::Connection::stall() {
    std::unique_lock<std::mutex> lock(m_server->m_lock);
    // The predicate also covers a release that happened before the stall began. Without a release
    // the wait still ends after 30 s.
    m_server->m_released.wait_for(lock, std::chrono::seconds(30), [this] { return m_server->m_isReleased; });
}

bool ScriptedServer::Connection::waitForClose() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    // Polling in 50 ms steps lets the destructor's m_closing end the wait promptly; bytes the
    // client still sends are read and dropped.
    while (std::chrono::steady_clock::now() < limit && !m_server->m_closing) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        // 0 is an orderly close and any hard error counts as closed too; EINTR and EAGAIN just
        // retry.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
    return false;
}

ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script)) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The zeroed port asks the system for a free one, which getsockname reads back below.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listener, 16) != 0)
        throw std::runtime_error("scripted server cannot listen");
    socklen_t len = sizeof addr;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, once m_listener and m_port are set, since acceptLoop reads the listener.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    m_closing = true;
    release();
    m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // shutdown, not close: each worker still closes its own descriptor, and shutdown wakes a
        // worker blocked in recv. serve has already set entries it closed to -1.
        for (int fd : m_fds)
            shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : m_workers)
        worker.join();
    close(m_listener);
}

std::string ScriptedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<std::string> ScriptedServer::requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

void ScriptedServer::release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_isReleased = true;
    m_released.notify_all();
}

std::string ScriptedServer::reply(int status, const std::string& body, const std::string& extraHeaders) {
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extraHeaders + "\r\n" + body;
}

std::string ScriptedServer::chunked(const std::string& head, const std::string& body, std::size_t chunkSize) {
    std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
    // About 24 bytes per chunk are set aside for the hex size line and its CRLFs.
    out.reserve(out.size() + body.size() + (body.size() / chunkSize + 1) * 24);
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const std::size_t size = std::min(chunkSize, body.size() - at);
        char line[24];
        // Chunk sizes go in hex: a 10-byte body with chunkSize 4 yields chunks of 4, 4 and 2, then
        // the final "0" chunk.
        snprintf(line, sizeof line, "%zx\r\n", size);
        out.append(line).append(body, at, size).append("\r\n");
    }
    return out + "0\r\n\r\n";
}

void ScriptedServer::acceptLoop() {
    // Numbers connections from 0 in accept order; each worker gets its own copy of the number.
    int index = 0;
    while (!m_closing) {
        pollfd p{m_listener, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Held while m_fds and m_workers grow, since serve and the destructor use them under the
        // same lock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_fds.push_back(fd);
        m_workers.emplace_back([this, fd, index] { serve(fd, index); });
        ++index;
    }
}

void ScriptedServer::serve(int fd, int index) {
    // A 10 s receive timeout bounds a client that never finishes its request.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char buffer[4096];
    // Reads until the blank line ending the head, or 64 KiB; body bytes that arrive in the same
    // reads stay in request.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back(request);
    }
    Connection connection(fd);
    // Set after construction because the Connection constructor takes only the descriptor; the
    // friend declaration allows it.
    connection.m_server = this;
    m_script(index, request, connection);
    // Half-closing sends end-of-stream, so the client sees the end of the reply while its own
    // bytes can still be drained.
    shutdown(fd, SHUT_WR);
    // Let the client read everything before the close.
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    // Closing and marking -1 under the lock keeps the destructor from shutting down a descriptor
    // number already closed, which may have been reused.
    std::lock_guard<std::mutex> lock(m_lock);
    close(fd);
    for (auto& open : m_fds)
        if (open == fd) open = -1;
}
