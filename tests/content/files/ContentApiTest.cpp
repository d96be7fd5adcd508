// The content plug-in's script object, called by member name with script values as the
// page would, in-process. (Identity, registration, events and argument errors are shown
// through the browser stand-in in its own test.)
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/QuorinStatus.h"
#include "content/FileService.h"
#include "content/ZeltoPlugin.h"
#include "content/ZeltoPluginAPI.h"
#include "framework/JSObject.h"
#include "tests/content/files/PrivateRoot.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace fs = boost::filesystem;
using test_files::readFile;
using test_files::writeFile;
using testsupport::runPrivately;

namespace {

// A page function that records the values it was called with.
class PageFunction : public FB::JSObject {
public:
    // The member name is ignored and each argument list is recorded. The empty variant returned
    // acts like a page function that returns nothing.
    FB::variant Invoke(const std::string&, const FB::VariantList& args) override {
        calls.push_back(args);
        return FB::variant();
    }
    std::vector<FB::VariantList> calls;
};

// Each call builds a fresh plug-in and API object with a null browser host, so a test can also
// make its own object inside a private child.
boost::shared_ptr<zeltoPluginAPI> makeApi() {
    return boost::make_shared<zeltoPluginAPI>(boost::make_shared<zeltoPlugin>(), FB::BrowserHostPtr());
}

class ContentApiTest : public ::testing::Test {
protected:
    void SetUp() override { api = makeApi(); }
    std::string at(const std::string& rel) const { return folder.file(rel); }
    FB::variant call(const std::string& name, const FB::VariantList& args) { return api->Invoke(name, args); }
    long number(const std::string& name, const FB::VariantList& args) { return call(name, args).convert_cast<long>(); }
    std::string text(const std::string& name, const FB::VariantList& args) {
        return call(name, args).convert_cast<std::string>();
    }

    // folder is declared before dir, so dir is built from the folder's path after the folder
    // exists.
    test_files::TempFolder folder{"zelto-api"};
    const std::string dir = folder.path();
    boost::shared_ptr<zeltoPluginAPI> api;
};

// Every forwarding member answers what the file service answers.
TEST_F(ContentApiTest, FileMembersForwardTheServiceAnswers) {
    writeFile(at("f"), "hello");
    fs::create_directory(at("d"));
    struct Case {
        const char* method;
        std::string arg;
        FB::variant answer;
    } cases[] = {
        {"QUORIN_CheckFileExist", at("f"), 0L},
        {"QUORIN_CheckFileExist", at("d"), 36L},
        {"QUORIN_CheckFileExist", at("nope"), 26L},
        {"QUORIN_CheckFileExist", "", 36L},
        {"QUORIN_CheckDirExist", at("f"), 0L},
        {"QUORIN_CheckDirExist", at("nope"), 37L},
        {"QUORIN_CheckDirExist", "", 36L},
        {"QUORIN_CreateDirectory", at("d/a/b"), 0L},
        {"QUORIN_CreateDirectory", at("d/a/b"), 27L},
        {"QUORIN_LoadFile", at("f"), "hello"},
        {"QUORIN_LoadFile", at("d"), ""},
        {"QUORIN_GetFileSize", at("f"), 5L},
        {"QUORIN_GetFileSize", at("d"), 0L},
        {"QUORIN_LoadFileList", at("d"), "[a]"},
        {"QUORIN_LoadFileList", at("f"), ""},
        {"QUORIN_DeleteFile", at("d"), 36L},
        {"QUORIN_DeleteFile", at("nope"), 26L},
        {"QUORIN_DeleteFile", at("f"), 0L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.arg);
        FB::variant got = call(c.method, FB::variant_list_of(c.arg));
        // The row's answer type picks the comparison. Long answers go through convert_cast, so the
        // integer type stored in the variant does not matter.
        if (c.answer.is_of_type<std::string>())
            EXPECT_EQ(got.convert_cast<std::string>(), c.answer.get<std::string>());
        else
            EXPECT_EQ(got.convert_cast<long>(), c.answer.convert_cast<long>());
    }
    EXPECT_FALSE(fs::exists(at("f")));
}

TEST_F(ContentApiTest, SaveFileChecksTheTarget) {
    fs::create_directory(at("d"));
    struct Case {
        std::string content, path;
        long answer;
    } cases[] = {
        {"x", "noslash", 4}, {"x", at("d") + "/", 4}, {"x", at("missing/f"), 4}, {"x", "", 4},
        {"", at("d/f"), 36}, {"data", at("d/f"), 0},  {"x", at("d"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(number("QUORIN_SaveFile", FB::variant_list_of(c.content)(c.path)), c.answer);
    }
    EXPECT_EQ(readFile(at("d/f")), "data");
    EXPECT_FALSE(fs::exists("noslash"));
}

TEST_F(ContentApiTest, SaveFileThatCannotBeWrittenFails) {
    const std::string base = dir;
    // The lambda answers "" on success and otherwise a message that names the first failure. The
    // remount to read-only makes the write fail while the old content must stay "old".
    std::string failure = runPrivately("", [&] {
        std::string vol = base + "/ro";
        fs::create_directories(vol);
        std::string err = testsupport::mountTmpfs(vol);
        if (!err.empty()) return err;
        writeFile(vol + "/f", "old");
        if (::mount(nullptr, vol.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return testsupport::sysError("remount");
        long answer = makeApi()->Invoke("QUORIN_SaveFile", FB::variant_list_of("new")(vol + "/f")).convert_cast<long>();
        if (answer != E_QUORIN_PLUGIN_TARGET_STATUS_FAIL) return "answered " + std::to_string(answer);
        return readFile(vol + "/f") == "old" ? std::string() : std::string("old file changed");
    });
    EXPECT_EQ(failure, "");
}

TEST_F(ContentApiTest, DeleteDirectoryWithoutDevice) {
    fs::create_directories(at("tree/sub"));
    writeFile(at("plain"), "x");
    // The cases run in order: empty and missing paths answer 26, and tree goes with its sub folder
    // (0). A plain file is also removed (0), and tree a second time answers 26 because it is
    // already gone.
    struct Case {
        std::string path;
        long answer;
    } cases[] = {
        {"", 26}, {at("missing"), 26}, {at("tree"), 0}, {at("plain"), 0}, {at("tree"), 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(number("QUORIN_DeleteDirectory", FB::variant_list_of(c.path)), c.answer);
    }
    EXPECT_FALSE(fs::exists(at("plain")));
}

// "/" in every spelling answers 24. The child's "/" is a tmpfs of its own, so a guard
// that let one through would only empty that.
TEST_F(ContentApiTest, DeleteDirectoryRefusesTheRootHoweverSpelled) {
    fs::create_directory(at("root"));
    std::string failure = runPrivately(at("root"), [] {
        auto api = makeApi();
        fs::create_directories("/tmp/sub");
        fs::create_directories("/keep");
        writeFile("/keep/marker", "m");
        fs::create_symlink("/", "/tmp/toroot");
        std::string errors;
        // Every spelling comes to "/", through repeated slashes, ".", "..", or the /tmp/toroot
        // link. The marker check after each one stops at the first spelling that deleted anything.
        for (const char* p : {"/", "//", "///", "/./", "/.", "/..", ".", "/tmp/..", "/tmp/../", "//tmp//..//",
                              "/tmp/sub/../..", "/tmp/toroot", "/tmp/toroot/."}) {
            long answer = api->Invoke("QUORIN_DeleteDirectory", FB::variant_list_of(p)).convert_cast<long>();
            if (answer != E_QUORIN_PLUGIN_DELETE_STATUS_FAIL)
                errors += std::string(p) + " answered " + std::to_string(answer) + "; ";
            if (!fs::exists("/keep/marker")) return errors + "root emptied by " + p;
        }
        // A real folder below the root must still be deleted, so the guard refuses the root itself
        // and not every path.
        long below = api->Invoke("QUORIN_DeleteDirectory", FB::variant_list_of("/tmp/sub")).convert_cast<long>();
        if (below != 0 || fs::exists("/tmp/sub")) errors += "a folder below the root was not removed; ";
        return errors;
    });
    EXPECT_EQ(failure, "");
}

TEST_F(ContentApiTest, ReadXmlFileContentTakesSlashOrDotPaths) {
    writeFile(at("device.xml"),
              "<?xml version=\"1.0\"?>\n<Device><Model><Name> Nav 5 </Name><Sku>S1</Sku></Model>"
              "<Model><Name>second</Name></Model><Id serial=\"A/B.7\"/></Device>\n");
    writeFile(at("broken.xml"), "<Device><Model>");
    fs::create_directory(at("d"));
    // Both '/' and '.' separate steps, even mixed. The first Model wins, Name keeps its spaces,
    // and an attribute is reached under <xmlattr>. A missing node, an empty path, broken XML, a
    // missing file, a folder and an empty file name all answer "".
    struct Case {
        std::string file, path, answer;
    } cases[] = {
        {at("device.xml"), "Device/Model/Name", " Nav 5 "},
        {at("device.xml"), "Device.Model.Name", " Nav 5 "},
        {at("device.xml"), "Device/Model.Sku", "S1"},
        {at("device.xml"), "Device/Id/<xmlattr>/serial", "A/B.7"},
        {at("device.xml"), "Device/Missing", ""},
        {at("device.xml"), "", ""},
        {at("broken.xml"), "Device/Model", ""},
        {at("missing.xml"), "Device/Model/Name", ""},
        {at("d"), "Device", ""},
        {"", "Device", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.path);
        EXPECT_EQ(text("QUORIN_ReadXmlFileContent", FB::variant_list_of(c.file)(c.path)), c.answer);
    }
}

TEST_F(ContentApiTest, Sha512OfTheFilesOwnHead) {
    // The bytes cycle through 0 to 250, zero bytes included, over 3000 bytes. The expected digest
    // covers only the first 1499, so the member hashes the head of the file.
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    writeFile(at("bin"), bytes);
    fs::create_directory(at("d"));
    CFileService svc;
    EXPECT_EQ(text("QUORIN_GetSHA512", FB::variant_list_of(at("bin"))), svc.getSHA512(bytes.substr(0, 1499)));
    EXPECT_EQ(text("QUORIN_GetSHA512", FB::variant_list_of(at("missing"))), "");
    EXPECT_EQ(text("QUORIN_GetSHA512", FB::variant_list_of(at("d"))), "");
}

TEST_F(ContentApiTest, SystemPathAndVersionFileIgnoreTheirArgument) {
    // ScopedEnv sets TMPDIR for this scope, and the system path answers it whatever number is
    // passed.
    ScopedEnv tmpdir("TMPDIR", "/var/tmp/zelto");
    EXPECT_EQ(text("QUORIN_GetSystemPath", FB::variant_list_of(0)), "/var/tmp/zelto");
    EXPECT_EQ(text("QUORIN_GetSystemPath", FB::variant_list_of(42)), "/var/tmp/zelto");

    fs::create_directories(at("Library/Internet Plug-Ins"));
    writeFile(at("Library/Internet Plug-Ins/quorinpro"), "3.2.1\n");
    char old[4096];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    // The version file is found relative to the current folder, so the test moves into dir first.
    // The answer keeps the file's trailing newline, and the argument makes no difference.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    std::string first = text("QUORIN_GetFileVersion", FB::variant_list_of(""));
    std::string second = text("QUORIN_GetFileVersion", FB::variant_list_of("anything"));
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(first, "3.2.1\n");
    EXPECT_EQ(second, first);
}

TEST_F(ContentApiTest, DownloadTargetChecksAndStop) {
    fs::create_directory(at("d"));
    // Each row answers 4: empty URL, empty path, missing parent folder, trailing slash, and a
    // scheme the download service refuses. The callback is never called.
    struct Case {
        std::string url, path;
    } cases[] = {
        {"", at("d/f")},
        {"http://127.0.0.1/x", ""},
        {"http://127.0.0.1/x", at("missing/f")},
        {"http://127.0.0.1/x", at("d") + "/"},
        {"gopher://127.0.0.1/x", at("d/f")},  // refused by the download service itself
    };
    auto cb = boost::make_shared<PageFunction>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.path);
        EXPECT_EQ(number("QUORIN_DownloadFile", FB::variant_list_of(c.url)(c.path)(false)(cb)), 4);
    }
    EXPECT_TRUE(cb->calls.empty());
    // With no download running, both stop and go answer 0.
    EXPECT_EQ(number("QUORIN_ControlDownloadFile", FB::variant_list_of(true)), 0);
    EXPECT_EQ(number("QUORIN_ControlDownloadFile", FB::variant_list_of(false)), 0);
}

TEST_F(ContentApiTest, DeviceQueriesWithoutDevice) {
    // With no device, every kind answers "", whether upper case, lower case, unknown or empty.
    // Free memory answers "0", even for a folder with nothing mounted.
    for (const char* kind : {"S", "D", "s", "X", ""})
        EXPECT_EQ(text("QUORIN_GetDeviceDrive", FB::variant_list_of(kind)), "") << kind;
    EXPECT_EQ(text("QUORIN_GetDeviceFreeMem", FB::variant_list_of("device")), "0");
    EXPECT_EQ(text("QUORIN_GetDeviceFreeMem", FB::variant_list_of(at("nothing-mounted"))), "0");
}

TEST_F(ContentApiTest, DeviceFreeMemOfAMountPoint) {
    const std::string base = dir;
    std::string failure = runPrivately("", [&] {
        std::string vol = base + "/vol";
        fs::create_directories(vol);
        std::string err = testsupport::mountTmpfs(vol, "size=1m");
        if (!err.empty()) return err;
        std::string free =
            makeApi()->Invoke("QUORIN_GetDeviceFreeMem", FB::variant_list_of(vol)).convert_cast<std::string>();
        // A tmpfs of size 1m has 1048576 bytes free, so the answer is the mount's free bytes
        // written in decimal.
        return free == "1048576" ? std::string() : "answered " + free;
    });
    EXPECT_EQ(failure, "");
}

TEST_F(ContentApiTest, JobMembersHandOverToTheirServices) {
    testing::internal::CaptureStdout();
    // With a null callback the job finishes before the member returns. A missing source answers 18
    // and prints its source and target. The copy and move below can then be read at once.
    EXPECT_EQ(number("QUORIN_CopyFile", FB::variant_list_of(at("missing"))(at("t"))(FB::FBNull())), 18);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("src:" + at("missing") + ", dest:" + at("t") + "\n"), std::string::npos) << out;

    writeFile(at("src"), "payload");
    EXPECT_EQ(number("QUORIN_CopyFile", FB::variant_list_of(at("src"))(at("copy"))(FB::FBNull())), 0);
    EXPECT_EQ(readFile(at("copy")), "payload");
    EXPECT_EQ(number("QUORIN_MoveFile", FB::variant_list_of(at("copy"))(at("moved"))(FB::FBNull())), 0);
    EXPECT_EQ(readFile(at("moved")), "payload");
    EXPECT_EQ(number("QUORIN_MoveFile", FB::variant_list_of(at("missing"))(at("m"))(FB::FBNull())), 43);

    auto cb = boost::make_shared<PageFunction>();
    // With a page callback, a missing source answers 23 for both move and extract. No status
    // reaches the callback.
    EXPECT_EQ(number("QUORIN_MoveFile", FB::variant_list_of(at("missing"))(at("m"))(cb)), 23);
    EXPECT_EQ(number("QUORIN_ExtractPackage", FB::variant_list_of(at("missing.zip"))(dir)(cb)), 23);
    EXPECT_TRUE(cb->calls.empty());
}

TEST_F(ContentApiTest, EchoPropertiesAndEvents) {
    auto onecho = boost::make_shared<PageFunction>();
    auto ontest = boost::make_shared<PageFunction>();
    call("addEventListener", FB::variant_list_of("echo")(onecho)(false));
    call("attachEvent", FB::variant_list_of("ontest")(ontest));

    EXPECT_EQ(call("echo", FB::variant_list_of("hi")), FB::variant("hi"));
    // An echo with no arguments answers an empty variant, yet it still fires the event, as the
    // count of three shows.
    EXPECT_TRUE(call("echo", FB::VariantList()).empty());
    auto other = makeApi();
    other->Invoke("echo", FB::variant_list_of(7));
    call("echo", FB::variant_list_of(1.5));
    ASSERT_EQ(onecho->calls.size(), 3u);  // the other object's echo fired on the other object
    // If the first count is n, the empty echo gives n+1 and the other object's echo takes n+2 on
    // its own object. The 1.5 echo then gives n+3.
    int first = onecho->calls[0][1].convert_cast<int>();
    EXPECT_EQ(onecho->calls[0][0], FB::variant("So far, you clicked this many times: "));
    EXPECT_EQ(onecho->calls[1][1].convert_cast<int>(), first + 1);
    EXPECT_EQ(onecho->calls[2][1].convert_cast<int>(), first + 3);  // the count is module-wide

    call("testEvent", FB::variant_list_of(1)(2)(3));
    ASSERT_EQ(ontest->calls.size(), 1u);
    EXPECT_TRUE(ontest->calls[0].empty());

    // version is read-only: setting it changes nothing. testString is kept per object, so the
    // other object still answers "".
    EXPECT_EQ(api->GetProperty("version"), FB::variant("1.0.0.0"));
    api->SetProperty("version", FB::variant("2"));
    EXPECT_EQ(api->GetProperty("version"), FB::variant("1.0.0.0"));
    EXPECT_EQ(api->GetProperty("testString"), FB::variant(""));
    api->SetProperty("testString", FB::variant("mine"));
    EXPECT_EQ(api->GetProperty("testString"), FB::variant("mine"));
    EXPECT_EQ(other->GetProperty("testString"), FB::variant(""));
}

}  // namespace
