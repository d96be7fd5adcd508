#include "content/ExtractPackage.h"

#include <boost/bind/bind.hpp>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include "common/PagePath.h"
#include "common/QuorinStatus.h"
#include "content/PackageEntries.h"
#include "framework/JobStart.h"
#include "framework/LogText.h"
#include "framework/PageReport.h"

extern char** environ;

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

std::string notAnOption(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

// The spawn settings of the tool: it reads nothing from the browser's standard input and
// has no controlling terminal, so a question it would ask (a password, whether to go on
// when the volume is full) finds no answer and the tool ends with a failure.
class Detached {
public:
    Detached() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        ok_ = posix_spawnattr_init(&attributes_) == 0 && ok_;
        ok_ = ok_ && posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0;
        ok_ = ok_ && posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID) == 0;
    }
    ~Detached() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    bool ok_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Runs the tool and waits for it. True only for exit status 0.
bool runTool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    Detached detached;
    if (!detached.ok()) return false;
    pid_t pid;
    int err = posix_spawnp(&pid, argv[0], detached.actions(), detached.attributes(), argv.data(), environ);
    if (err != 0) {
        fprintf(stderr, "%s: %s\n", argv[0], strerror(err));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Only a regular file whose entries are all plain is handed to the tool: a named pipe would
// keep it waiting, and a link entry could carry later entries out of the folder.
bool acceptable(const std::string& zip) {
    FileDescriptor fd(PagePath::openRegular(zip, O_RDONLY));
    if (!fd.valid()) return false;
    const PackageEntries::Verdict verdict = PackageEntries::examine(fd.get());
    if (verdict == PackageEntries::HoldsLink)
        fprintf(stderr, "package holds a symbolic link: %s\n", FB::LogText(zip).c_str());
    return verdict == PackageEntries::Plain;
}

}  // namespace

std::vector<std::string> ExtractPackage::toolArguments(const std::string& zip, const std::string& folder) {
    return {"unzip", "-o", notAnOption(zip), "-d", notAnOption(folder)};
}

std::string ExtractPackage::commandText(const std::vector<std::string>& args) {
    char command[kMaxCommand + 1];
    int length =
        snprintf(command, sizeof command, "unzip -o %s -d %s", shellWord(args[2]).c_str(), shellWord(args[4]).c_str());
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
    if (!FB::StartJob(shared_from_this(), boost::bind(&ExtractPackage::extractThread, this, zip, folder, callback)))
        return E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

void ExtractPackage::extractThread(std::string zip, std::string folder, FB::JSObjectPtr callback) {
    try {
        std::vector<std::string> args = toolArguments(zip, folder);
        std::string command = commandText(args);
        if (!command.empty()) {
            fprintf(stderr, "command : %s\n", command.c_str());
            FB::ReportStatus(callback, E_QUORIN_PLUGIN_EXRACT_STATUS_RUNNING, FB::Undelivered::Raise);
            if (acceptable(zip) && runTool(args)) {
                FB::ReportStatus(callback, E_QUORIN_PLUGIN_EXRACT_STATUS_SUCCESS, FB::Undelivered::Raise);
                return;
            }
        }
    } catch (...) {
        // A report that could not be delivered ends the job as failed.
    }
    FB::ReportStatus(callback, E_QUORIN_PLUGIN_EXRACT_STATUS_FAIL, FB::Undelivered::Drop);
}
