#pragma once
#include <sys/stat.h>

#include <boost/enable_shared_from_this.hpp>
#include <string>
#include <vector>

#include "content/PackageEntries.h"
#include "content/PackageStage.h"
#include "content/ToolRun.h"
#include "framework/JSObject.h"

// Unpacks a zip package into a folder by running the system unzip tool on a worker of its
// own, and tells the page how it goes: 19 accepted (during the call), 20 the tool is about
// to run, then 21 when it ended with exit status 0 and what it made is in place, or 23 on
// any failure.
//
// The package is opened once, and the tool's own listing of it is judged (PackageEntries)
// before the tool extracts those very bytes, reading the open package rather than its path
// again; a package that holds anything but files and folders is refused whole. The tool
// writes into a fresh folder on the target's volume (PackageStage), whose entries reach the
// target only when it succeeded, and which is removed in any case: when the volume has room
// for the whole package beside the files it replaces, a failed extraction leaves the target
// as it was. When it has room only in place of them, the package goes in a part at a time
// (InPlaceUpdate); when not even so, nothing is touched. The tool can ask the user nothing
// (ToolRun).
//
// Unloading the module ends a running extraction at once: the tool is killed, what it wrote
// removed, and the page hears nothing more.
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

    // The command the extraction stands for, as logged and as limited to kMaxCommand
    // characters: "unzip -o <zip> -d <folder>", each path written as a shell would read it
    // back as one word. Empty when it would be longer.
    static std::string commandText(const std::string& zip, const std::string& folder);

private:
    void extractThread(std::string zip, std::string folder, FB::JSObjectPtr callback);
    bool unpack(const std::string& zip, const std::string& folder);
    // The tool's listing of the open package, judged into entries.
    bool judge(int package, PackageEntries& entries, const std::string& zip);
    // The tool run on the open package (all of it, or the entries matching patterns) into the
    // stage; false also when the package was written to since it was judged.
    bool extract(int package, const struct stat& judged, const PackageStage& stage,
                 const std::vector<std::string>& patterns);

    ToolRun m_tool;
};
