// cycling-sim: a cycling computer on a pseudo-terminal.
//
//   cycling-sim [--trainings N] [--pace] [--link PATH] [--id TEXT]
//
// Prints the device node of the simulated port, then answers the plug-in's commands until
// it is interrupted. --link makes PATH a symbolic link to that node (removed on exit).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "CyclingSim.h"

namespace {

void Usage()
{
    std::fprintf(stderr, "usage: cycling-sim [--trainings N] [--pace] [--link PATH] [--id TEXT]\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int trainings = 3;
    bool pace = false;
    std::string link, id = "SIM-100";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--trainings" && i + 1 < argc) {
            trainings = std::atoi(argv[++i]);
        } else if (a == "--pace") {
            pace = true;
        } else if (a == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else if (a == "--id" && i + 1 < argc) {
            id = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }
    if (trainings < 0 || trainings > 335) {
        std::fprintf(stderr, "cycling-sim: --trainings must lie between 0 and 335\n");
        return 2;
    }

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
    std::printf("%s\n", port.c_str());
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    sim.unplug();
    if (!link.empty())
        unlink(link.c_str());
    return 0;
}
