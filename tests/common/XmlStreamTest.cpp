/*
 * Checks XmlStream, which reads a file and reports each start tag with its attributes and depth,
 * each text, comment and end tag to a Handler and returns Complete or Refused, and FirstTexts,
 * which keeps the first text found at each of a set of paths. Recorder flattens the events into
 * one string so a case can state them all at once, and readText writes each document to a file,
 * since readFile takes a path. The cases probe the bounds on depth, file size, token length and
 * parser memory, and which declarations are let through.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FirstTexts.h"
#include "common/XmlStream.h"
#include "tests/support/TempFolder.h"

namespace {

// Writes what it is told, and refuses the document at the element named so.
class Recorder : public XmlStream::Handler {
public:
    // The root arrives at depth 1. Calling refuse from inside a callback must end the read with
    // Refused, as the case that refuses at b shows.
    void start(const char* name, const XmlStream::Attributes& attributes, int depth) override {
        events += "<" + std::string(name) + std::to_string(depth);
        for (std::size_t i = 0; i < attributes.size(); ++i)
            events += " " + std::string(attributes.name(i)) + "=[" + attributes.value(i) + "]";
        if (refuseAt == name) stream->refuse();
    }
    // Text is appended without delimiters, so pieces delivered separately join up; the expected
    // strings rely on that, as in t&u with its reference resolved.
    void text(const char* data, std::size_t size) override { events.append(data, size); }
    void comment(const char* data, std::size_t size) override { events += "{" + std::string(data, size) + "}"; }
    void end(int depth) override { events += ">" + std::to_string(depth); }

    // Set only after the XmlStream is built, since the stream takes the handler first; refuse is
    // called through it when refuseAt matches an element name.
    XmlStream* stream = nullptr;
    std::string refuseAt, events;
};

std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

struct Reading {
    XmlStream::Result result;
    std::string events;
};

// The folder is static, made on the first call and kept for the rest of the run; each document
// overwrites doc.xml in it. With the default empty refuseAt the recorder never refuses.
Reading readText(const std::string& text, const std::string& refuseAt = "") {
    static test_files::TempFolder folder("xml-stream");
    Recorder recorder;
    recorder.refuseAt = refuseAt;
    XmlStream stream(recorder);
    recorder.stream = &stream;
    const XmlStream::Result result = stream.readFile(folder.write("doc.xml", text));
    return Reading{result, recorder.events};
}

TEST(XmlStreamTest, DocumentsAreReadWithinTheirBounds) {
    struct Case {
        const char* name;
        std::string text;
        XmlStream::Result result;
        std::string refuseAt;
    };
    const Case cases[] = {
        {"well-formed", "<a x='1'><b>t&amp;u</b><c/></a>", XmlStream::Complete, ""},
        {"refused by the handler", "<a><b/></a>", XmlStream::Refused, "b"},
        {"not well-formed", "<a><b></a>", XmlStream::Refused, ""},
        {"cut off", "<a><b>", XmlStream::Refused, ""},
        {"empty", "", XmlStream::Refused, ""},
        {"nested to the limit", nested(XmlStream::kMaxDepth), XmlStream::Complete, ""},
        {"nested beyond it", nested(XmlStream::kMaxDepth + 1), XmlStream::Refused, ""},
        {"declares entities", "<!DOCTYPE a [<!ENTITY e \"eee\">]><a>&e;</a>", XmlStream::Refused, ""},
        {"declares a parameter entity", "<!DOCTYPE a [<!ENTITY % e \"x\">]><a/>", XmlStream::Refused, ""},
        {"hides entities behind a parameter entity", "<!DOCTYPE a [ %pe; <!ENTITY e \"x\"> ]><a>&e;</a>",
         XmlStream::Refused, ""},
        {"refers to a parameter entity", "<!DOCTYPE a [ %pe; ]><a/>", XmlStream::Refused, ""},
        {"declares attributes", "<!DOCTYPE a [<!ATTLIST a b CDATA 'x'>]><a/>", XmlStream::Refused, ""},
        {"declares elements", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", XmlStream::Complete, ""},
        {"undeclared entity", "<a>&e;</a>", XmlStream::Refused, ""},
    };
    // Element declarations are let through, while a declared general or parameter entity, a
    // parameter entity reference or an attribute list declaration refuses the whole document; a
    // reference to an entity in a document with no document type declaration is refused too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readText(c.text, c.refuseAt).result, c.result);
    }
    // Traced: <a1 x=[1] is the root with its attribute, <b2 opens b, t&u is b's text with the
    // reference resolved, >2 ends b, the empty c gives both <c2 and >2, and >1 ends the root.
    EXPECT_EQ(readText("<a x='1'><b>t&amp;u</b><c/></a>").events, "<a1 x=[1]<b2t&u>2<c2>2>1");

    // Only a regular file is read, and no more of it than the bound.
    test_files::TempFolder folder("xml-stream");
    Recorder recorder;
    XmlStream stream(recorder);
    // A directory is refused.
    EXPECT_EQ(stream.readFile(folder.path()), XmlStream::Refused);
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // This returns at once; a read that waited for a writer on the pipe would hang the test.
    EXPECT_EQ(stream.readFile(fifo), XmlStream::Refused);
    // Three bytes of <a>, four of </a> and kReadLimit minus 7 blanks make exactly kReadLimit
    // bytes, which are read; one byte more is refused, so the bound is inclusive.
    const std::string big = "<a>" + std::string(XmlStream::kReadLimit - 7, ' ') + "</a>";
    EXPECT_EQ(stream.readFile(folder.write("limit.xml", big)), XmlStream::Complete);
    EXPECT_EQ(stream.readFile(folder.write("big.xml", big + " ")), XmlStream::Refused);
}

// Texts reach the handler as the file writes them, references resolved: line ends and white
// space in attribute values as they stand, comments beside the root and in elements but not
// those inside a document type declaration.
TEST(XmlStreamTest, TextsAreHandedOverAsWritten) {
    struct Case {
        const char* name;
        std::string text, events;
    };
    // Unlike the undeclared entity refused above, with an external document type declaration the
    // unknown reference is passed through as written, &e; standing in the text. Comments inside
    // the internal subset are not reported, those beside the root are.
    const Case cases[] = {
        {"line ends", "<a>x\r\ny\rz\n</a>", "<a1x\r\ny\rz\n>1"},
        {"line ends in a CDATA section", "<a><![CDATA[x\r\ny\r]]></a>", "<a1x\r\ny\r>1"},
        {"referred line ends", "<a>&#13;&#10;&#xD;</a>", "<a1\r\n\r>1"},
        {"white space in attribute values",
         "<a b='x\r\n y\tz' c=\"&#10;&lt;&#x41;\r\" d='' e='&amp;&quot;&apos;&gt;'/>",
         "<a1 b=[x\r\n y\tz] c=[\n<A\r] d=[] e=[&\"'>]>1"},
        {"white space in a tag", "<a\n b\t=\r\n'1'\n/>", "<a1 b=[1]>1"},
        {"quotes of the other kind", "<a b=\"it's\" c='say \"x\"'/>", "<a1 b=[it's] c=[say \"x\"]>1"},
        {"comments", "<!--x\r\ny--><a><!--\rz--></a><!---->", "{x\r\ny}<a1{\rz}>1{}"},
        {"a document type declaration", "<!DOCTYPE a [<!-- no --><!ELEMENT a ANY>]><a>t</a>", "<a1t>1"},
        {"an entity declared outside", "<!DOCTYPE a SYSTEM 'a.dtd'><a>x&e;y</a>", "<a1x&e;y>1"},
        {"other characters", "<a b='\xc3\xa9&#233;'>\xe2\x82\xac&#x20AC;&#x1F600;</a>",
         "<a1 b=[\xc3\xa9\xc3\xa9]\xe2\x82\xac\xe2\x82\xac\xf0\x9f\x98\x80>1"},
        // In another encoding the texts arrive in UTF-8.
        {"Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a b='\xe9 x'>\xe9\r\n</a>",
         "<a1 b=[\xc3\xa9 x]\xc3\xa9\r\n>1"},
        {"UTF-16", std::string("\xff\xfe<\0a\0>\0x\0<\0/\0a\0>\0", 18), "<a1x>1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading r = readText(c.text);
        EXPECT_EQ(r.result, XmlStream::Complete);
        EXPECT_EQ(r.events, c.events);
    }
}

// A document whose tokens are each of a given length, amid small elements, so that the long
// ones start and end anywhere in what is fed at a time.
std::string withTokens(const std::string& token, int count) {
    // For example the first token follows 1000 blanks, the second 1777, the third 2554, each with
    // an empty s element just before it.
    std::string s = "<r>";
    for (int i = 0; i < count; ++i)
        s += std::string(1000 + 777 * i, ' ') + "<s/>" + token;
    return s + "</r>";
}

// Pads a token of the given opening and closing to exactly `length` bytes.
std::string token(const std::string& open, const std::string& close, std::size_t length, char filler = 'x') {
    // length must be at least the opening and closing together; the filler takes the rest, so the
    // result is exactly length bytes.
    return open + std::string(length - open.size() - close.size(), filler) + close;
}

std::string manyAttributes(std::size_t length) {
    std::string tag = "<t";
    // Adds empty attributes a0, a1 and on while more than 40 bytes remain, then pads the value of
    // a final z attribute so the tag, closed by '/>, is exactly length bytes; the margin leaves
    // room for that last attribute's opening and closing.
    for (int i = 0; tag.size() + 40 < length; ++i)
        tag += " a" + std::to_string(i) + "=''";
    return token(tag + " z='", "'/>", length);
}

// One piece of markup longer than the limit makes the document unreadable; one at the limit
// is read, as are any number of them. What the parser holds unfinished is measured exactly.
TEST(XmlStreamTest, NoTokenIsLongerThanTheLimit) {
    const std::size_t limit = XmlStream::kTokenLimit;
    struct Kind {
        const char* name;
        std::string (*make)(std::size_t);
    };
    // The end tag is padded with blanks after its name, which XML allows, so its length grows
    // while its name stays t.
    const Kind kinds[] = {
        {"comment", [](std::size_t n) { return token("<!--", "-->", n); }},
        {"processing instruction", [](std::size_t n) { return token("<?p ", "?>", n); }},
        {"attribute value", [](std::size_t n) { return token("<t v=\"", "\"/>", n); }},
        {"start tag of many attributes", manyAttributes},
        {"end tag", [](std::size_t n) { return "<t>" + token("</t", ">", n, ' '); }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // One token at the limit is read, and three are read as well since the limit is per token,
        // not summed; one byte over refuses; two tokens under the limit followed by a comment
        // never closed refuse the document, as the file ends inside markup.
        EXPECT_EQ(readText(withTokens(kind.make(limit), 1)).result, XmlStream::Complete);
        EXPECT_EQ(readText(withTokens(kind.make(limit), 3)).result, XmlStream::Complete);
        EXPECT_EQ(readText(withTokens(kind.make(limit + 1), 1)).result, XmlStream::Refused);
        EXPECT_EQ(readText(withTokens(kind.make(limit - 1), 2) + "<!-- cut off").result, XmlStream::Refused);
    }
    // Text and CDATA sections are read in pieces: they may be as long as the file.
    const std::string longText(3 * limit, 'x');
    // Three times the token limit of plain text or of CDATA is still read.
    EXPECT_EQ(readText("<r>" + longText + "</r>").result, XmlStream::Complete);
    EXPECT_EQ(readText("<r><![CDATA[" + longText + "]]></r>").result, XmlStream::Complete);
    // So is white space beside the root element.
    const std::string blanks(3 * limit, ' ');
    EXPECT_EQ(readText(blanks + "<r/>" + blanks).result, XmlStream::Complete);
}

// The parser keeps every distinct name it meets: a file of ever new names is refused once
// they outgrow its memory, where the same file with names that repeat is read.
TEST(XmlStreamTest, TheParsersMemoryIsBounded) {
    // A million empty elements whose names are either all new, e0 to e999999, or cycle through e0
    // to e99; the attribute documents give 20000 elements of 50 attributes each, a million
    // distinct names against the same 50 repeated.
    auto elements = [](bool distinct) {
        std::string s = "<r>";
        for (int i = 0; i < 1000000; ++i)
            s += "<e" + std::to_string(distinct ? i : i % 100) + "/>";
        return s + "</r>";
    };
    auto attributes = [](bool distinct) {
        std::string s = "<r>";
        for (int i = 0; i < 20000; ++i) {
            s += "<e";
            for (int k = 0; k < 50; ++k)
                s += " a" + std::to_string(distinct ? 50 * i + k : k) + "=''";
            s += "/>";
        }
        return s + "</r>";
    };
    for (const bool distinct : {false, true}) {
        SCOPED_TRACE(distinct ? "distinct names" : "names that repeat");
        const XmlStream::Result expected = distinct ? XmlStream::Refused : XmlStream::Complete;
        EXPECT_EQ(readText(elements(distinct)).result, expected);
        EXPECT_EQ(readText(attributes(distinct)).result, expected);
    }
}

// Paths find what a property tree path finds: at each step the first child of the name,
// direct text only, attributes of the element on the path.
TEST(XmlStreamTest, FirstTextsFollowTheFirstChildOfEachName) {
    // The root, at depth 1, starts FirstTexts with its attributes, so the paths are relative to
    // the root and name no root step; deeper elements step in and out. withinLimit drops to false
    // once any kept text or comment outgrows the bound.
    struct Handler : XmlStream::Handler {
        FirstTexts texts{{"ele", "extensions.speed", "extensions.cadence", "<xmlattr>.lat", "<xmlattr>.lon",
                          "<xmlcomment>", "x.<xmlattr>", "x.<xmlattr>.k", "x.<xmlcomment>", "ele."}};
        bool withinLimit = true;
        void start(const char* name, const XmlStream::Attributes& attributes, int depth) override {
            if (depth == 1)
                texts.begin(&attributes);
            else
                texts.start(name, attributes);
        }
        void text(const char* data, std::size_t size) override { withinLimit &= texts.text(data, size); }
        void comment(const char* data, std::size_t size) override { withinLimit &= texts.comment(data, size); }
        void end(int depth) override {
            if (depth > 1) texts.end();
        }
    };
    // A null expectation means find answers null: the path was never reached.
    const char* none = nullptr;
    struct Case {
        const char* document;
        std::vector<const char*> expected;
    };
    // Traced: in the first document ele keeps its blanks, as does ele. with its trailing dot, the
    // empty cadence gives an empty text, lat is 1 and lon is absent; a first ele wins over a later
    // one; an empty first extensions hides a later speed; ele under x is not a child of the root;
    // text in b is left out of ele's, while CDATA and a character reference join it; an empty
    // attribute gives an empty text; the first x, with j but no k, answers x.<xmlattr> but not
    // x.<xmlattr>.k; a first x without attributes answers neither.
    const Case cases[] = {
        {"<p lat='1'><ele> 5 </ele><extensions><speed>2</speed><cadence/></extensions></p>",
         {" 5 ", "2", "", "1", none, none, none, none, none, " 5 "}},
        {"<p><ele>1</ele><ele>2</ele></p>", {"1", none, none, none, none, none, none, none, none, "1"}},
        {"<p><extensions/><extensions><speed>3</speed></extensions></p>",
         {none, none, none, none, none, none, none, none, none, none}},
        {"<p><x><ele>9</ele></x><extensions><x><speed>4</speed></x></extensions></p>",
         {none, none, none, none, none, none, none, none, none, none}},
        {"<p><ele>1<b>x</b>2<![CDATA[<3>]]>&#52;</ele></p>",
         {"12<3>4", none, none, none, none, none, none, none, none, "12<3>4"}},
        {"<p lat=''><speed>5</speed></p>", {none, none, none, "", none, none, none, none, none, none}},
        {"<p><!--c1--><x j='1'><!--c2--></x><x k='2'/><!--c3--></p>",
         {none, none, none, none, none, "c1", "", none, "c2", none}},
        {"<p><x/><x k='2'/></p>", {none, none, none, none, none, none, none, none, none, none}},
        {"<p><x k=' 3 '><!----></x></p>", {none, none, none, none, none, none, "", " 3 ", "", none}},
    };
    test_files::TempFolder folder("first-texts");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        Handler handler;
        XmlStream stream(handler);
        ASSERT_EQ(stream.readFile(folder.write("p.xml", c.document)), XmlStream::Complete);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            // find takes the index of a path in the order the paths were given to the constructor.
            const std::string* found = handler.texts.find(i);
            EXPECT_EQ(found != nullptr, c.expected[i] != nullptr) << i;
            if (found && c.expected[i]) {
                EXPECT_EQ(*found, c.expected[i]) << i;
            }
        }
    }

    // A kept text is bounded.
    for (const std::size_t length : {FirstTexts::kTextLimit, FirstTexts::kTextLimit + 1}) {
        // At exactly kTextLimit the text is kept; one byte more makes text return false, yet the
        // read still ends Complete, since this handler only notes it and does not refuse.
        const std::string document = "<p><ele>" + std::string(length, '1') + "</ele></p>";
        Handler handler;
        XmlStream stream(handler);
        ASSERT_EQ(stream.readFile(folder.write("p.xml", document)), XmlStream::Complete);
        EXPECT_EQ(handler.withinLimit, length == FirstTexts::kTextLimit);
    }
}

TEST(XmlStreamTest, PathStepsAreReadAsAPropertyTreeReadsThem) {
    using Steps = std::vector<std::string>;
    // An empty path has no steps; one trailing dot is dropped, but a second one gives an empty
    // step, a lone dot is one empty step, and a leading dot makes an empty first step.
    EXPECT_EQ(FirstTexts::stepsOf(""), Steps{});
    EXPECT_EQ(FirstTexts::stepsOf("a.b"), (Steps{"a", "b"}));
    EXPECT_EQ(FirstTexts::stepsOf("a.b."), (Steps{"a", "b"}));
    EXPECT_EQ(FirstTexts::stepsOf("a.."), (Steps{"a", ""}));
    EXPECT_EQ(FirstTexts::stepsOf("."), (Steps{""}));
    EXPECT_EQ(FirstTexts::stepsOf(".a"), (Steps{"", "a"}));
}

}  // namespace
