/*
 * Answers one path's text by reading the file through a one-path DocumentTexts; any failure, a
 * thrown exception included, is logged to stderr and answers an empty string.
 */
#include "common/DOMDocument.h"

#include <cstdio>
#include <exception>

#include "common/DocumentTexts.h"
#include "framework/LogText.h"

DOMDocument::DOMDocument() {}

DOMDocument::~DOMDocument() {}

std::string DOMDocument::readXMLFile(const std::string& file, const std::string& nodePath) {
    try {
        DocumentTexts reading({nodePath});
        if (reading.read(file)) {
            if (const std::string* text = reading.find(0)) return *text;
        }
    } catch (const std::exception&) {
    }
    fprintf(stderr, "can not get node:%s\n", FB::LogText(nodePath).c_str());
    return std::string();
}
