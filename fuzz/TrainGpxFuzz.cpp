// A downloaded training written as a GPX file: whatever records and settings the device
// sent, the file is written whole or not at all, and what is written reads back as XML.
// Input: the count of settings bytes (2 bytes, little-endian), those bytes (the settings
// record, zero beyond them), then the record buffer (training, laps, points).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/DocumentTexts.h"
#include "fuzz/FuzzCheck.h"
#include "sync/VortanService.h"
#include "sync/protocol/DeviceRecords.h"

namespace fs = std::filesystem;

namespace {

// A folder of the run's own, in memory where there is one, removed with whatever is in it.
class OutputFolder {
public:
    OutputFolder() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string name = (base / "fuzz-train-gpx-XXXXXX").string();
        if (!mkdtemp(name.data())) std::abort();
        m_path = name;
    }
    ~OutputFolder() { fs::remove_all(m_path); }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t settingsSize = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
    tagDB_SYSCOMM2 settings;
    settings.decode(data + 2, settingsSize);
    // The writer fills in missing positions in the buffer itself: a copy of exactly the bytes.
    std::vector<uint8_t> records(data + 2 + settingsSize, data + size);

    const OutputFolder folder;
    const fs::path path = folder.path() / "20110503140709.gpx";
    const int written = CVortanService::ConvertTrainToGPX(path.string(), &settings, records.data(), records.size());
    FUZZ_CHECK(written == 0 || written == 1);
    FUZZ_CHECK(fs::exists(path) == (written == 1));
    if (written == 1) {
        DocumentTexts profile({"gpx.trk.extensions.profile"});
        FUZZ_CHECK(profile.read(path.string()));
        FUZZ_CHECK(profile.find(0));
        fs::remove(path);
    }
    // Nothing but the file itself is ever left behind.
    FUZZ_CHECK(fs::is_empty(folder.path()));
    return 0;
}
