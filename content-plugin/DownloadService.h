#pragma once
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "content/DownloadUrl.h"
#include "framework/JSObject.h"
#include "framework/ModuleThreads.h"

class HttpConnection;
class TargetFile;

// Run flag of all downloads of the module: set when a download starts, cleared only by a
// stop, and tested by every transfer loop before each read. A download that ends on its
// own leaves it set, since the other downloads may still be running.
extern std::atomic<bool> bTread;

// One file fetched over HTTP (or HTTPS) on a worker thread of its own and written to a
// local path, reporting 8 (transfer begins), 9 (done), 10 (stopped) or 11 (failed) to
// the page's callback. Made with boost::make_shared; the module's thread registry holds
// every object whose worker was started until that worker has ended, so no object is ever
// destroyed on its own worker, and the module waits for the workers at unload.
class CDownloadService : public boost::enable_shared_from_this<CDownloadService> {
public:
    CDownloadService() = default;
    ~CDownloadService();
    CDownloadService(const CDownloadService&) = delete;
    CDownloadService& operator=(const CDownloadService&) = delete;

    // 0 when the worker has started, 4 for a URL that is refused.
    long downloadFile(const std::string& url, const std::string& path, bool resume, const FB::JSObjectPtr& callback);
    long downloadThread(std::string path);
    long downloadResumeThread(std::string path);
    long stopDownload();

    // The worker's ticket in the module's thread registry (0: none was started).
    FB::ModuleThreads::Ticket worker() const { return m_worker; }

private:
    void runWorker(const std::string& path, bool resume);
    void transfer(const std::string& path, bool resume);
    bool receiveBody(HttpConnection& connection, TargetFile& file, std::uint64_t before,
                     const std::optional<std::uint64_t>& fileSize, const std::optional<std::uint64_t>& range);
    void failed(const char* what, bool resume);
    void endOthers();
    void report(int status);
    void checkStop() const;
    void requestStop();
    boost::asio::ssl::context* tlsContext();
    std::string plainRequest() const;
    std::string resumeRequest(std::uint64_t from) const;

    FB::ModuleThreads::Ticket m_worker = 0;
    FB::JSObjectPtr m_callback;
    std::string strGet;
    std::string strHost;

    DownloadUrl m_url;
    bool m_started = false;
    std::atomic<bool> m_stop{false};
    // Set when another download's stop ended this one.
    std::atomic<bool> m_ended{false};
    // Used by the worker only, and by the stop's handler that runs on the worker.
    boost::asio::io_context m_io;
    std::optional<boost::asio::ssl::context> m_tls;
    HttpConnection* m_transfer = nullptr;
};
