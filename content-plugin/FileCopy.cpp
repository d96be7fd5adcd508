#include "content/FileCopy.h"

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/PagePath.h"
#include "common/QuorinStatus.h"
#include "content/TemporaryBeside.h"
#include "framework/JobStart.h"
#include "framework/LogText.h"
#include "framework/PageReport.h"

namespace fs = boost::filesystem;

namespace {

// Whether an entry of this folder may be replaced: the folder must be writable and
// searchable (a read-only volume is not).
bool folderWritable(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

// Whether two paths name one entry of one folder, however they spell it ("a", "./a",
// "d/../a", through a link to the folder).
bool sameEntry(const std::string& a, const std::string& b) {
    const fs::path pa(a), pb(b);
    if (pa.filename() != pb.filename()) return false;
    const fs::path fa = pa.has_parent_path() ? pa.parent_path() : fs::path("."),
                   fb = pb.has_parent_path() ? pb.parent_path() : fs::path(".");
    struct stat sa, sb;
    return ::stat(fa.c_str(), &sa) == 0 && ::stat(fb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Puts the finished copy in the target's place, replacing what is there.
bool replaceTarget(const std::string& temp, const std::string& target) {
    if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// The bytes are copied by cp in a child process, not by this thread: a source on a volume
// that stopped answering holds a read for good, and a process waiting there can be killed
// (at unload) where a thread of the browser could not be ended. cp runs behind a shell that
// only waits for it, so that the child the unload kills and waits for is the shell, which
// ends at once: a read that the kernel will not give up even for a killed process (a FUSE
// server that took it and never answers) holds only cp, which then ends on its own, with
// nobody waiting. cp reopens the very file that was checked, through its descriptor, and
// writes into the temporary file; within one file system the kernel copies (and may share
// blocks).
bool copyBytes(int in, int out, ToolRun& tool) {
    return tool.run(
               {"sh", "-c", "cp -- \"$1\" \"$2\" & wait \"$!\"", "sh", ToolRun::passedPath(0), ToolRun::passedPath(1)},
               {in, out}) == ToolRun::Succeeded;
}

// Copies a regular file with its permission bits to a new file under a temporary name in
// the target's folder and answers that name; answers the empty text when the copy failed,
// and then leaves nothing behind.
std::string copyBeside(const std::string& source, const std::string& target, ToolRun& tool) {
    // Only a regular file is copied: a folder cannot be, and a pipe or a device would never
    // end or would fill the volume.
    FileDescriptor in(PagePath::openRegular(source, O_RDONLY));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return std::string();
    std::string temp;
    FileDescriptor out(openTemporaryBeside(target, ".copy-", 0600, temp));
    if (!out.valid()) return std::string();
    const bool copied = copyBytes(in.get(), out.get(), tool) && ::fchmod(out.get(), st.st_mode & 07777) == 0;
    if (!out.reset() || !copied) {
        ::unlink(temp.c_str());
        temp.clear();
    }
    return temp;
}

bool copyReplacing(const std::string& source, const std::string& target, ToolRun& tool) {
    try {
        std::string temp = copyBeside(source, target, tool);
        return !temp.empty() && replaceTarget(temp, target);
    } catch (...) {
        return false;
    }
}

}  // namespace

long FileCopy::check(const std::string& source, const std::string& target) {
    boost::system::error_code ec;
    if (!fs::exists(source, ec) || ec) {
        printf("check this file path %s\n", FB::LogText(source).c_str());
        return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
    }
    // A link at the target is judged as itself, never by what it points to: the copy
    // replaces the link, whatever it points to.
    fs::file_status st = fs::symlink_status(target, ec);
    if (ec && st.type() != fs::file_not_found) {
        printf("delete this file path fail in copy file\n");
        return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
    }
    if (!fs::exists(st)) return E_QUORIN_PLUGIN_STATUS_SUCCESS;
    if (fs::is_directory(st)) return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
    // The source's own path is refused. Another name of the file (a hard link, or a link to
    // it) is another entry: the copy replaces that name and the file keeps its content.
    if (sameEntry(source, target)) return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
    if (!folderWritable(target)) {
        printf("delete this file path fail in copy file\n");
        return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
    }
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

long FileCopy::copyFile(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback) {
    long refused = check(source, target);
    if (refused != E_QUORIN_PLUGIN_STATUS_SUCCESS) return refused;
    FB::ReportStatus(callback, E_QUORIN_PLUGIN_COPY_FILE_STATUS_RUNNING, FB::Undelivered::Drop);
    // At unload the registry kills the copying child, and the worker then ends at once.
    if (!FB::StartJob(shared_from_this(), boost::bind(&FileCopy::copyFileCallback, this, source, target, callback),
                      boost::bind(&ToolRun::stop, &m_tool)))
        return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

long FileCopy::copyFile(const std::string& source, const std::string& target) {
    long refused = check(source, target);
    if (refused != E_QUORIN_PLUGIN_STATUS_SUCCESS) return refused;
    return copyReplacing(source, target, m_tool) ? E_QUORIN_PLUGIN_STATUS_SUCCESS
                                                 : E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
}

void FileCopy::copyFileCallback(std::string source, std::string target, FB::JSObjectPtr callback) {
    bool copied = copyReplacing(source, target, m_tool);
    // Unloading: nobody is left to tell. The unload stops the tool before it interrupts this
    // thread, and the copy it ended may come back here in between.
    if (m_tool.stopped()) return;
    FB::ReportStatus(callback,
                     copied ? E_QUORIN_PLUGIN_COPY_FILE_STATUS_SUCCESS : E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL,
                     FB::Undelivered::Drop);
}
