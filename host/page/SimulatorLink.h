#pragma once
// The page's line to the device simulator it runs under: a simulator that runs a page sets
// QUORIN_SIMULATOR to the path of a Unix stream socket it listens on, and the page calls
// simulator("plug") to act on the simulated world (plug the device in, pull it, ask for the
// address of its server).
//
// The line protocol, one exchange per connection:
//   page -> simulator:  COMMAND "\n"        (a command is one line: no "\n" or "\r" in it)
//   simulator -> page:  "ok" "\n"           done; the call answers ""
//                       "ok " TEXT "\n"     done; the call answers TEXT
//                       "error " TEXT "\n"  refused; the call throws an Error with TEXT
// then either side closes. A reply is at most 64 KiB; the end of the stream also ends it.
#include <stdexcept>
#include <string>
#include <utility>

class SimulatorLink {
public:
    // A command that cannot be sent (it is not one line).
    struct BadCommand : std::invalid_argument {
        using std::invalid_argument::invalid_argument;
    };
    // The simulator refused the command, could not be reached or answered nonsense.
    struct Failed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    static constexpr std::size_t kMaxReply = 64 * 1024;
    static constexpr int kReplySeconds = 30;

    explicit SimulatorLink(std::string socketPath) : m_path(std::move(socketPath)) {}

    // Sends the command and waits for the reply (blocking); answers the text after "ok".
    std::string ask(const std::string& command) const;

private:
    std::string readReply(int fd, const std::string& command) const;

    std::string m_path;
};
