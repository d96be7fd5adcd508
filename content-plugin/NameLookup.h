#pragma once
#include <ares.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A host name looked up as the system is set up to (hosts file, name servers), without a
// thread of its own: the queries' sockets and time-outs are waited on in the io_context
// of the caller, so cancel() ends a look-up at once and closes its sockets, and nothing
// of a look-up outlives the object.
class NameLookup {
public:
    typedef boost::asio::ip::tcp::endpoint Endpoint;
    typedef std::vector<Endpoint> Endpoints;
    typedef std::function<void(const boost::system::error_code&, const Endpoints&)> Handler;

    explicit NameLookup(boost::asio::io_context& io);
    ~NameLookup();
    NameLookup(const NameLookup&) = delete;
    NameLookup& operator=(const NameLookup&) = delete;

    // Looks host up for a TCP connection to service (a port number). The handler is
    // called once, through the io_context, with the addresses in the order to try them.
    // A look-up still running is ended first.
    void start(const std::string& host, const std::string& service, Handler handler);
    // Ends the look-up in progress: its handler gets operation_aborted.
    void cancel();

private:
    struct Watch;

    static void onSocketState(void* self, ares_socket_t fd, int readable, int writable);
    static void onResult(void* self, int status, int timeouts, ares_addrinfo* result);
    void watch(ares_socket_t fd, bool readable, bool writable);
    void wait(const std::shared_ptr<Watch>& watch, bool forWrite);
    void waitForTimeout();
    void settle();
    void finish(const boost::system::error_code& ec, const Endpoints& endpoints);
    void unwatch();
    void close();

    boost::asio::io_context& m_io;
    ares_channel m_channel = nullptr;
    Handler m_handler;  // set while a look-up runs
    // What went wrong inside a call from c-ares, which nothing may leave: the look-up ends
    // with it once c-ares has returned.
    boost::system::error_code m_failure;
    std::map<ares_socket_t, std::shared_ptr<Watch>> m_watches;
    boost::asio::steady_timer m_timer;
    // Handlers hold it weakly: one that finds it gone has outlived the object.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
