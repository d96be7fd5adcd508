#include "common/DOMDocument.h"
#include "common/XmlStream.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace fs = boost::filesystem;

namespace {

// Two tracks: the first with three segments (10, 5 and 0 points), the second with one.
// Comments, attributes and text with blanks and entities sit where a reader could trip.
std::string SampleGpx() {
    std::string points10, points5;
    for (int i = 0; i < 10; ++i)
        points10 += "<trkpt lat=\"52.00000" + std::to_string(i) + "\" lon=\"13.5\"><time>2012-05-06T07:08:0" +
                    std::to_string(i) + "Z</time></trkpt>";
    for (int i = 0; i < 5; ++i)
        points5 += "<trkpt lat=\"1\" lon=\"2\"><time>2013-01-01T00:00:00Z</time></trkpt>";
    return "<?xml version=\"1.0\"?>\n"
           "<gpx version=\"1.1\" creator=\"t\">\n"
           "  <!-- a comment -->\n"
           "  <metadata><name>  two  blanks  </name><desc>a &amp; b &#65;</desc></metadata>\n"
           "  <trk><name>first</name><!-- c1 --><!-- c2 -->\n"
           "    <trkseg>" +
           points10 +
           "</trkseg>\n"
           "    <trkseg>" +
           points5 +
           "</trkseg>\n"
           "    <trkseg/>\n"
           "  </trk>\n"
           "  <trk><name>second</name><trkseg>" +
           points5 +
           "</trkseg></trk>\n"
           "</gpx>\n";
}

class DOMDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        gpx = Write("sample.gpx", SampleGpx());
        notXml = Write("broken.gpx", "<gpx><trk><trkseg></trk>");
    }
    std::string Write(const std::string& name, const std::string& text) { return tmp.write(name, text); }

    test_files::TempFolder tmp{"dom"};
    const fs::path dir = tmp.path();
    std::string gpx, notXml;
    DOMDocument doc;
};

// Each step of a path is the first child of its name, under the first of the step before
// (the second track, the later comments and the other points are never reached), and the
// text is the element's own, as written.
TEST_F(DOMDocumentTest, ReadsTextAsWrittenAtThePath) {
    struct Case {
        std::string path, text;
    } cases[] = {
        {"gpx.trk.trkseg.trkpt.time", "2012-05-06T07:08:00Z"},
        {"gpx.trk.trkseg.trkpt.<xmlattr>.lat", "52.000000"},
        {"gpx.<xmlattr>.version", "1.1"},
        {"gpx.metadata.name", "  two  blanks  "},
        {"gpx.metadata.desc", "a & b A"},
        {"gpx.trk.name", "first"},
        {"gpx.trk.trkseg", ""},  // an element holding only elements has no text
        {"gpx.<xmlcomment>", " a comment "},
        {"gpx.trk.<xmlcomment>", " c1 "},
        {"gpx.trk.trkseg.trkpt.<xmlattr>", ""},  // there, as the point has attributes
        {"gpx.trk.", "\n    \n    \n    \n  "},  // one trailing dot names the element itself
        {"", ""},                                // the document
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.text, doc.readXMLFile(gpx, c.path)) << c.path;
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << c.path;
    }
}

TEST_F(DOMDocumentTest, TextOfWhatCannotBeFoundIsEmptyWithThePathInTheLog) {
    const std::string missingFile = (dir / "none.xml").string();
    struct Case {
        std::string file, path;
    } cases[] = {{gpx, "gpx.trk.cmt"},
                 {gpx, "gpx.trk.trkseg.trkpt.<xmlattr>.ele"},
                 {gpx, "gpx.trk.trkseg.<xmlattr>"},  // a segment without attributes
                 {gpx, "gpx.trk.name.<xmlcomment>"},
                 {gpx, "gpx.."},
                 {notXml, "gpx"},
                 {missingFile, "gpx"},
                 {dir.string(), "gpx"}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ("", doc.readXMLFile(c.file, c.path));
        EXPECT_EQ("can not get node:" + c.path + "\n", testing::internal::GetCapturedStderr());
    }
}

TEST_F(DOMDocumentTest, EveryQuestionReadsTheFileAfresh) {
    EXPECT_EQ("first", doc.readXMLFile(gpx, "gpx.trk.name"));
    Write("sample.gpx", "<gpx><trk><name>new</name><trkseg/></trk></gpx>");
    EXPECT_EQ("new", doc.readXMLFile(gpx, "gpx.trk.name"));
}

std::string Repeat(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string Nested(std::size_t depth) { return Repeat("<e>", depth) + "x" + Repeat("</e>", depth); }

// A file nested deeper than the limit is refused like one that is not XML, whatever hides
// the tags from a plain count.
TEST_F(DOMDocumentTest, DeepNestingIsRefusedLikeAFileThatIsNotXml) {
    const std::size_t limit = XmlStream::kMaxDepth;
    const std::string tricky =
        "<!DOCTYPE e [<!ELEMENT e ANY><!-- <e> -->]><!-- <e><e> --><?pi <e> ?>"
        "<e a=\"&lt;e>\" b='/>'><![CDATA[<e><e>]]><e/><e></e>";
    struct Case {
        std::string name, text;
        bool parsed;
    } cases[] = {
        {"at the limit", Nested(limit), true},
        {"one past the limit", Nested(limit + 1), false},
        {"forty thousand deep", Nested(40000), false},
        {"forty thousand never closed", Repeat("<e>", 40000), false},
        {"siblings do not add up", "<e>" + Repeat("<e><e/></e>", 2000) + "</e>", true},
        {"markup that holds no element", tricky + Nested(limit - 1) + "</e>", true},
        {"the same one level deeper", tricky + Nested(limit) + "</e>", false},
        {"a declaration's quote, at the limit", "<!DOCTYPE e SYSTEM '>'>" + Nested(limit), true},
        {"a declaration's quote, one past the limit", "<!DOCTYPE e SYSTEM '>'>" + Nested(limit + 1), false},
    };
    for (const Case& c : cases) {
        const std::string file = Write("deep.xml", c.text);
        testing::internal::CaptureStderr();
        const std::string text = doc.readXMLFile(file, "e.e");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.parsed ? "" : "can not get node:e.e\n", log) << c.name;
        if (!c.parsed) {
            EXPECT_EQ("", text) << c.name;
        }
    }
}

// Whatever the path names, only a regular file of bounded size is read: a named pipe or a
// device answers at once, like a missing file, and memory stays bounded.
TEST_F(DOMDocumentTest, OnlyARegularFileOfBoundedSizeIsRead) {
    const std::string fifo = (dir / "fifo.xml").string();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const fs::path huge = dir / "huge.xml";
    std::ofstream(huge.string()) << "<gpx>";
    fs::resize_file(huge, (std::size_t(64) << 20) + 1);  // the rest reads as zero bytes
    for (const std::string& file : {fifo, std::string("/dev/zero"), huge.string()})
        EXPECT_EQ("", doc.readXMLFile(file, "gpx")) << file;
}

// The tree reader the plug-ins used before (Boost's property tree) as the judge: for every
// path through documents that trip readers up, the same text.
TEST_F(DOMDocumentTest, AnswersAsTheWholeTreeReaderDid) {
    const std::string documents[] = {
        SampleGpx(),
        "<?xml version=\"1.0\"?>\r\n<device>\r\n  <model a='x\r\n\ty' b=\" &#10; \">Nav\r\n5</model>\r\n"
        "  <!-- c\r\n -->\r\n</device>\r\n",
        "\xef\xbb\xbf<!-- top --><?pi x?><a xmlns:n='u' n:b='1'><n:c>t<![CDATA[ <x>\r\n ]]>u<!--k-->v</n:c>"
        "<d/><d>2</d><!--k2--></a><!-- after -->",
        "<!DOCTYPE a SYSTEM 'a.dtd'><a b='x&ext;y'>p&ext;q<c/></a>",
        "<a><b><c><d>deep</d></c></b><b><c>second</c></b>tail</a>",
        "<r a='1' b='2' c=''><x.y>dot</x.y><e>&lt;&gt;&amp;&quot;&apos;&#x263A;&#9731;</e><e/></r>",
        "<r/>",
        "<r>  </r>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const std::string file = Write("judged.xml", document);
        boost::property_tree::ptree tree;
        std::istringstream in(document);
        boost::property_tree::read_xml(in, tree);

        // Every path a step at a time reaches (the first child of each name), and some that
        // reach nothing.
        std::vector<std::string> paths;
        std::vector<std::pair<std::string, const boost::property_tree::ptree*>> open{{"", &tree}};
        while (!open.empty()) {
            const auto [path, node] = open.back();
            open.pop_back();
            paths.push_back(path);
            paths.push_back(path + ".");
            paths.push_back(path + (path.empty() ? "" : ".") + "none");
            paths.push_back(path + std::string(1, '\0'));  // a step that no name can be
            std::set<std::string> seen;
            for (const auto& child : *node) {
                if (child.first.find('.') != std::string::npos || !seen.insert(child.first).second) continue;
                open.emplace_back(path + (path.empty() ? "" : ".") + child.first, &child.second);
            }
        }
        testing::internal::CaptureStderr();
        for (const std::string& path : paths) {
            const auto node = tree.get_child_optional(path);
            EXPECT_EQ(node ? node->data() : std::string(), doc.readXMLFile(file, path)) << path;
        }
        testing::internal::GetCapturedStderr();
    }
}

// What is not well-formed XML is refused wherever the fault lies, as a file that cannot be
// read is, though the tree reader used to take these.
TEST_F(DOMDocumentTest, WhatIsNotWellFormedIsRefused) {
    const std::string documents[] = {
        "<a><b>x & y</b></a>",         "<a><b>&unknown;</b></a>", "<a><b>x</b></a><a/>",
        "<a><b c='<'>x</b></a>",       "<a><b>x</b></c>",         std::string("<a><b>x</b></a>\0junk", 20),
        "<a><b>x</b></a><!DOCTYPE a>", "<a><b>x\xff</b></a>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        boost::property_tree::ptree tree;
        std::istringstream in(document);
        EXPECT_NO_THROW(boost::property_tree::read_xml(in, tree));
        const std::string file = Write("broken.xml", document);
        testing::internal::CaptureStderr();
        EXPECT_EQ("", doc.readXMLFile(file, "a.b"));
        EXPECT_EQ("can not get node:a.b\n", testing::internal::GetCapturedStderr());
    }
}

}  // namespace
