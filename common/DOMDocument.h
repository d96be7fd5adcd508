#ifndef COMMON_DOMDOCUMENT_H
#define COMMON_DOMDOCUMENT_H

#include <cstddef>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

// Answers questions about one XML file: the text of the element at a "."-separated path of
// element names (an attribute as "<xmlattr>.name"), or how many direct children of a given
// name the element at a path has. Every question reads the whole file afresh, so a file that
// changes between questions is always seen as it is now. No error leaves either question.
// A file larger than the whole-file read limit, or nested deeper than kMaxDepth, is
// refused like one that is not XML: the reader recurses once per level.
class DOMDocument {
public:
    DOMDocument();
    ~DOMDocument();

    // The text of the first element at nodePath, white space as in the file; "" when the
    // file cannot be read or parsed or the element is not there.
    std::string readXMLFile(const std::string& file, const std::string& nodePath);

    // The number of direct children named nodeName of the first element at nodePath; 0 when
    // the file cannot be read or parsed or the element is not there.
    long GetNodeCount(const std::string& file, std::string nodePath, std::string nodeName);

    // The count itself, with its result and failure lines but without the line that names
    // the question: for callers that log the question their own way.
    static long CountChildren(const std::string& file, const std::string& nodePath, const std::string& nodeName);

    // Elements nested deeper than this are refused; real files nest a handful of levels.
    static constexpr std::size_t kMaxDepth = 512;

    // Reads the file a page named (only a regular file, within the whole-file read limit)
    // and parses it into tree, as both questions do; false when it cannot be read or the
    // parse refuses it.
    static bool ReadFile(const std::string& file, boost::property_tree::ptree& tree);

    // Parses the XML text content into tree, the way both questions read a file; false
    // (tree untouched) when it is not well-formed XML or nests deeper than kMaxDepth.
    static bool Parse(const std::string& content, boost::property_tree::ptree& tree);

    // Whether no element of content lies deeper than maxDepth. A cheap look at the tags
    // only: what it cannot make sense of is left to the parser, which then fails at that
    // very place, never deeper.
    static bool NestsWithin(const std::string& content, std::size_t maxDepth);
};

#endif
