#pragma once
#include <sys/types.h>

#include <boost/function.hpp>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <string>
#include <vector>

// Runs a system tool (found on the search path) as a child process that another thread can
// end at any moment, as unloading the module must.
//
// The child asks nothing and inherits nothing it was not given: its standard input is
// /dev/null, it has no controlling terminal (a session of its own, which is also the process
// group that stop() signals), and of the process's descriptors it gets only standard output
// and error and the ones handed to it, which it finds as descriptors 3, 4, ... in order
// (under the names passedPath(0), passedPath(1), ...). Options that the user's environment
// would add to the extraction tool are left out, so it runs with its own defaults.
class ToolRun {
public:
    enum Outcome { Succeeded, Failed, Stopped };

    // Called with each piece of the child's standard output.
    using OutputSink = boost::function<void(const char* data, std::size_t size)>;

    // The name under which the child opens the i-th descriptor handed to it.
    static std::string passedPath(std::size_t i);

    // Runs args (args[0] the tool) and waits for it. Succeeded only for exit status 0;
    // Stopped when stop() ended it or came first (nothing is then started). With a sink the
    // child's standard output is read into it, else it goes where the process's goes.
    Outcome run(const std::vector<std::string>& args, const std::vector<int>& passed, const OutputSink& sink = {});

    // From any thread: kills the running child with its whole process group, and refuses
    // every later run.
    void stop();
    bool stopped() const;

private:
    pid_t spawn(const std::vector<std::string>& args, const std::vector<int>& passed, int output);
    bool waitEnded(pid_t child, int& status);
    void stopChild(pid_t child);

    mutable boost::mutex m_mutex;
    // The running child, not yet reaped: while it is set its id (and group) cannot be
    // handed to another process, so stop() signals the right one.
    pid_t m_child = 0;
    bool m_stopped = false;
};
