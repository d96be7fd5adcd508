// The UUCP lock file of a serial port, in a folder of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/UucpLock.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(UucpLock, OwnerOfEveryFormThatProgramsWrite) {
    test_files::TempFolder folder;
    const pid_t me = getpid();
    std::string binary(sizeof(int), '\0');
    const int value = 4242;
    std::memcpy(&binary[0], &value, sizeof value);
    struct Case {
        const char* what;
        std::string content;
        pid_t owner;
    } cases[] = {
        {"ten digits and a line end", "      4242\n", 4242},
        {"digits alone", "4242", 4242},
        {"the binary form", binary, 4242},
        {"this process", std::to_string(me) + "\n", me},
        {"words", "locked by minicom\n", 0},
        {"a number and more", "4242 pid\n", 0},
        {"empty", "", 0},
        {"beyond an int", "99999999999\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.owner, UucpLock::ReadOwner(folder.write("LCK..ttyACM0", c.content))) << c.what;
    EXPECT_EQ(0, UucpLock::ReadOwner(folder / "LCK..missing"));
}

TEST(UucpLock, TakenWhileFreeOrStaleAndLeftToALiveOwner) {
    test_files::TempFolder folder;
    UucpLock lock(folder.path());
    const std::string file = folder / "LCK..ttyACM0";
    EXPECT_EQ(file, lock.pathFor("/dev/ttyACM0"));

    ASSERT_EQ(UucpLock::kTaken, lock.take("/dev/ttyACM0"));
    EXPECT_EQ(std::string(10 - std::to_string(getpid()).size(), ' ') + std::to_string(getpid()) + "\n",
              test_files::readFile(file));
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    lock.release();
    EXPECT_NE(0, access(file.c_str(), F_OK));

    // A process that has ended leaves a stale file: it gives way.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    test_files::writeFile(file, std::to_string(gone) + "\n");
    EXPECT_EQ(UucpLock::kTaken, lock.take("/dev/ttyACM0"));
    EXPECT_EQ(getpid(), UucpLock::ReadOwner(file));
    lock.release();

    // A live one keeps its port, and its file.
    test_files::writeFile(file, std::to_string(getppid()) + "\n");
    EXPECT_EQ(UucpLock::kHeldByOther, lock.take("/dev/ttyACM0"));
    lock.release();
    EXPECT_EQ(getppid(), UucpLock::ReadOwner(file));

    // Without a folder to write in, no lock is taken and the port is not refused for it.
    UucpLock nowhere(folder / "missing");
    EXPECT_EQ(UucpLock::kNoLock, nowhere.take("/dev/ttyACM0"));
}

}  // namespace
