// Figures for the GPX paths: writing a 6,000-point training and counting its points, and
// reading a 70,000-point GPX file (counts, device file name, the upload's reader) against
// gpsbabel reading the same file in the same run; each read runs in a process of its own,
// so its peak memory is its own. A file of 100,000 laps must be refused in little memory.
#include "sync/VortanService.h"

#include "sync/FileService.h"
#include "sync/ZeltoServiceManager.h"
#include "tests/support/MeasuredRun.h"
#include "tests/sync/gpx/TrainFixture.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace fs = boost::filesystem;

namespace {

fs::path Folder() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / fs::unique_path("gpx-bench-%%%%-%%%%");
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

TrainFixture LongTrain(int points) {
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
fs::path LargeGpx(int points) {
    const fs::path file = Folder() / ("large-" + std::to_string(points) + ".gpx");
    if (fs::exists(file)) return file;
    std::ofstream out(file.string());
    out << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\">\n  <trk>\n    <name>x</name>\n"
           "    <extensions>\n      <length>12345</length>\n      <timelength>70000</timelength>\n"
           "    </extensions>\n    <trkseg>";
    char line[512];
    for (int i = 0; i < points; ++i) {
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

void WriteAndCount6000Points(benchmark::State& state) {
    TrainFixture f = LongTrain(6000);
    const std::vector<uint8_t> pristine = f.Records();
    const tagDB_SYSCOMM2 settings = f.Settings();
    const std::string path = (Folder() / "six-thousand.gpx").string();
    for (auto _ : state) {
        std::vector<uint8_t> records = pristine;
        if (CVortanService::ConvertTrainToGPX(path, &settings, records.data(), records.size()) != 1)
            state.SkipWithError("write failed");
        CZeltoServiceManager manager;
        if (manager.GetPointCount(path) != 6000) state.SkipWithError("wrong count");
    }
}

// The most points an upload sends: the name is that of the training it makes.
void DeviceNameOf65535Points(benchmark::State& state) {
    const std::string file = LargeGpx(65535).string();
    for (auto _ : state) {
        CFileService service;
        if (service.GetDeviceFileName(file) != "20120506000000.gpx") state.SkipWithError("wrong name");
    }
}

// A track of `laps` segments of one point each.
fs::path ManyLaps(int laps) {
    const fs::path file = Folder() / ("laps-" + std::to_string(laps) + ".gpx");
    if (fs::exists(file)) return file;
    std::ofstream out(file.string());
    out << "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\">\n  <trk>\n"
           "    <extensions><length>1</length></extensions>";
    for (int i = 0; i < laps; ++i)
        out << "\n    <trkseg><trkpt lat=\"52.0\" lon=\"13.0\"><ele>1</ele><time>2012-05-06T00:00:00Z</time>"
               "<extensions><speed>1</speed><cadence>1</cadence><heartrate>1</heartrate></extensions>"
               "</trkpt></trkseg>";
    out << "\n  </trk>\n</gpx>\n";
    return file;
}

using measured::Run;

Run Spawn(const std::vector<std::string>& args) { return measured::spawn(args, Folder().string()); }

// The last run of each benchmark, for the comparison printed at the end.
std::map<std::string, Run> g_runs;

void Measure(benchmark::State& state, const std::string& name, const std::vector<std::string>& args,
             const std::string& expected) {
    for (auto _ : state) {
        Run run = Spawn(args);
        state.SetIterationTime(run.seconds);
        if (!expected.empty() && run.output != expected) state.SkipWithError(("answered " + run.output).c_str());
        state.counters["peak_MiB"] = run.peakMiB;
        g_runs[name] = run;
    }
}

void GpsbabelReads70000Points(benchmark::State& state) {
    Measure(state, "gpsbabel",
            {"gpsbabel", "-t", "-i", "gpx", "-f", LargeGpx(70000).string(), "-o", "unicsv", "-F", "/dev/null"}, "");
}

// The counting members, the device file name and the upload's reader of the plug-in.
void Read70000Points(benchmark::State& state, const char* what, const char* expected) {
    Measure(state, what, {GPX_READ_PROBE, what, LargeGpx(70000).string()}, expected);
}

// The most points an upload carries, read whole.
void Read65535Points(benchmark::State& state, const char* what, const char* expected) {
    Measure(state, std::string("65535 ") + what, {GPX_READ_PROBE, what, LargeGpx(65535).string()}, expected);
}

void Refuse100000Laps(benchmark::State& state, const char* what, const char* expected) {
    Measure(state, std::string("laps ") + what, {GPX_READ_PROBE, what, ManyLaps(100000).string()}, expected);
}

// The figures the reading must meet, said plainly after the table.
void Verdicts() {
    const double babel = g_runs.count("gpsbabel") ? g_runs["gpsbabel"].seconds : 0;
    printf("\n70,000 points (gpsbabel %.0f ms, %.1f MiB):\n", babel * 1000,
           g_runs.count("gpsbabel") ? g_runs["gpsbabel"].peakMiB : 0.0);
    for (const char* what : {"points", "laps", "name", "upload"}) {
        if (!g_runs.count(what)) continue;
        const Run& r = g_runs[what];
        const bool ok = r.peakMiB <= 48 && babel > 0 && r.seconds <= 0.5 * babel;
        printf("  %-7s %7.0f ms (%.2f x gpsbabel), peak %5.1f MiB  %s\n", what, r.seconds * 1000,
               babel > 0 ? r.seconds / babel : 0.0, r.peakMiB, ok ? "ok" : "OVER (48 MiB, 0.5 x)");
    }
    if (g_runs.count("65535 upload")) {
        const Run& r = g_runs["65535 upload"];
        printf("65,535 points read whole for the upload: %.0f ms (%.2f x gpsbabel's 70,000), peak %.1f MiB\n",
               r.seconds * 1000, babel > 0 ? r.seconds / babel : 0.0, r.peakMiB);
    }
    printf("100,000 laps, refused:\n");
    for (const char* what : {"points", "laps", "upload"}) {
        const std::string key = std::string("laps ") + what;
        if (!g_runs.count(key)) continue;
        const Run& r = g_runs[key];
        printf("  %-7s %7.0f ms, peak %5.1f MiB, answered %s  %s\n", what, r.seconds * 1000, r.peakMiB,
               r.output.c_str(), r.peakMiB < 64 ? "ok" : "OVER (64 MiB)");
    }
}

}  // namespace

BENCHMARK(WriteAndCount6000Points)->Unit(benchmark::kMillisecond);
BENCHMARK(DeviceNameOf65535Points)->Unit(benchmark::kMillisecond);
BENCHMARK(GpsbabelReads70000Points)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// More points than the 16-bit counts carry: read to the 65,536th point, then refused.
BENCHMARK_CAPTURE(Read70000Points, points, "points", "0")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read70000Points, laps, "laps", "0")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// More points than an upload sends: no training, so no name.
BENCHMARK_CAPTURE(Read70000Points, name, "name", "")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read70000Points, upload, "upload", "0 0 0")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Read65535Points, upload, "upload", "1 65535 1")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Refuse100000Laps, points, "points", "0")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Refuse100000Laps, laps, "laps", "0")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Refuse100000Laps, upload, "upload", "0 0 0")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The services log every step to standard error; keep the figures readable.
    if (!freopen("/dev/null", "w", stderr)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Verdicts();
    benchmark::Shutdown();
    fs::remove_all(Folder());
    return 0;
}
