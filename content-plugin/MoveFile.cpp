#include "content/MoveFile.h"

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/QuorinStatus.h"
#include "framework/JobStart.h"
#include "framework/LogText.h"
#include "framework/PageReport.h"

namespace {

// A rename that fails with EEXIST rather than replace what is at the target.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot refuse by itself: test first, and accept the small window.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

long MoveFile::moveFile(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback) {
    boost::system::error_code ec;
    if (!boost::filesystem::exists(source, ec) || ec) {
        printf("E_QUORIN_PLUGIN_MOVE_FILE_NAME_STATUS_FAIL : %s\n", FB::LogText(source).c_str());
        return E_QUORIN_PLUGIN_MOVE_FILE_NAME_STATUS_FAIL;
    }
    FB::ReportStatus(callback, E_QUORIN_PLUGIN_MOVE_FILE_STATUS_START, FB::Undelivered::Drop);
    if (!FB::StartJob(shared_from_this(), boost::bind(&MoveFile::moveThread, this, source, target, callback)))
        return E_QUORIN_PLUGIN_MOVE_FILE_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

long MoveFile::moveFile(const std::string& source, const std::string& target) {
    return renameNoReplace(source, target) ? E_QUORIN_PLUGIN_STATUS_SUCCESS : E_QUORIN_PLUGIN_MOVE_FILE_STATUS_FAIL;
}

void MoveFile::moveThread(std::string source, std::string target, FB::JSObjectPtr callback) {
    FB::ReportStatus(callback, E_QUORIN_PLUGIN_MOVE_FILE_STATUS_RUNNING, FB::Undelivered::Drop);
    if (renameNoReplace(source, target)) {
        try {
            FB::ReportStatus(callback, E_QUORIN_PLUGIN_MOVE_FILE_STATUS_SUCCESS, FB::Undelivered::Raise);
            return;
        } catch (...) {
            // A page that could not take the news hears that the move failed.
        }
    }
    FB::ReportStatus(callback, E_QUORIN_PLUGIN_MOVE_FILE_STATUS_FAIL, FB::Undelivered::Drop);
}
