// The busy protocol of the script object, driven directly: the flag held by another
// thread, the flag free, and argument errors that must not touch it.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/BusyHold.h"
#include "framework/ModuleThreads.h"
#include "sync/Spindra.h"
#include "sync/SpindraAPI.h"
#include "tests/support/TempFolder.h"

namespace {

// Takes the flag on its own thread and keeps it until told to let go.
class FlagHolder {
public:
    FlagHolder() {
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_taken = FB::TryTakeBusyFlag(&Cri);
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_release; });
            if (m_taken) FB::ReleaseBusyFlag(&Cri);
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_taken.has_value(); });
    }
    ~FlagHolder() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    bool taken() const { return m_taken.value_or(false); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<bool> m_taken;
    bool m_release = false;
    std::thread m_thread;
};

class BusyProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Cri.load(), 0);
        file = tmp.write("track.gpx", "<gpx/>");
        api = boost::make_shared<spindraAPI>(boost::shared_ptr<spindra>(), FB::BrowserHostPtr());
    }
    void TearDown() override {
        api.reset();
        // SPDR_SetDeviceConnect started the presence watch, whose probes take the flag
        // on their own schedule: it has to be over before the flag is looked at.
        FB::ModuleThreads::instance().joinAll();
        EXPECT_EQ(Cri.load(), 0);
    }
    FB::variant call(const std::string& method, const FB::VariantList& args = {}) { return api->Invoke(method, args); }

    test_files::TempFolder tmp{"busy"};
    const boost::filesystem::path dir = tmp.path();
    std::string file;
    boost::shared_ptr<spindraAPI> api;
};

TEST_F(BusyProtocol, EveryGuardedMemberGivesItsBusyAnswerWhileAnotherThreadHoldsTheFlag) {
    std::string folder = dir.string() + "/";
    struct Case {
        const char* method;
        FB::VariantList args;
        FB::variant busy;
    } cases[] = {
        {"SPDR_GetDeviceID", {}, FB::variant("")},
        {"SPDR_GetSKUID", {}, FB::variant("")},
        {"SPDR_GetUUID", {}, FB::variant("")},
        {"SPDR_GetFirmwareVersion", {}, FB::variant("")},
        {"SPDR_LoadFileList", FB::variant_list_of(1)(folder), FB::variant("")},
        {"SPDR_getDeviceFileName", FB::variant_list_of(file), FB::variant("")},
        {"SPDR_checkFileExist", FB::variant_list_of("track.gpx")(1)(folder), FB::variant(1L)},
        {"SPDR_deleteDrvFile", FB::variant_list_of("track.gpx")(1)(folder), FB::variant(1L)},
        {"SPDR_saveFile", FB::variant_list_of("20120101000000.gpx")(FB::FBNull()), FB::variant(1L)},
        {"SPDR_copyFile", FB::variant_list_of(file)(FB::FBNull()), FB::variant(1L)},
        {"SPDR_getDeviceFreePoints", {}, FB::variant(0L)},
        {"SPDR_getDeviceFreeLaps", {}, FB::variant(0L)},
    };
    FlagHolder holder;
    ASSERT_TRUE(holder.taken());
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(c.method, c.args), c.busy) << c.method;
        // A busy member does no work: it writes none of its lines.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.method;
        EXPECT_EQ(Cri.load(), 1) << c.method;
    }
    EXPECT_TRUE(boost::filesystem::exists(file));  // the delete did not run
    // Members that never take the flag work meanwhile.
    EXPECT_EQ(call("echo", FB::variant_list_of(3)), FB::variant(3));
    EXPECT_EQ(call("SPDR_SetDeviceConnect", FB::variant_list_of(FB::FBNull())), FB::variant(1L));
    EXPECT_NO_THROW(call("SPDR_checkFilePoints", FB::variant_list_of(file)));
    EXPECT_NO_THROW(call("SPDR_GetSystemPath"));
}

TEST_F(BusyProtocol, WithTheFlagFreeGuardedMembersRunAndLeaveItFree) {
    struct Case {
        const char* method;
        const char* line;
    } texts[] = {
        {"SPDR_GetDeviceID", "**function in: GetDeviceID get token :"},
        {"SPDR_GetSKUID", "**function in: GetSKUId get token :"},
        {"SPDR_GetUUID", "**function in: GetDeviceID get token :"},
        {"SPDR_GetFirmwareVersion", "**function in: GetFirmwareVersion get token :"},
    };
    for (const auto& c : texts) {
        testing::internal::CaptureStderr();
        std::string answer = call(c.method).convert_cast<std::string>();
        // The member's own line comes last, after whatever the device layer wrote.
        std::string written = testing::internal::GetCapturedStderr();
        std::string line = c.line + answer + "\n";
        ASSERT_GE(written.size(), line.size()) << c.method;
        EXPECT_EQ(written.substr(written.size() - line.size()), line) << c.method;
        EXPECT_EQ(Cri.load(), 0) << c.method;
    }
    std::string folder = dir.string() + "/";
    EXPECT_NE(call("SPDR_checkFileExist", FB::variant_list_of("track.gpx")(1)(folder)), FB::variant(1L));
    EXPECT_EQ(Cri.load(), 0);
    // An empty path is refused before the flag is looked at, busy or not.
    EXPECT_EQ(call("SPDR_checkFileExist", FB::variant_list_of("")(0)("")), FB::variant(24L));
    FlagHolder holder;
    EXPECT_EQ(call("SPDR_deleteDrvFile", FB::variant_list_of("")(1)("")), FB::variant(24L));
}

TEST_F(BusyProtocol, CopyOfAMissingFileOrAFolderAnswersOneAndFreesTheFlag) {
    const std::string unreadable(300, 'x');  // too long a name: the check itself fails
    for (const std::string& path : {(dir / "missing.gpx").string(), dir.string(), unreadable}) {
        EXPECT_EQ(call("SPDR_copyFile", FB::variant_list_of(path)(FB::FBNull())), FB::variant(1L)) << path;
        EXPECT_EQ(Cri.load(), 0) << path;
    }
}

TEST_F(BusyProtocol, AConversionErrorLeavesTheFlagAsItWas) {
    EXPECT_THROW(call("SPDR_checkFileExist", FB::variant_list_of("a")("zero")("/")), FB::script_error);
    EXPECT_EQ(Cri.load(), 0);
    FlagHolder holder;
    EXPECT_THROW(call("SPDR_copyFile", FB::variant_list_of(file)(5)), FB::script_error);
    EXPECT_THROW(call("SPDR_saveFile", FB::variant_list_of("a")), FB::script_error);
    EXPECT_EQ(Cri.load(), 1);
}

}  // namespace
