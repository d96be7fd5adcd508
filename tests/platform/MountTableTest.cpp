/*
 * Checks MountTable against tmpfs mounts made by TestVolumes: read lists mounts in table order
 * with their sources, freeBytes agrees with TestVolumes, and an unreadable table fails and empties
 * the list.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/MountTable.h"
#include "tests/support/TestVolumes.h"

namespace {

TEST(MountTable, ListsMountsInOrderWithTheirSourcesAndFreeBytes) {
    TestVolumes folder;
    // The size is in KiB, so an empty 512 leaves 512 × 1024 bytes free.
    std::string first = folder.mountTmpfs("/dev/sdb1", "system", 512);
    std::string second = folder.mountTmpfs("/dev/sdc", "data volume", 1024);  // the space comes escaped
    test_files::writeFile(second + "/user.xml", std::string(100000, 'x'));

    std::vector<MountTable::Entry> mounts;
    ASSERT_TRUE(MountTable::read(mounts));
    auto at = [&](const std::string& mp) {
        return std::find_if(mounts.begin(), mounts.end(),
                            [&](const MountTable::Entry& e) { return e.mountPoint == mp; });
    };
    auto a = at(first), b = at(second);
    ASSERT_NE(a, mounts.end());
    ASSERT_NE(b, mounts.end());
    // The later mount must come later in the list.
    EXPECT_LT(a, b);
    EXPECT_EQ(a->source, "/dev/sdb1");
    EXPECT_EQ(b->source, "/dev/sdc");

    for (const std::string& mp : {first, second}) {
        uint64_t bytes = 0;
        ASSERT_TRUE(MountTable::freeBytes(mp, bytes));
        EXPECT_EQ(bytes, TestVolumes::freeBytes(mp)) << mp;
    }
    uint64_t systemBytes = 0, dataBytes = 0;
    MountTable::freeBytes(first, systemBytes);
    MountTable::freeBytes(second, dataBytes);
    EXPECT_EQ(systemBytes, 512u * 1024u);
    // After 100,000 bytes are written, at most 1,048,576 − 100,000 = 948,576 bytes may remain
    // free.
    EXPECT_LT(dataBytes, 1024u * 1024u - 100000u + 1);

    uint64_t none = 0;
    EXPECT_FALSE(MountTable::freeBytes(folder.path() + "/missing", none));
}

TEST(MountTable, AnUnreadableTableIsAFailure) {
    // The list is filled in advance so the test can show that a failed read empties it.
    std::vector<MountTable::Entry> mounts{{"x", "y"}};
    EXPECT_FALSE(MountTable::read(mounts, "/nonexistent/mounts"));
    EXPECT_TRUE(mounts.empty());
}

}  // namespace
