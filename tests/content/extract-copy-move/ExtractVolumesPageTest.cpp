// Extraction onto volumes as a device's are, as a page meets it (the zeltoPlugin module loaded
// by the browser stand-in): nearly full, holding a file that may not be replaced or a folder
// that may not be written, taking two extractions at once. The volumes are tmpfs mounts in a
// private mount namespace that the test makes for itself (its own main).
//
// Run with --refuse-exchange, every renameat2 that asks to exchange two names fails with
// EINVAL, as on a volume that cannot (exFAT): the plug-in then keeps old files its other way.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>

#include "common/FileDescriptor.h"
#include "host/browser/Browser.h"
#include "tests/content/extract-copy-move/ReadGate.h"
#include "tests/content/extract-copy-move/TestSupport.h"
#include "tests/support/PageTestSupport.h"
#include "tests/support/ScopedEnv.h"

using namespace std::chrono_literals;
using namespace testing_support;
using nphost::Value;
namespace fs = boost::filesystem;

namespace {

const char kMime[] = "application/quorin-device-sync";
const std::size_t KiB = 1024;
const std::vector<int> kDone{19, 20, 21};
const std::vector<int> kFailed{19, 20, 23};

// A tmpfs of the given size, mounted for one scope.
struct Volume {
    Volume(const std::string& where, std::size_t bytes) : path(where) {
        fs::create_directories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    }
    ~Volume() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::uint64_t freeRoom() const {
        struct statvfs st {};
        return ::statvfs(path.c_str(), &st) == 0 ? std::uint64_t(st.f_bavail) * st.f_frsize : 0;
    }
    // Takes room with a file of its own until `left` bytes are free.
    void leave(std::uint64_t left) const {
        const std::uint64_t free = freeRoom();
        ASSERT_GT(free, left);
        writeFile(path + "/filler", std::string(free - left, 'f'));
    }
    std::string path;
    bool mounted;
};

// A volume of 4 MiB as a device's, whose folder "maps" holds an old map of 1536 KiB.
struct Device : Volume {
    explicit Device(const std::string& where) : Volume(where, 4096 * KiB), maps(path + "/maps") {
        fs::create_directories(maps);
        if (mounted) writeFile(maps + "/map.img", oldMap);
    }
    const std::string oldMap = std::string(1536 * KiB, 'o');
    std::string maps;
};

// A file that nobody, root included, may replace, rename or remove.
void makeImmutable(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    ASSERT_EQ(0, ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags)) << path;
    flags |= FS_IMMUTABLE_FL;
    ASSERT_EQ(0, ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags)) << path;
}

// This thread, and the threads it starts meanwhile, without the capabilities that let root
// write into any folder whatever its mode: as a user's browser runs.
class AsAUser {
public:
    AsAUser() {
        ::syscall(SYS_capget, &m_header, m_saved);
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, m_saved, sizeof lowered);
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_header.pid = 0;
        EXPECT_EQ(0, ::syscall(SYS_capset, &m_header, lowered));
    }
    ~AsAUser() { ::syscall(SYS_capset, &m_header, m_saved); }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
};

using Entries = std::vector<std::pair<std::string, std::string>>;

class ExtractOnVolumes : public page_test::PluginPage {
protected:
    void SetUp() override { openPage(ZELTO_PLUGIN_PATH, kMime); }

    // A package of these entries made by the zip tool, in listing order; a name ending in
    // "/" is a folder, made with the mode given as its content ("555"). Stored, not deflated.
    std::string package(const std::string& name, const Entries& entries) {
        const std::string content = tmp / ("content-" + name);
        std::vector<std::string> args{"zip", "-q", "-0", tmp / name, "--"};
        for (const auto& [path, data] : entries) {
            if (path.back() == '/') {
                fs::create_directories(content + "/" + path);
            } else {
                fs::create_directories(fs::path(content + "/" + path).parent_path());
                writeFile(content + "/" + path, data);
            }
            args.push_back(path);
        }
        for (const auto& [path, data] : entries)
            if (path.back() == '/' && !data.empty())
                fs::permissions(content + "/" + path, static_cast<fs::perms>(std::stoi(data, nullptr, 8)));
        EXPECT_EQ(0, run(args, content));
        return tmp / name;
    }

    // Starts an extraction as a page does, its statuses recorded into `into`.
    void start(const std::string& zip, const std::string& folder, std::vector<int>& into) {
        EXPECT_EQ(Value(0), plugin.call("QUORIN_ExtractPackage", {zip, folder, statusCallback(into)}));
    }
    static bool ended(const std::vector<int>& statuses) { return !statuses.empty() && statuses.back() >= 21; }
    std::vector<int> extract(const std::string& zip, const std::string& folder) {
        std::vector<int>& statuses = runs.emplace_back();
        start(zip, folder, statuses);
        EXPECT_TRUE(browser.pumpUntil([&] { return ended(statuses); }, 60s));
        return statuses;
    }

    TempFolder tmp;
    std::list<std::vector<int>> runs;  // what each extraction reported, for its callback
};

// An update onto a nearly full volume: all at once when it fits beside the old files, else
// in place of them, the map without room beside its old version following its removal; one
// that fits not even so ends with 23 before anything is touched. An old map with another name
// on the volume frees no room when it is replaced.
TEST_F(ExtractOnVolumes, RoomOnANearlyFullVolume) {
    struct Case {
        const char* what;
        std::size_t free, newMap;  // KiB
        std::vector<int> statuses;
        bool linked;  // the old map has another name on the volume
    } cases[] = {
        {"beside the old files", 2048, 1024, kDone, false},
        {"only in place of the old files", 1024, 2048, kDone, false},
        {"not even in place of the old files", 512, 2560, kFailed, false},
        {"in place of an old map that has another name", 1024, 2048, kFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device volume(tmp / "device");
        ASSERT_TRUE(volume.mounted);
        const std::string& maps = volume.maps;
        writeFile(maps + "/keep.txt", "kept");
        if (c.linked) {
            ASSERT_EQ(0, ::link((maps + "/map.img").c_str(), (volume.path + "/backup.img").c_str()));
        }
        // Names as the tool's patterns would read otherwise, too.
        const std::string zip = package("update.zip", {{"map.img", std::string(c.newMap * KiB, 'n')},
                                                       {"new.txt", "added"},
                                                       {"-d", "dash"},
                                                       {" two  blanks [1]*?.txt", "odd"}});
        volume.leave(c.free * KiB);
        const std::string before = tree(maps);
        const std::uint64_t freeBefore = volume.freeRoom();

        EXPECT_EQ(c.statuses, extract(zip, maps));
        if (c.statuses == kDone) {
            EXPECT_TRUE(readFile(maps + "/map.img") == std::string(c.newMap * KiB, 'n'));
            EXPECT_EQ("added", readFile(maps + "/new.txt"));
            EXPECT_EQ("dash", readFile(maps + "/-d"));
            EXPECT_EQ("odd", readFile(maps + "/ two  blanks [1]*?.txt"));
            EXPECT_EQ("kept", readFile(maps + "/keep.txt"));
        } else {
            EXPECT_TRUE(tree(maps) == before);
            EXPECT_EQ(freeBefore, volume.freeRoom());
        }
        EXPECT_TRUE(extractionFolders(volume.path).empty());
    }
}

// An update placed in place ends as one `unzip -o` leaves the folder, whatever its names
// (some the beginning of others, some holding the tool's wildcards, folder entries empty or
// not) and wherever the room cuts it into parts; a file that finds room only once a file after
// it in name order shrank waits for that one. The package lists its entries in no name order.
TEST_F(ExtractOnVolumes, AnInPlaceUpdateEndsAsUnzipLeavesTheFolder) {
    const auto block = [](const std::string& name, char fill) { return name + std::string(3000, fill); };
    Entries bulkOld, bulkNew;
    for (char folder = 'j'; folder >= 'a'; --folder)
        for (int i = 19; i >= 0; --i) {
            const std::string name = std::string("g/") + folder + "/" + std::to_string(100 + i).substr(1) + ".dat";
            bulkOld.push_back({name, block(name, 'o')});
            bulkNew.push_back({name, block(name, 'n')});
        }
    Entries readOnly{{"ro/", "555"}, {"-top", "shrunk"}};
    for (int i = 10; i < 40; ++i)
        readOnly.push_back({"ro/" + std::to_string(i), block(std::to_string(i), 'n')});
    struct Case {
        const char* what;
        Entries old, update;
        std::size_t free;  // KiB
        bool asAUser;
    } cases[] = {
        {"names of every kind, cut into many parts",
         [&] {
             Entries old = bulkOld;
             old.push_back({"-top", std::string(64 * KiB, 'o')});
             for (const char* name : {"f/1", "f/2", "f/3", "f/4", "f/5"})
                 old.push_back({name, block(name, 'o')});
             return old;
         }(),
         [&] {
             Entries update;
             for (const char* name : {"w/[", "w/?q", "w/[a]*.txt", "t/xa/b", "t/x.y", "t/x", "maps/b", "maps/a/1",
                                      "map.img", "map-", "map", "f/9", "f/8", "f/7", "f/6"})
                 update.push_back({name, block(name, 'n')});
             update.insert(update.end(), bulkNew.begin(), bulkNew.end());
             for (const char* name : {"f/5", "f/4", "f/3", "f/2", "f/1"})
                 update.push_back({name, block(name, 'n')});
             update.push_back({"f/", ""});
             update.push_back({"e/", ""});
             update.push_back({"-top", "shrunk"});
             return update;
         }(),
         40, false},
        {"a file that finds room only once a later one shrank",
         {{"a.dat", std::string(8 * KiB, 'a')}, {"z.dat", std::string(1024 * KiB, 'z')}},
         {{"z.dat", std::string(4 * KiB, 'Z')}, {"a.dat", std::string(600 * KiB, 'A')}},
         512,
         false},
        {"a folder that the package makes read-only, cut into parts",
         {{"-top", std::string(256 * KiB, 'o')}},
         readOnly,
         40,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device volume(tmp / "device");
        ASSERT_TRUE(volume.mounted);
        const std::string reference = tmp / "reference";
        fs::remove_all(reference);
        fs::create_directories(reference);
        writeFile(reference + "/map.img", volume.oldMap);
        for (const std::string& folder : {volume.maps, reference})
            for (const auto& [name, data] : c.old) {
                fs::create_directories(fs::path(folder + "/" + name).parent_path());
                writeFile(folder + "/" + name, data);
            }
        fs::remove(tmp / "update.zip");
        fs::remove_all(tmp / "content-update.zip");
        const std::string zip = package("update.zip", c.update);
        ASSERT_EQ(0, run({"unzip", "-qo", zip, "-d", reference}, "/"));
        volume.leave(c.free * KiB);

        std::vector<int>& statuses = runs.emplace_back();
        {
            std::unique_ptr<AsAUser> user(c.asAUser ? new AsAUser : nullptr);
            start(zip, volume.maps, statuses);
        }
        ASSERT_TRUE(browser.pumpUntil([&] { return ended(statuses); }, 60s));
        EXPECT_EQ(kDone, statuses);
        EXPECT_TRUE(tree(volume.maps) == tree(reference));
        for (const auto& [name, mode] : c.update) {
            if (name.back() == '/' && !mode.empty()) {
                EXPECT_EQ(std::stoi(mode, nullptr, 8), fs::status(volume.maps + "/" + name).permissions()) << name;
            }
        }
        EXPECT_TRUE(extractionFolders(volume.path).empty());
    }
}

// An update placed in place that fails part-way leaves each file with its old content or its
// new one, or absent where its old version had to go first; never a cut file or a temporary.
TEST_F(ExtractOnVolumes, AFailedInPlaceUpdateLeavesEachFileOldNewOrAbsent) {
    const std::string oldA(64 * KiB, 'a'), newA(4 * KiB, 'A');
    const std::string newMap(2048 * KiB, 'N');
    const std::string oldZ(8 * KiB, 'z'), newZ(16 * KiB, 'Z');
    struct Case {
        const char* what;
        bool damagedMap;  // else z.dat may not be replaced
        std::string map;  // what map.img holds afterwards
    } cases[] = {
        {"a file that may not be replaced", false, newMap},
        {"an entry the tool cannot extract, whose old version went first", true, "<missing>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device volume(tmp / "device");
        ASSERT_TRUE(volume.mounted);
        const std::string& maps = volume.maps;
        writeFile(maps + "/a.txt", oldA);
        writeFile(maps + "/z.dat", oldZ);
        std::string zip = package("update.zip", {{"a.txt", newA}, {"map.img", newMap}, {"z.dat", newZ}});
        if (c.damagedMap) {
            std::string bytes = readFile(zip);
            bytes[bytes.find("NNNN") + 1000 * KiB] ^= 0x55;
            writeFile(zip, bytes);
        } else {
            makeImmutable(maps + "/z.dat");
        }
        volume.leave(1024 * KiB);

        EXPECT_EQ(kFailed, extract(zip, maps));
        // Files go in name order, each part of the package placed once extracted.
        EXPECT_TRUE(readFile(maps + "/a.txt") == newA);
        EXPECT_TRUE(readFile(maps + "/map.img") == c.map);
        EXPECT_TRUE(readFile(maps + "/z.dat") == oldZ);
        const std::vector<std::string> left = c.map == "<missing>"
                                                  ? std::vector<std::string>{"a.txt", "z.dat"}
                                                  : std::vector<std::string>{"a.txt", "map.img", "z.dat"};
        EXPECT_EQ(left, entries(maps));
        EXPECT_TRUE(extractionFolders(volume.path).empty());
    }
}

// An update placed in place goes through no link of the target: a link where a file goes is
// replaced, what it points at untouched; one on the way to a file ends it with 23 before
// anything is touched.
TEST_F(ExtractOnVolumes, AnInPlaceUpdateGoesThroughNoLink) {
    const std::string outside = tmp / "outside";
    fs::create_directories(outside + "/sub");
    writeFile(outside + "/map.img", "outside");
    struct Case {
        const char* what;
        Entries more;  // besides the map
        std::vector<int> statuses;
    } cases[] = {
        {"a link where a file goes", {{"link.img", "new"}}, kDone},
        {"a link on the way to a file", {{"sub/x", "x"}}, kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device volume(tmp / "device");
        ASSERT_TRUE(volume.mounted);
        const std::string& maps = volume.maps;
        fs::create_symlink(outside + "/map.img", maps + "/link.img");
        fs::create_symlink(outside + "/sub", maps + "/sub");
        Entries all{{"map.img", std::string(2048 * KiB, 'n')}};
        all.insert(all.end(), c.more.begin(), c.more.end());
        const std::string zip = package("update.zip", all);
        volume.leave(1024 * KiB);
        const std::string before = tree(maps);

        EXPECT_EQ(c.statuses, extract(zip, maps));
        if (c.statuses == kDone) {
            EXPECT_EQ("new", readFile(maps + "/link.img"));
            EXPECT_FALSE(fs::is_symlink(maps + "/link.img"));
        } else {
            EXPECT_TRUE(tree(maps) == before);
        }
        EXPECT_EQ("/map.img: outside\n/sub/\n", tree(outside));
        EXPECT_TRUE(extractionFolders(volume.path).empty());
    }
}

// Unloading the module during an update placed in place ends it at once: the tool is killed,
// the fresh folder removed, and the page hears nothing more. The files placed by then hold
// their new content, the one whose old version went first is absent. The tool is caught
// extracting the map, its reads of the package held once the first part is in place.
TEST_F(ExtractOnVolumes, UnloadEndsAnInPlaceUpdate) {
    Device volume(tmp / "device");
    ASSERT_TRUE(volume.mounted);
    const std::string& maps = volume.maps;
    const std::string newA(4 * KiB, 'A');
    writeFile(maps + "/a.txt", std::string(64 * KiB, 'a'));
    const std::string zip = package("update.zip", {{"a.txt", newA}, {"map.img", std::string(2048 * KiB, 'N')}});
    volume.leave(1024 * KiB);

    ReadGate gate(zip, [&] { return readFile(maps + "/a.txt") == newA; });
    ASSERT_TRUE(gate.ok());
    std::vector<int>& statuses = runs.emplace_back();
    start(zip, maps, statuses);
    ASSERT_TRUE(browser.pumpUntil([&] { return gate.holding(); }, 60s));
    closePage();
    gate.open();
    EXPECT_EQ((std::vector<int>{19, 20}), statuses);
    EXPECT_TRUE(readFile(maps + "/a.txt") == newA);
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), entries(maps));
    EXPECT_TRUE(extractionFolders(volume.path).empty());
    EXPECT_TRUE(noChildProcess());
}

// A move into place that fails part-way puts back everything moved so far: after 23 the
// target is as it was, files, folders and contents.
TEST_F(ExtractOnVolumes, AFailedMoveIntoPlacePutsBackWhatWasMoved) {
    const std::string device = tmp / "device", maps = device + "/maps";
    const Entries update{{"a.txt", "new alpha"}, {"c.txt", "gamma"}, {"b/", ""},    {"b/b1.txt", "new b1"},
                         {"b/b2.txt", "b2"},     {"new/", ""},       {"new/x", "x"}};
    struct Case {
        const char* what;
        Entries more;                                             // besides `update`
        std::function<void(std::vector<int>& statuses)> prepare;  // after the old files were made
        bool asAUser;
    } cases[] = {
        {"a file that may not be replaced",
         {{"z/", ""}, {"z/locked", "new"}},
         [&](std::vector<int>&) {
             fs::create_directories(maps + "/z");
             writeFile(maps + "/z/locked", "old");
             makeImmutable(maps + "/z/locked");
         },
         false},
        {"a folder the first package made read-only",
         {{"ro/two", "two"}},
         [&](std::vector<int>& statuses) {
             start(package("first.zip", {{"ro/", "555"}, {"ro/one", "one"}}), maps, statuses);
             ASSERT_TRUE(browser.pumpUntil([&] { return ended(statuses); }, 60s));
             ASSERT_EQ(kDone, statuses);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Volume volume(device, 4096 * KiB);
        ASSERT_TRUE(volume.mounted);
        fs::create_directories(maps + "/b");
        writeFile(maps + "/a.txt", "old alpha");
        writeFile(maps + "/b/b1.txt", "old b1");
        c.prepare(runs.emplace_back());
        Entries all = update;
        all.insert(all.end(), c.more.begin(), c.more.end());
        const std::string zip = package(std::string("update-") + (c.asAUser ? "user" : "root") + ".zip", all);
        const std::string before = tree(maps);

        std::vector<int>& statuses = runs.emplace_back();
        {
            std::unique_ptr<AsAUser> user(c.asAUser ? new AsAUser : nullptr);
            start(zip, maps, statuses);
        }
        ASSERT_TRUE(browser.pumpUntil([&] { return ended(statuses); }, 60s));
        EXPECT_EQ(kFailed, statuses);
        EXPECT_EQ(before, tree(maps));
        EXPECT_TRUE(extractionFolders(volume.path).empty());
    }
}

// Two extractions into one folder started in one page turn both end with 21, their entries
// merged as one unzip after the other would merge them, each filling the folders that the
// other made meanwhile. A stand-in for the tool holds each extraction until both are
// extracted, so that both move into place at the same time.
TEST_F(ExtractOnVolumes, TwoExtractionsIntoOneFolderAtOnce) {
    fs::create_directories(tmp / "bin");
    const std::string meet = tmp / "meet";
    ASSERT_EQ(0, ::mkfifo((meet + "-go").c_str(), 0600));
    writeFile(tmp / "bin/unzip",
              "#!/bin/sh\n"
              "[ \"$1\" = -Z ] && exec /usr/bin/unzip \"$@\"\n"
              "/usr/bin/unzip \"$@\"; s=$?\n"
              "exec 9>'" +
                  meet +
                  "-lock'; flock 9\n"
                  "if [ -e '" +
                  meet + "-first' ]; then rm '" + meet + "-first'; flock -u 9; echo go > '" + meet +
                  "-go';\n"
                  "else : > '" +
                  meet + "-first'; flock -u 9; read x < '" + meet +
                  "-go'; fi\n"
                  "exit $s\n");
    fs::permissions(tmp / "bin/unzip", fs::owner_all);
    ScopedEnv path("PATH", (tmp / "bin") + ":/usr/bin:/bin");

    Entries one, two;
    std::string expected;
    for (int i = 0; i < 90; ++i) {
        const std::string folder = "d" + std::to_string(10 + i) + "/";
        one.push_back({folder + "one.txt", "one " + folder});
        two.push_back({folder + "two.txt", "two " + folder});
        expected +=
            "/" + folder + "\n/" + folder + "one.txt: one " + folder + "\n/" + folder + "two.txt: two " + folder + "\n";
    }
    one.push_back({"one.txt", "one"});
    two.push_back({"two.txt", "two"});
    expected += "/one.txt: one\n/two.txt: two\n";
    const std::string zipOne = package("one.zip", one), zipTwo = package("two.zip", two);

    Volume volume(tmp / "device", 4096 * KiB);
    ASSERT_TRUE(volume.mounted);
    for (bool targetThere : {false, true}) {
        SCOPED_TRACE(targetThere ? "into an existing folder" : "into a folder that neither found");
        const std::string maps = volume.path + "/maps";
        fs::remove_all(maps);
        if (targetThere) fs::create_directories(maps);
        std::vector<int>& first = runs.emplace_back();
        std::vector<int>& second = runs.emplace_back();
        start(zipOne, maps, first);
        start(zipTwo, maps, second);
        ASSERT_TRUE(browser.pumpUntil([&] { return ended(first) && ended(second); }, 60s));
        EXPECT_EQ(kDone, first);
        EXPECT_EQ(kDone, second);
        EXPECT_EQ(expected, tree(maps));
        EXPECT_TRUE(extractionFolders(volume.path).empty());
    }
}

// renameat2 asked to exchange two names fails as on a volume that cannot.
bool refuseExchange() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("private mount namespace (the test runs as root)");
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--refuse-exchange") == 0 && !refuseExchange()) {
            std::perror("refusing exchanges");
            return 1;
        }
    return RUN_ALL_TESTS();
}
