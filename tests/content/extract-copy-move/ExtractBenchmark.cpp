// Extraction as a page asks for it, against unzip alone on the same package and volume:
//  - a package of 150,000 small entries, into a new folder and over its own earlier copy;
//  - an update on a nearly full volume, whose new map fits only in place of the old one, of
//    2,000 tiles beside the map and of 150,000.
// Each is timed three times (the best counts), on tmpfs volumes in a private mount namespace.
// The target is a factor of at most 3 over unzip alone, every extraction ending with 21 and
// its content in place. The results go to standard error, the tool's own lines to standard
// output. Run by hand: extract_benchmark >/dev/null
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "tests/content/extract-copy-move/PageJob.h"
#include "tests/content/extract-copy-move/TestSupport.h"

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

const double kTargetFactor = 3.0;

// Writes a zip package with Python's zipfile: `entries` files of a few hundred bytes in
// folders of 1000, or, with `mapBytes`, one file "map.img" of that many bytes whose content
// depends on `seed` (a random byte in every 16, so deflate neither skips nor grinds on it).
bool makePackage(const std::string& zip, int entries, long mapBytes, int seed) {
    const std::string script =
        "import random, sys, zipfile\n"
        "zip, entries, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])\n"
        "r = random.Random(seed)\n"
        "with zipfile.ZipFile(zip, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:\n"
        "    for i in range(entries):\n"
        "        z.writestr('maps/%03d/tile-%06d.dat' % (i // 1000, i), ('tile %d %d ' % (i, seed)) * 40)\n"
        "    if size:\n"
        "        block = bytearray(b'm' * (1 << 20))\n"
        "        with z.open('map.img', 'w', force_zip64=True) as f:\n"
        "            for _ in range(size >> 20):\n"
        "                for k in range(0, len(block), 16): block[k] = r.randrange(256)\n"
        "                f.write(block)\n";
    return run({"python3", "-c", script, zip, std::to_string(entries), std::to_string(mapBytes), std::to_string(seed)},
               "/") == 0;
}

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The plug-in's extraction as a page asks for it; false unless it ended with 21.
bool extractThroughPage(const std::string& zip, const std::string& folder) {
    PageJob job(ZELTO_PLUGIN_PATH, "QUORIN_ExtractPackage", zip, folder);
    job.browser.pumpUntil([&] { return !job.statuses.empty() && job.statuses.back() >= 21; }, 3600s);
    return job.statuses == std::vector<int>{19, 20, 21};
}

struct Timing {
    double tool = 1e9, plugin = 1e9;
    bool ok = true;
};

// Best of three of unzip alone and of the plug-in, each after `prepare` set the volume up.
Timing compare(const std::string& zip, const std::string& folder, const std::function<void()>& prepare,
               const std::function<bool()>& placed) {
    Timing t;
    for (int round = 0; round < 3; ++round) {
        prepare();
        t.tool = std::min(t.tool, secondsOf([&] {
                              t.ok = run({"unzip", "-qo", zip, "-d", folder}, "/") == 0 && t.ok;
                          }));
        t.ok = placed() && t.ok;
        prepare();
        bool done = false;
        t.plugin = std::min(t.plugin, secondsOf([&] { done = extractThroughPage(zip, folder); }));
        t.ok = done && placed() && extractionFolders(folder).empty() && t.ok;
    }
    return t;
}

bool print(const char* what, const Timing& t) {
    const double factor = t.plugin / t.tool;
    std::fprintf(stderr, "%-40s unzip alone %7.3f s  plug-in %7.3f s  factor %.2f  %s\n", what, t.tool, t.plugin,
                 factor, t.ok ? "placed" : "FAILED");
    return t.ok && factor <= kTargetFactor;
}

struct Volume {
    Volume(const std::string& where, const std::string& size) : path(where) {
        fs::create_directories(path);
        mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted) std::perror(path.c_str());
    }
    ~Volume() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
    std::string path;
    bool mounted;
};

// An update of `entries` tiles and a map grown from 60 MiB to 70 MiB on a volume of
// `volumeSize` that holds the earlier package's copy and too little beside it for the new one,
// which therefore goes in place of the old files.
bool inPlaceUpdate(const TempFolder& own, const char* what, int entries, const std::string& volumeSize) {
    const std::string name = "device-" + std::to_string(entries);
    Volume volume(own / name, volumeSize);
    const std::string packages = own / ("packages-" + std::to_string(entries));
    fs::create_directories(packages);
    if (!volume.mounted || !makePackage(packages + "/old.zip", entries, 60 << 20, 1) ||
        !makePackage(packages + "/new.zip", entries, 70 << 20, 2))
        return false;
    const std::string folder = volume.path + "/data";
    const std::uintmax_t newMap = std::uintmax_t(70) << 20;
    bool tooFull = true;
    Timing t = compare(
        packages + "/new.zip", folder,
        [&] {
            fs::remove_all(folder);
            run({"unzip", "-qo", packages + "/old.zip", "-d", folder}, "/");
            // Less room than the new map and one block per tile: no room beside the old files.
            struct statvfs st {};
            tooFull = ::statvfs(volume.path.c_str(), &st) == 0 &&
                      std::uintmax_t(st.f_bavail) * st.f_frsize < newMap + std::uintmax_t(entries) * st.f_frsize &&
                      tooFull;
        },
        [&] {
            const std::string lastTile = folder + "/maps/" + std::to_string((entries - 1) / 1000 + 1000).substr(1) +
                                         "/tile-" + std::to_string(entries - 1 + 1000000).substr(1) + ".dat";
            return fs::file_size(folder + "/map.img") == newMap &&
                   readFile(lastTile).find(" 2 tile") != std::string::npos;
        });
    if (!tooFull) std::fprintf(stderr, "%s: the volume had room beside the old files\n", what);
    t.ok = t.ok && tooFull;
    return print(what, t);
}

}  // namespace

int main() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("private mount namespace (run as root)");
        return 1;
    }
    TempFolder own;
    bool met = true;

    {
        Volume volume(own / "many", "4g");
        const std::string zip = volume.path + "/many.zip";
        const std::string folder = volume.path + "/out";
        if (!volume.mounted || !makePackage(zip, 150000, 0, 1)) return 1;
        const std::string last = folder + "/maps/149/tile-149999.dat";
        met = print("150,000 entries into a new folder",
                    compare(
                        zip, folder, [&] { fs::remove_all(folder); }, [&] { return exists(last); })) &&
              met;
        met = print("150,000 entries over their earlier copy", compare(
                                                                   zip, folder,
                                                                   [&] {
                                                                       run({"unzip", "-qo", zip, "-d", folder}, "/");
                                                                   },
                                                                   [&] { return exists(last); })) &&
              met;
    }
    // 96 MiB: a 60 MiB map and 2,000 tiles; the update brings a 70 MiB map and new tiles.
    met = inPlaceUpdate(own, "in-place update, 2,000 tiles", 2000, "96m") && met;
    // 1200 MiB: a 60 MiB map and 150,000 tiles of a block each (646 MiB), 554 MiB free.
    met = inPlaceUpdate(own, "in-place update, 150,000 tiles", 150000, "1200m") && met;
    std::fprintf(stderr, "target (each within a factor of %.0f of unzip alone, all placed): %s\n", kTargetFactor,
                 met ? "met" : "MISSED");
    return met ? 0 : 1;
}
