#include "content/FileCopy.h"

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/PagePath.h"
#include "common/QuorinStatus.h"
#include "content/TemporaryBeside.h"
#include "framework/JobStart.h"
#include "framework/LogText.h"
#include "framework/PageReport.h"
#include "platform/WriteAll.h"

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

// Unloading the module must not wait for a large copy to end: the copy goes in pieces
// (1 MiB, a few milliseconds even on a slow USB volume) and gives up between two when its
// worker is asked to end.
const std::size_t kPiece = std::size_t(1) << 20;

bool askedToEnd() { return boost::this_thread::interruption_requested(); }

// The kernel copies within one file system (copy_file_range, which may share blocks);
// between file systems it refuses on current kernels, and the bytes are read and written.
bool copyBytes(int in, int out) {
    for (;;) {
        if (askedToEnd()) return false;
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kPiece, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        break;
    }
    std::vector<char> buffer(kPiece);
    for (;;) {
        if (askedToEnd()) return false;
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (writeAll(out, buffer.data(), static_cast<std::size_t>(n)) != static_cast<std::size_t>(n)) return false;
    }
}

// Copies a regular file with its permission bits to a new file under a temporary name in
// the target's folder and answers that name; answers the empty text when the copy failed,
// and then leaves nothing behind.
std::string copyBeside(const std::string& source, const std::string& target) {
    // Only a regular file is copied: a folder cannot be, and a pipe or a device would never
    // end or would fill the volume.
    FileDescriptor in(PagePath::openRegular(source, O_RDONLY));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0) return std::string();
    std::string temp;
    FileDescriptor out(openTemporaryBeside(target, ".copy-", 0600, temp));
    if (!out.valid()) return std::string();
    bool copied = false;
    try {
        copied = copyBytes(in.get(), out.get()) && ::fchmod(out.get(), st.st_mode & 07777) == 0;
    } catch (const std::exception&) {  // no room for the copy's buffer: a failed copy, no file left
    }
    if (!out.reset() || !copied) {
        ::unlink(temp.c_str());
        temp.clear();
    }
    return temp;
}

bool copyReplacing(const std::string& source, const std::string& target) {
    try {
        std::string temp = copyBeside(source, target);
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
    if (!FB::StartJob(shared_from_this(), boost::bind(&FileCopy::copyFileCallback, this, source, target, callback)))
        return E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

long FileCopy::copyFile(const std::string& source, const std::string& target) {
    long refused = check(source, target);
    if (refused != E_QUORIN_PLUGIN_STATUS_SUCCESS) return refused;
    return copyReplacing(source, target) ? E_QUORIN_PLUGIN_STATUS_SUCCESS : E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL;
}

void FileCopy::copyFileCallback(std::string source, std::string target, FB::JSObjectPtr callback) {
    bool copied = copyReplacing(source, target);
    if (askedToEnd()) return;  // unloading: nobody is left to tell
    FB::ReportStatus(callback,
                     copied ? E_QUORIN_PLUGIN_COPY_FILE_STATUS_SUCCESS : E_QUORIN_PLUGIN_COPY_FILE_STATUS_FAIL,
                     FB::Undelivered::Drop);
}
