/*
 * Holds reads of one file until the test lets them go. A watcher thread receives fanotify
 * permission events for the file and either queues each event descriptor or answers it with
 * FAN_ALLOW at once. The queue, the open flag and the hold callback are all used under one mutex,
 * and a condition variable wakes waitHeld whenever an event is handled. A pipe wakes the watcher's
 * poll so that the destructor, after open has answered every held read, can stop the thread.
 */
#include "tests/content/extract-copy-move/ReadGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>

ReadGate::ReadGate(const std::string& file, std::function<bool()> hold) : m_hold(std::move(hold)) {
    // FAN_CLASS_CONTENT is what allows permission events. FAN_NONBLOCK keeps the watcher's read
    // from blocking. If this, the pipe or the mark fails, m_ok stays false, no thread starts, and
    // the destructor only runs open.
    m_notify.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC));
    int wake[2];
    if (!m_notify.valid() || ::pipe2(wake, O_CLOEXEC) != 0) return;
    m_wakeRead.reset(wake[0]);
    m_wakeWrite.reset(wake[1]);
    if (::fanotify_mark(m_notify.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) return;
    m_ok = true;
    m_thread = std::thread([this] { watch(); });
}

ReadGate::~ReadGate() {
    open();
    if (m_thread.joinable()) {
        // The byte is only a wake-up: watch returns once it sees POLLIN on the pipe. open has
        // already answered every held read, so no reader is left blocked on the file.
        if (::write(m_wakeWrite.get(), "x", 1) != 1) {
        }
        m_thread.join();
    }
}

void ReadGate::allow(int eventFd) {
    const fanotify_response answer{eventFd, FAN_ALLOW};
    // The reader may be gone (killed while it waited); its event needs no answer then.
    if (::write(m_notify.get(), &answer, sizeof answer) < 0) {
    }
    ::close(eventFd);
}

void ReadGate::watch() {
    alignas(fanotify_event_metadata) char buffer[4096];
    pollfd fds[2] = {{m_notify.get(), POLLIN, 0}, {m_wakeRead.get(), POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (fds[1].revents & POLLIN)) return;
        // Because of FAN_NONBLOCK this can answer -1; FAN_EVENT_OK then fails on the negative
        // length and nothing is handled.
        const ssize_t got = ::read(m_notify.get(), buffer, sizeof buffer);
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            std::lock_guard<std::mutex> lock(m_lock);
            // Once one read is held, later reads queue behind it without asking m_hold, so passOne
            // lets them go in arrival order. m_hold runs with m_lock held.
            if (!m_open && (!m_held.empty() || m_hold()))
                m_held.push_back(event->fd);
            else
                allow(event->fd);
            m_changed.notify_all();
        }
    }
}

bool ReadGate::waitHeld(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, limit, [this] { return !m_held.empty(); });
}

bool ReadGate::holding() {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_held.empty();
}

void ReadGate::passOne() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_held.empty()) return;
    allow(m_held.front());
    m_held.pop_front();
}

void ReadGate::open() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    while (!m_held.empty()) {
        allow(m_held.front());
        m_held.pop_front();
    }
}
