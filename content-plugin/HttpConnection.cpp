#include "content/HttpConnection.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstdio>

#include "content/DownloadUrl.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {
const std::size_t kReceiveSize = 64 * 1024;
// What may wait in the buffer unparsed: a receive and more than any sound chunk line or
// trailer. Past it a server that never finishes a line fails the download instead of
// filling the browser's memory.
const std::size_t kBufferLimit = 2 * kReceiveSize;
}  // namespace

HttpConnection::HttpConnection(asio::io_context& io, asio::ssl::context* tls)
    : m_io(io), m_tlsContext(tls), m_lookup(io), m_buffer(kBufferLimit) {
    ReplyHeader::configure(m_parser);
    // Each receive asks for as much as the buffer has room for: room for large receives
    // keeps the number of system calls per megabyte low.
    m_buffer.reserve(kReceiveSize);
}

HttpConnection::~HttpConnection() { abort(); }

template <class Op>
void HttpConnection::withStream(Op&& op) {
    if (m_tls)
        op(*m_tls);
    else
        op(*m_plain);
}

// Runs the io_context until the operation just started has called back. Handlers that a
// stop posted meanwhile run here too, so a stop always finds the operation it must end.
// An interruption of the thread (the module unloading) shuts the connection as well; the
// aborted operation is let finish before the interruption is raised, since its handler
// refers to the caller's frame.
error_code HttpConnection::runOnce(bool& done) {
    m_io.restart();
    while (!m_io.stopped()) {
        m_io.run_for(std::chrono::milliseconds(100));
        if (!m_io.stopped() && boost::this_thread::interruption_requested()) {
            abort();
            m_io.restart();
            m_io.run();
            throw boost::thread_interrupted();
        }
    }
    return done ? error_code() : asio::error::operation_aborted;
}

void HttpConnection::connect(const DownloadUrl& url) {
    error_code ec;
    bool done = false;
    NameLookup::Endpoints addresses;
    m_lookup.start(url.hostName(), url.service(), [&](const error_code& e, const NameLookup::Endpoints& found) {
        ec = e;
        addresses = found;
        done = true;
    });
    if (runOnce(done) || ec) throw boost::system::system_error(done ? ec : asio::error::operation_aborted);

    if (m_tlsContext) {
        m_tls.emplace(m_io, *m_tlsContext);
        m_tls->set_verify_mode(asio::ssl::verify_peer);
        m_tls->set_verify_callback(asio::ssl::host_name_verification(url.hostName()));
        error_code notAddress;
        asio::ip::make_address(url.hostName(), notAddress);
        if (notAddress)  // server name indication is for names only
            SSL_set_tlsext_host_name(m_tls->native_handle(), url.hostName().c_str());
    } else {
        m_plain.emplace(m_io);
    }
    asio::ip::tcp::socket& socket = m_tls ? m_tls->next_layer() : *m_plain;
    done = false;
    asio::async_connect(socket, addresses, [&](const error_code& e, const asio::ip::tcp::endpoint&) {
        ec = e;
        done = true;
    });
    if (runOnce(done) || ec) {
        const error_code failure = done ? ec : asio::error::operation_aborted;
        printf("error at: %s\n", failure.message().c_str());
        throw boost::system::system_error(failure);
    }
    if (m_tls) {
        done = false;
        m_tls->async_handshake(asio::ssl::stream_base::client, [&](const error_code& e) {
            ec = e;
            done = true;
        });
        if (runOnce(done) || ec) throw boost::system::system_error(done ? ec : asio::error::operation_aborted);
    }
}

void HttpConnection::send(const std::string& request) {
    error_code ec;
    bool done = false;
    withStream([&](auto& stream) {
        asio::async_write(stream, asio::buffer(request), [&](const error_code& e, std::size_t) {
            ec = e;
            done = true;
        });
    });
    if (runOnce(done) || ec) throw boost::system::system_error(done ? ec : asio::error::operation_aborted);
}

// The head a receive at a time, each receive's bytes offered within what is left of the
// head's limit, so that no head takes more than that whatever pieces it comes in.
ReplyHeader HttpConnection::readHeader() {
    std::size_t used = 0;
    while (!m_parser.is_header_done()) {
        error_code ec;
        const std::size_t taken = ReplyHeader::putHead(m_parser, m_buffer.data(), used, ec);
        m_buffer.consume(taken);
        if (ec == http::error::need_more)
            receive();
        else if (ec)
            throw boost::system::system_error(ec);
    }
    return ReplyHeader(m_parser);
}

// One receive at most per call, and everything it brought decoded at once: a chunked body
// costs a call per receive, not one per chunk, however small its chunks are.
std::size_t HttpConnection::readBody(char* buf, std::size_t size) {
    if (m_parser.is_done()) return 0;
    http::buffer_body::value_type& body = m_parser.get().body();
    body.data = buf;
    body.size = size;
    body.more = true;
    m_parser.eager(true);
    if (!parseBuffered()) {
        receive();
        parseBuffered();
    }
    return size - body.size;
}

// Decodes the buffered bytes into the body's room. True when that brought body bytes or
// ended the body; false when the next step needs a receive.
bool HttpConnection::parseBuffered() {
    const std::size_t room = m_parser.get().body().size;
    while (m_buffer.size() > 0 && !m_parser.is_done()) {
        error_code ec;
        const std::size_t used = m_parser.put(m_buffer.data(), ec);
        m_buffer.consume(used);
        if (ec == http::error::need_buffer) break;  // the room is full
        if (ec == http::error::need_more) break;    // the rest is part of a line not yet whole
        if (ec) throw boost::system::system_error(ec);
        if (used == 0) break;
    }
    return m_parser.is_done() || m_parser.get().body().size != room;
}

// Adds what one receive brings to the buffer. The end of the stream ends a body that runs
// to the close, and is an error for any other.
void HttpConnection::receive() {
    const std::size_t room = std::min(kReceiveSize, m_buffer.max_size() - m_buffer.size());
    if (room == 0) throw boost::system::system_error(http::error::buffer_overflow);
    error_code ec;
    std::size_t got = 0;
    bool done = false;
    withStream([&](auto& stream) {
        stream.async_read_some(m_buffer.prepare(room), [&](const error_code& e, std::size_t n) {
            ec = e;
            got = n;
            done = true;
        });
    });
    if (runOnce(done)) throw boost::system::system_error(asio::error::operation_aborted);
    m_buffer.commit(got);
    if (ec == asio::error::eof) {
        m_parser.put_eof(ec);
        if (ec) throw boost::system::system_error(ec);
        return;
    }
    if (ec) throw boost::system::system_error(ec);
}

void HttpConnection::abort() {
    error_code ignored;
    m_lookup.cancel();
    asio::ip::tcp::socket* socket = m_tls ? &m_tls->next_layer() : m_plain ? &*m_plain : nullptr;
    if (socket && socket->is_open()) {
        socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
    }
}
