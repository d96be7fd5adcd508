#include "content/ToolRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/thread/locks.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

#include "common/FileDescriptor.h"

extern char** environ;

namespace {

// Variables through which the user's environment adds options to every run of the
// extraction tool and of its listing mode; the runs here depend on the tool's defaults.
bool addsToolOptions(const char* entry) {
    for (const char* name : {"UNZIP=", "UNZIPOPT=", "ZIPINFO=", "ZIPINFOOPT="})
        if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    return false;
}

std::vector<char*> childEnvironment() {
    std::vector<char*> env;
    for (char** entry = environ; entry && *entry; ++entry)
        if (!addsToolOptions(*entry)) env.push_back(*entry);
    env.push_back(nullptr);
    return env;
}

class SpawnSettings {
public:
    SpawnSettings() {
        ok_ = posix_spawn_file_actions_init(&actions_) == 0;
        ok_ = posix_spawnattr_init(&attributes_) == 0 && ok_;
        sigset_t none;
        sigemptyset(&none);
        ok_ = ok_ && posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK) == 0;
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    // The child's descriptor `to` is `from`; its other descriptors from `first` on are closed.
    void give(int from, int to) { ok_ = ok_ && posix_spawn_file_actions_adddup2(&actions_, from, to) == 0; }
    void closeFrom(int first) { ok_ = ok_ && posix_spawn_file_actions_addclosefrom_np(&actions_, first) == 0; }

    bool ok() const { return ok_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    bool ok_;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Hands each piece of what the child writes to the sink, until the child closes its end.
bool drain(int fd, const ToolRun::OutputSink& sink) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        try {
            sink(buffer, static_cast<std::size_t>(n));
        } catch (...) {
            return false;
        }
    }
}

}  // namespace

std::string ToolRun::passedPath(std::size_t i) { return "/proc/self/fd/" + std::to_string(3 + i); }

pid_t ToolRun::spawn(const std::vector<std::string>& args, const std::vector<int>& passed, int output) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env = childEnvironment();

    // Copies above the numbers the child is to see them under, so that moving one into
    // place never overwrites another that is still to be moved.
    const int firstFree = static_cast<int>(3 + passed.size());
    std::list<FileDescriptor> copies;
    SpawnSettings settings;
    if (output >= 0) {
        copies.emplace_back(::fcntl(output, F_DUPFD_CLOEXEC, firstFree));
        settings.give(copies.back().get(), 1);
    }
    for (std::size_t i = 0; i < passed.size(); ++i) {
        copies.emplace_back(::fcntl(passed[i], F_DUPFD_CLOEXEC, firstFree));
        settings.give(copies.back().get(), static_cast<int>(3 + i));
    }
    settings.closeFrom(firstFree);
    for (const FileDescriptor& copy : copies)
        if (!copy.valid()) return -1;
    if (!settings.ok()) return -1;
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, argv[0], settings.actions(), settings.attributes(), argv.data(), env.data());
    if (err != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(err));
        return -1;
    }
    return pid;
}

bool ToolRun::waitEnded(pid_t child, int& status) {
    // Waited for without reaping first, so that until m_child is cleared the id stays the
    // child's and stop() cannot signal a stranger.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        m_child = 0;
    }
    for (;;) {
        if (::waitpid(child, &status, 0) == child) return true;
        if (errno != EINTR) return false;
    }
}

ToolRun::Outcome ToolRun::run(const std::vector<std::string>& args, const std::vector<int>& passed,
                              const OutputSink& sink) {
    FileDescriptor readEnd, writeEnd;
    if (sink) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return Failed;
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
    }
    pid_t child;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        if (m_stopped) return Stopped;
        child = spawn(args, passed, writeEnd.get());
        if (child <= 0) return Failed;
        m_child = child;
    }
    writeEnd.reset();
    bool whole = true;
    if (sink && !drain(readEnd.get(), sink)) {
        whole = false;
        stopChild(child);
    }
    int status = 0;
    const bool ended = waitEnded(child, status);
    if (stopped()) return Stopped;
    return whole && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Succeeded : Failed;
}

void ToolRun::stopChild(pid_t child) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    if (m_child == child) ::kill(-child, SIGKILL);
}

void ToolRun::stop() {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    m_stopped = true;
    if (m_child > 0) ::kill(-m_child, SIGKILL);
}

bool ToolRun::stopped() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_stopped;
}
