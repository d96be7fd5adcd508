#ifndef COMMON_DOMDOCUMENT_H
#define COMMON_DOMDOCUMENT_H

#include <string>

// Answers questions about one XML file: the text of the element at a "."-separated path of
// element names (an attribute as "<xmlattr>.name"), or how many direct children of a given
// name the element at a path has. Every question reads the whole file afresh, so a file that
// changes between questions is always seen as it is now. No error leaves either question.
class DOMDocument
{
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
