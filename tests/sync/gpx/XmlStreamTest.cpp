/*
 * Tests XmlStream's bounded reading and the FirstTexts path matcher that runs on top of it. In the
 * first test, each document is read once from memory and once from a file, each time with a fresh
 * Recorder. Both reads must give the expected result and the same event trace. The Recorder can
 * stop or refuse the stream from inside its start callback. The second test feeds FirstTexts
 * through a handler: depth 1 begins a record with that element's attributes, and deeper elements
 * are path steps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "sync/FirstTexts.h"
#include "sync/XmlStream.h"

namespace {

// Writes what it is told, and stops or refuses on the element named so.
class Recorder : public XmlStream::Handler {
public:
    // Each start appends "<", the name and the depth. With stopAt and refuseAt empty, no XML name
    // matches them, so the stream pointer is never used.
    void start(const char* name, const char**, int depth) override {
        events += "<" + std::string(name) + std::to_string(depth);
        if (stopAt == name) stream->stop();
        if (refuseAt == name) stream->refuse();
    }
    void text(const char* data, std::size_t size) override { events.append(data, size); }
    void end(int depth) override { events += ">" + std::to_string(depth); }

    XmlStream* stream = nullptr;
    std::string stopAt, refuseAt, events;
};

// For example, nested(2) gives "<a><a></a></a>". The test uses it to reach kMaxDepth exactly and
// then go one level past it.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

TEST(XmlStreamTest, DocumentsAreReadWithinTheirBounds) {
    struct Case {
        const char* name;
        std::string text;
        XmlStream::Result result;
        std::string stopAt, refuseAt;
    };
    const Case cases[] = {
        {"well-formed", "<a x='1'><b>t&amp;u</b><c/></a>", XmlStream::Complete, "", ""},
        {"stopped by the handler", "<a><b/><c>never reached", XmlStream::Stopped, "b", ""},
        {"refused by the handler", "<a><b/></a>", XmlStream::Refused, "", "b"},
        {"not well-formed", "<a><b></a>", XmlStream::Refused, "", ""},
        {"cut off", "<a><b>", XmlStream::Refused, "", ""},
        {"empty", "", XmlStream::Refused, "", ""},
        {"nested to the limit", nested(XmlStream::kMaxDepth), XmlStream::Complete, "", ""},
        {"nested beyond it", nested(XmlStream::kMaxDepth + 1), XmlStream::Refused, "", ""},
        {"declares entities", "<!DOCTYPE a [<!ENTITY e \"eee\">]><a>&e;</a>", XmlStream::Refused, "", ""},
        {"undeclared entity", "<a>&e;</a>", XmlStream::Refused, "", ""},
    };
    // mkdtemp fills in the XXXXXX in place, so folder holds the real path that rmdir needs at the
    // end.
    char folder[] = "/tmp/xml-stream-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string file = std::string(folder) + "/doc.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary ofstream closes at the end of this statement, so the file is complete
        // before readFile opens it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        std::string events[2];
        // Pass 0 reads the buffer and pass 1 reads the file. Each pass builds its own Recorder, so
        // events never carry over between passes.
        for (int fromFile = 0; fromFile < 2; ++fromFile) {
            Recorder recorder;
            recorder.stopAt = c.stopAt;
            recorder.refuseAt = c.refuseAt;
            XmlStream stream(recorder);
            // The recorder and the stream each need the other, so this link can only be set once
            // both exist.
            recorder.stream = &stream;
            EXPECT_EQ(fromFile ? stream.readFile(file) : stream.readBuffer(c.text.data(), c.text.size()), c.result);
            events[fromFile] = recorder.events;
        }
        // A file must parse exactly like the same bytes held in memory.
        EXPECT_EQ(events[0], events[1]);
    }
    Recorder recorder;
    XmlStream stream(recorder);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "<a x='1'><b>t&amp;u</b><c/></a>";
    stream.readFile(file);
    // Worked trace: "<a1" and "<b2" are the starts, "t&u" is the text with &amp; decoded, ">2"
    // closes b, "<c2>2" is the empty c, and ">1" closes a.
    EXPECT_EQ(recorder.events, "<a1<b2t&u>2<c2>2>1");

    // Only a regular file is read, and no more of it than the bound.
    EXPECT_EQ(stream.readFile(folder), XmlStream::Refused);
    const std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(stream.readFile(fifo), XmlStream::Refused);
    {
        std::ofstream big(file, std::ios::binary | std::ios::trunc);
        // The file is kReadLimit + 7 bytes, just over the bound.
        big << "<a>" << std::string(XmlStream::kReadLimit, ' ') << "</a>";
    }
    EXPECT_EQ(stream.readFile(file), XmlStream::Refused);
    // The entries are removed first because rmdir removes only an empty directory.
    unlink(fifo.c_str());
    unlink(file.c_str());
    rmdir(folder);
}

// Paths find what a property tree path finds: at each step the first child of the name,
// direct text only, attributes of the element itself.
TEST(XmlStreamTest, FirstTextsFollowTheFirstChildOfEachName) {
    struct Handler : XmlStream::Handler {
        // Values from find(i) follow this list's order: 0 ele, 1 speed, 2 cadence, 3 lat. No case
        // has lon, so find(4) stays null.
        FirstTexts texts{{"ele", "extensions.speed", "extensions.cadence", "<xmlattr>.lat", "<xmlattr>.lon"}};
        void start(const char* name, const char** attributes, int depth) override {
            if (depth == 1)
                texts.begin(attributes);
            else
                texts.start(name);
        }
        void text(const char* data, std::size_t size) override { texts.text(data, size); }
        void end(int depth) override {
            if (depth > 1) texts.end();
        }
    };
    struct Case {
        const char* document;
        const char* ele;
        const char* speed;
        const char* cadence;
        const char* lat;
    };
    // Only the first ele or extensions counts, even if a later one holds the value. Text in a
    // nested b is dropped, but CDATA and character references are kept. An empty lat gives ""
    // rather than null.
    const Case cases[] = {
        {"<p lat='1'><ele> 5 </ele><extensions><speed>2</speed><cadence/></extensions></p>", " 5 ", "2", "", "1"},
        {"<p><ele>1</ele><ele>2</ele></p>", "1", nullptr, nullptr, nullptr},
        {"<p><extensions/><extensions><speed>3</speed></extensions></p>", nullptr, nullptr, nullptr, nullptr},
        {"<p><x><ele>9</ele></x><extensions><x><speed>4</speed></x></extensions></p>", nullptr, nullptr, nullptr,
         nullptr},
        {"<p><ele>1<b>x</b>2<![CDATA[<3>]]>&#52;</ele></p>", "12<3>4", nullptr, nullptr, nullptr},
        {"<p lat=''><speed>5</speed></p>", nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        Handler handler;
        XmlStream stream(handler);
        ASSERT_EQ(stream.readBuffer(c.document, std::strlen(c.document)), XmlStream::Complete);
        const char* expected[] = {c.ele, c.speed, c.cadence, c.lat};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string* found = handler.texts.find(i);
            EXPECT_EQ(found != nullptr, expected[i] != nullptr) << i;
            if (found && expected[i]) {
                EXPECT_EQ(*found, expected[i]) << i;
            }
        }
        EXPECT_EQ(handler.texts.find(std::size_t(4)), nullptr);
    }

    // A kept text is bounded.
    FirstTexts texts({"ele"});
    // nullptr stands for an element with no attributes.
    texts.begin(nullptr);
    texts.start("ele");
    const std::string long_(FirstTexts::kTextLimit, '1');
    EXPECT_TRUE(texts.text(long_.data(), long_.size()));
    // The limit is already full, so one more byte is rejected.
    EXPECT_FALSE(texts.text("1", 1));
}

}  // namespace
