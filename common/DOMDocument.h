#ifndef COMMON_DOMDOCUMENT_H
#define COMMON_DOMDOCUMENT_H

#include <string>

// Answers questions about one XML file: the text of the element at a "."-separated path of
// element names (an attribute as "<xmlattr>.name", a comment as "<xmlcomment>"), or how
// many direct children of a given name the element at a path has. Each step of a path is
// the first child of that name. Every question reads the whole file afresh, as a stream
// (common/XmlStream), so a file that changes between questions is always seen as it is now
// and memory holds only what the answer needs. A file that is not well-formed anywhere, or
// that the stream's bounds refuse, answers as one that cannot be read. No error leaves
// either question.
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
};

#endif
