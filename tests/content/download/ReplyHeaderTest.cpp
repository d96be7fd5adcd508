/*
 * Checks how ReplyHeader reads reply heads, using tables of raw bytes. ReplyHeader::parseRange
 * must read Content-Range values strictly. A head from ReadReplyHead must give the file size and
 * whether it resumes, with 100 bytes already held. resumeFrom must pick Append, Refuse or
 * StartOver for a resumed download. A range spanning all 64 bits must not count as an empty body.
 * Each case runs under SCOPED_TRACE, so a failure names the value or case it came from.
 */
#include <gtest/gtest.h>

#include <string>

#include "content/ReplyHeader.h"
#include "fuzz/ReplyHead.h"

namespace {

TEST(ReplyHeaderTest, RangesAreReadStrictly) {
    struct Case {
        const char* value;
        bool valid;
        std::uint64_t first, last;
        long long total;  // -1: "*"
    };
    // The invalid rows cover a total one past 2^64-1, a missing last byte, "*" in place of the
    // range, a trailing space, a unit other than bytes, a negative first byte and an empty value.
    const Case cases[] = {
        {"bytes 5-4999/5000", true, 5, 4999, 5000},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 10-99/*", true, 10, 99, -1},
        {"bytes 0-18446744073709551614/18446744073709551615", true, 0, 18446744073709551614ull, -2},
        {"bytes 0-1/18446744073709551616", false, 0, 0, 0},
        {"bytes 5-/5000", false, 0, 0, 0},
        {"bytes */5000", false, 0, 0, 0},
        {"bytes 5-4999/5000 ", false, 0, 0, 0},
        {"items 5-4999/5000", false, 0, 0, 0},
        {"bytes -5-4999/5000", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto range = ReplyHeader::parseRange(c.value);
        // ASSERT rather than EXPECT: on a mismatch the test returns before range is dereferenced
        // below, which also skips the remaining rows.
        ASSERT_EQ(range.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(range->first, c.first);
        EXPECT_EQ(range->last, c.last);
        // -2 leaves the total unchecked; it is used by the row whose total, 18446744073709551615,
        // does not fit in a long long.
        if (c.total == -1) {
            EXPECT_FALSE(range->total);
        } else if (c.total >= 0) {
            EXPECT_EQ(range->total, static_cast<std::uint64_t>(c.total));
        }
    }
}

// What a head read from bytes tells of the file: the size it will have behind 100 bytes
// already there, and whether a 206 may be appended to them.
TEST(ReplyHeaderTest, HeadsFromBytes) {
    // A 9000-byte header value, which the "head beyond the limit" row expects to be past
    // ReplyHeader::kHeadLimit.
    const std::string big(9000, 'x');
    // Heads of the limit and a byte more, half of it in the status line: 22 bytes of
    // "HTTP/1.1 200 ", "X: " and line endings, with the reason and the value.
    const auto headOf = [](std::size_t size) {
        // The 22 fixed bytes are 13 for "HTTP/1.1 200 ", 2 for the CRLF after the reason, 3 for
        // "X: " and 4 for the closing CRLFs, so headOf(n) is exactly n bytes long; n must be at
        // least 4022 or the value length wraps.
        const std::size_t reason = 4000;
        return "HTTP/1.1 200 " + std::string(reason, 'r') + "\r\nX: " + std::string(size - 22 - reason, 'v') +
               "\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool parsed;
        unsigned status;
        // -2 stands for a size of UINT64_MAX.
        long long fileSize;  // -1: not told
        bool resumes;
    };
    // Sizes count the 100 bytes already held: "length" gives 100 + 42 = 142. A 206 gives one past
    // its last byte: 149 + 1 = 150, even with a "*" total. "range elsewhere" starts at 0, and
    // "range and length disagree" announces 5 bytes where the range holds 50, so neither resumes.
    // "length saturates" expects UINT64_MAX where 100 + (2^64 - 1) would wrap to 99.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\nbody", true, 200, 142, false},
        {"no length", "HTTP/1.0 200 OK\r\n\r\n", true, 200, -1, false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true, 200, -1, false},
        {"range", "HTTP/1.1 206 P\r\nContent-Length: 50\r\nContent-Range: bytes 100-149/150\r\n\r\n", true, 206, 150,
         true},
        {"range, unknown total", "HTTP/1.1 206 P\r\nContent-Range: bytes 100-149/*\r\n\r\n", true, 206, 150, true},
        {"range elsewhere", "HTTP/1.1 206 P\r\nContent-Range: bytes 0-149/150\r\n\r\n", true, 206, 150, false},
        {"range past its total", "HTTP/1.1 206 P\r\nContent-Range: bytes 100-150/150\r\n\r\n", true, 206, 150, false},
        {"range backwards", "HTTP/1.1 206 P\r\nContent-Range: bytes 100-99/150\r\n\r\n", true, 206, 150, false},
        {"range and length disagree", "HTTP/1.1 206 P\r\nContent-Length: 5\r\nContent-Range: bytes 100-149/150\r\n\r\n",
         true, 206, 150, false},
        {"206 without range", "HTTP/1.1 206 P\r\nContent-Length: 5\r\n\r\n", true, 206, -1, false},
        {"range to the top", "HTTP/1.1 206 P\r\nContent-Range: bytes 100-18446744073709551615/*\r\n\r\n", true, 206, -2,
         true},
        {"length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", false, 0, 0,
         false},
        {"length saturates", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n", true, 200, -2, false},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false, 0, 0, false},
        {"unfinished", "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n", false, 0, 0, false},
        {"not HTTP", "ICY 200 OK\r\n\r\n", false, 0, 0, false},
        {"head beyond the limit", "HTTP/1.1 200 OK\r\nX: " + big + "\r\n\r\n", false, 0, 0, false},
        {"head of the limit, a long status line", headOf(ReplyHeader::kHeadLimit), true, 200, -1, false},
        {"head a byte beyond the limit, a long status line", headOf(ReplyHeader::kHeadLimit + 1), false, 0, 0, false},
        {"empty", "", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto head = ReadReplyHead(c.bytes.data(), c.bytes.size());
        ASSERT_EQ(head.has_value(), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(head->status(), c.status);
        // The argument is the count of bytes already on disk, the same 100 that resumesAt is given
        // below.
        const auto size = head->fileSize(100);
        if (c.fileSize == -1) {
            EXPECT_FALSE(size);
        } else if (c.fileSize == -2) {
            EXPECT_EQ(size, UINT64_MAX);
        } else {
            EXPECT_EQ(size, static_cast<std::uint64_t>(c.fileSize));
        }
        EXPECT_EQ(head->resumesAt(100), c.resumes);
    }
}

// A resumed download that asked for the bytes from 100 on: only a 206 that continues there
// is appended and only a 200 starts over; every other success leaves the part alone.
TEST(ReplyHeaderTest, WhatAResumedDownloadDoesWithEachReply) {
    typedef ReplyHeader::Resume Resume;
    struct Case {
        const char* bytes;
        Resume expected;
    };
    // Only a 206 whose range starts at byte 100 appends, and only a plain 200 starts over. A 206
    // starting elsewhere or without a range refuses, and so does any other 2xx, even one carrying
    // a range that fits.
    const Case cases[] = {
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 100-149/150\r\n\r\n", Resume::Append},
        {"HTTP/1.1 206 P\r\nContent-Range: bytes 0-149/150\r\n\r\n", Resume::Refuse},
        {"HTTP/1.1 206 P\r\n\r\n", Resume::Refuse},
        {"HTTP/1.1 200 OK\r\nContent-Length: 150\r\n\r\n", Resume::StartOver},
        {"HTTP/1.1 203 N\r\nContent-Length: 150\r\n\r\n", Resume::Refuse},
        {"HTTP/1.1 203 N\r\nContent-Range: bytes 100-149/150\r\n\r\n", Resume::Refuse},
        {"HTTP/1.1 204 No Content\r\n\r\n", Resume::Refuse},
        {"HTTP/1.1 201 C\r\nContent-Length: 0\r\n\r\n", Resume::Refuse},
        {"HTTP/1.1 299 X\r\nContent-Length: 0\r\n\r\n", Resume::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The row holds a const char*, so its length is taken through std::string.
        const auto head = ReadReplyHead(c.bytes, std::string(c.bytes).size());
        ASSERT_TRUE(head);
        EXPECT_EQ(head->resumeFrom(100), c.expected);
    }
}

// The whole of 64 bits from byte 0 is 2^64 bytes: counted in 64 bits it must not wrap round
// to the empty body that a length of 0 announces, which would make an empty file complete.
TEST(ReplyHeaderTest, ARangeOfAllSixtyFourBitsIsNotAnEmptyBody) {
    const std::string bytes =
        "HTTP/1.1 206 P\r\nContent-Length: 0\r\nContent-Range: bytes 0-18446744073709551615/*\r\n\r\n";
    const auto head = ReadReplyHead(bytes.data(), bytes.size());
    ASSERT_TRUE(head);
    // 18446744073709551615 - 0 + 1 is 0 modulo 2^64, the same as the Content-Length of 0. These
    // expectations demand that the head not treat the two as agreeing, and that the size saturate
    // rather than read as 0.
    EXPECT_FALSE(head->resumesAt(0));
    EXPECT_EQ(head->fileSize(0), UINT64_MAX);
}

}  // namespace
