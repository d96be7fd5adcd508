#pragma once
#include <boost/enable_shared_from_this.hpp>
#include <string>

#include "content/ToolRun.h"
#include "framework/JSObject.h"

// Copies one file. With a callback the copy runs on a worker of its own and the page hears
// 15 (during the call), then 16 or 18; without one it runs during the call.
//
// The copy is written under a temporary name beside the target and renamed into place, so
// an existing target stays whole until the copy is complete, and a copy that fails leaves
// it as it was. The bytes are copied by a child process, which unloading the module kills
// even while it waits for a volume that stopped answering.
//
// Made with boost::make_shared: a job that starts its worker is held by the module's thread
// registry until the worker has ended, released off the worker, and waited for at unload.
class FileCopy : public boost::enable_shared_from_this<FileCopy> {
public:
    // 0 once 15 is reported and the worker runs; 18 when the source is missing, the target
    // is a folder or the source's own path, however spelled (another name of the same file
    // is copied onto like any file); 24 when an existing target could not be replaced.
    long copyFile(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback);
    // 0 when copied; 18 and 24 as above, and 18 when the copy failed.
    long copyFile(const std::string& source, const std::string& target);

private:
    long check(const std::string& source, const std::string& target);
    void copyFileCallback(std::string source, std::string target, FB::JSObjectPtr callback);

    ToolRun m_tool;  // the child that copies the bytes
};
