#include "DOMDocument.h"

#include <cstdio>
#include <exception>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

DOMDocument::DOMDocument() {}

DOMDocument::~DOMDocument() {}

std::string DOMDocument::readXMLFile(const std::string& file, const std::string& nodePath)
{
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::xml_parser::read_xml(file, tree);
        return tree.get_child(nodePath).data();
    } catch (const std::exception&) {
        fprintf(stderr, "can not get node:%s\n", nodePath.c_str());
    }
    return std::string();
}

long DOMDocument::GetNodeCount(const std::string& file, std::string nodePath, std::string nodeName)
{
    fprintf(stderr, "GetNodeCount file name:%s, node path:%s, nodeName:%s\n", file.c_str(),
            nodePath.c_str(), nodeName.c_str());
    return CountChildren(file, nodePath, nodeName);
}

long DOMDocument::CountChildren(const std::string& file, const std::string& nodePath, const std::string& nodeName)
{
    try {
        boost::property_tree::ptree tree;
        boost::property_tree::xml_parser::read_xml(file, tree);
        const long count = static_cast<long>(tree.get_child(nodePath).count(nodeName));
        fprintf(stderr, "count for point:%d\n", static_cast<int>(count));
        return count;
    } catch (const std::exception&) {
        fprintf(stderr, "GetNodeCount - can not get node:%s\n", file.c_str());
    }
    return 0;
}
