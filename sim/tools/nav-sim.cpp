// nav-sim: a navigation device on USB, for page scripts and tests.
//
//   nav-sim [--system-kib N] [--data-kib N] [--plug-after SECONDS] [--serve DIR [--rate BYTES]]
//           [--keep DIR] -- COMMAND ARGS...
//
// Runs COMMAND (typically quorin-page with a page script) beside a simulated navigation
// device: a USB device with the content plug-in's identifiers and two disks in umockdev's
// test bed, their volumes as tmpfs mounts in a mount namespace of nav-sim's own, the system
// volume holding "/device.xml" and the data volume "/user.xml". The device is plugged in at
// the start, or after --plug-after seconds. With --serve, nginx serves DIR on a loopback
// port as the device maker's download server; --rate paces its answers to range requests
// (the transfers of resumable downloads) at BYTES per second, so that a page can watch one
// and pause it midway. With --keep, what the volumes hold when COMMAND ends is copied to
// DIR/system and DIR/data. nav-sim exits with COMMAND's status.
//
// COMMAND controls the device through a Unix socket named by QUORIN_SIMULATOR (quorin-page's
// simulator() function): one request line per connection, one reply line. Requests:
//   plug      the device is plugged in              -> "ok", or "error ..." when it is
//   unplug    the device is pulled out              -> "ok", or "error ..." when it is not in
//   server    the download server's address         -> "ok http://127.0.0.1:PORT/"
// Anything else is answered "error unknown request: ...".
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/WriteAll.h"
#include "sim/nav/NavDeviceSim.h"
#include "sim/server/NginxServer.h"
#include "sim/testbed/SerialTestbed.h"
#include "sim/testbed/SimCommand.h"

namespace {

struct Settings {
    NavDeviceSim::Options device;
    double plugAfter = 0;
    std::string serve;
    unsigned long rate = 0;
    std::string keep;
    std::vector<char*> command;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: nav-sim [--system-kib N] [--data-kib N] [--plug-after SECONDS] [--serve DIR [--rate BYTES]]\n"
                 "               [--keep DIR] -- COMMAND ARGS...\n");
    return 2;
}

bool ParseNumber(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (errno || !end || end == text || *end || !(v >= low) || !(v <= high)) return false;
    out = v;
    return true;
}

bool Parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        double n = 0;
        if (a == "--") {
            s.command.assign(argv + i + 1, argv + argc);
            return !s.command.empty();
        }
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (a == "--system-kib" && ParseNumber(value, 64, 4 << 20, n))
            s.device.systemKib = static_cast<unsigned>(n);
        else if (a == "--data-kib" && ParseNumber(value, 64, 4 << 20, n))
            s.device.dataKib = static_cast<unsigned>(n);
        else if (a == "--plug-after" && ParseNumber(value, 0, 3600, n))
            s.plugAfter = n;
        else if (a == "--rate" && ParseNumber(value, 1, 1e12, n))
            s.rate = static_cast<unsigned long>(n);
        else if (a == "--serve")
            s.serve = value;
        else if (a == "--keep")
            s.keep = value;
        else
            return false;
    }
    return false;
}

// The volumes are mounted where only nav-sim and its command see them.
void EnterOwnMountNamespace() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "nav-sim: no mount namespace of its own (%s); nav-sim runs as root\n",
                     std::strerror(errno));
        std::exit(1);
    }
}

class ControlSocket {
public:
    explicit ControlSocket(const std::string& path) : m_path(path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("control socket path too long: " + path);
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_fd, 8) != 0)
            throw std::runtime_error("control socket " + path + ": " + std::strerror(errno));
    }
    ~ControlSocket() {
        close(m_fd);
        unlink(m_path.c_str());
    }
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

// One request line from a client that has connected; "" when none arrives in time.
std::string ReadRequest(int client) {
    std::string line;
    char buf[256];
    while (line.size() < 1024) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) return "";
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) return line;
        line.append(buf, static_cast<size_t>(n));
        size_t end = line.find('\n');
        if (end != std::string::npos) return line.substr(0, end);
    }
    return "";
}

class Simulator {
public:
    Simulator(NavDeviceSim& device, const NginxServer* server) : m_device(device), m_server(server) {}

    std::string answer(const std::string& request) {
        if (request == "plug") return m_device.plug() ? "ok" : "error the device is plugged in already";
        if (request == "unplug") return m_device.unplug() ? "ok" : "error the device is not plugged in";
        if (request == "server") {
            if (!m_server) return "error no download server (nav-sim --serve DIR)";
            return "ok " + m_server->url("/");
        }
        return "error unknown request: " + request;
    }

    void serve(int listening) {
        int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::string reply;
        try {
            reply = answer(ReadRequest(client));
        } catch (const std::exception& e) {
            reply = std::string("error ") + e.what();
        }
        reply += "\n";
        if (sendAll(client, reply.data(), reply.size()) != reply.size()) std::perror("nav-sim: reply");
        close(client);
    }

private:
    NavDeviceSim& m_device;
    const NginxServer* m_server;
};

// Serves the control socket, plugs the device in when it is due and forwards a stop to the
// command, until the command ends; answers its exit status.
int Supervise(pid_t child, int stopSignals, ControlSocket& control, Simulator& simulator, NavDeviceSim& device,
              double plugAfter) {
    const auto plugAt =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(plugAfter * 1000));
    bool plugPending = plugAfter > 0;
    for (;;) {
        int wait = -1;
        if (plugPending) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(plugAt - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<long>(0, left.count()));
        }
        pollfd fds[2] = {{control.fd(), POLLIN, 0}, {stopSignals, POLLIN, 0}};
        int ready = poll(fds, 2, wait);
        if (ready < 0 && errno != EINTR) return 1;
        if (plugPending && std::chrono::steady_clock::now() >= plugAt) {
            plugPending = false;
            device.plug();
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) simulator.serve(control.fd());
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info{};
            if (read(stopSignals, &info, sizeof info) == sizeof info && info.ssi_signo != SIGCHLD)
                kill(child, static_cast<int>(info.ssi_signo));
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return CommandStatus(status);
    }
}

int Run(const Settings& settings, const sigset_t& blocked) {
    std::unique_ptr<NginxServer> server;
    if (!settings.serve.empty()) {
        NginxServer::Options options;
        options.rangeRate = settings.rate;
        server = std::make_unique<NginxServer>(settings.serve, options);
    }
    NavDeviceSim device(settings.device);
    ControlSocket control(device.folder() + "/control");
    setenv("QUORIN_SIMULATOR", control.path().c_str(), 1);
    if (settings.plugAfter <= 0) device.plug();

    std::printf("Navigation device %04x:%04x: system volume %s (%u KiB), data volume %s (%u KiB)%s\n",
                settings.device.vendorId & 0xFFFF, settings.device.productId & 0xFFFF, device.systemVolume().c_str(),
                settings.device.systemKib, device.dataVolume().c_str(), settings.device.dataKib,
                settings.plugAfter > 0 ? ", plugged in after a while" : "");
    if (server) std::printf("Download server %s serving %s\n", server->url("/").c_str(), settings.serve.c_str());
    std::fflush(stdout);

    int signals = signalfd(-1, &blocked, SFD_CLOEXEC);
    if (signals < 0) throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
    pid_t child = StartCommand(settings.command, blocked);
    int status = 1;
    if (child > 0) {
        Simulator simulator(device, server.get());
        status = Supervise(child, signals, control, simulator, device, settings.plugAfter);
    }
    close(signals);
    if (!settings.keep.empty()) device.keep(settings.keep);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    settings.device.vendorId = NAV_USB_VENDOR_ID;
    if (!Parse(argc, argv, settings)) return Usage();
    if (!RestartWithTestbedPreload(argv)) {
        std::perror("nav-sim: cannot start again with the udev test bed");
        return 1;
    }
    EnterOwnMountNamespace();

    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&blocked, sig);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    try {
        return Run(settings, blocked);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nav-sim: %s\n", e.what());
        return 1;
    }
}
