#include "tests/content/download/NameServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kResolverConfig[] = "/etc/resolv.conf";
const std::uint16_t kTypeA = 1;
// The search domain of the configuration: no name below it exists, so a name that does
// not exist as given is not looked for any further.
const std::string kSearched = ".lookup.test";

std::uint16_t read16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                      static_cast<unsigned char>(bytes[at + 1]));
}

void put16(std::string& bytes, std::uint16_t value) {
    bytes += static_cast<char>(value >> 8);
    bytes += static_cast<char>(value & 0xff);
}

}  // namespace

NameServer::NameServer() : m_folder("name-server") {
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(53);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error(std::string("no name server on 127.0.0.1:53: ") + std::strerror(errno));
    const std::string config =
        m_folder.write("resolv.conf", "nameserver 127.0.0.1\nsearch lookup.test\noptions timeout:30 attempts:5\n");
    if (mount(config.c_str(), kResolverConfig, nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error(std::string("cannot mount over /etc/resolv.conf: ") + std::strerror(errno));
    m_thread = std::thread([this] { serve(); });
}

NameServer::~NameServer() {
    m_closing = true;
    m_thread.join();
    umount2(kResolverConfig, MNT_DETACH);
    close(m_socket);
}

void NameServer::answer(const std::string& name, const std::string& ipv4) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_answers[name] = ipv4;
}

std::size_t NameServer::queries() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_queries;
}

std::vector<std::uint16_t> NameServer::askers() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_askers;
}

bool NameServer::udpPortOpen(std::uint16_t port) {
    // "sl local_address rem_address ...": the local address as HEXADDR:HEXPORT.
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            char local[128] = {};
            if (std::sscanf(line.c_str(), "%*s %127s", local) != 1) continue;
            const char* colon = std::strrchr(local, ':');
            if (colon && std::strtoul(colon + 1, nullptr, 16) == port) return true;
        }
    }
    return false;
}

void NameServer::serve() {
    char buffer[1500];
    while (!m_closing) {
        pollfd p{m_socket, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n <= 0) continue;
        std::string answer;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            ++m_queries;
            const std::uint16_t port = ntohs(from.sin_port);
            if (std::find(m_askers.begin(), m_askers.end(), port) == m_askers.end()) m_askers.push_back(port);
        }
        answer = reply(std::string(buffer, static_cast<std::size_t>(n)));
        if (!answer.empty())
            sendto(m_socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromSize);
    }
}

// The reply to one query of one question, or nothing for a name it was not told of.
std::string NameServer::reply(const std::string& query) {
    if (query.size() < 12 || read16(query, 4) != 1) return "";
    std::string name;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
        const std::size_t label = static_cast<unsigned char>(query[at]);
        if (label > 63 || at + 1 + label > query.size()) return "";
        if (!name.empty()) name += '.';
        for (std::size_t i = 0; i < label; ++i)
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(query[at + 1 + i])));
        at += 1 + label;
    }
    if (at + 5 > query.size()) return "";
    const std::size_t questionEnd = at + 5;
    const std::uint16_t type = read16(query, at + 1);

    std::string address;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_answers.find(name);
        const bool searched = name.size() > kSearched.size() &&
                              name.compare(name.size() - kSearched.size(), std::string::npos, kSearched) == 0;
        if (found != m_answers.end())
            address = found->second;
        else if (!searched)
            return "";
    }
    in_addr ipv4{};
    const bool exists = !address.empty() && inet_pton(AF_INET, address.c_str(), &ipv4) == 1;
    const bool withAddress = exists && type == kTypeA;
    std::string out = query.substr(0, 2);  // the query's id
    put16(out, exists ? 0x8180 : 0x8183);  // a recursive answer; 3: no such name
    put16(out, 1);                         // the question
    put16(out, withAddress ? 1 : 0);       // the answer
    put16(out, 0);
    put16(out, 0);
    out += query.substr(12, questionEnd - 12);
    if (withAddress) {
        put16(out, 0xc00c);  // the question's name
        put16(out, kTypeA);
        put16(out, 1);                        // class IN
        out += std::string("\0\0\0\x3c", 4);  // a minute to live
        put16(out, 4);
        out.append(reinterpret_cast<const char*>(&ipv4), 4);
    }
    return out;
}
