#include "content/DownloadService.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/QuorinStatus.h"
#include "content/HttpConnection.h"
#include "content/TargetFile.h"
#include "framework/JobStart.h"
#include "framework/LogText.h"
#include "framework/PageReport.h"

std::atomic<bool> bTread{false};

namespace {

// Receives are written as they come; this only bounds one receive.
const std::size_t kReadSize = 64 * 1024;

// Points a member at a connection for as long as the connection exists, so that a stop
// can shut it.
class ConnectionSlot {
public:
    ConnectionSlot(HttpConnection*& slot, HttpConnection& connection) : m_slot(slot) { m_slot = &connection; }
    ~ConnectionSlot() { m_slot = nullptr; }

private:
    HttpConnection*& m_slot;
};

void logHeader(const ReplyHeader& reply) {
    for (const std::string& line : reply.lines())
        printf("*****headBuff is: %s\n", FB::LogText(line).c_str());
}

void checkStatus(const ReplyHeader& reply) {
    const unsigned status = reply.status();
    if (status >= 200 && status <= 299) return;
    printf("error at: %s\n", boost::system::error_code().message().c_str());
    throw std::runtime_error("the server answered " + std::to_string(status));
}

long long saturated(std::uint64_t value) {
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    return static_cast<long long>(std::min(value, most));
}

// How a resumed download writes the reply to its request for the bytes from `have` on;
// `have` becomes 0 when the reply brings the whole file. A reply that neither continues
// the part nor replaces it fails the download before the file is touched.
TargetFile::Mode resumeMode(const ReplyHeader& reply, std::uint64_t& have) {
    switch (reply.resumeFrom(have)) {
    case ReplyHeader::Resume::StartOver:
        if (have > 0) {
            printf("resume file is: %s\n", "不支持断点续传,清空文件重新下载");
            have = 0;
            return TargetFile::Rewrite;
        }
        break;
    case ReplyHeader::Resume::Append:
        break;
    case ReplyHeader::Resume::Refuse:
        if (reply.status() == 206)
            throw std::runtime_error("the server resumed with a range that does not continue byte " +
                                     std::to_string(have));
        throw std::runtime_error("the server answered " + std::to_string(reply.status()) +
                                 " to a request for the bytes from " + std::to_string(have) + " on");
    }
    printf("process: %s\n", "start to download");
    return TargetFile::Append;
}

// The part a resumed download goes on from. A link there is never written through, so it
// fails the download before anything is asked.
std::uint64_t partSize(const std::string& path) {
    std::uint64_t size = 0;
    if (!TargetFile::partSize(path, size)) throw std::runtime_error("the target is a link or no regular file: " + path);
    return size;
}

// The bytes a 206 announced; nullopt for a reply that is no range.
std::optional<std::uint64_t> rangeLength(const ReplyHeader& reply) {
    if (reply.status() != 206 || !reply.range()) return std::nullopt;
    const ReplyHeader::Range& range = *reply.range();
    const std::uint64_t length = range.last - range.first;
    return length == std::numeric_limits<std::uint64_t>::max() ? length : length + 1;
}

// The downloads whose workers run, so that a stop reaches each of them wherever it waits.
std::mutex g_runningLock;
std::set<CDownloadService*> g_running;

// A download is among the running ones from the moment its worker is started, so that a
// stop right after the page's call finds it even before the worker has run, until the
// worker ends.
void enterRunning(CDownloadService* download) {
    std::lock_guard<std::mutex> hold(g_runningLock);
    g_running.insert(download);
}

void leaveRunning(CDownloadService* download) {
    std::lock_guard<std::mutex> hold(g_runningLock);
    g_running.erase(download);
}

class LeavesRunning {
public:
    explicit LeavesRunning(CDownloadService* download) : m_download(download) {}
    ~LeavesRunning() { leaveRunning(m_download); }
    LeavesRunning(const LeavesRunning&) = delete;
    LeavesRunning& operator=(const LeavesRunning&) = delete;

private:
    CDownloadService* m_download;
};

}  // namespace

// Never reached while the worker runs: the module's thread registry holds the object
// until its worker has ended.
CDownloadService::~CDownloadService() = default;

long CDownloadService::downloadFile(const std::string& url, const std::string& path, bool resume,
                                    const FB::JSObjectPtr& callback) {
    if (m_started || !m_url.parse(url)) return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
    m_callback = callback;
    strHost = m_url.authority();
    strGet = m_url.target();
    // Set here rather than on the worker, so that a stop right after this call is not
    // lost to a worker that has not run yet.
    bTread = true;
    m_started = true;
    enterRunning(this);
    // The registry keeps the object until its worker has ended, and at unload shuts the
    // worker's connections before it waits for it.
    const bool started = FB::StartJob(
        shared_from_this(),
        boost::bind(resume ? &CDownloadService::downloadResumeThread : &CDownloadService::downloadThread, this, path),
        boost::bind(&CDownloadService::requestStop, this), &m_worker);
    if (!started) {
        leaveRunning(this);
        fprintf(stderr, "Exception %s\n", "the download's worker could not be started");
        return E_QUORIN_PLUGIN_TARGET_STATUS_FAIL;
    }
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

long CDownloadService::downloadThread(std::string path) {
    runWorker(path, false);
    return 0;
}

long CDownloadService::downloadResumeThread(std::string path) {
    runWorker(path, true);
    return 0;
}

// Nothing may leave the worker: a failure becomes 11, a stop ends it without a report.
void CDownloadService::runWorker(const std::string& path, bool resume) {
    const LeavesRunning leaves(this);
    try {
        try {
            transfer(path, resume);
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (const std::exception& e) {
            failed(e.what(), resume);
        } catch (...) {
            failed("unknown error", resume);
        }
    } catch (...) {
        // Stopped, or the 11 could not be delivered either: nothing more to tell.
    }
    printf("end of download\n");
    fflush(stdout);
}

// A failure is told as 11, except to a resumed download that another download's stop
// ended: it keeps its part and says nothing more.
void CDownloadService::failed(const char* what, bool resume) {
    checkStop();
    printf("catch error is: %s\n", FB::LogText(what).c_str());
    if (resume && m_ended) return;
    report(E_QUORIN_PLUGIN_DOWNLOAD_STATUS_FAIL);
}

void CDownloadService::transfer(const std::string& path, bool resume) {
    checkStop();
    if (m_ended) throw std::runtime_error("another download's stop came before this one began");
    std::uint64_t have = resume ? partSize(path) : 0;
    HttpConnection connection(m_io, tlsContext());
    ConnectionSlot slot(m_transfer, connection);
    connection.connect(m_url);
    if (!resume) printf("strHost : %s, strGet : %s", FB::LogText(strHost).c_str(), FB::LogText(strGet).c_str());
    connection.send(resume ? resumeRequest(have) : plainRequest());
    const ReplyHeader reply = connection.readHeader();
    logHeader(reply);
    checkStatus(reply);

    // The file is touched only now that a usable reply is in hand.
    const TargetFile::Mode mode = resume ? resumeMode(reply, have) : TargetFile::Rewrite;
    TargetFile file;
    if (!file.open(path, mode)) {
        printf("resume file is: %s\n", "open file fail");
        throw std::runtime_error("cannot open " + path);
    }
    std::uint64_t opened = 0;
    if (mode == TargetFile::Append && (!file.size(opened) || opened != have))
        throw std::runtime_error("the part changed while the server was asked for what follows it");
    report(E_QUORIN_PLUGIN_DOWNLOAD_STATUS_RUNNING);
    const bool complete = receiveBody(connection, file, have, reply.fileSize(have),
                                      mode == TargetFile::Append ? rangeLength(reply) : std::nullopt);
    if (!file.close()) throw std::runtime_error("writing " + path + " failed");
    checkStop();
    if (complete) {
        if (!resume || bTread) report(E_QUORIN_PLUGIN_DOWNLOAD_STATUS_SUCCESS);
        return;
    }
    // Another download's stop ended the loop early: a partial file is no success. A
    // resuming download keeps its part for the next resume and says nothing more.
    if (!resume) throw std::runtime_error("stopped before the whole file arrived");
}

// Writes the body as it arrives, behind the `before` bytes the file keeps. True when the
// whole body was written; false when the shared run flag was cleared first. The reply's
// own head tells how large the file must then be: a body cut off where no length framed
// it (a range read until the close) is no success. A range appended behind a part must
// be exactly the range announced: a body that runs past it (framed by the close or by
// chunks) fails the download and the part is cut back to what it was.
bool CDownloadService::receiveBody(HttpConnection& connection, TargetFile& file, std::uint64_t before,
                                   const std::optional<std::uint64_t>& fileSize,
                                   const std::optional<std::uint64_t>& range) {
    std::vector<char> buffer(kReadSize);
    long long remaining = fileSize ? saturated(*fileSize) : 0;
    long long last = 0;
    std::uint64_t written = 0;
    while (bTread && !m_stop && !m_ended) {
        printf("resume file is: %lld, %lld\n", remaining, last);
        remaining -= last;
        last = static_cast<long long>(connection.readBody(buffer.data(), buffer.size()));
        if (last == 0 && connection.bodyDone()) {
            printf("resume file is: %s\n", "00000000000000000000000000");
            break;
        }
        if (range && static_cast<std::uint64_t>(last) > *range - written) {
            file.truncate(before);
            throw std::runtime_error("the server sent more than the " + std::to_string(*range) +
                                     " bytes of the range it announced");
        }
        if (!file.write(buffer.data(), static_cast<std::size_t>(last)))
            throw std::runtime_error("writing the file failed");
        written += static_cast<std::uint64_t>(last);
    }
    checkStop();
    if (!connection.bodyDone()) return false;
    if (fileSize && before + written != *fileSize)
        throw std::runtime_error("the file holds " + std::to_string(before + written) +
                                 " bytes where the reply announced " + std::to_string(*fileSize));
    return true;
}

long CDownloadService::stopDownload() {
    fprintf(stderr, "stopDownload1\n");
    if (!bTread) return 0;
    requestStop();
    bTread = false;
    endOthers();
    try {
        FB::ModuleThreads& threads = FB::ModuleThreads::instance();
        threads.interrupt(m_worker);
        threads.join(m_worker);
        FB::ReportStatus(m_callback, E_QUORIN_PLUGIN_DOWNLOAD_STATUS_STOP, FB::Undelivered::Raise);
    } catch (...) {
        fprintf(stderr, "thread did not active.\n");
    }
    return 0;
}

void CDownloadService::report(int status) {
    checkStop();
    FB::ReportStatus(m_callback, status, FB::Undelivered::Raise);
}

// The cleared flag ends every other running download too: one blocked in a receive is
// woken by its connection being shut, on its own worker.
void CDownloadService::endOthers() {
    std::lock_guard<std::mutex> hold(g_runningLock);
    for (CDownloadService* other : g_running) {
        if (other == this) continue;
        other->m_ended = true;
        boost::asio::post(other->m_io, [other] {
            if (other->m_transfer) other->m_transfer->abort();
        });
    }
}

void CDownloadService::checkStop() const {
    if (m_stop) throw boost::thread_interrupted();
}

// The handler runs on the worker, inside whichever network wait it is in (or the next
// one), and shuts its connection.
void CDownloadService::requestStop() {
    m_stop = true;
    boost::asio::post(m_io, [this] {
        if (m_transfer) m_transfer->abort();
    });
}

boost::asio::ssl::context* CDownloadService::tlsContext() {
    if (!m_url.tls()) return nullptr;
    if (!m_tls) {
        m_tls.emplace(boost::asio::ssl::context::tls_client);
        // The system's trust store, or the one that SSL_CERT_FILE / SSL_CERT_DIR name.
        m_tls->set_default_verify_paths();
    }
    return &*m_tls;
}

std::string CDownloadService::plainRequest() const {
    return "GET " + strGet + " HTTP/1.0\r\n" + "Host: " + strHost + "\r\n" + "Accept: */*\r\n" +
           "Connection: close\r\n\r\n";
}

std::string CDownloadService::resumeRequest(std::uint64_t from) const {
    return "GET " + strGet + " HTTP/1.1\r\n" + "Host: " + strHost + "\r\n" + "RANGE: bytes=" + std::to_string(from) +
           "-" + "\r\n" + "Accept: */*\r\n" + "Connection: Close\r\n\r\n";
}
