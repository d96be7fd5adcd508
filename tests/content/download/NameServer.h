#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

// A name server on 127.0.0.1:53 of a test's own network (tests/support/PrivateNetwork.h),
// which the system's resolver configuration names while it lives: a file of its own is
// mounted over /etc/resolv.conf. It answers the names it was told of, answers that no
// name below the search domain "lookup.test" exists, and never answers any other. The
// configuration has the resolver wait 30 s for an answer and ask 5 times, so a look-up
// that gets no answer lasts for minutes.
class NameServer {
public:
    NameServer();
    ~NameServer();
    NameServer(const NameServer&) = delete;
    NameServer& operator=(const NameServer&) = delete;

    // Answers `name` with an IPv4 address (and with no IPv6 address); "" answers that
    // the name does not exist.
    void answer(const std::string& name, const std::string& ipv4);
    // How many queries have arrived.
    std::size_t queries();
    // The ports the queries came from.
    std::vector<std::uint16_t> askers();

    // Whether a UDP socket of this network is bound to the port.
    static bool udpPortOpen(std::uint16_t port);

private:
    void serve();
    std::string reply(const std::string& query);

    test_files::TempFolder m_folder;
    int m_socket = -1;
    std::thread m_thread;
    std::atomic<bool> m_closing{false};
    std::mutex m_lock;
    std::map<std::string, std::string> m_answers;
    std::size_t m_queries = 0;
    std::vector<std::uint16_t> m_askers;
};
