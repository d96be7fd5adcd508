// The content plug-in's file service against real files, folders, links and mounts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/QuorinStatus.h"
#include "content/FileService.h"
#include "tests/content/files/PrivateRoot.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace fs = boost::filesystem;
using test_files::readFile;
using test_files::writeFile;
using testsupport::runPrivately;

namespace {

// A pattern of every byte value, zero bytes included.
std::string binaryBytes(size_t n) {
    // Every index gets (i*7+3) mod 256, and 7 shares no factor with 256, so each run of 256
    // indices holds every byte value once. Index 0 gives 3 and index 36 gives 255. Index 219 gives
    // 1536 mod 256 = 0, so zero bytes fall at 219, 475, … 1243, 1499.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

// Lowercase letters cycling from a to z: index 0 is 'a', 25 is 'z' and 26 is 'a' again. No zero
// byte ever appears, so text readers see the whole string.
std::string textBytes(size_t n) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// gtest builds a fresh fixture for each test, so every test gets its own folder and its own
// CFileService.
class FileServiceTest : public ::testing::Test {
protected:
    // Path of rel inside the test's folder, as the folder helper builds it.
    std::string at(const std::string& rel) const { return folder.file(rel); }

    test_files::TempFolder folder{"zelto-files"};
    // Must stay declared after folder. Members initialise in declaration order, so moving it above
    // would call path() on a folder not yet constructed.
    const std::string dir = folder.path();
    CFileService svc;
};

// ---- existence, kind and size --------------------------------------------------------

TEST_F(FileServiceTest, ExistenceKindAndSize) {
    // A five-byte file, a folder, a link to each, and a link to a name never created, which
    // therefore dangles.
    writeFile(at("f"), "12345");
    fs::create_directory(at("d"));
    fs::create_symlink(at("f"), at("lf"));
    fs::create_symlink(at("d"), at("ld"));
    fs::create_symlink(at("gone"), at("dangling"));

    struct Case {
        std::string path;
        long fileExist, dirExist, size;
    } cases[] = {
        {"", 36, 36, 0},           {at("f"), 0, 0, 5},          {at("d"), 36, 0, 0},
        {at("d") + "/", 36, 0, 0}, {at("missing"), 26, 37, 0},  {at("lf"), 0, 0, 5},
        {at("ld"), 36, 0, 0},      {at("dangling"), 26, 37, 0}, {at("f/below"), 26, 37, 0},
        {"/dev/null", 0, 0, 0},
    };
    // The answers are the status numbers each case lists. A link counts as what it points at: lf
    // matches f with size 5, and ld matches d. A dangling link, a path below a file and a missing
    // name all answer alike, and /dev/null answers 0 to both checks with size 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(svc.checkFileExist(c.path), c.fileExist);
        EXPECT_EQ(svc.checkDirExist(c.path), c.dirExist);
        EXPECT_EQ(svc.getFileSize(c.path), c.size);
    }
    // checkParam only tests whether the text is non-empty.
    EXPECT_TRUE(svc.checkParam("x"));
    EXPECT_FALSE(svc.checkParam(""));
}

// ---- deleting files ---------------------------------------------------------------------

TEST_F(FileServiceTest, DeleteFileRemovesOnlyFilesAndLinks) {
    writeFile(at("f"), "x");
    writeFile(at("target"), "kept");
    fs::create_directory(at("d"));
    fs::create_symlink(at("target"), at("lf"));

    struct Case {
        std::string path;
        long answer;
        std::string gone, kept;
    } cases[] = {
        {"", 36, "", ""},
        {at("f"), 0, at("f"), ""},
        {at("d"), 36, "", at("d")},
        {at("missing"), 26, "", ""},
        {at("lf"), 0, at("lf"), at("target")},
        {at("f"), 26, "", ""},  // already gone
    };
    // Cases run in order and share state. The last case repeats f after the second case removed
    // it, so it gets the missing-file answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(svc.deleteFile(c.path), c.answer);
        if (!c.gone.empty()) {
            // symlink_status looks at the entry itself, so a leftover link counts as present even
            // when its target is gone.
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.gone)));
        }
        if (!c.kept.empty()) {
            EXPECT_TRUE(fs::exists(c.kept));
        }
    }
    // Deleting the link neither removed its target nor wrote to it.
    EXPECT_EQ(readFile(at("target")), "kept");
}

// ---- deleting folders -------------------------------------------------------------------

TEST_F(FileServiceTest, DeleteDirectoryRemovesTreesFilesAndLinksThemselves) {
    // Each successful case consumes a whole tree, so every case needs its own copy with nested
    // content.
    auto tree = [&](const std::string& name) {
        fs::create_directories(at(name + "/sub/deeper"));
        writeFile(at(name + "/sub/deeper/file"), "x");
    };
    tree("t1");
    tree("t2");
    tree("t3");
    tree("linked");
    writeFile(at("plain"), "x");
    fs::create_symlink(at("linked"), at("link"));

    struct Case {
        std::string path;
        long answer;
        std::string gone;
    } cases[] = {
        {"", 36, ""},
        {"/", 36, ""},
        {"ab", 36, ""},
        {at("missing"), 36, ""},
        {at("t1"), 0, at("t1")},
        {at("t2") + "/.", 0, at("t2")},
        {at("t3") + "/sub/..", 0, at("t3")},
        {at("plain"), 0, at("plain")},
        {at("link"), 0, at("link")},
    };
    // Empty, "/", the relative "ab" and a missing folder are refused with the same answer. Paths
    // ending in "/." or "/sub/.." remove the folder they resolve to, and a plain file or a link is
    // removed itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(svc.deleteDirectory(c.path), c.answer);
        if (!c.gone.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.gone)));
        }
    }
    // Removing the link left the folder it pointed at whole.
    EXPECT_TRUE(fs::exists(at("linked/sub/deeper/file")));
}

// The root in every spelling is refused. The child's "/" is a tmpfs of its own, so a
// guard that let one through would only empty that tmpfs.
TEST_F(FileServiceTest, DeleteDirectoryRefusesTheRootHoweverSpelled) {
    // Becomes the child's "/" once runPrivately mounts a tmpfs there and changes root to it.
    fs::create_directory(at("root"));
    std::string failure = runPrivately(at("root"), [] {
        CFileService svc;
        fs::create_directories("/tmp/sub");
        fs::create_directories("/keep/inner");
        writeFile("/keep/inner/marker", "m");
        // A link to the root, so the spellings that go through it reach "/" only by following the
        // link.
        fs::create_symlink("/", "/tmp/toroot");
        const char* spellings[] = {"/",
                                   "//",
                                   "///",
                                   "/./",
                                   "/.",
                                   "/..",
                                   "/tmp/..",
                                   "/tmp/../",
                                   "/tmp/./..",
                                   "/tmp/sub/../..",
                                   "//tmp//..//",
                                   "/tmp/toroot",
                                   "/tmp/toroot/",
                                   "/tmp/toroot/.",
                                   "//",
                                   "//tmp/../",
                                   "///tmp///..///."};
        std::string errors;
        // Each spelling must answer the parameter failure. The marker two levels below "/"
        // vanishes on any recursive delete of the root, so the loop stops at the first spelling
        // that emptied it and names that spelling.
        for (const char* p : spellings) {
            long answer = svc.deleteDirectory(p);
            if (answer != E_QUORIN_PLUGIN_PARAM_STATUS_FAIL)
                errors += std::string(p) + " answered " + std::to_string(answer) + "; ";
            if (!fs::exists("/keep/inner/marker")) return errors + "root emptied by " + p;
        }
        // Empty text means every spelling was refused; runPrivately hands it back, and the outer
        // check expects it to be empty.
        return errors;
    });
    EXPECT_EQ(failure, "");
}

// A volume root of the device (here a tmpfs the test mounted) is refused in every
// spelling, while folders on the volume can still be removed.
TEST_F(FileServiceTest, DeleteDirectoryRefusesVolumeRootsHoweverSpelled) {
    const std::string base = dir;
    // With no new root the child keeps the host's "/", but its mounts are private, so the tmpfs
    // mounted below vanishes with the child.
    std::string failure = runPrivately("", [&] {
        CFileService svc;
        std::string vol = base + "/vol";
        fs::create_directories(vol);
        std::string err = testsupport::mountTmpfs(vol);
        // A failed mount ends the body with the mount error, which then fails the test.
        if (!err.empty()) return err;
        fs::create_directories(vol + "/maps/sub");
        writeFile(vol + "/marker", "m");
        fs::create_directories(base + "/other");
        fs::create_symlink(vol, base + "/linktovol");
        // The protected list spells the volume with a trailing slash, so the service must match it
        // against every spelling that follows.
        std::vector<std::string> roots = {vol + "/"};  // however the locator spells it
        // Plain, trailing slash, "/.", doubled slashes, ".." steps back up, and a link to the
        // volume with and without "/.".
        std::vector<std::string> spellings = {
            vol,
            vol + "/",
            vol + "/.",
            vol + "//",
            base + "//vol",
            vol + "/maps/..",
            vol + "/maps/sub/../..",
            base + "/other/../vol",
            base + "/linktovol",
            base + "/linktovol/.",
        };
        std::string errors;
        for (const std::string& p : spellings) {
            long answer = svc.deleteDirectory(p, roots);
            if (answer != E_QUORIN_PLUGIN_PARAM_STATUS_FAIL) errors += p + " answered " + std::to_string(answer) + "; ";
            if (!fs::exists(vol + "/marker")) return errors + "volume emptied by " + p;
        }
        // Protecting the volume root must not block removing a folder on it: maps must answer 0
        // and be gone.
        if (svc.deleteDirectory(vol + "/maps", roots) != 0 || fs::exists(vol + "/maps"))
            errors += "a folder on the volume was not removed; ";
        // "/" counts as protected even with no roots listed, while a path below a listed root does
        // not.
        if (!CFileService::isProtectedRoot("/", {}) || CFileService::isProtectedRoot(vol + "/x", roots))
            errors += "isProtectedRoot misjudged; ";
        return errors;
    });
    EXPECT_EQ(failure, "");
}

TEST_F(FileServiceTest, DeleteDirectoryOnReadOnlyVolumeRemovesNothing) {
    const std::string base = dir;
    std::string failure = runPrivately("", [&] {
        CFileService svc;
        std::string vol = base + "/ro";
        fs::create_directories(vol);
        std::string err = testsupport::mountTmpfs(vol);
        if (!err.empty()) return err;
        fs::create_directories(vol + "/tree/sub");
        writeFile(vol + "/tree/sub/f", "x");
        // Remounted read-only only after the tree is written, because a read-only tmpfs could not
        // have been filled.
        if (::mount(nullptr, vol.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return testsupport::sysError("remount read-only");
        long answer = svc.deleteDirectory(vol + "/tree");
        // Must answer the delete failure, and the deepest file must still exist.
        if (answer != E_QUORIN_PLUGIN_DELETE_DIR_STATUS_FAIL) return "answered " + std::to_string(answer);
        return fs::exists(vol + "/tree/sub/f") ? std::string() : std::string("tree damaged");
    });
    EXPECT_EQ(failure, "");
}

// ---- saving ------------------------------------------------------------------------------

TEST_F(FileServiceTest, SaveFileWritesEveryByteAndReplacesWhole) {
    // The length is given explicitly so the zero byte and "tail" are kept; the char* constructor
    // would stop at the zero.
    const std::string withNul = std::string("head\0tail", 9);
    // At 5000 bytes, a save of "short" that only overwrote the start would leave old bytes behind.
    // The mode 0640 is checked after the saves.
    writeFile(at("old"), std::string(5000, 'o'));
    ::chmod(at("old").c_str(), 0640);
    fs::create_directory(at("d"));
    writeFile(at("target"), "before");
    fs::create_symlink(at("target"), at("link"));

    struct Case {
        std::string content, path;
        long answer;
        std::string expect;  // the path's bytes afterwards
    } cases[] = {
        {"new", at("fresh"), 0, "new"},
        {withNul, at("bin"), 0, withNul},
        {"short", at("old"), 0, "short"},
        {"", at("old"), 36, "short"},
        {"x", "", 36, ""},
        {"x", at("missing/f"), 4, ""},
        {"x", at("d"), 4, ""},
        {"after", at("link"), 0, "after"},
    };
    // Cases run in order: the empty-content case on old expects the "short" left by the case
    // before it, so reordering them breaks it. An empty expect skips the read for cases that leave
    // nothing to read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(svc.saveFile(c.content, c.path), c.answer);
        if (!c.expect.empty()) {
            EXPECT_EQ(readFile(c.path), c.expect);
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(at("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // A new file gets the mode any new file of the process gets, and the mask stays put.
    const mode_t mask = ::umask(027);
    EXPECT_EQ(svc.saveFile("masked", at("masked")), 0);
    EXPECT_EQ(::umask(mask), 027u);
    ASSERT_EQ(::stat(at("masked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Removed so that the listing below sees only the files the cases made.
    fs::remove(at("masked"));
    // The link was replaced by the file, not written through.
    EXPECT_FALSE(fs::is_symlink(at("link")));
    EXPECT_EQ(readFile(at("target")), "before");
    EXPECT_TRUE(fs::is_directory(at("d")));
    // No temporary file is left beside the targets.
    std::set<std::string> names;
    // The exact set proves that no temporary file or missing/f entry was left, and that the failed
    // saves created nothing.
    for (fs::directory_iterator it(dir), end; it != end; ++it)
        names.insert(it->path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"bin", "d", "fresh", "link", "old", "target"}));
}

// A save that cannot be completed (the volume is full, or read-only) answers a failure
// and leaves the old file as it was.
TEST_F(FileServiceTest, SaveFileFailureLeavesOldFileWhole) {
    const std::string base = dir;
    std::string failure = runPrivately("", [&] {
        CFileService svc;
        std::string errors;
        std::string small = base + "/small", ro = base + "/ro";
        fs::create_directories(small);
        fs::create_directories(ro);
        // On a 64 KiB volume the 20000-byte old file fits, but the 200000-byte new content cannot.
        // The second mount is tried only when the first succeeded.
        std::string err = testsupport::mountTmpfs(small, "size=64k");
        if (err.empty()) err = testsupport::mountTmpfs(ro);
        if (!err.empty()) return err;
        const std::string old(20000, 'k');
        writeFile(small + "/f", old);
        writeFile(ro + "/f", old);
        // Made read-only after the old file is written, so the file holds 20000 bytes to compare
        // against.
        if (::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return testsupport::sysError("remount read-only");
        for (const std::string& path : {small + "/f", ro + "/f"}) {
            // Must answer the target failure on both volumes and leave the old bytes whole.
            long answer = svc.saveFile(std::string(200000, 'n'), path);
            if (answer != E_QUORIN_PLUGIN_TARGET_STATUS_FAIL)
                errors += path + " answered " + std::to_string(answer) + "; ";
            if (readFile(path) != old) errors += path + " damaged; ";
        }
        // Only f may remain on the small volume; a temporary file left by the failed save would
        // make a second entry.
        size_t entries = 0;
        for (fs::directory_iterator it(small), end; it != end; ++it)
            ++entries;
        if (entries != 1) errors += "a temporary file was left behind; ";
        return errors;
    });
    EXPECT_EQ(failure, "");
}

// ---- loading -----------------------------------------------------------------------------

TEST_F(FileServiceTest, LoadFileAnswersTextUpToFirstZeroByte) {
    writeFile(at("text"), "line one\nline two\n");
    // Sixteen bytes with a zero at index 10, so the loaded text is the ten digits.
    writeFile(at("nul"), std::string("0123456789\0after", 16));
    writeFile(at("empty"), "");
    writeFile(at("lead"), std::string("\0x", 2));
    fs::create_directory(at("d"));

    struct Case {
        std::string path, text;
    } cases[] = {
        {at("text"), "line one\nline two\n"},
        {at("nul"), "0123456789"},
        {at("empty"), ""},
        {at("lead"), ""},
        {at("d"), ""},
        {"", ""},
        {"/dev/null", ""},
    };
    // Text ends at the first zero byte. A leading zero, an empty file, a folder, the empty path
    // and /dev/null all give "".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(svc.loadFile(c.path), c.text);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(svc.loadFile(at("missing")), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "======load file open fail:" + at("missing") + "\n");
}

TEST_F(FileServiceTest, LoadFileListBracketsFolders) {
    fs::create_directories(at("list/b"));
    fs::create_directories(at("list/.hidden"));
    fs::create_directories(at("empty"));
    writeFile(at("list/a.txt"), "x");
    // The name holds a space and a '|', the list's own separator, so splitting on '|' yields "c d"
    // and "e" as two pieces.
    writeFile(at("list/c d|e"), "x");
    fs::create_symlink(at("list/b"), at("list/ld"));
    fs::create_symlink(at("list/a.txt"), at("list/lf"));

    std::string list = svc.loadFileList(at("list"));
    std::vector<std::string> names;
    std::string name;
    std::istringstream in(list);
    while (std::getline(in, name, '|'))
        names.push_back(name);
    // Order is the system's listing order; compare against the names it gives.
    std::vector<std::string> expect;
    // directory_iterator skips "." and "..", and is_directory follows links, so ld is bracketed
    // like b while lf is not. The expectation joins these with '|' in the listing's own order.
    for (fs::directory_iterator it(at("list")), end; it != end; ++it) {
        std::string n = it->path().filename().string();
        expect.push_back(fs::is_directory(it->path()) ? "[" + n + "]" : n);
    }
    std::string joined;
    for (const std::string& n : expect)
        joined += (joined.empty() ? "" : "|") + n;
    EXPECT_EQ(list, joined);
    // An order-free check of the exact entries, so the hidden folder must be included and nothing
    // may be missed or doubled.
    EXPECT_EQ(std::multiset<std::string>(expect.begin(), expect.end()),
              (std::multiset<std::string>{"[.hidden]", "[b]", "[ld]", "a.txt", "c d|e", "lf"}));

    // An empty folder, a file, a missing path and "" each give "".
    EXPECT_EQ(svc.loadFileList(at("empty")), "");
    EXPECT_EQ(svc.loadFileList(at("list/a.txt")), "");
    EXPECT_EQ(svc.loadFileList(at("missing")), "");
    EXPECT_EQ(svc.loadFileList(""), "");
}

// ---- creating folders --------------------------------------------------------------------

TEST_F(FileServiceTest, CreateDirectoryCreatesEveryMissingLevel) {
    writeFile(at("file"), "x");
    std::string deep = dir;
    // Fourteen nested levels below the folder, none of which exists yet.
    for (int i = 1; i <= 14; ++i)
        deep += "/l" + std::to_string(i);

    struct Case {
        std::string path;
        long answer;
    } cases[] = {
        {"", 27},         {dir, 27}, {at("x/y/z"), 0}, {at("x/y/z"), 27},    {at("x/y/z/"), 27}, {at("x//y/w"), 0},
        {at("x/./v"), 0}, {deep, 0}, {deep + "/", 27}, {at("file/sub"), 27}, {at("file"), 27},
    };
    // Cases run in order, so the second x/y/z finds the folder already made and answers 27, like
    // the existing dir. "x//y/w" and "x/./v" create w and v under existing levels. A trailing
    // slash on an existing path, a path below a file and the file itself also answer 27.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(svc.createDirectory(c.path), c.answer);
    }
    EXPECT_TRUE(fs::is_directory(at("x/y/w")));
    EXPECT_TRUE(fs::is_directory(at("x/v")));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(fs::is_regular_file(at("file")));
}

TEST_F(FileServiceTest, CreateDirectoryOfRelativeAndTopLevelPaths) {
    fs::create_directory(at("root"));
    std::string failure = runPrivately(at("root"), [] {
        CFileService svc;
        std::string errors;
        // One level straight below "/", inside the child's private root.
        if (svc.createDirectory("/single") != 0 || !fs::is_directory("/single")) errors += "/single; ";
        fs::create_directories("/work");
        if (::chdir("/work") != 0) return testsupport::sysError("chdir");
        // Resolved against /work, the working folder set just above, so rel/a/b must appear under
        // it.
        if (svc.createDirectory("rel/a/b") != 0 || !fs::is_directory("/work/rel/a/b")) errors += "relative; ";
        if (fs::exists("/el")) errors += "relative path lost its first character; ";
        return errors;
    });
    EXPECT_EQ(failure, "");
}

TEST_F(FileServiceTest, CreateDirectoryOnReadOnlyVolumeAnswers27) {
    const std::string base = dir;
    std::string failure = runPrivately("", [&] {
        CFileService svc;
        std::string vol = base + "/ro";
        fs::create_directories(vol);
        // Mounted read-only from the start, so creating a/b inside it must fail.
        std::string err = testsupport::mountTmpfs(vol, "", MS_RDONLY);
        if (!err.empty()) return err;
        long answer = svc.createDirectory(vol + "/a/b");
        return answer == 27 ? std::string() : "answered " + std::to_string(answer);
    });
    EXPECT_EQ(failure, "");
}

// ---- text replacement, system path -------------------------------------------------------

TEST_F(FileServiceTest, ReplaceString) {
    struct Case {
        std::string text, search, replacement, expect;
    } cases[] = {
        {"a/b/c", "/", ".", "a.b.c"}, {"x", "x", "xx", "xx"}, {"aaa", "aa", "b", "ba"}, {"gpx/trk", "", ".", "gpx/trk"},
        {"abc", "z", ".", "abc"},     {"", "/", ".", ""},     {"//", "/", "", ""},
    };
    // Every match is replaced left to right without overlap, so "aaa" with "aa" gives "ba". A
    // replacement that contains the search text is not rescanned. An empty search leaves the text
    // unchanged, and an empty replacement deletes each match.
    for (const Case& c : cases)
        EXPECT_EQ(svc.replaceString(c.text, c.search, c.replacement), c.expect);
}

TEST_F(FileServiceTest, SystemPathIsTmpdirWhateverTheNumber) {
    {
        // The number argument is ignored: 0 and -7 both give TMPDIR's value.
        ScopedEnv tmpdir("TMPDIR", "/some/tmp");
        EXPECT_EQ(svc.getSystemPath(0), "/some/tmp");
        EXPECT_EQ(svc.getSystemPath(-7), "/some/tmp");
    }
    // The inner block has already ended the first setting; with TMPDIR unset, the answer is empty.
    ScopedEnv none("TMPDIR", nullptr);
    EXPECT_EQ(svc.getSystemPath(0), "");
}

// ---- SHA-512 -----------------------------------------------------------------------------

// The reference digest comes from the system's sha512sum over the same head of the file.
std::string sha512sumOfHead(const std::string& path) {
    // The path is put in single quotes for the shell, and head passes on only the first 1499
    // bytes.
    std::string cmd = "head -c 1499 '" + path + "' | sha512sum";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[256] = {};
    // sha512sum prints 128 hex digits, spaces and a name. The buffer has room for that line and
    // keeps a terminating zero.
    size_t got = fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    std::string out(buf, got);
    // The text before the first space is the digest; a failed popen answers a text that no digest
    // equals.
    return out.substr(0, out.find(' '));
}

TEST_F(FileServiceTest, FileDigestMatchesSha512sumOfHead) {
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"empty", ""},
        {"short-text", "hello\n"},
        {"nul-early", std::string("0123456789\0rest of it", 21)},
        {"text-1498", textBytes(1498)},
        {"text-1499", textBytes(1499)},
        {"text-1500", textBytes(1500)},
        {"text-4000", textBytes(4000)},
        {"binary-3000", binaryBytes(3000)},
    };
    // Sizes 1498, 1499 and 1500 bracket the 1499-byte head. Every digest is 128 hex characters,
    // since 512 bits at 4 bits per character makes 128.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(at(c.name), c.bytes);
        std::string digest = svc.getFileSHA512(at(c.name));
        EXPECT_EQ(digest.size(), 128u);
        EXPECT_EQ(digest, sha512sumOfHead(at(c.name)));
    }
    // Files that agree in their first 1499 bytes share a digest; a change inside it, even
    // behind a zero byte, changes it.
    std::string a = binaryBytes(3000), b = a, c = a;
    // Byte 2000 lies past the head, and byte 1498 is the head's last byte. binaryBytes puts a zero
    // at 1243, before 1498, so the digest is not cut at the first zero the way loadFile's text is.
    b[2000] ^= 1;
    c[1498] ^= 1;
    writeFile(at("a"), a);
    writeFile(at("b"), b);
    writeFile(at("c"), c);
    EXPECT_EQ(svc.getFileSHA512(at("a")), svc.getFileSHA512(at("b")));
    EXPECT_NE(svc.getFileSHA512(at("a")), svc.getFileSHA512(at("c")));

    // A missing file, a folder and the empty path each give "".
    fs::create_directory(at("d"));
    EXPECT_EQ(svc.getFileSHA512(at("missing")), "");
    EXPECT_EQ(svc.getFileSHA512(at("d")), "");
    EXPECT_EQ(svc.getFileSHA512(""), "");
}

TEST_F(FileServiceTest, TextDigestCoversAtMost1499Bytes) {
    // The standard SHA-512 digests of "" and "abc", written in lowercase hex.
    EXPECT_EQ(svc.getSHA512(""),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    EXPECT_EQ(svc.getSHA512("abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    std::string t = textBytes(2000);
    // A 2000-letter text hashes the same as its first 1499 letters, and dropping the 1499th letter
    // changes the digest.
    EXPECT_EQ(svc.getSHA512(t), svc.getSHA512(t.substr(0, 1499)));
    EXPECT_NE(svc.getSHA512(t.substr(0, 1499)), svc.getSHA512(t.substr(0, 1498)));
}

}  // namespace
