#include "content/NameLookup.h"

#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace asio = boost::asio;
using boost::system::error_code;

struct NameLookup::Watch {
    Watch(asio::io_context& io, ares_socket_t fd) : descriptor(io, fd) {}
    // c-ares owns the socket: the descriptor only waits on it and is released, never
    // closed.
    asio::posix::stream_descriptor descriptor;
    bool wantRead = false, wantWrite = false;
    bool waitingRead = false, waitingWrite = false;
    bool released = false;
};

namespace {

// Once per process, before the first channel; on this system c-ares needs no clean-up.
bool libraryReady() {
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    return status == ARES_SUCCESS;
}

// A failure of the look-up as the networking library's own resolver names it.
error_code lookupError(int status) {
    switch (status) {
    case ARES_SUCCESS:
        return {};
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION:
        return asio::error::operation_aborted;
    case ARES_ENOTFOUND:
    case ARES_ENONAME:
    case ARES_EBADNAME:
        return asio::error::host_not_found;
    case ARES_ENODATA:
        return asio::error::no_data;
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
        return asio::error::host_not_found_try_again;
    case ARES_ESERVICE:
        return asio::error::service_not_found;
    case ARES_ENOMEM:
        return asio::error::no_memory;
    default:
        return asio::error::no_recovery;
    }
}

NameLookup::Endpoints endpointsOf(const ares_addrinfo* result) {
    NameLookup::Endpoints endpoints;
    for (const ares_addrinfo_node* node = result ? result->nodes : nullptr; node; node = node->ai_next) {
        std::size_t size = 0;
        if (node->ai_family == AF_INET)
            size = sizeof(sockaddr_in);
        else if (node->ai_family == AF_INET6)
            size = sizeof(sockaddr_in6);
        if (size == 0 || !node->ai_addr || node->ai_addrlen < size) continue;
        asio::ip::tcp::endpoint endpoint;
        endpoint.resize(size);
        std::memcpy(endpoint.data(), node->ai_addr, size);
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

}  // namespace

NameLookup::NameLookup(asio::io_context& io) : m_io(io), m_timer(io) {}

NameLookup::~NameLookup() {
    m_alive.reset();
    m_handler = nullptr;
    close();
}

void NameLookup::start(const std::string& host, const std::string& service, Handler handler) {
    cancel();
    close();  // the channel of an earlier look-up
    m_handler = std::move(handler);
    m_failure = {};
    // An address written as such is no name: the resolver would ask the name servers for it.
    error_code notAddress;
    const asio::ip::address address = asio::ip::make_address(host, notAddress);
    if (!notAddress) {
        const unsigned long port = std::strtoul(service.c_str(), nullptr, 10);
        if (port == 0 || port > 65535) return finish(asio::error::service_not_found, {});
        return finish({}, {asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port))});
    }
    if (!libraryReady()) return finish(asio::error::no_recovery, {});
    ares_options options{};
    options.sock_state_cb = &NameLookup::onSocketState;
    options.sock_state_cb_data = this;
    // Read afresh for every look-up, so a changed configuration counts at once.
    const int status = ares_init_options(&m_channel, &options, ARES_OPT_SOCK_STATE_CB);
    if (status != ARES_SUCCESS) {
        m_channel = nullptr;
        return finish(lookupError(status), {});
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = ARES_AI_NUMERICSERV;
    // May call back at once (a name in the hosts file).
    ares_getaddrinfo(m_channel, host.c_str(), service.c_str(), &hints, &NameLookup::onResult, this);
    settle();
}

void NameLookup::cancel() {
    if (!m_handler) return;
    Handler handler = std::move(m_handler);
    m_handler = nullptr;
    close();  // c-ares ends the queries and closes their sockets; nothing of it is told
    asio::post(m_io, [handler] { handler(asio::error::operation_aborted, {}); });
}

// After c-ares has run (a new query, a socket ready, a time-out): ends the look-up with a
// failure that c-ares could not hand on, else waits for the queries' next time-out.
void NameLookup::settle() {
    if (!m_handler) return;
    if (!m_failure) return waitForTimeout();
    Handler handler = std::move(m_handler);
    m_handler = nullptr;
    const error_code failure = m_failure;
    close();
    asio::post(m_io, [handler, failure] { handler(failure, {}); });
}

void NameLookup::onResult(void* self, int status, int, ares_addrinfo* result) {
    NameLookup& lookup = *static_cast<NameLookup*>(self);
    try {
        const Endpoints endpoints = endpointsOf(result);
        if (lookup.m_handler) lookup.finish(lookupError(status), endpoints);
    } catch (...) {
        lookup.m_failure = asio::error::no_memory;
    }
    if (result) ares_freeaddrinfo(result);
}

// Delivered through the io_context, so that a handler never runs inside start() or
// cancel(), nor inside c-ares.
void NameLookup::finish(const error_code& ec, const Endpoints& endpoints) {
    Handler handler = std::move(m_handler);
    m_handler = nullptr;
    unwatch();  // the channel is closed later, outside c-ares
    asio::post(m_io, [handler, ec, endpoints] { handler(ec, endpoints); });
}

void NameLookup::onSocketState(void* self, ares_socket_t fd, int readable, int writable) {
    NameLookup& lookup = *static_cast<NameLookup*>(self);
    try {
        lookup.watch(fd, readable != 0, writable != 0);
    } catch (...) {
        lookup.m_failure = asio::error::no_memory;
    }
}

void NameLookup::watch(ares_socket_t fd, bool readable, bool writable) {
    auto found = m_watches.find(fd);
    // c-ares is about to close the socket, or the look-up has ended: the io_context lets
    // go of it.
    if ((!readable && !writable) || !m_handler) {
        if (found == m_watches.end()) return;
        found->second->released = true;
        found->second->descriptor.release();
        m_watches.erase(found);
        return;
    }
    if (found == m_watches.end()) found = m_watches.emplace(fd, std::make_shared<Watch>(m_io, fd)).first;
    const std::shared_ptr<Watch> w = found->second;
    w->wantRead = readable;
    w->wantWrite = writable;
    if (readable) wait(w, false);
    if (writable) wait(w, true);
}

void NameLookup::wait(const std::shared_ptr<Watch>& watch, bool forWrite) {
    bool& waiting = forWrite ? watch->waitingWrite : watch->waitingRead;
    if (waiting) return;
    waiting = true;
    const std::weak_ptr<Watch> weak = watch;
    const auto what = forWrite ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read;
    watch->descriptor.async_wait(what, [this, weak, forWrite](const error_code& ec) {
        // Only this object holds a watch: one that is gone was released, or went with it.
        const std::shared_ptr<Watch> w = weak.lock();
        if (!w) return;
        (forWrite ? w->waitingWrite : w->waitingRead) = false;
        if (ec || w->released) return;
        const ares_socket_t fd = w->descriptor.native_handle();
        ares_process_fd(m_channel, forWrite ? ARES_SOCKET_BAD : fd, forWrite ? fd : ARES_SOCKET_BAD);
        settle();
        if (m_handler && !w->released && (forWrite ? w->wantWrite : w->wantRead)) wait(w, forWrite);
    });
}

// Until the queries' next time-out (a retry, the next name server, giving up).
void NameLookup::waitForTimeout() {
    timeval room{};
    const timeval* next = ares_timeout(m_channel, nullptr, &room);
    if (!next) return;
    m_timer.expires_after(std::chrono::seconds(next->tv_sec) + std::chrono::microseconds(next->tv_usec));
    const std::weak_ptr<bool> alive = m_alive;
    m_timer.async_wait([this, alive](const error_code& ec) {
        if (ec || alive.expired() || !m_handler) return;
        ares_process_fd(m_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        settle();
    });
}

// Stops every wait, so that the io_context runs out of work.
void NameLookup::unwatch() {
    m_timer.cancel();
    for (auto& entry : m_watches) {
        entry.second->released = true;
        entry.second->descriptor.release();
    }
    m_watches.clear();
}

// Ends the channel's queries (nothing of them is told) and closes its sockets.
void NameLookup::close() {
    unwatch();
    if (m_channel) ares_destroy(m_channel);
    m_channel = nullptr;
}
