/*
 * Tests CDownloadService directly, without a browser: each test starts downloads whose statuses a
 * RecordingCallback collects, waits for them to end, and joins every module thread before checking
 * the statuses and the target file. The tests expect 8 once a reply header is accepted and then 9
 * for success, 10 for a stop or 11 for a failure. The targets are served by a real nginx (plain,
 * paced or TLS) or by a ScriptedServer that sends exact bytes. Stop and unload cases stall the
 * server so that the worker is blocked on the network when it is ended.
 */
#include <atomic>
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>

#include "content/DownloadService.h"
#include "framework/ModuleThreads.h"
#include "sim/server/NginxServer.h"
#include "tests/content/download/RecordingCallback.h"
#include "tests/content/download/ScriptedServer.h"
#include "tests/content/download/TestFiles.h"
#include "tests/support/WaitFor.h"

namespace {

// The status codes one callback received, in the order they arrived.
typedef std::vector<int> Statuses;
// Success: the header was accepted, then the file is complete.
const Statuses kDone{8, 9};
// Failure before any header was accepted, so the target is never touched.
const Statuses kFailedEarly{11};
// Failure after the header was accepted, so the target may already have been truncated or partly
// written.
const Statuses kFailedLate{8, 11};

// Every test's worker threads end in TearDown, before the TempFolder members are destroyed, so no
// worker can still write into a folder being removed or report into the next test.
class DownloadTest : public ::testing::Test {
protected:
    void TearDown() override { FB::ModuleThreads::instance().joinAll(); }

    // Checks that downloadFile accepted the request (0) and returns the job, so that a caller can
    // stop it later.
    boost::shared_ptr<CDownloadService> start(const std::string& url, const std::string& path, bool resume) {
        auto job = boost::make_shared<CDownloadService>();
        EXPECT_EQ(0, job->downloadFile(url, path, resume, callback));
        return job;
    }

    // Runs one download to its end; answers the statuses once the worker has ended, so
    // that a report after the last one would show.
    Statuses run(const std::string& url, const std::string& path, bool resume) {
        // The job pointer is dropped here; the wait below relies on the shared callback alone.
        start(url, path, resume);
        callback->waitForEnd();
        FB::ModuleThreads::instance().joinAll();
        return callback->statuses();
    }

    TempFolder served;
    TempFolder local;
    // Tests that run several downloads replace this pointer before each one, so that statuses
    // don't pile up across runs.
    boost::shared_ptr<RecordingCallback> callback = boost::make_shared<RecordingCallback>();
};

// ---- Against nginx ----

class NginxDownloadTest : public DownloadTest {
protected:
    // 17 bytes past 300 KiB keeps the size off a round number; the norange/ copy is the path the
    // resume cases use when a range is answered with the whole file.
    void SetUp() override {
        body = patternBytes(300 * 1024 + 17);
        writeFile(served.file("file.bin"), body);
        boost::filesystem::create_directory(served.file("norange"));
        writeFile(served.file("norange/file.bin"), body);
    }
    void pacedDownload(std::size_t size, unsigned long rate, unsigned sendTimeout);
    std::string body;
};

TEST_F(NginxDownloadTest, PlainDownloadReplacesWhateverTheTargetHeld) {
    NginxServer nginx(served.path());
    // nullptr stands for a target that doesn't exist; the empty string is an existing file that is
    // empty.
    for (const char* before : std::vector<const char*>{"", "a much older and different content", nullptr}) {
        SCOPED_TRACE(before ? before : "(no file)");
        const std::string target = local.file("out.bin");
        boost::filesystem::remove(target);
        if (before) writeFile(target, before);
        callback = boost::make_shared<RecordingCallback>();
        EXPECT_EQ(run(nginx.url("/file.bin"), target, false), kDone);
        EXPECT_TRUE(readFile(target) == body);
    }
}

TEST_F(NginxDownloadTest, ResumeCompletesThePartAlreadyThere) {
    NginxServer nginx(served.path());
    struct Case {
        const char* name;
        const char* path;
        std::size_t have;  // bytes of the file already in the target
        bool missing;
        std::string junk;  // what the target holds instead (range ignored by server)
    };
    // With have = 100000, the target starts with the first 100000 bytes, and the remaining 207217
    // bytes (307217 - 100000) must be appended.
    const Case cases[] = {
        {"206 for the tail", "/file.bin", 100000, false, ""},
        {"206 from one byte", "/file.bin", 1, false, ""},
        {"missing target", "/file.bin", 0, true, ""},
        {"empty target", "/file.bin", 0, false, ""},
        {"200 to a range rewrites", "/norange/file.bin", 0, false, "stale bytes to be replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = local.file("resumed.bin");
        boost::filesystem::remove(target);
        // Writes either the first c.have bytes of the body or the junk, which must end up fully
        // replaced.
        if (!c.missing) writeFile(target, c.junk.empty() ? body.substr(0, c.have) : c.junk);
        callback = boost::make_shared<RecordingCallback>();
        EXPECT_EQ(run(nginx.url(c.path), target, true), kDone);
        EXPECT_TRUE(readFile(target) == body);
    }
}

// Each of these fails before any header is accepted, so the target keeps its bytes exactly.
TEST_F(NginxDownloadTest, RefusedRequestsLeaveTheTargetAsItWas) {
    NginxServer nginx(served.path());
    // A port nothing listens on, so the connect is refused.
    const std::string refused = "http://127.0.0.1:" + std::to_string(unusedPort()) + "/file.bin";
    struct Case {
        const char* name;
        std::string url;
        bool resume;
        std::string before;
    };
    // The 416 case: the target already holds the whole file, so a range starting at its length
    // lies past the end.
    const Case cases[] = {
        {"404, plain", nginx.url("/missing.bin"), false, "keep me"},
        {"404, resume", nginx.url("/missing.bin"), true, "keep me"},
        {"416 for a complete file", nginx.url("/file.bin"), true, body},
        {"connection refused", refused, false, "keep me"},
        {"name not resolved", "http://name.invalid/file.bin", false, "keep me"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = local.file("kept.bin");
        writeFile(target, c.before);
        callback = boost::make_shared<RecordingCallback>();
        EXPECT_EQ(run(c.url, target, c.resume), kFailedEarly);
        EXPECT_TRUE(readFile(target) == c.before);
    }
}

// Covers a missing folder, a device, a write that fails in the middle of the body, and a directory
// as the target.
TEST_F(NginxDownloadTest, TargetsThatCannotBeWrittenFail) {
    NginxServer nginx(served.path());
    EXPECT_EQ(run(nginx.url("/file.bin"), local.file("no-such-folder/out.bin"), false), kFailedEarly);
    callback = boost::make_shared<RecordingCallback>();
    EXPECT_EQ(run(nginx.url("/file.bin"), "/dev/full", false), kFailedEarly);  // a device is no file
    callback = boost::make_shared<RecordingCallback>();
    {
        // Writes past the first 4 KiB fail (EFBIG) while this process runs the download.
        struct rlimit old {};
        // Only the soft limit drops to 4096; the hard limit is kept so that the old limit can be
        // restored.
        ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
        const struct rlimit small = {4096, old.rlim_max};
        // Without ignoring SIGXFSZ, the write past the limit would kill the test process instead
        // of failing with EFBIG.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
        // Both the limit and the signal are restored before the check, so that later tests write
        // normally.
        const Statuses statuses = run(nginx.url("/file.bin"), local.file("limited.bin"), false);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, previous);
        // Late failure: the header passed and the target was opened, and then a write failed.
        EXPECT_EQ(statuses, kFailedLate);
    }
    callback = boost::make_shared<RecordingCallback>();
    // The target is the folder itself.
    EXPECT_EQ(run(nginx.url("/file.bin"), local.path(), true), kFailedEarly);
}

// No callback, so the end is seen only through the file reaching its full size.
TEST_F(NginxDownloadTest, WithoutCallbackTheFileIsStillWritten) {
    NginxServer nginx(served.path());
    auto job = boost::make_shared<CDownloadService>();
    const std::string target = local.file("quiet.bin");
    EXPECT_EQ(0, job->downloadFile(nginx.url("/file.bin"), target, false, FB::JSObjectPtr()));
    EXPECT_TRUE(waitForFileSize(target, body.size()));
    FB::ModuleThreads::instance().joinAll();
    EXPECT_TRUE(readFile(target) == body);
}

// A slow server that drops clients which read nothing for sendTimeout seconds: the one
// request is read as it arrives, so a transfer several times that long is never dropped,
// where a second connection left idle beside it would be.
void NginxDownloadTest::pacedDownload(std::size_t size, unsigned long rate, unsigned sendTimeout) {
    const std::string big = patternBytes(size, 7);
    writeFile(served.file("big.bin"), big);
    NginxServer::Options options;
    options.rate = rate;
    options.sendTimeout = sendTimeout;
    // rate and sendTimeout make nginx pace the reply and drop a client that reads nothing for that
    // long.
    NginxServer nginx(served.path(), options);
    const std::string target = local.file("big.bin");
    start(nginx.url("/big.bin"), target, false);
    EXPECT_EQ(callback->waitForEnd(std::chrono::seconds(100)), kDone);
    FB::ModuleThreads::instance().joinAll();
    EXPECT_TRUE(readFile(target) == big);
    // nginx may log the request after the client has seen the close, so the log is polled before
    // it is counted.
    waitFor([&] { return !nginx.accessLog().empty(); }, std::chrono::seconds(10));
    // Exactly one entry shows the transfer was never dropped and retried.
    EXPECT_EQ(nginx.accessLog().size(), 1u);
}

// 6 MiB at 2 MiB/s: three seconds beside a one-second timeout.
TEST_F(NginxDownloadTest, PacedServerThatDropsIdleClients) { pacedDownload(6u * 1024 * 1024, 2u * 1024 * 1024, 1); }

// The same at full size, 20 s beside a 5 s timeout: run with the benchmarks.
TEST_F(NginxDownloadTest, DISABLED_PacedServerThatDropsIdleClientsAtFullSize) {
    // 40 MiB at 2 MiB/s takes 20 s, four times the 5 s timeout.
    pacedDownload(40u * 1024 * 1024, 2u * 1024 * 1024, 5);
}

// ---- TLS against nginx with certificates made for the test ----

class TlsDownloadTest : public NginxDownloadTest {
protected:
    void SetUp() override {
        NginxDownloadTest::SetUp();
        // The script writes the CA and the good, selfsigned and wrongname pairs into certs; a
        // non-zero exit stops the test.
        const std::string command = std::string("/bin/sh ") + CERT_SCRIPT + " " + certs.path();
        ASSERT_EQ(0, std::system(command.c_str()));
        // The trust store the download consults: the test's authority only.
        setenv("SSL_CERT_FILE", certs.file("ca.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", certs.path().c_str(), 1);
    }
    void TearDown() override {
        // Workers are joined before the variables are unset, so that no running download sees the
        // trust store change under it.
        NginxDownloadTest::TearDown();
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
    TempFolder certs;
};

TEST_F(TlsDownloadTest, ServerCertificateIsVerified) {
    struct Case {
        const char* certificate;
        Statuses expected;
    };
    const Case cases[] = {
        {"good", kDone},               // signed by the trusted authority for 127.0.0.1
        {"selfsigned", kFailedEarly},  // nobody vouches for it
        {"wrongname", kFailedEarly},   // trusted, but for another host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        // Each case serves the .pem/.key pair named after it.
        NginxServer::Tls tls{certs.file(std::string(c.certificate) + ".pem"),
                             certs.file(std::string(c.certificate) + ".key")};
        NginxServer nginx(served.path(), &tls);
        const std::string target = local.file("secure.bin");
        writeFile(target, "before");
        callback = boost::make_shared<RecordingCallback>();
        EXPECT_EQ(run(nginx.url("/file.bin"), target, false), c.expected);
        // A refused certificate is an early failure, so "before" must survive untouched.
        EXPECT_TRUE(readFile(target) == (c.expected == kDone ? body : "before"));
    }
}

TEST_F(DownloadTest, RefusedUrlsStartNothing) {
    // Covers an upper-case scheme, a non-HTTP scheme, a missing path, a CRLF header injection and
    // a line break inside the host.
    const char* refused[] = {
        "HTTP://127.0.0.1/x",   "mailto:someone@example.test",
        "http://127.0.0.1",     "http://127.0.0.1/a\r\nHost: elsewhere",
        "http://127.0.0.1\n/x",
    };
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        auto job = boost::make_shared<CDownloadService>();
        EXPECT_EQ(4, job->downloadFile(url, local.file("never.bin"), false, callback));
        // Refused before any thread starts: the job holds no worker, and the thread count below
        // stays 0.
        EXPECT_EQ(job->worker(), 0u);
    }
    EXPECT_EQ(FB::ModuleThreads::instance().count(), 0u);
    EXPECT_TRUE(callback->statuses().empty());
    EXPECT_FALSE(fileExists(local.file("never.bin")));
}

// ---- Against a scripted server ----

std::string chunked(const std::string& body) { return ScriptedServer::chunked("HTTP/1.1 200 OK\r\n", body, 1000); }

// Compares the whole request byte for byte: a plain download sends HTTP/1.0 and "close", a resumed
// one HTTP/1.1, "RANGE" and "Close".
TEST_F(DownloadTest, RequestsAreExactlyTheseBytes) {
    const std::string body = patternBytes(5000);
    ScriptedServer server([&](int, const std::string& request, ScriptedServer::Connection& c) {
        // Matches the resumed request's header exactly as spelled, so any other spelling would get
        // the 200 and fail the range check.
        if (request.find("RANGE: bytes=5-") != std::string::npos)
            c.send(ScriptedServer::reply(206, body.substr(5), "Content-Range: bytes 5-4999/5000\r\n"));
        else
            c.send(ScriptedServer::reply(200, body));
    });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string target = local.file("exact.bin");
    // The query, with its %20, must reach the server exactly as written in the URL.
    EXPECT_EQ(run(server.url("/dir/file.bin?v=2&x=%20"), target, false), kDone);
    const std::string plain =
        "GET /dir/file.bin?v=2&x=%20 HTTP/1.0\r\nHost: " + host + "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(server.requests(), std::vector<std::string>({plain}));

    // Five bytes in the target make the resume ask from byte 5, which the script answers with 206
    // 5-4999/5000.
    writeFile(target, body.substr(0, 5));
    callback = boost::make_shared<RecordingCallback>();
    EXPECT_EQ(run(server.url("/dir/file.bin?v=2&x=%20"), target, true), kDone);
    const std::string resume = "GET /dir/file.bin?v=2&x=%20 HTTP/1.1\r\nHost: " + host +
                               "\r\nRANGE: bytes=5-\r\nAccept: */*\r\nConnection: Close\r\n\r\n";
    EXPECT_EQ(server.requests(), std::vector<std::string>({plain, resume}));
    EXPECT_TRUE(readFile(target) == body);
}

TEST_F(DownloadTest, MisbehavingRepliesAreNotTakenForSuccess) {
    const std::string body = patternBytes(100000);
    const std::string noLength = "HTTP/1.0 200 OK\r\n\r\n" + body;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
    const std::string kept = "ten bytes!";
    const std::string tail = body.substr(kept.size());
    const std::string rangeHead = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 10-99999/100000\r\n";
    struct Case {
        const char* name;
        bool resume;
        std::string reply;
        Statuses expected;
        std::string fileAfter;
    };
    // The 19 in the third case is the length of "HTTP/1.0 200 OK\r\n\r\n" (15 + 2 + 2), so the cut
    // keeps the header and exactly 40000 body bytes. kept is 10 bytes, which is why every range
    // starts at 10.
    const Case cases[] = {
        {"closed mid-body, length announced", false, head + body.substr(0, 40000), kFailedLate, body.substr(0, 40000)},
        {"no length, complete", false, noLength, kDone, body},
        {"no length: the close ends the file", false, noLength.substr(0, 19 + 40000), kDone, body.substr(0, 40000)},
        {"chunked", false, chunked(body), kDone, body},
        {"chunked, cut before the last chunk", false, chunked(body).substr(0, 50000), kFailedLate, ""},
        {"206 read until the close", true, rangeHead + "\r\n" + tail, kDone, kept + tail},
        {"206 closed mid-range", true, rangeHead + "\r\n" + tail.substr(0, 40000), kFailedLate,
         kept + tail.substr(0, 40000)},
        {"206 range short of the total", true,
         ScriptedServer::reply(206, tail.substr(0, 500), "Content-Range: bytes 10-509/100000\r\n"), kFailedLate,
         kept + tail.substr(0, 500)},
        {"206 length disagrees with its range", true,
         ScriptedServer::reply(206, tail.substr(0, 500), "Content-Range: bytes 10-99999/100000\r\n"), kFailedEarly,
         kept},
        {"206 at another offset", true, ScriptedServer::reply(206, body, "Content-Range: bytes 0-99999/100000\r\n"),
         kFailedEarly, kept},
        {"206 without a range", true, ScriptedServer::reply(206, tail), kFailedEarly, kept},
        {"206 total beyond 64 bits", true,
         ScriptedServer::reply(206, tail, "Content-Range: bytes 10-99999/184467440737095516160\r\n"), kFailedEarly,
         kept},
        // A resumed download goes on only with a 206 that continues it, or starts over with a 200.
        {"200 to a range starts over", true, ScriptedServer::reply(200, body), kDone, body},
        {"203 with the whole file", true, ScriptedServer::reply(203, body), kFailedEarly, kept},
        {"204 to a range", true, "HTTP/1.1 204 No Content\r\n\r\n", kFailedEarly, kept},
        {"not HTTP", false, "ICY 200 OK\r\n\r\n" + body, kFailedEarly, kept},
        {"header never ends", false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", kFailedEarly, kept},
    };
    // Each case starts from the target holding kept, so an early failure must leave those 10
    // bytes, a plain start must replace them, and a 206 must append to them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) { conn.send(c.reply); });
        const std::string target = local.file("odd.bin");
        writeFile(target, kept);
        callback = boost::make_shared<RecordingCallback>();
        EXPECT_EQ(run(server.url("/odd.bin"), target, c.resume), c.expected);
        // One request per case: no misbehaving reply is retried.
        EXPECT_EQ(server.requests().size(), 1u);
        const std::string after = readFile(target);
        // The cut at 50000 framing bytes falls at a point set by the chunk framing, so only a
        // nonempty prefix of the decoded body is required and that case's fileAfter is ignored.
        if (c.name == std::string("chunked, cut before the last chunk"))  // decoded, not framing
            EXPECT_TRUE(!after.empty() && body.compare(0, after.size(), after) == 0);
        else
            EXPECT_TRUE(after == c.fileAfter) << after.size() << " bytes";
    }
}

// A server that never finishes a chunk line (or a trailer) cannot make the worker hold
// what it sends: the download fails once a bounded amount waits unparsed.
TEST_F(DownloadTest, AnEndlessChunkLineFailsTheDownloadWithoutBeingHeld) {
    // 64 MiB offered; the check at the end allows the client to have taken less than a quarter of
    // it, 16 MiB.
    const std::size_t kOffered = 64u << 20;
    std::atomic<std::size_t> sent{0};
    {
        ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) {
            // "1;a=" opens a chunk-size line with an extension that the filler never terminates.
            conn.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;a=");
            const std::string filler(64 * 1024, 'x');
            // The loop ends when a send fails, once the client has closed, or when everything has
            // been offered.
            while (sent < kOffered && conn.send(filler))  // until the client closes
                sent += filler.size();
        });
        EXPECT_EQ(run(server.url("/endless.bin"), local.file("endless.bin"), false), kFailedLate);
    }  // the server's end waits for its script
    EXPECT_LT(sent.load(), kOffered / 4) << "the client took everything the server sent";
}

// Where the worker waits when the page stops it; the stop must end that wait and be the
// last word.
TEST_F(DownloadTest, StopEndsTheWorkerWhereverItWaits) {
    const std::string body = patternBytes(100);
    const std::string reply = ScriptedServer::reply(200, body);
    const std::size_t header = reply.size() - body.size();
    struct Case {
        const char* name;
        bool requested;  // stop once the request has arrived (else at once)
        int bodyBytes;   // sent before the server stalls; -1: not even the header
        Statuses expected;
    };
    // bodyBytes -1 with requested false stops before the request may even arrive; bodyBytes 0
    // sends the header alone, which is enough for 8.
    const Case cases[] = {
        {"at once", false, -1, {10}},
        {"waiting for the reply header", true, -1, {10}},
        {"waiting for the first body bytes", true, 0, {8, 10}},
        {"in the body", true, 30, {8, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) {
            if (c.bodyBytes >= 0) conn.send(reply.substr(0, header + static_cast<std::size_t>(c.bodyBytes)));
            conn.stall();
        });
        const std::string target = local.file("stopped.bin");
        writeFile(target, "before");
        callback = boost::make_shared<RecordingCallback>();
        auto job = start(server.url("/slow.bin"), target, false);
        if (c.bodyBytes >= 0) {
            callback->waitFor(8);
            // With 0 body bytes this waits for "before" (6 bytes) to be emptied, which shows that
            // the plain download truncated the target once the header passed.
            ASSERT_TRUE(waitForFileSize(target, static_cast<std::size_t>(c.bodyBytes)));
        } else if (c.requested) {
            waitFor([&] { return !server.requests().empty(); }, std::chrono::seconds(10));
        }
        EXPECT_EQ(0, job->stopDownload());
        EXPECT_FALSE(bTread);
        // Join first, so that a report arriving after the stop would show in the statuses.
        FB::ModuleThreads::instance().joinAll();
        EXPECT_EQ(callback->statuses(), c.expected);
        if (c.bodyBytes >= 0) {
            // The target keeps exactly what arrived before the stall.
            EXPECT_TRUE(readFile(target) == body.substr(0, static_cast<std::size_t>(c.bodyBytes)));
        }
        // Lets the stalled script return, so that the server can end before the next case.
        server.release();
    }
}

TEST_F(DownloadTest, StopWithoutRunningDownloadOnlyReportsForItsOwn) {
    ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) {
        conn.send(ScriptedServer::reply(200, "abc"));
    });
    // Nothing has run: nothing to stop, nothing to report.
    bTread = false;
    // A job that never ran and a job whose URL was refused both answer a stop with 0 and report
    // nothing.
    auto idle = boost::make_shared<CDownloadService>();
    EXPECT_EQ(0, idle->stopDownload());
    auto refused = boost::make_shared<CDownloadService>();
    EXPECT_EQ(4, refused->downloadFile("HTTP://127.0.0.1/x", local.file("x"), false, callback));
    EXPECT_EQ(0, refused->stopDownload());
    EXPECT_TRUE(callback->statuses().empty());

    // A download that has ended on its own still hears of the stop.
    auto done = start(server.url("/abc"), local.file("abc"), false);
    // The download has ended on its own here; the stop afterwards still adds 10 after 9.
    callback->waitFor(9);
    EXPECT_EQ(0, done->stopDownload());
    EXPECT_EQ(callback->statuses(), Statuses({8, 9, 10}));
    EXPECT_EQ(readFile(local.file("abc")), "abc");
}

// The older download waits in its body while the server holds it; the stop of the newer
// one ends it at once, and since its file is incomplete that is a failure, not a success.
TEST_F(DownloadTest, StoppingTheNewestEndsTheOlderTransfersToo) {
    const std::string body = patternBytes(1000);
    const std::string reply = ScriptedServer::reply(200, body);
    const std::size_t header = reply.size() - body.size();
    ScriptedServer server([&](int, const std::string& request, ScriptedServer::Connection& conn) {
        // The older download gets 100 body bytes and the newer one 50, then both stall.
        conn.send(reply.substr(0, header + (request.find("/old") != std::string::npos ? 100 : 50)));
        conn.stall();
    });
    // callback is replaced for the newer download, so the older one's recorder is kept here.
    auto olderCallback = callback;
    const std::string olderTarget = local.file("old.bin");
    auto older = start(server.url("/old"), olderTarget, false);
    olderCallback->waitFor(8);
    ASSERT_TRUE(waitForFileSize(olderTarget, 100));

    callback = boost::make_shared<RecordingCallback>();
    auto newer = start(server.url("/new"), local.file("new.bin"), false);
    callback->waitFor(8);
    ASSERT_TRUE(waitForFileSize(local.file("new.bin"), 50));
    EXPECT_EQ(0, newer->stopDownload());
    EXPECT_EQ(callback->statuses(), Statuses({8, 10}));

    // The older download ends with 11 while its connection is still held, so it was ended by the
    // stop and not by the server.
    EXPECT_EQ(olderCallback->waitForEnd(), kFailedLate);  // while the server still holds it
    EXPECT_TRUE(readFile(olderTarget) == body.substr(0, 100));
    server.release();
}

}  // namespace

namespace {

// At unload nobody is left to hear reports: workers blocked on the network end silently.
TEST_F(DownloadTest, UnloadEndsWorkersBlockedOnTheNetwork) {
    const std::string body = patternBytes(100);
    ScriptedServer server([&](int index, const std::string&, ScriptedServer::Connection& conn) {
        // The first connection gets only the first body.size() bytes of the reply and then stalls;
        // any later connection gets the whole reply.
        if (index == 0)
            conn.send(ScriptedServer::reply(200, body).substr(0, body.size()));
        else
            conn.send(ScriptedServer::reply(200, body));
        conn.stall();
    });
    start(server.url("/slow.bin"), local.file("slow.bin"), false);
    callback->waitFor(8);
    // Joining while the worker is blocked must end it without another report: no threads remain
    // and the only status is 8.
    FB::ModuleThreads::instance().joinAll();
    EXPECT_EQ(FB::ModuleThreads::instance().count(), 0u);
    EXPECT_EQ(callback->statuses(), Statuses({8}));
}

}  // namespace
