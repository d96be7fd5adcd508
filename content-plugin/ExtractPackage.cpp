#include "content/ExtractPackage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <cstdio>

#include "common/PagePath.h"
#include "common/QuorinStatus.h"
#include "content/InPlaceUpdate.h"
#include "framework/JobStart.h"
#include "framework/LogText.h"
#include "framework/PageReport.h"

namespace {

// Written the way a POSIX shell would read it back as one word.
std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (char c : text) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}

// Whether the package was written to since `before` was taken (a download resumed into it
// adds bytes). Its name may since have gone to another file: what is read is this one.
bool writtenSince(int fd, const struct stat& before) {
    struct stat now;
    return ::fstat(fd, &now) != 0 || now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

}  // namespace

std::string ExtractPackage::commandText(const std::string& zip, const std::string& folder) {
    char command[kMaxCommand + 1];
    int length =
        snprintf(command, sizeof command, "unzip -o %s -d %s", shellWord(zip).c_str(), shellWord(folder).c_str());
    if (length < 0 || static_cast<size_t>(length) > kMaxCommand) return std::string();
    return command;
}

long ExtractPackage::extractPackages(const std::string& zip, const std::string& folder,
                                     const FB::JSObjectPtr& callback) {
    boost::system::error_code ec;
    if (!boost::filesystem::exists(zip, ec) || ec) {
        printf("E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL : %s\n", FB::LogText(zip).c_str());
        return E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL;
    }
    FB::ReportStatus(callback, E_QUORIN_PLUGIN_EXRACT_STATUS_START, FB::Undelivered::Drop);
    if (!FB::StartJob(shared_from_this(), boost::bind(&ExtractPackage::extractThread, this, zip, folder, callback),
                      boost::bind(&ToolRun::stop, &m_tool)))
        return E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

bool ExtractPackage::judge(int package, PackageEntries& entries, const std::string& zip) {
    const ToolRun::Outcome listed =
        m_tool.run(PackageEntries::listingArguments(ToolRun::passedPath(0)), {package},
                   [&entries](const char* data, std::size_t size) { entries.feed(data, size); });
    if (listed != ToolRun::Succeeded) return false;
    const PackageEntries::Verdict verdict = entries.finish();
    if (verdict == PackageEntries::OtherKind)
        fprintf(stderr, "package holds an entry that is neither a file nor a folder: %s\n", FB::LogText(zip).c_str());
    return verdict == PackageEntries::Plain;
}

bool ExtractPackage::extract(int package, const struct stat& judged, const PackageStage& stage,
                             const std::vector<std::string>& patterns) {
    std::vector<std::string> args{"unzip", "-o", ToolRun::passedPath(0)};
    args.insert(args.end(), patterns.begin(), patterns.end());
    args.insert(args.end(), {"-d", ToolRun::passedPath(1)});
    return m_tool.run(args, {package, stage.folder()}) == ToolRun::Succeeded && !writtenSince(package, judged) &&
           !m_tool.stopped();
}

bool ExtractPackage::unpack(const std::string& zip, const std::string& folder) {
    // Only a regular file: a named pipe would keep the tool waiting.
    FileDescriptor package(PagePath::openRegular(zip, O_RDONLY));
    struct stat judged;
    if (!package.valid() || ::fstat(package.get(), &judged) != 0) return false;

    PackageStage stage(folder);
    if (!stage.make()) return false;
    // Judged once, its entries kept for an update that fits only in place of the old files.
    PackageEntries listed(stage.blockSize(), true);
    bool kept = true;
    if (!judge(package.get(), listed, zip)) {
        // Names too many to keep: judged again without them, it can go in whole or not at all.
        if (!listed.tooManyToKeep()) return false;
        kept = false;
        listed = PackageEntries(stage.blockSize());
        if (!judge(package.get(), listed, zip)) return false;
    }
    if (listed.room() <= stage.freeRoom()) {
        listed = PackageEntries();
        return extract(package.get(), judged, stage, {}) && stage.moveIntoPlace(PackageStage::Whole);
    }

    // Too full to hold the package beside the files it replaces.
    InPlaceUpdate update(stage, listed.entries());
    if (!kept || !update.fits()) {
        fprintf(stderr, "package does not fit on the volume, not even in place of the files it replaces: %s\n",
                FB::LogText(zip).c_str());
        return false;
    }
    fprintf(stderr, "package fits only in place of the files it replaces, placed file by file: %s\n",
            FB::LogText(zip).c_str());
    return update.run(
        [&](const std::vector<std::string>& patterns) { return extract(package.get(), judged, stage, patterns); });
}

void ExtractPackage::extractThread(std::string zip, std::string folder, FB::JSObjectPtr callback) {
    try {
        std::string command = commandText(zip, folder);
        if (!command.empty()) {
            fprintf(stderr, "command : %s\n", FB::LogText(command).c_str());
            FB::ReportStatus(callback, E_QUORIN_PLUGIN_EXRACT_STATUS_RUNNING, FB::Undelivered::Raise);
            if (unpack(zip, folder) && !m_tool.stopped()) {
                FB::ReportStatus(callback, E_QUORIN_PLUGIN_EXRACT_STATUS_SUCCESS, FB::Undelivered::Raise);
                return;
            }
        }
    } catch (...) {
        // A report that could not be delivered ends the job as failed.
    }
    // Once the module is being unloaded there is nobody left to tell.
    if (!m_tool.stopped()) FB::ReportStatus(callback, E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL, FB::Undelivered::Drop);
}
