#pragma once
#include <boost/enable_shared_from_this.hpp>
#include <string>
#include <vector>

#include "framework/JSObject.h"

// Unpacks a zip package into a folder by running the system unzip tool on a worker of its
// own, and tells the page how it goes: 19 accepted (during the call), 20 the tool is about
// to run, then 21 when it ended with exit status 0 or 23 on any failure. Only a regular
// file without link entries reaches the tool, which can ask the user nothing.
//
// Made with boost::make_shared: a job that starts its worker is held by the module's thread
// registry until the worker has ended, released off the worker, and waited for at unload.
class ExtractPackage : public boost::enable_shared_from_this<ExtractPackage> {
public:
    // Longest command text the tool is run with; longer ones are refused.
    static const size_t kMaxCommand = 1023;

    // 0 once 19 is reported and the worker runs; 23 when the package does not exist (no
    // report, no worker).
    long extractPackages(const std::string& zip, const std::string& folder, const FB::JSObjectPtr& callback);

    // The argument vector the tool is run with, and the command text that stands for it in
    // the log and against the length limit. Paths reach the tool unchanged as single
    // arguments; one that begins with "-" is written "./-..." so that it is never an option.
    static std::vector<std::string> toolArguments(const std::string& zip, const std::string& folder);
    static std::string commandText(const std::vector<std::string>& args);

private:
    void extractThread(std::string zip, std::string folder, FB::JSObjectPtr callback);
};
