#ifndef COMMON_DOMDOCUMENT_H
#define COMMON_DOMDOCUMENT_H

#include <string>

// Answers the text of the element at a "."-separated path of element names in an XML file
// (an attribute as "<xmlattr>.name", a comment as "<xmlcomment>"); each step of the path is
// the first child of that name. Every question reads the whole file afresh, as a stream
// (common/XmlStream), so a file that changes between questions is always seen as it is now
// and memory holds only what the answer needs. A file that is not well-formed anywhere, or
// that the stream's bounds refuse, answers as one that cannot be read. No error leaves the
// question.
class DOMDocument {
public:
    DOMDocument();
    ~DOMDocument();

    // The text of the first element at nodePath, white space as in the file; "" when the
    // file cannot be read or parsed or the element is not there.
    std::string readXMLFile(const std::string& file, const std::string& nodePath);
};

#endif
