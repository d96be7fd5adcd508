// Downloads as a page meets them: the zeltoPlugin module loaded by the browser stand-in,
// the page's callback run on the browser's main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "host/browser/Browser.h"
#include "sim/server/NginxServer.h"
#include "tests/content/download/ScriptedServer.h"
#include "tests/content/download/TestFiles.h"
#include "tests/support/PageTestSupport.h"
#include "tests/support/WaitFor.h"

using namespace std::chrono_literals;
using nphost::Null;
using nphost::Object;
using nphost::Value;

namespace {

const char kMime[] = "application/quorin-device-sync";

class DownloadPage : public page_test::PluginPage {
protected:
    void SetUp() override { openPage(ZELTO_PLUGIN_PATH, kMime); }

    Object callback() { return statusCallback(statuses); }
    bool received(int status) {
        return browser.pumpUntil([&] { return std::find(statuses.begin(), statuses.end(), status) != statuses.end(); },
                                 30s);
    }
    Value download(const std::string& url, const std::string& path, bool resume, const Value& cb) {
        return plugin.call("QUORIN_DownloadFile", {url, path, resume, cb});
    }
    Value stop() { return plugin.call("QUORIN_ControlDownloadFile", {true}); }

    TempFolder local;
    std::vector<int> statuses;
};

TEST_F(DownloadPage, DownloadsAndResumes) {
    TempFolder served;
    const std::string body = patternBytes(200 * 1024 + 3);
    writeFile(served.file("f.bin"), body);
    NginxServer nginx(served.path());
    const std::string target = local.file("f.bin");
    EXPECT_EQ(Value(0), download(nginx.url("/f.bin"), target, false, callback()));
    ASSERT_TRUE(received(9));
    EXPECT_EQ((std::vector<int>{8, 9}), statuses);
    EXPECT_TRUE(readFile(target) == body);

    writeFile(target, body.substr(0, 1234));
    statuses.clear();
    EXPECT_EQ(Value(0), download(nginx.url("/f.bin"), target, true, callback()));
    ASSERT_TRUE(received(9));
    EXPECT_EQ((std::vector<int>{8, 9}), statuses);
    EXPECT_TRUE(readFile(target) == body);
}

TEST_F(DownloadPage, RefusedUrlsAndTargets) {
    const std::string target = local.file("x.bin");
    for (const char* url : {"HTTP://127.0.0.1/x", "http://127.0.0.1", "http://127.0.0.1/a\r\nX: y", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Value(4), download(url, target, false, callback()));
    }
    EXPECT_EQ(Value(4), download("http://127.0.0.1/x", local.file("missing/x.bin"), false, callback()));
    EXPECT_EQ(Value(0), stop());
    browser.pump(50ms);
    EXPECT_TRUE(statuses.empty());
}

// A head beyond 8 KiB fails the download before anything is written, however it arrives:
// behind a long status line, or a line a send, where each receive would be within the limit.
TEST_F(DownloadPage, AHeadBeyondItsLimitFailsTheDownload) {
    const std::string status = "HTTP/1.1 200 " + std::string(6000, 'r') + "\r\n";
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i)
        lines.push_back("X-Filler-" + std::to_string(i) + ": " + std::string(40, 'f') + "\r\n");
    struct Case {
        const char* what;
        std::vector<std::string> sends;
    } cases[] = {
        {"behind a long status line", {status + lines[0] + lines[1] + std::string(3000, 'X') + ": y\r\n\r\nbody"}},
        {"a line a send", {}},
    };
    cases[1].sends.push_back("HTTP/1.1 200 OK\r\n");
    cases[1].sends.insert(cases[1].sends.end(), lines.begin(), lines.end());
    cases[1].sends.push_back("Content-Length: 4\r\n\r\nbody");
    const std::string target = local.file("f.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) {
            for (const std::string& bytes : c.sends)
                if (!conn.send(bytes)) return;
        });
        statuses.clear();
        EXPECT_EQ(Value(0), download(server.url("/f.bin"), target, false, callback()));
        ASSERT_TRUE(received(11));
        EXPECT_EQ((std::vector<int>{11}), statuses);
        EXPECT_FALSE(fileExists(target));
    }
}

// A blank in the path goes to the server as the page wrote it; a byte that could end the
// request line is refused before anything is asked.
TEST_F(DownloadPage, BlanksGoToTheServerAsWrittenLineBreaksAreRefused) {
    const std::string body = patternBytes(100);
    ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) {
        conn.send(ScriptedServer::reply(200, body));
    });
    const std::string target = local.file("blank.bin");
    EXPECT_EQ(Value(0), download(server.url("/maps/new update.zip"), target, false, callback()));
    ASSERT_TRUE(received(9));
    EXPECT_EQ((std::vector<int>{8, 9}), statuses);
    EXPECT_TRUE(readFile(target) == body);
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /maps/new update.zip HTTP/1.0");

    for (const char* path : {"/maps/new\rupdate.zip", "/maps/new\nupdate.zip"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Value(4), download(server.url(path), target, false, callback()));
    }
    browser.pump(50ms);
    EXPECT_EQ((std::vector<int>{8, 9}), statuses);
    EXPECT_EQ(server.requests().size(), 1u);
}

// A body in one-byte chunks costs what its bytes cost: the worker logs its progress line
// and writes once per receive, whatever the chunks, not once per chunk.
TEST_F(DownloadPage, TinyChunksAreWrittenAsEachReceiveBringsThem) {
    const std::string body = patternBytes(100000);
    const std::string reply = ScriptedServer::chunked("HTTP/1.1 200 OK\r\n", body, 1);
    ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) { conn.send(reply); });
    const std::string target = local.file("chunks.bin");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Value(0), download(server.url("/chunks.bin"), target, false, callback()));
    const bool ended = received(9);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ((std::vector<int>{8, 9}), statuses);
    EXPECT_TRUE(readFile(target) == body);
    std::size_t progressLines = 0;
    for (std::size_t at = log.find("resume file is: "); at != std::string::npos;
         at = log.find("resume file is: ", at + 1))
        ++progressLines;
    // 600 kB of framing arrive in a few dozen receives; one line per chunk would be 100,000.
    EXPECT_GT(progressLines, 1u);
    EXPECT_LT(progressLines, 1000u);
}

// A resume appends exactly the range the server announced. A body that runs past it (framed
// by the close, by chunks, or under a total of "*") ends with 11 and leaves the part exactly
// as it was, so the next resume asks from the same byte again.
TEST_F(DownloadPage, AResumeAppendsExactlyItsRange) {
    const std::string body = patternBytes(1000);
    const std::string part = body.substr(0, 400), tail = body.substr(400), past = tail + "and more";
    const std::string head = "HTTP/1.1 206 Partial Content\r\n";
    const std::string known = head + "Content-Range: bytes 400-999/1000\r\n";
    const std::string unknown = head + "Content-Range: bytes 400-999/*\r\n";
    struct Case {
        const char* name;
        std::string reply;
        bool whole;  // else the part stays as it was
    } cases[] = {
        {"to the close", known + "\r\n" + tail, true},
        {"to the close, past its range", known + "\r\n" + past, false},
        {"chunked", ScriptedServer::chunked(known, tail, 7), true},
        {"chunked, past its range", ScriptedServer::chunked(known, past, 7), false},
        {"total unknown", unknown + "\r\n" + tail, true},
        {"total unknown, past its range", unknown + "\r\n" + past, false},
    };
    const std::string target = local.file("part.bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) { conn.send(c.reply); });
        writeFile(target, part);
        statuses.clear();
        EXPECT_EQ(Value(0), download(server.url("/part.bin"), target, true, callback()));
        ASSERT_TRUE(received(c.whole ? 9 : 11));
        EXPECT_EQ((std::vector<int>{8, c.whole ? 9 : 11}), statuses);
        EXPECT_TRUE(readFile(target) == (c.whole ? body : part)) << readFile(target).size() << " bytes";
    }
}

// A stop reaches every download that waits on the network, not only the newest: the newest
// hears 10, an older plain one that still waits for its reply ends with 11, an older resumed
// one in its body ends without a word, and each connection is closed at once while the
// server still holds it.
TEST_F(DownloadPage, AStopEndsOlderDownloadsBlockedOnTheNetwork) {
    const std::string body = patternBytes(1000);
    const std::string range = ScriptedServer::reply(206, body.substr(100), "Content-Range: bytes 100-999/1000\r\n");
    const std::string whole = ScriptedServer::reply(200, body);
    std::atomic<int> closed{0};
    ScriptedServer server([&](int, const std::string& request, ScriptedServer::Connection& conn) {
        if (request.find("/resumed") != std::string::npos) conn.send(range.substr(0, range.size() - 800));
        if (request.find("/newest") != std::string::npos) conn.send(whole.substr(0, whole.size() - 900));
        // "/silent" is accepted and never answered.
        if (conn.waitForClose()) ++closed;
    });
    std::vector<int> silent, resumed;
    writeFile(local.file("resumed.bin"), body.substr(0, 100));
    EXPECT_EQ(Value(0), download(server.url("/silent"), local.file("silent.bin"), false, statusCallback(silent)));
    EXPECT_EQ(Value(0), download(server.url("/resumed"), local.file("resumed.bin"), true, statusCallback(resumed)));
    ASSERT_TRUE(browser.pumpUntil(
        [&] { return server.requests().size() == 2 && readFile(local.file("resumed.bin")).size() == 200; }, 10s));
    EXPECT_EQ(Value(0), download(server.url("/newest"), local.file("newest.bin"), false, callback()));
    ASSERT_TRUE(received(8));

    EXPECT_EQ(Value(0), stop());
    EXPECT_EQ((std::vector<int>{8, 10}), statuses);
    EXPECT_TRUE(browser.pumpUntil([&] { return closed == 3 && !silent.empty(); }, 10s));
    browser.pump(100ms);
    EXPECT_EQ((std::vector<int>{11}), silent);
    EXPECT_EQ((std::vector<int>{8}), resumed);
    EXPECT_TRUE(readFile(local.file("resumed.bin")) == body.substr(0, 200));
    EXPECT_FALSE(fileExists(local.file("silent.bin")));
}

// The transfer stalls; the page stops it. The file keeps what arrived, 10 is the last word.
TEST_F(DownloadPage, StopDuringAStalledTransfer) {
    const std::string body = patternBytes(1000);
    const std::string reply = ScriptedServer::reply(200, body);
    const std::size_t header = reply.size() - body.size();
    ScriptedServer server([&](int index, const std::string&, ScriptedServer::Connection& conn) {
        conn.send(index == 0 ? reply.substr(0, header + 300) : reply);
        if (index == 0) conn.stall();
    });
    const std::string target = local.file("stalled.bin");
    EXPECT_EQ(Value(0), download(server.url("/stalled.bin"), target, false, callback()));
    ASSERT_TRUE(received(8));
    ASSERT_TRUE(browser.pumpUntil([&] { return readFile(target).size() == 300; }, 10s));
    EXPECT_EQ(Value(0), stop());
    EXPECT_EQ((std::vector<int>{8, 10}), statuses);
    browser.pump(100ms);
    EXPECT_EQ((std::vector<int>{8, 10}), statuses);
    EXPECT_TRUE(readFile(target) == body.substr(0, 300));
}

// A page that stops the download from its own handler of 8: the worker waits for that
// handler while the handler's stop waits for the worker. The stop still ends the worker,
// and the page hears 10 inside the handler.
TEST_F(DownloadPage, StopFromTheStatusHandler) {
    const std::string body = patternBytes(1000);
    ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) {
        conn.send(ScriptedServer::reply(200, body));
    });
    Value stopAnswer;
    Object handler = statusCallback(statuses, [&](int status) {
        if (status == 8) stopAnswer = stop();
    });
    EXPECT_EQ(Value(0), download(server.url("/h.bin"), local.file("h.bin"), false, handler));
    ASSERT_TRUE(received(10));
    EXPECT_EQ(Value(0), stopAnswer);
    browser.pump(100ms);
    EXPECT_EQ((std::vector<int>{8, 10}), statuses);
}

// The worker's first report waits in the main thread's queue when the page stops: it is
// withdrawn, and the page hears only the stop.
TEST_F(DownloadPage, StopWithdrawsAQueuedReport) {
    const std::string body = patternBytes(1000);
    ScriptedServer server([&](int index, const std::string&, ScriptedServer::Connection& conn) {
        conn.send(ScriptedServer::reply(200, body));
        if (index == 0) conn.stall();
    });
    const std::string target = local.file("q.bin");
    writeFile(target, "before");
    EXPECT_EQ(Value(0), download(server.url("/q.bin"), target, false, callback()));
    // Not pumping: once the header is checked and the target emptied the report of 8 can
    // only queue.
    waitFor([&] { return readFile(target) != "before"; }, 10s);
    EXPECT_EQ(Value(0), stop());
    browser.pump(100ms);
    EXPECT_EQ((std::vector<int>{10}), statuses);
}

// Unloading the module while a download waits on the network ends it and waits for it.
TEST_F(DownloadPage, UnloadEndsARunningDownload) {
    ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) { conn.stall(); });
    EXPECT_EQ(Value(0), download(server.url("/u.bin"), local.file("u.bin"), false, callback()));
    waitFor([&] { return !server.requests().empty(); }, 10s);
    instance.reset();
    module->unload();  // a worker left waiting would hang here
    EXPECT_TRUE(statuses.empty());
}

}  // namespace
