// What a hostile page can name as a path or hand over as a package: every member answers
// at once with its failure value, jobs end with their failure status, nothing is written
// outside its folder and no file is lost. A member that blocked would hang the browser; the
// watchdog below ends such a test as a failure instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <boost/filesystem.hpp>

#include "common/PagePath.h"
#include "host/browser/Browser.h"
#include "sim/server/NginxServer.h"
#include "tests/content/download/TestFiles.h"
#include "tests/support/PageTestSupport.h"

using namespace std::chrono_literals;
using nphost::Args;
using nphost::Null;
using nphost::Object;
using nphost::Value;
using page_test::number;

namespace {

const char kMime[] = "application/quorin-device-sync";

// A tmpfs mounted for one scope; declared after the folder that holds it, so it is gone
// before the folder is removed.
struct Volume {
    explicit Volume(const std::string& where, const std::string& options = "size=1m") : path(where) {
        ::mkdir(path.c_str(), 0755);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Volume() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted;
};

mode_t kindOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// The terminal a browser started from a shell has: a controlling terminal that answers
// nothing, and a standard input that never delivers. A child that asks there waits for good.
class SilentTerminal {
public:
    SilentTerminal() {
        master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ok_ = master_.valid() && ::grantpt(master_.get()) == 0 && ::unlockpt(master_.get()) == 0;
        if (ok_) slave_.reset(::open(::ptsname(master_.get()), O_RDWR | O_CLOEXEC));  // becomes the controlling one
        int input[2];
        ok_ = ok_ && slave_.valid() && ::pipe2(input, O_CLOEXEC) == 0;
        if (!ok_) return;
        silent_.reset(input[1]);
        savedInput_.reset(::dup(0));
        ok_ = ::dup2(input[0], 0) == 0;
        ::close(input[0]);
    }
    ~SilentTerminal() {
        if (savedInput_.valid()) ::dup2(savedInput_.get(), 0);
        if (slave_.valid()) {  // giving it up hangs up the session's leader, this process
            const auto previous = ::signal(SIGHUP, SIG_IGN);
            ::ioctl(slave_.get(), TIOCNOTTY);
            ::signal(SIGHUP, previous);
        }
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    FileDescriptor master_, slave_, silent_, savedInput_;
};

class Hostile : public page_test::PluginPage {
protected:
    void SetUp() override {
        ::alarm(60);  // a member that blocks ends the test run instead of hanging it
        openPage(ZELTO_PLUGIN_PATH, kMime);
        fifo = tmp.file("fifo");
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        device = tmp.file("zero");  // a device node of its own, like /dev/zero
        ASSERT_EQ(0, ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)));
        socketPath = tmp.file("sock");
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    }
    void TearDown() override {
        ::close(listener);
        const auto before = std::chrono::steady_clock::now();
        closePage();  // unload waits for every worker
        EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "unload was not prompt";
        EXPECT_EQ(0u, browser.offThreadCalls());
        ::alarm(0);
    }

    Object callback() { return statusCallback(statuses); }
    // Waits for the job's last status and answers every status it reported.
    std::vector<int> endedWith(int last) {
        EXPECT_TRUE(browser.pumpUntil([&] { return !statuses.empty() && statuses.back() == last; }, 30s))
            << "statuses so far: " << statuses.size();
        return statuses;
    }
    Value call(const char* method, Args args) { return number(plugin.call(method, args)); }

    TempFolder tmp;
    std::vector<int> statuses;
    std::string fifo, device, socketPath;
    int listener = -1;
};

TEST_F(Hostile, FileMembersAnswerAtOnceForWhatIsNoFile) {
    for (const std::string& path : {fifo, device, socketPath, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        const mode_t kind = kindOf(path);
        EXPECT_EQ(Value(std::string()), call("QUORIN_LoadFile", {path}));
        EXPECT_EQ(Value(std::string()), call("QUORIN_GetSHA512", {path}));
        EXPECT_EQ(Value(std::string()), call("QUORIN_ReadXmlFileContent", {path, std::string("a/b")}));
        EXPECT_EQ(Value(18), call("QUORIN_CopyFile", {path, tmp.file("copy"), Null{}}));
        EXPECT_FALSE(fileExists(tmp.file("copy")));
        if (path.rfind(tmp.path(), 0) == 0) {
            EXPECT_EQ(Value(4), call("QUORIN_SaveFile", {std::string("<a/>"), path}));
        }
        EXPECT_EQ(kind, kindOf(path)) << "left as it was";
    }
}

// A path that holds a NUL byte names no file: the system would read it only up to the NUL
// and reach another file. Every member answers for it as for a missing file (or, for a path
// to write, as for one in a missing folder), and the file before the NUL is left alone.
TEST_F(Hostile, APathHoldingANulAnswersAsAMissingFile) {
    const std::string file = tmp.file("a.xml");
    writeFile(file, "<a><b>x</b></a>");
    const std::string tail("\0/../b", 6);
    const std::string nul = file + tail, folderNul = tmp.path() + tail;
    const std::string other = tmp.file("other");
    struct Case {
        const char* member;
        Args args;
        Value answer;
    } cases[] = {
        {"QUORIN_CheckFileExist", {nul}, Value(26)},
        {"QUORIN_CheckDirExist", {folderNul}, Value(37)},
        {"QUORIN_DeleteFile", {nul}, Value(26)},
        {"QUORIN_DeleteDirectory", {folderNul}, Value(26)},
        {"QUORIN_CreateDirectory", {folderNul}, Value(27)},
        {"QUORIN_SaveFile", {std::string("<a/>"), nul}, Value(4)},
        {"QUORIN_LoadFile", {nul}, Value(std::string())},
        {"QUORIN_GetFileSize", {nul}, Value(0)},
        {"QUORIN_LoadFileList", {folderNul}, Value(std::string())},
        {"QUORIN_ReadXmlFileContent", {nul, std::string("a/b")}, Value(std::string())},
        {"QUORIN_GetSHA512", {nul}, Value(std::string())},
        {"QUORIN_CopyFile", {nul, other, Null{}}, Value(18)},
        {"QUORIN_CopyFile", {nul, other, callback()}, Value(18)},
        {"QUORIN_CopyFile", {file, other + tail, callback()}, Value(18)},
        {"QUORIN_MoveFile", {nul, other, Null{}}, Value(43)},
        {"QUORIN_MoveFile", {nul, other, callback()}, Value(23)},
        {"QUORIN_MoveFile", {file, other + tail, callback()}, Value(43)},
        {"QUORIN_ExtractPackage", {nul, tmp.path(), callback()}, Value(23)},
        {"QUORIN_ExtractPackage", {file, folderNul, callback()}, Value(23)},
        {"QUORIN_DownloadFile", {std::string("http://127.0.0.1/x"), nul, false, callback()}, Value(4)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.answer, call(c.member, c.args)) << c.member;
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ("<a><b>x</b></a>", readFile(file));
    EXPECT_FALSE(fileExists(other));
    EXPECT_FALSE(fileExists(tmp.file("b")));
}

// A file nested 40,000 deep would take the recursive XML reader through the stack; one past
// the size limit would be read whole. Both answer as a file that is not XML does, and a
// whole-file read stops at the limit.
TEST_F(Hostile, XmlTooDeepOrTooLargeIsRefusedLikeBrokenXml) {
    std::string deep;
    for (int i = 0; i < 40000; ++i)
        deep += "<a>";
    writeFile(tmp.file("deep.xml"), deep + "x");
    writeFile(tmp.file("huge.xml"), "<a><b>x</b></a>");
    ::truncate(tmp.file("huge.xml").c_str(), (off_t(64) << 20) + 1);  // zero bytes after the XML
    writeFile(tmp.file("fine.xml"), "<a><b>x</b></a>");
    // A parameter entity makes the parser skip the declarations after it: "&x;" would read
    // as text.
    writeFile(tmp.file("hidden.xml"), "<!DOCTYPE a [ %pe; <!ENTITY x \"y\"> ]><a><b>&x;</b></a>");
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {{"deep.xml", ""}, {"huge.xml", ""}, {"fine.xml", "x"}, {"hidden.xml", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(Value(c.text), call("QUORIN_ReadXmlFileContent", {tmp.file(c.name), std::string("a/b")})) << c.name;
    EXPECT_EQ(Value(std::string()), call("QUORIN_LoadFile", {tmp.file("huge.xml")}));
}

TEST_F(Hostile, JobsOnAPipeEndWithTheirFailureStatus) {
    EXPECT_EQ(Value(0), call("QUORIN_CopyFile", {fifo, tmp.file("copy"), callback()}));
    EXPECT_EQ((std::vector<int>{15, 18}), endedWith(18));
    statuses.clear();
    EXPECT_EQ(Value(0), call("QUORIN_ExtractPackage", {fifo, tmp.file("out"), callback()}));
    EXPECT_EQ((std::vector<int>{19, 20, 23}), endedWith(23));
    EXPECT_FALSE(fileExists(tmp.file("copy")));
    EXPECT_FALSE(fileExists(tmp.file("out")));
}

TEST_F(Hostile, ADownloadIntoAPipeFailsAndCanBeStopped) {
    TempFolder served;
    writeFile(served.file("f.bin"), patternBytes(64 * 1024));
    NginxServer nginx(served.path());
    EXPECT_EQ(Value(0), call("QUORIN_DownloadFile", {nginx.url("/f.bin"), fifo, false, callback()}));
    EXPECT_EQ((std::vector<int>{11}), endedWith(11));
    EXPECT_EQ(Value(0), call("QUORIN_ControlDownloadFile", {true}));
    EXPECT_EQ(mode_t(S_IFIFO), kindOf(fifo));
}

// The extraction tool can ask nothing: no terminal and nothing on its standard input. A
// package that would make it ask ends as a failure at once.
TEST_F(Hostile, ExtractionNeverWaitsForAnAnswer) {
    ASSERT_EQ(0, sh("mkdir -p " + tmp.file("c") + " && cd " + tmp.file("c") +
                    " && head -c 2000000 /dev/zero > big && echo secret > s.txt"
                    " && zip -q ../big.zip big && zip -q -P pw ../locked.zip s.txt"));
    Volume small(tmp.file("small"), "size=64k");
    ASSERT_TRUE(small.mounted);
    SilentTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    struct Case {
        std::string package, folder;
    } cases[] = {{tmp.file("big.zip"), small.path}, {tmp.file("locked.zip"), tmp.file("out")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        statuses.clear();
        EXPECT_EQ(Value(0), call("QUORIN_ExtractPackage", {c.package, c.folder, callback()}));
        EXPECT_EQ((std::vector<int>{19, 20, 23}), endedWith(23));
    }
    EXPECT_FALSE(fileExists(tmp.file("out/s.txt")));
}

// A link entry would carry a later package's files out of the folder: link -> ../outside,
// then link/escaped.txt. The package with the link is refused before anything is written,
// whatever system its entry says made it; the other then lands inside the folder.
TEST_F(Hostile, APackageThatHoldsALinkIsRefusedWhole) {
    ASSERT_EQ(0, sh("cd " + tmp.path() +
                    " && mkdir -p a b/link outside && ln -s ../outside a/link"
                    " && echo first > a/first.txt && echo escaped > b/link/escaped.txt"
                    " && (cd a && zip -qry ../a.zip first.txt link) && (cd b && zip -qr ../b.zip link)"
                    " && (cd a && zip -qry -fz ../a64.zip first.txt link) && cp a.zip vms.zip"));
    // The same link entry marked as made on VMS, which the tool also makes a link of.
    std::string vms = readFile(tmp.file("vms.zip"));
    for (std::size_t at = vms.find("PK\x01\x02"); at != std::string::npos; at = vms.find("PK\x01\x02", at + 4))
        vms[at + 5] = 2;
    writeFile(tmp.file("vms.zip"), vms);

    // The link's kind only in an extra field; and a ZIP64 end record that names no entries
    // where the classic one, which the tool reads, names the link.
    ASSERT_EQ(0, sh("python3 " MAKE_PACKAGES_SCRIPT " " + tmp.file("made")));
    for (const char* made : {"host-03-link-in-extra-field.zip", "zip64-names-nothing.zip"})
        ASSERT_EQ(0, ::rename(tmp.file(std::string("made/") + made).c_str(), tmp.file(made).c_str()));

    for (const char* package :
         {"a.zip", "a64.zip", "vms.zip", "host-03-link-in-extra-field.zip", "zip64-names-nothing.zip"}) {
        SCOPED_TRACE(package);
        statuses.clear();
        EXPECT_EQ(Value(0), call("QUORIN_ExtractPackage", {tmp.file(package), tmp.file("out"), callback()}));
        EXPECT_EQ((std::vector<int>{19, 20, 23}), endedWith(23));
        EXPECT_FALSE(fileExists(tmp.file("out")));
    }
    statuses.clear();
    EXPECT_EQ(Value(0), call("QUORIN_ExtractPackage", {tmp.file("b.zip"), tmp.file("out"), callback()}));
    EXPECT_EQ((std::vector<int>{19, 20, 21}), endedWith(21));
    EXPECT_EQ("escaped\n", readFile(tmp.file("out/link/escaped.txt")));
    EXPECT_EQ(mode_t(S_IFDIR), kindOf(tmp.file("out/link")));
    EXPECT_FALSE(fileExists(tmp.file("outside/escaped.txt")));
    EXPECT_TRUE(boost::filesystem::is_empty(tmp.file("outside")));
}

TEST_F(Hostile, DeletingATreeThatHoldsAMountedVolumeRemovesNothing) {
    ASSERT_EQ(0, sh("mkdir -p " + tmp.file("tree/inner") + " " + tmp.file("elsewhere") + " && echo a > " +
                    tmp.file("tree/a.txt") + " && echo e > " + tmp.file("elsewhere/e.txt")));
    {
        Volume volume(tmp.file("tree/inner/volume"));
        ASSERT_TRUE(volume.mounted);
        writeFile(volume.path + "/v.txt", "on the volume");
        EXPECT_EQ(Value(24), call("QUORIN_DeleteDirectory", {tmp.file("tree")}));
        EXPECT_EQ("on the volume", readFile(volume.path + "/v.txt"));
        EXPECT_EQ("a\n", readFile(tmp.file("tree/a.txt")));
    }
    // A folder of the same file system mounted again inside the tree counts as well.
    ASSERT_EQ(0, sh("mkdir -p " + tmp.file("tree/bound")));
    ASSERT_EQ(0, ::mount(tmp.file("elsewhere").c_str(), tmp.file("tree/bound").c_str(), nullptr, MS_BIND, nullptr));
    EXPECT_EQ(Value(24), call("QUORIN_DeleteDirectory", {tmp.file("tree")}));
    EXPECT_EQ("e\n", readFile(tmp.file("elsewhere/e.txt")));
    ASSERT_EQ(0, ::umount2(tmp.file("tree/bound").c_str(), MNT_DETACH));
    EXPECT_EQ(Value(0), call("QUORIN_DeleteDirectory", {tmp.file("tree")}));
    EXPECT_FALSE(fileExists(tmp.file("tree")));
    EXPECT_EQ("e\n", readFile(tmp.file("elsewhere/e.txt")));
}

TEST_F(Hostile, SavingKeepsEveryNameOfTheFileAndEveryKindOfEntry) {
    // 255 bytes, with a two-byte character where a temporary name would have to cut it.
    const std::string longName = tmp.file(std::string(246, 'n') + "\xc3\xa9" + std::string(7, 'x'));
    writeFile(tmp.file("linked"), "old");
    ASSERT_EQ(0, ::link(tmp.file("linked").c_str(), tmp.file("other-name").c_str()));
    writeFile(tmp.file("pointed"), "old");
    ASSERT_EQ(0, ::symlink("pointed", tmp.file("link").c_str()));
    ASSERT_EQ(0, ::symlink("created", tmp.file("dangling").c_str()));
    struct Case {
        std::string path, readBack;  // where the content must then be found
        mode_t kind;                 // what the path itself is afterwards
    } cases[] = {
        {tmp.file(std::string(255, 'a')), tmp.file(std::string(255, 'a')), S_IFREG},
        {longName, longName, S_IFREG},
        {tmp.file("linked"), tmp.file("other-name"), S_IFREG},
        // A symbolic link is replaced by the file, never written through.
        {tmp.file("link"), tmp.file("link"), S_IFREG},
        {tmp.file("dangling"), tmp.file("dangling"), S_IFREG},
    };
    for (int round = 0; round < 2; ++round) {  // a new file, then one that exists
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path.substr(tmp.path().size()));
            const std::string content = "<round n=\"" + std::to_string(round) + "\"/>";
            EXPECT_EQ(Value(0), call("QUORIN_SaveFile", {content, c.path}));
            EXPECT_EQ(content, readFile(c.readBack));
            EXPECT_EQ(c.kind, kindOf(c.path));
        }
    }
    struct stat st {};
    ASSERT_EQ(0, ::stat(tmp.file("linked").c_str(), &st));
    EXPECT_EQ(2u, st.st_nlink);
    EXPECT_EQ("old", readFile(tmp.file("pointed")));
    EXPECT_FALSE(fileExists(tmp.file("created")));
    EXPECT_EQ(Value(4), call("QUORIN_SaveFile", {std::string("x"), tmp.path()}));
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(tmp.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(0, std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }))
        << "no temporary file stays behind";
}

// Links planted on a device volume, pointing out of it: no member that writes a file writes
// through one. A download, a save or a copy puts a new file in the link's place; a resumed
// download fails (11) and leaves the link and what it points to as they were.
TEST_F(Hostile, LinksOnAVolumeAreNeverWrittenThrough) {
    Volume volume(tmp.file("volume"));
    ASSERT_TRUE(volume.mounted);
    TempFolder served;
    const std::string body = patternBytes(5000);
    writeFile(served.file("f.bin"), body);
    writeFile(tmp.file("source"), body);
    NginxServer nginx(served.path());
    writeFile(tmp.file("outside-file"), "outside");
    ASSERT_EQ(0, ::mkdir(tmp.file("outside-folder").c_str(), 0755));
    // What each kind of link points to outside the volume, and what must stay there.
    const std::string outside[] = {tmp.file("outside-file"), tmp.file("outside-folder"), tmp.file("outside-none")};
    const auto outsideAsItWas = [&] {
        return readFile(outside[0]) == "outside" && boost::filesystem::is_empty(outside[1]) && !fileExists(outside[2]);
    };
    struct Case {
        const char* member;
        std::function<Value(const std::string&)> write;
        int last;  // the job's last status; 0: no job, the call's answer is 0
    } cases[] = {
        {"download",
         [&](const std::string& p) {
             return call("QUORIN_DownloadFile", {nginx.url("/f.bin"), p, false, callback()});
         },
         9},
        {"resume",
         [&](const std::string& p) {
             return call("QUORIN_DownloadFile", {nginx.url("/f.bin"), p, true, callback()});
         },
         11},
        {"save",
         [&](const std::string& p) {
             return call("QUORIN_SaveFile", {body, p});
         },
         0},
        {"copy",
         [&](const std::string& p) {
             return call("QUORIN_CopyFile", {tmp.file("source"), p, Null{}});
         },
         0},
        {"copy with a callback",
         [&](const std::string& p) {
             return call("QUORIN_CopyFile", {tmp.file("source"), p, callback()});
         },
         16},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const std::string& pointed : outside) {
            SCOPED_TRACE(std::string(c.member) + " onto a link to " + pointed.substr(tmp.path().size()));
            const std::string link = volume.path + "/link" + std::to_string(n++);
            ASSERT_EQ(0, ::symlink(pointed.c_str(), link.c_str()));
            statuses.clear();
            EXPECT_EQ(Value(0), c.write(link));
            if (c.last != 0) endedWith(c.last);
            EXPECT_TRUE(outsideAsItWas());
            if (c.last == 11) {
                EXPECT_EQ(mode_t(S_IFLNK), kindOf(link));
            } else {
                EXPECT_EQ(mode_t(S_IFREG), kindOf(link));
                EXPECT_TRUE(readFile(link) == body);
            }
        }
    }
}

TEST_F(Hostile, CopyingOntoALinkReplacesTheLinkAndKeepsTheSource) {
    writeFile(tmp.file("source"), "payload");
    ASSERT_EQ(0, ::symlink("source", tmp.file("to-source").c_str()));
    ASSERT_EQ(0, ::symlink("source", tmp.file("to-source-2").c_str()));
    EXPECT_EQ(Value(0), call("QUORIN_CopyFile", {tmp.file("source"), tmp.file("to-source"), Null{}}));
    EXPECT_EQ(Value(0), call("QUORIN_CopyFile", {tmp.file("source"), tmp.file("to-source-2"), callback()}));
    EXPECT_EQ((std::vector<int>{15, 16}), endedWith(16));
    for (const char* name : {"source", "to-source", "to-source-2"}) {
        EXPECT_EQ("payload", readFile(tmp.file(name))) << name;
        EXPECT_EQ(mode_t(S_IFREG), kindOf(tmp.file(name))) << name;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A session of its own, without a terminal, so that a test can give it one.
    if (::setsid() < 0) {
        const pid_t child = ::fork();
        if (child != 0) {
            int status = 1;
            while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
        ::setsid();
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("private mount namespace (the test runs as root)");
        return 1;
    }
    return RUN_ALL_TESTS();
}
