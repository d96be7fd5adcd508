#include "framework/ModuleThreads.h"

#include <atomic>
#include <cstdio>

#include "framework/LogText.h"

namespace FB {

struct ModuleThreads::Worker {
    boost::thread thread;
    boost::function<void()> body;  // kept here so that what it holds dies off the worker
    boost::shared_ptr<void> keeper;
    boost::function<void()> stop;
    Ticket ticket = 0;
    std::atomic<bool> finished{false};
};

ModuleThreads& ModuleThreads::instance() {
    static ModuleThreads threads;
    return threads;
}

ModuleThreads::~ModuleThreads() { joinAll(); }

bool ModuleThreads::start(const boost::function<void()>& body, const boost::shared_ptr<void>& keeper,
                          const boost::function<void()>& stop, Ticket* ticket) {
    reap();
    auto worker = std::make_shared<Worker>();
    worker->body = body;
    worker->keeper = keeper;
    worker->stop = stop;
    Worker* raw = worker.get();
    // Started under the lock so that no reaper sees the thread half assigned; a body
    // that starts workers of its own just waits for the lock.
    boost::lock_guard<boost::mutex> lock(m_mutex);
    try {
        worker->thread = boost::thread([raw] {
            try {
                raw->body();
            } catch (const boost::thread_interrupted&) {
            } catch (const std::exception& e) {
                std::fprintf(stderr, "worker ended by an error: %s\n", LogText(e.what()).c_str());
            } catch (...) {
                std::fprintf(stderr, "worker ended by an unknown error\n");
            }
            raw->finished = true;
        });
    } catch (const std::exception&) {
        return false;
    }
    worker->ticket = ++m_lastTicket;
    m_workers.push_back(worker);
    if (ticket) *ticket = worker->ticket;
    return true;
}

bool ModuleThreads::interrupt(Ticket ticket) {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    for (auto& worker : m_workers)
        if (worker->ticket == ticket && !worker->finished) {
            worker->thread.interrupt();
            return true;
        }
    return false;
}

bool ModuleThreads::join(Ticket ticket) {
    std::shared_ptr<Worker> worker;
    {
        boost::lock_guard<boost::mutex> lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end(); ++it)
            if ((*it)->ticket == ticket && (*it)->thread.get_id() != boost::this_thread::get_id()) {
                // Taken out of the list, so no reaper joins it at the same time.
                worker = *it;
                m_workers.erase(it);
                break;
            }
    }
    if (!worker) return false;
    if (worker->thread.joinable()) worker->thread.join();
    return true;  // the keeper goes here, after its thread has ended
}

std::list<std::shared_ptr<ModuleThreads::Worker>> ModuleThreads::takeFinished() {
    std::list<std::shared_ptr<Worker>> done;
    boost::lock_guard<boost::mutex> lock(m_mutex);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->finished && (*it)->thread.joinable() && (*it)->thread.get_id() != boost::this_thread::get_id()) {
            done.push_back(*it);
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

void ModuleThreads::reap() {
    for (auto& worker : takeFinished())
        worker->thread.join();
    // The keepers go with the list, here, after their threads have ended.
}

void ModuleThreads::joinAll() {
    for (;;) {
        std::list<std::shared_ptr<Worker>> all;
        {
            boost::lock_guard<boost::mutex> lock(m_mutex);
            all.swap(m_workers);
        }
        if (all.empty()) return;
        for (auto& worker : all) {
            if (worker->stop) worker->stop();
            worker->thread.interrupt();
        }
        for (auto& worker : all)
            if (worker->thread.joinable() && worker->thread.get_id() != boost::this_thread::get_id())
                worker->thread.join();
    }
}

std::size_t ModuleThreads::count() const {
    boost::lock_guard<boost::mutex> lock(m_mutex);
    return m_workers.size();
}

}  // namespace FB
