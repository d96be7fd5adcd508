#pragma once
// The lock file by which serial programs tell each other that a port is in use: a file
// "LCK..NAME" in /var/lock (NAME the device node's last path element, e.g. LCK..ttyACM0)
// holding the owner's process id as ten right-aligned digits and a line end. A file whose
// process is gone is stale and may be removed by whoever wants the port next.
#include <string>
#include <sys/types.h>

class UucpLock {
public:
    static constexpr const char* kDefaultFolder = "/var/lock";

    enum Result {
        kTaken,        // the file is ours until release()
        kHeldByOther,  // a live process of another id holds the port
        kNoLock,       // no lock file can be made here (no folder, no right): none is taken
    };

    explicit UucpLock(std::string folder = kDefaultFolder) : m_folder(std::move(folder)) {}
    ~UucpLock() { release(); }
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Takes the lock of the port at devicePath: made in one step (written under a name of
    // its own and linked into place), so no other program ever reads it half-written. A
    // stale file is removed first. Only one lock is held at a time: a second take()
    // releases the first.
    Result take(const std::string& devicePath);
    // Removes the file taken, when it still names this process.
    void release();

    // The lock file's path for a device node.
    std::string pathFor(const std::string& devicePath) const;
    // The id in a lock file: ten digits (or any run of them) with blanks around, or the
    // binary form older programs wrote (an int of 4 bytes); 0 when it holds neither.
    static pid_t ReadOwner(const std::string& lockPath);
    // True when a process of that id exists (also one of another user).
    static bool Alive(pid_t pid);

private:
    std::string m_folder;
    std::string m_taken;  // path of the lock file held, empty when none
};
