#include "jobKeeper.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <list>

namespace {

struct KeptJob {
    boost::shared_ptr<void> job;
    boost::thread* worker;
};

boost::mutex keptLock;
std::list<KeptJob> kept;

// The module's last static object: at unload no job outlives the module's code.
struct WaitAtUnload {
    ~WaitAtUnload() { JobKeeper::waitAll(); }
} waitAtUnload;

}  // namespace

void JobKeeper::keepWorker(const boost::shared_ptr<void>& job, boost::thread& worker) {
    releaseEnded();
    boost::lock_guard<boost::mutex> guard(keptLock);
    kept.push_back(KeptJob{job, &worker});
}

void JobKeeper::releaseEnded() {
    std::list<KeptJob> ended;
    {
        boost::lock_guard<boost::mutex> guard(keptLock);
        for (auto it = kept.begin(); it != kept.end();) {
            auto next = std::next(it);
            // A worker that someone else joined has ended too.
            if (!it->worker->joinable() || it->worker->timed_join(boost::posix_time::milliseconds(0)))
                ended.splice(ended.end(), kept, it);
            it = next;
        }
    }
    // The jobs go here, outside the lock.
}

void JobKeeper::waitAll() {
    std::list<KeptJob> all;
    {
        boost::lock_guard<boost::mutex> guard(keptLock);
        all.swap(kept);
    }
    for (KeptJob& k : all)
        k.worker->interrupt();
    for (KeptJob& k : all)
        if (k.worker->joinable())
            k.worker->join();
}

size_t JobKeeper::count() {
    boost::lock_guard<boost::mutex> guard(keptLock);
    return kept.size();
}
