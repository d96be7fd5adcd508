// cycling-sim: a cycling computer on a pseudo-terminal.
//
//   cycling-sim [--trainings N] [--pace] [--link PATH] [--id TEXT] [--misbehave HOW]
//               [--trickle MS] [-- COMMAND ARGS...]
//
// Prints the device node of the simulated port, then answers the plug-in's commands until
// it is interrupted. --link makes PATH a symbolic link to that node (removed on exit).
// --misbehave makes the device go wrong for every exchange of its kind: "damaged" sends
// every download packet damaged and again without end, "repeat" sends a training's first
// block again at every acknowledgement and never its end, "early-end" sends a training's end
// right after its record, before the laps and points that record announces, "gap" leaves out
// a training's points 10 to 49, "rewind" answers every upload block with index 0, "pull" is
// pulled out when the first upload block arrives, "trickle" sends every reply a byte at a
// time, 20 ms apart (--trickle MS sets the pause), "foreign" answers every question after the
// greeting with a 9,000-byte frame of another command, "deaf" stops reading, so that its port
// takes no more bytes.
//
// With a command after "--", the port is also announced to udev as the cycling computer's
// USB serial bridge, in umockdev's test bed, so that the plug-in finds it as it finds the
// real device; the command runs with the test bed in its environment, and the simulator
// ends with it and exits with its status:
//
//   cycling-sim --trainings 3 -- quorin-page examples/cycling-computer.js
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"
#include "sim/testbed/SimCommand.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: cycling-sim [--trainings N] [--pace] [--link PATH] [--id TEXT]\n"
                 "                   [--misbehave damaged|repeat|early-end|gap|rewind|pull|\n"
                 "                                trickle|foreign|deaf]\n"
                 "                   [--trickle MS] [-- COMMAND ARGS...]\n");
}

// The conduct named on the command line; false for a name it does not know.
bool ConductNamed(const std::string& name, CyclingSim::Conduct* conduct) {
    static const struct {
        const char* name;
        CyclingSim::Conduct conduct;
    } kNames[] = {
        // clang-format off
        {"damaged", CyclingSim::Conduct::EndlessDamage},
        {"repeat", CyclingSim::Conduct::EndlessRepeat},
        {"early-end", CyclingSim::Conduct::EarlyEnd},
        {"gap", CyclingSim::Conduct::PointGap},
        {"rewind", CyclingSim::Conduct::UploadRewind},
        {"pull", CyclingSim::Conduct::UploadPull},
        {"trickle", CyclingSim::Conduct::Trickle},
        {"foreign", CyclingSim::Conduct::ForeignReplies},
        {"deaf", CyclingSim::Conduct::Deaf},
        // clang-format on
    };
    for (const auto& n : kNames)
        if (name == n.name) {
            *conduct = n.conduct;
            return true;
        }
    return false;
}

// Without the test bed's preload the simulator starts itself again with it.
void PreloadTestbed(char** argv) {
    if (RestartWithTestbedPreload(argv)) return;
    std::perror("cycling-sim: cannot start again with the udev test bed");
    std::exit(1);
}

// Runs the command to its end; answers its exit status.
int RunCommand(const std::vector<char*>& command, const sigset_t& blocked) {
    pid_t child = StartCommand(command, blocked);
    if (child < 0) return 1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return CommandStatus(status);
}

}  // namespace

int main(int argc, char** argv) {
    int trainings = 3;
    int trickleMs = 20;
    bool pace = false;
    std::string link, id = "SIM-100";
    CyclingSim::Conduct conduct = CyclingSim::Conduct::Cooperative;
    std::vector<char*> command;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            command.assign(argv + i + 1, argv + argc);
            if (command.empty()) {
                Usage();
                return 2;
            }
            break;
        } else if (a == "--trainings" && i + 1 < argc) {
            trainings = std::atoi(argv[++i]);
        } else if (a == "--trickle" && i + 1 < argc) {
            trickleMs = std::atoi(argv[++i]);
        } else if (a == "--pace") {
            pace = true;
        } else if (a == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (a == "--id" && i + 1 < argc) {
            id = argv[++i];
        } else if (a == "--misbehave" && i + 1 < argc && ConductNamed(argv[i + 1], &conduct)) {
            ++i;
        } else {
            Usage();
            return 2;
        }
    }
    if (trainings < 0 || trainings > 335) {
        std::fprintf(stderr, "cycling-sim: --trainings must lie between 0 and 335\n");
        return 2;
    }
    if (trickleMs < 1 || trickleMs > 10000) {
        std::fprintf(stderr, "cycling-sim: --trickle must lie between 1 and 10000\n");
        return 2;
    }

    if (!command.empty()) PreloadTestbed(argv);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the simulator's thread starts

    CyclingSim sim;
    sim.setDeviceId(id);
    sim.setUuid("5a1d0c3e-7b42-4e58-9d61-0c2f3b4a5d6e");
    sim.setSysComm(CyclingSim::MakeSysComm("V2.07", 48000, 900));
    sim.setSysComm2(CyclingSim::MakeSysComm2("Rider", 1));
    sim.setPacing(pace);
    sim.setTricklePace(std::chrono::milliseconds(trickleMs));
    sim.setConduct(conduct);
    for (int i = 0; i < trainings; ++i)
        sim.addTraining(CyclingSim::MakeTraining(static_cast<uint8_t>(12 + i / 300), static_cast<uint8_t>(1 + i % 12),
                                                 static_cast<uint8_t>(1 + i % 28), static_cast<uint8_t>(8 + i % 10),
                                                 static_cast<uint8_t>(i % 60), 0, 2, 120));

    std::string port = sim.start();
    if (!link.empty()) {
        unlink(link.c_str());
        if (symlink(port.c_str(), link.c_str()) != 0) {
            std::perror("cycling-sim: symlink");
            return 1;
        }
    }
    if (!command.empty()) {
        int status = 1;
        try {
            SerialTestbed bed;
            std::string usb = bed.addUsbDevice("1-1", 0x0483, 0x5740);
            bed.addTty("ttyACM0", usb, port);
            std::printf("Cycling computer %s with %d training%s on %s (USB 0483:5740, ttyACM0)\n", id.c_str(),
                        trainings, trainings == 1 ? "" : "s", port.c_str());
            std::fflush(stdout);
            status = RunCommand(command, stop);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cycling-sim: %s\n", e.what());
        }
        sim.unplug();
        if (!link.empty()) unlink(link.c_str());
        return status;
    }

    std::printf("%s\n", port.c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    sim.unplug();
    if (!link.empty()) unlink(link.c_str());
    return 0;
}
