// The training list of 100 trainings and the identity (device ID, UUID, firmware), read
// from the simulator pacing its replies at the 57,600-baud line rate. Reports the time of
// each round against the time the bytes exchanged need on the line (10 bits a byte).
//
// Run by hand:  umockdev-wrapper ./serial_link_benchmark
#include <benchmark/benchmark.h>

#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"
#include "sync/VortanService.h"

namespace {

void ListAndIdentity(benchmark::State& state) {
    SerialTestbed bed;
    CyclingSim sim;
    sim.setDeviceId("SIM-100");
    sim.setUuid("5a1d0c3e-7b42-4e58-9d61-0c2f3b4a5d6e");
    sim.setSysComm(CyclingSim::MakeSysComm("V2.07", 48000, 900));
    for (int i = 0; i < 100; ++i)
        sim.addTraining(CyclingSim::MakeTraining(12, static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(1 + i / 12),
                                                 10, 0, 0, 1, 10));
    sim.setPacing(true);
    bed.addTty("ttyACM0", bed.addUsbDevice("1-1", 0x0483, 0x5740), sim.start());

    std::size_t bytes = 0, rounds = 0;
    for (auto _ : state) {
        sim.clearReceived();
        CVortanService s;
        std::string list = s.LoadFileList();
        std::string id = s.GetDeviceID();
        std::string uuid = s.GetUUID();
        std::string firmware = s.GetFirmwareVersion();
        if (list.size() != 100 * 18 + 99 || id != "SIM-100" || firmware != "V2.07") {
            state.SkipWithError("wrong answers from the simulator");
            break;
        }
        benchmark::DoNotOptimize(uuid);
        bytes += sim.bytesReceived() + sim.bytesSent();
        ++rounds;
    }
    if (rounds) {
        double perRound = static_cast<double>(bytes) / static_cast<double>(rounds);
        state.counters["bytes"] = perRound;
        state.counters["line_ms"] = perRound * 10.0 / CyclingSim::kLineRate * 1000.0;
    }
}

BENCHMARK(ListAndIdentity)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
