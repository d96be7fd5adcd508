#include <gtest/gtest.h>

#include "content/DownloadUrl.h"

namespace {

struct Case {
    const char* url;
    const char* authority;  // null: refused
    const char* target;
    const char* hostName;
    const char* service;
    bool tls;
};

const Case kCases[] = {
    {"http://example.test/a/b.bin?x=1#f", "example.test", "/a/b.bin?x=1#f", "example.test", "80", false},
    {"https://example.test/f", "example.test", "/f", "example.test", "443", true},
    {"ftp://example.test/f", "example.test", "/f", "example.test", "80", false},
    {"http://127.0.0.1:8080/x", "127.0.0.1:8080", "/x", "127.0.0.1", "8080", false},
    {"https://127.0.0.1:8443/x", "127.0.0.1:8443", "/x", "127.0.0.1", "8443", true},
    {"http://[::1]:81/x", "[::1]:81", "/x", "::1", "81", false},
    {"http://[::1]/x", "[::1]", "/x", "::1", "80", false},
    {"http://host:/x", "host:", "/x", "host", "80", false},
    // Not a port: stays in the name, whose look-up fails later.
    {"http://host:http/x", "host:http", "/x", "host:http", "80", false},
    {"http://host:70000/x", "host:70000", "/x", "host:70000", "80", false},
    {"http://host:0/x", "host:0", "/x", "host:0", "80", false},
    {"http:///x", "", "/x", "", "80", false},
    // A blank goes to the server as written.
    {"http://example.test/maps/new update.zip", "example.test", "/maps/new update.zip", "example.test", "80", false},
    {"http://exa mple.test/a", "exa mple.test", "/a", "exa mple.test", "80", false},
    {"http://example.test/ ", "example.test", "/ ", "example.test", "80", false},
    // "@" only in the path is the path's.
    {"http://example.test/a@b", "example.test", "/a@b", "example.test", "80", false},
    // Refused.
    {"HTTP://example.test/f", nullptr, nullptr, nullptr, nullptr, false},
    {"Https://example.test/f", nullptr, nullptr, nullptr, nullptr, false},
    {"file:///etc/passwd", nullptr, nullptr, nullptr, nullptr, false},
    {"http://example.test", nullptr, nullptr, nullptr, nullptr, false},
    {"http:/", nullptr, nullptr, nullptr, nullptr, false},
    {"", nullptr, nullptr, nullptr, nullptr, false},
    {"http://example.test/a\r\nX-Injected: 1", nullptr, nullptr, nullptr, nullptr, false},
    {"http://example.test/a\n", nullptr, nullptr, nullptr, nullptr, false},
    {"http://example.test\r\n/a", nullptr, nullptr, nullptr, nullptr, false},
    {"http://example.test/a\tb", nullptr, nullptr, nullptr, nullptr, false},
    {"http://example.test/a\x7f"
     "b",
     nullptr, nullptr, nullptr, nullptr, false},
    {"http://example.test/a\x1f"
     "b",
     nullptr, nullptr, nullptr, nullptr, false},
    {"http://example.test/a\rb", nullptr, nullptr, nullptr, nullptr, false},
    // A user name and password in the host part.
    {"http://user:secret@example.test/f", nullptr, nullptr, nullptr, nullptr, false},
    {"https://user@example.test:8443/f", nullptr, nullptr, nullptr, nullptr, false},
    {"http://@example.test/f", nullptr, nullptr, nullptr, nullptr, false},
};

TEST(DownloadUrl, SplitsOrRefuses) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.url);
        DownloadUrl url;
        const bool accepted = url.parse(c.url);
        ASSERT_EQ(accepted, c.authority != nullptr);
        if (!accepted) continue;
        EXPECT_EQ(url.authority(), c.authority);
        EXPECT_EQ(url.target(), c.target);
        EXPECT_EQ(url.hostName(), c.hostName);
        EXPECT_EQ(url.service(), c.service);
        EXPECT_EQ(url.tls(), c.tls);
    }
}

}  // namespace
