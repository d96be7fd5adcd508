// Figures for the GPX paths: writing a 6,000-point training and counting its points, and
// naming a 70,000-point GPX file after its first point, against gpsbabel reading the same
// file in the same run.
#include "trainGpxWriter.h"

#include "DOMDocument.h"
#include "TrainFixture.h"
#include "fileService.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = boost::filesystem;

namespace {

// Makes one temporary folder per process on the first call; boost's unique_path fills each % with
// a random hex digit. main removes the folder at the end.
fs::path Folder()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / fs::unique_path("gpx-bench-%%%%-%%%%");
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Builds a training with one lap over all the points. Each point moves 37 and 23 units on its
// position fields and is 10 time units apart, so for 6,000 points lTotalTime is 60,000. The
// modulus cycles keep heart rate at 90 to 169, inside uint8_t.
TrainFixture LongTrain(int points)
{
    TrainFixture f;
    f.SetStart(2012, 5, 6, 7, 8, 9);
    f.profile = "bench";
    f.train.lTotalDist = 120000;
    f.train.lTotalTime = 10 * points;
    f.AddLap(0, static_cast<uint16_t>(points - 1));
    for (int i = 0; i < points; ++i) {
        _TrackPoint& p = f.AddPoint(52000000 + 37 * i, 13000000 + 23 * i);
        p.sAltitude = static_cast<int16_t>(30 + i % 50);
        p.lSpeed = 1000 + i % 900;
        p.cHeartRate = static_cast<uint8_t>(90 + i % 80);
        p.lIntervaltime = 10;
        p.wCadence = static_cast<uint16_t>(70 + i % 30);
    }
    return f;
}

// A GPX file of the system's layout with `points` points in one segment (more than a
// training record can count, so it is spelled out here).
fs::path LargeGpx(int points)
{
    // The file is written once per process and reused by every later run of a benchmark.
    const fs::path file = Folder() / ("large-" + std::to_string(points) + ".gpx");
    if (fs::exists(file))
        return file;
    std::ofstream out(file.string());
    out << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\">\n  <trk>\n    <name>x</name>\n"
           "    <trkseg>";
    // Each point's text is about 340 characters, which fits inside this buffer.
    char line[512];
    for (int i = 0; i < points; ++i) {
        // Point i is timed i seconds after 2012-05-06T00:00:00Z; for example, i = 3661 gives
        // 01:01:01. The day only changes every 86,400 points, so all 70,000 points stay on the
        // 6th.
        snprintf(line, sizeof line,
                 "\n      <trkpt lat=\"%.6f\" lon=\"%.6f\">\n        <ele>%d.0</ele>\n"
                 "        <time>2012-05-%02dT%02d:%02d:%02dZ</time>\n        <extensions>\n"
                 "          <speed>2.777778</speed>\n          <course></course>\n"
                 "          <acceleration></acceleration>\n          <cadence>80</cadence>\n"
                 "          <heartrate>120</heartrate>\n        </extensions>\n      </trkpt>",
                 52.0 + i * 1e-5, 13.0 + i * 1e-5, 30 + i % 50, 6 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60);
        out << line;
    }
    out << "\n    </trkseg>\n  </trk>\n</gpx>\n";
    return file;
}

void WriteAndCount6000Points(benchmark::State& state)
{
    TrainFixture f = LongTrain(6000);
    // Each iteration converts a fresh copy of these records, so no iteration starts from a buffer
    // an earlier one passed in.
    const std::vector<uint8_t> pristine = f.Records();
    const tagDB_SYSCOMM2 settings = f.Settings();
    const std::string path = (Folder() / "six-thousand.gpx").string();
    for (auto _ : state) {
        std::vector<uint8_t> records = pristine;
        // A return of 1 counts as a successful write.
        if (trainGpx::ConvertTrainToGPX(path, &settings, records.data(), records.size()) != 1)
            state.SkipWithError("write failed");
        CFileService service;
        // The written file must hold exactly one trkpt per training point under gpx.trk.trkseg.
        if (service.GetNodeCount(path, "gpx.trk.trkseg", "trkpt") != 6000)
            state.SkipWithError("wrong count");
    }
}

void DeviceNameOf70000Points(benchmark::State& state)
{
    const std::string file = LargeGpx(70000).string();
    for (auto _ : state) {
        CFileService service;
        // The expected name is the first point's time as LargeGpx writes it, 2012-05-06 00:00:00.
        if (service.GetDeviceFileName(file) != "20120506000000.gpx")
            state.SkipWithError("wrong name");
    }
}

void GpsbabelReads70000Points(benchmark::State& state)
{
    // gpsbabel reads the same file as tracks and writes unicsv to /dev/null, so only its reading
    // and converting are timed. The path is single-quoted for the shell.
    const std::string command = "gpsbabel -t -i gpx -f '" + LargeGpx(70000).string() + "' -o unicsv -F /dev/null";
    for (auto _ : state) {
        if (system(command.c_str()) != 0)
            state.SkipWithError("gpsbabel failed");
    }
}

}  // namespace

BENCHMARK(WriteAndCount6000Points)->Unit(benchmark::kMillisecond);
BENCHMARK(DeviceNameOf70000Points)->Unit(benchmark::kMillisecond);
BENCHMARK(GpsbabelReads70000Points)->Unit(benchmark::kMillisecond);

// system() passes this stderr on, so gpsbabel's messages are silenced as well.
int main(int argc, char** argv)
{
    // The services log every step to standard error; keep the figures readable.
    if (!freopen("/dev/null", "w", stderr))
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removes the temporary folder and every GPX file generated in it.
    fs::remove_all(Folder());
    return 0;
}
