// Downloads whose host is looked up as the system is set up to: in a network of the test's
// own (PrivateNetworkMain), whose resolver configuration names a name server of the test
// (NameServer). A name it never answers keeps the resolver waiting for minutes, so a stop
// or an unload that waited for the look-up would not return before the test's limit.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <chrono>

#include "content/DownloadService.h"
#include "content/NameLookup.h"
#include "framework/ModuleThreads.h"
#include "tests/content/download/NameServer.h"
#include "tests/content/download/RecordingCallback.h"
#include "tests/content/download/ScriptedServer.h"
#include "tests/content/download/TestFiles.h"
#include "tests/support/PageTestSupport.h"
#include "tests/support/WaitFor.h"

using namespace std::chrono_literals;
using nphost::Value;

namespace {

typedef std::vector<int> Statuses;
const char kNeverAnswered[] = "http://never-answered.test/file.bin";

// The look-up's sockets are closed: nothing of it waits on.
void expectLookUpsClosed(NameServer& names) {
    ASSERT_FALSE(names.askers().empty());
    for (const std::uint16_t port : names.askers())
        EXPECT_FALSE(NameServer::udpPortOpen(port)) << "port " << port;
}

class LookupTest : public ::testing::Test {
protected:
    void TearDown() override { FB::ModuleThreads::instance().joinAll(); }

    boost::shared_ptr<CDownloadService> start(const std::string& url, const std::string& path) {
        auto job = boost::make_shared<CDownloadService>();
        EXPECT_EQ(0, job->downloadFile(url, path, false, callback));
        return job;
    }

    NameServer names;
    TempFolder local;
    boost::shared_ptr<RecordingCallback> callback = boost::make_shared<RecordingCallback>();
};

TEST_F(LookupTest, HostsAreLookedUpInTheConfiguredNameServer) {
    const std::string body = patternBytes(3000);
    ScriptedServer server([&](int, const std::string&, ScriptedServer::Connection& conn) {
        conn.send(ScriptedServer::reply(200, body));
    });
    names.answer("files.test", "127.0.0.1");
    names.answer("missing.test", "");
    struct Case {
        const char* host;
        Statuses expected;
    };
    const Case cases[] = {
        {"files.test", {8, 9}},
        {"FILES.test", {8, 9}},
        {"127.0.0.1", {8, 9}},
        {"missing.test", {11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string target = local.file("looked-up.bin");
        writeFile(target, "before");
        callback = boost::make_shared<RecordingCallback>();
        start("http://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/f.bin", target);
        EXPECT_EQ(callback->waitForEnd(), c.expected);
        FB::ModuleThreads::instance().joinAll();
        EXPECT_TRUE(readFile(target) == (c.expected.back() == 9 ? body : "before"));
    }
}

TEST_F(LookupTest, StopEndsALookUpThatIsNeverAnswered) {
    auto job = start(kNeverAnswered, local.file("never.bin"));
    ASSERT_TRUE(waitFor([&] { return names.queries() > 0; }, 10s));
    EXPECT_EQ(0, job->stopDownload());
    EXPECT_EQ(callback->statuses(), Statuses({10}));
    EXPECT_EQ(FB::ModuleThreads::instance().count(), 0u);
    expectLookUpsClosed(names);
}

TEST_F(LookupTest, UnloadEndsALookUpThatIsNeverAnswered) {
    start(kNeverAnswered, local.file("never.bin"));
    ASSERT_TRUE(waitFor([&] { return names.queries() > 0; }, 10s));
    FB::ModuleThreads::instance().joinAll();
    EXPECT_EQ(FB::ModuleThreads::instance().count(), 0u);
    EXPECT_TRUE(callback->statuses().empty());
    expectLookUpsClosed(names);
}

// Addresses written as such, and names of the hosts file, are not asked of a name server.
TEST(NameLookupTest, AddressesAndHostsFileNamesAskNoNameServer) {
    NameServer names;
    const auto endpoint = [](const char* address) {
        return boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(address), 8080);
    };
    struct Case {
        const char* host;
        NameLookup::Endpoint expected;
    };
    const Case cases[] = {
        {"127.0.0.1", endpoint("127.0.0.1")},
        {"::1", endpoint("::1")},
        {"localhost", endpoint("127.0.0.1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        boost::asio::io_context io;
        NameLookup lookup(io);
        boost::system::error_code result = boost::asio::error::would_block;
        NameLookup::Endpoints found;
        lookup.start(c.host, "8080", [&](const boost::system::error_code& ec, const NameLookup::Endpoints& e) {
            result = ec;
            found = e;
        });
        io.run();
        EXPECT_EQ(result, boost::system::error_code());
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front(), c.expected);
    }
    EXPECT_EQ(names.queries(), 0u);
}

// A look-up may be cancelled before it has asked, while it waits, or after it has ended;
// its handler hears once.
TEST(NameLookupTest, CancelEndsTheLookUpOnce) {
    NameServer names;
    struct Case {
        const char* name;
        bool waitForQuery;
        boost::system::error_code expected;
    };
    const Case cases[] = {
        {"127.0.0.1", false, {}},
        {"never-answered.test", false, boost::asio::error::operation_aborted},
        {"never-answered.test", true, boost::asio::error::operation_aborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        NameLookup lookup(io);
        int calls = 0;
        boost::system::error_code result;
        const std::size_t before = names.queries();
        lookup.start(c.name, "80", [&](const boost::system::error_code& ec, const NameLookup::Endpoints&) {
            ++calls;
            result = ec;
        });
        if (c.waitForQuery) {
            while (names.queries() == before)
                io.run_for(10ms);
        } else {
            io.poll();
        }
        lookup.cancel();
        io.run();  // ends: nothing of the look-up is waited on any more
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result, c.expected);
    }
}

// As a page meets it: the stop and the unload of the module each return while the look-up
// has no answer.
class LookupPage : public page_test::PluginPage {
protected:
    void SetUp() override { openPage(ZELTO_PLUGIN_PATH, "application/quorin-device-sync"); }

    NameServer names;
    TempFolder local;
    std::vector<int> statuses;
};

TEST_F(LookupPage, StopAndUnloadDuringALookUpThatIsNeverAnswered) {
    EXPECT_EQ(Value(0), plugin.call("QUORIN_DownloadFile", {std::string(kNeverAnswered), local.file("a.bin"), false,
                                                            statusCallback(statuses)}));
    ASSERT_TRUE(waitFor([&] { return names.queries() > 0; }, 10s));
    EXPECT_EQ(Value(0), plugin.call("QUORIN_ControlDownloadFile", {true}));
    EXPECT_EQ(statuses, Statuses({10}));

    std::vector<int> later;
    const std::size_t asked = names.queries();
    EXPECT_EQ(Value(0), plugin.call("QUORIN_DownloadFile",
                                    {std::string(kNeverAnswered), local.file("b.bin"), true, statusCallback(later)}));
    ASSERT_TRUE(waitFor([&] { return names.queries() > asked; }, 10s));
    closePage();  // unloads the module
    EXPECT_TRUE(later.empty());
    expectLookUpsClosed(names);
}

// A user name and password in the host part would reach the name server in clear text as
// part of the name: such a URL is refused before anything is asked.
TEST_F(LookupPage, AUserNameInTheHostIsRefusedUnasked) {
    for (const char* url : {"http://user:secret@never-answered.test/f.bin", "https://user@never-answered.test/f.bin"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Value(4), plugin.call("QUORIN_DownloadFile",
                                        {std::string(url), local.file("c.bin"), false, statusCallback(statuses)}));
    }
    EXPECT_EQ(0u, names.queries());
    EXPECT_TRUE(statuses.empty());
}

}  // namespace
