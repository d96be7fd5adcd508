/*
 * Checks PagePath's two file helpers: openRegular, which opens a path with the given flags only
 * when it leads to a regular file, and readWhole, which reads a whole file into a string up to a
 * byte bound. The fixture sets up, in a temporary folder, a small XML file, a named pipe, a
 * listening Unix socket and symbolic links to the file and to the pipe. Each case names one of
 * these paths, or a device, directory or missing path, with the answer expected for it.
 */
#include "common/PagePath.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace fs = boost::filesystem;

namespace {

class PagePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = Write("file.xml", "<a>1</a>");
        fifo = (dir / "fifo").string();
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        socket = (dir / "sock").string();
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed, and copying at most one byte less than the field keeps the path
        // terminated; bind then creates the socket node at that path, so the socket case is a real
        // socket and not a missing file.
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        ASSERT_EQ(0, ::listen(listener, 1));
        fs::create_symlink(fifo, dir / "to-fifo");
        fs::create_symlink(file, dir / "to-file");
    }
    void TearDown() override { ::close(listener); }

    std::string Write(const std::string& name, const std::string& text) { return tmp.write(name, text); }
    std::string In(const std::string& name) const { return (dir / name).string(); }

    test_files::TempFolder tmp{"page-path"};
    const fs::path dir = tmp.path();
    std::string file, fifo, socket;
    int listener = -1;
};

// Each open answers at once: a pipe without a writer or reader would block a plain open.
TEST_F(PagePathTest, OnlyARegularFileIsOpenedForReadingOrWriting) {
    struct Case {
        std::string path;
        int flags;
        bool opened;
    } cases[] = {
        {file, O_RDONLY, true},
        {In("to-file"), O_RDONLY, true},
        {In("new.xml"), O_WRONLY | O_CREAT | O_TRUNC, true},
        {fifo, O_RDONLY, false},
        {fifo, O_WRONLY | O_CREAT | O_TRUNC, false},
        {In("to-fifo"), O_RDONLY, false},
        {socket, O_RDONLY, false},
        {"/dev/zero", O_RDONLY, false},
        {"/dev/null", O_WRONLY | O_CREAT | O_TRUNC, false},
        {"/dev/tty", O_RDWR, false},
        {dir.string(), O_RDONLY, false},
        {In("missing"), O_RDONLY, false},
    };
    for (const Case& c : cases) {
        FileDescriptor fd(PagePath::openRegular(c.path, c.flags));
        EXPECT_EQ(c.opened, fd.valid()) << c.path;
        if (!fd.valid()) continue;
        const int status = ::fcntl(fd.get(), F_GETFL);
        // Though the open must not wait on a pipe, the descriptor handed back is expected in
        // blocking mode and marked close-on-exec.
        EXPECT_EQ(0, status & O_NONBLOCK) << c.path;
        EXPECT_EQ(FD_CLOEXEC, ::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) << c.path;
    }
    // Even the refused opens with create and truncate flags leave the pipe in place as a pipe, not
    // replaced by a new regular file.
    struct stat st {};
    EXPECT_EQ(0, ::stat(fifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "a refused path is left as it was";
}

TEST_F(PagePathTest, AWholeReadTakesAFileUpToTheLimitAndNothingElse) {
    const std::string exact = Write("exact", std::string(100, 'x'));
    const std::string over = Write("over", std::string(101, 'x'));
    const std::string empty = Write("empty", "");
    struct Case {
        std::string path;
        bool read;
        std::size_t size;
    } cases[] = {
        {exact, true, 100}, {over, false, 0},        {empty, true, 0},
        {fifo, false, 0},   {"/dev/zero", false, 0}, {In("missing"), false, 0},
    };
    for (const Case& c : cases) {
        // Starting from a non-empty string shows that a refused read leaves it empty and a
        // successful one replaces rather than appends: the 100-byte file gives size 100, not 105.
        std::string out = "stale";
        EXPECT_EQ(c.read, PagePath::readWhole(c.path, out, 100)) << c.path;
        EXPECT_EQ(c.size, out.size()) << c.path;
    }
    std::string out;
    // Without a bound argument the default bound applies, which this eight-byte file fits.
    ASSERT_TRUE(PagePath::readWhole(file, out));
    EXPECT_EQ("<a>1</a>", out);
}

}  // namespace
