/*
 * Sends one command line to the device simulator over a fresh Unix stream connection and turns its
 * one-line reply into a returned string or a Failed exception. ask checks the command and path,
 * opens and bounds the socket, connects, sends the command with its newline and hands the
 * descriptor to readReply. readReply gathers bytes up to the first newline or the end of the
 * stream, within kMaxReply, and ask then sorts the reply into ok, error or unexpected. The Socket
 * wrapper closes the descriptor on every way out of ask, throws included.
 */
#include "host/page/SimulatorLink.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/WriteAll.h"

namespace {

// Owns one descriptor so that each throw in ask still closes it; copies are deleted so that one
// descriptor is never closed twice.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() {
        if (m_fd >= 0) close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

std::string Quoted(const std::string& command) { return "\"" + command + "\""; }

}  // namespace

std::string SimulatorLink::ask(const std::string& command) const {
    // The protocol ends a command at its newline, so a "\r" or "\n" inside it would split one
    // command in two; it is refused before any socket is opened.
    if (command.find_first_of("\r\n") != std::string::npos) throw BadCommand("simulator: a command is one line");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must keep a terminating zero (the address was zeroed above), so the path must be at
    // least one byte shorter than the field; an empty path is refused as well.
    if (m_path.empty() || m_path.size() >= sizeof address.sun_path)
        throw Failed("simulator: socket path too long: " + m_path);
    std::memcpy(address.sun_path, m_path.data(), m_path.size());

    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) throw Failed(std::string("simulator: no socket: ") + std::strerror(errno));
    // Both ways bounded: a simulator that stopped listening must not hang the page. The send
    // time-out also bounds connect() when the simulator's queue is full.
    timeval limit{kReplySeconds, 0};
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw Failed("simulator: cannot reach " + m_path + ": " + std::strerror(errno));

    const std::string line = command + "\n";
    if (sendAll(socket.fd(), line.data(), line.size()) != line.size())
        throw Failed("simulator: cannot send " + Quoted(command) + ": " + std::strerror(errno));

    std::string reply = readReply(socket.fd(), command);
    // A reply sent with "\r\n" arrives here as, say, "ok 42\r" once readReply has dropped the
    // newline; trimming the "\r" lets it match and answer "42".
    if (!reply.empty() && reply.back() == '\r') reply.pop_back();
    if (reply == "ok") return std::string();
    if (reply.compare(0, 3, "ok ") == 0) return reply.substr(3);
    // "error " followed by text throws that text as it stands; a bare "error" or "error " gets a
    // generic message naming the command instead.
    if (reply.compare(0, 6, "error ") == 0 && reply.size() > 6) throw Failed(reply.substr(6));
    if (reply == "error" || reply == "error ") throw Failed("simulator: " + Quoted(command) + " failed");
    throw Failed("simulator: unexpected reply to " + Quoted(command) + ": " + reply);
}

std::string SimulatorLink::readReply(int fd, const std::string& command) const {
    std::string reply;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // EAGAIN or EWOULDBLOCK means the SO_RCVTIMEO set in ask ran out with no byte received.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            throw Failed("simulator: no reply to " + Quoted(command) + " within " + std::to_string(kReplySeconds) +
                         " s");
        if (n < 0) throw Failed("simulator: cannot read the reply to " + Quoted(command) + ": " + std::strerror(errno));
        if (n == 0) break;
        // Only the bytes before the first newline are kept; anything the simulator sent after it
        // in the same read is dropped and the loop ends.
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
        std::size_t take = end ? static_cast<std::size_t>(end - buffer) : static_cast<std::size_t>(n);
        // Compared as a subtraction so the test cannot overflow: reply.size() never exceeds
        // kMaxReply, because every earlier append passed this same check.
        if (take > kMaxReply - reply.size())
            throw Failed("simulator: reply to " + Quoted(command) + " longer than " + std::to_string(kMaxReply) +
                         " bytes");
        reply.append(buffer, take);
        if (end) return reply;
    }
    // The stream closed before any byte came; a non-empty reply cut off by the close without a
    // newline is still accepted.
    if (reply.empty()) throw Failed("simulator: no reply to " + Quoted(command));
    return reply;
}
