#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "content/NameLookup.h"
#include "content/ReplyHeader.h"

class DownloadUrl;

// One HTTP exchange on a connection of its own, plain or TLS, driven to completion on the
// thread that calls it: every call runs the shared io_context until its own operation has
// ended. abort(), run by a handler posted to that io_context from any thread, shuts the
// connection so that whatever waits on the network ends at once. Failures are thrown as
// boost::system::system_error.
class HttpConnection {
public:
    typedef ReplyHeader::Parser Parser;

    // tls is null for plain HTTP.
    HttpConnection(boost::asio::io_context& io, boost::asio::ssl::context* tls);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Looks the host up, connects to the first address that takes the connection and,
    // for TLS, completes the handshake with the server's certificate and name verified.
    void connect(const DownloadUrl& url);
    void send(const std::string& request);
    // Reads up to the end of the reply header; body bytes read with it stay buffered.
    ReplyHeader readHeader();
    // Puts up to size decoded body bytes into buf and answers how many (possibly 0 while
    // framing is read). A body that ends before its announced length is an error.
    std::size_t readBody(char* buf, std::size_t size);
    bool bodyDone() const { return m_parser.is_done(); }
    void abort();

private:
    template <class Op>
    void withStream(Op&& op);
    bool parseBuffered();
    void receive();
    boost::system::error_code runOnce(bool& done);

    boost::asio::io_context& m_io;
    boost::asio::ssl::context* m_tlsContext;
    NameLookup m_lookup;
    std::optional<boost::asio::ip::tcp::socket> m_plain;
    std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> m_tls;
    boost::beast::flat_buffer m_buffer;
    Parser m_parser;
};
