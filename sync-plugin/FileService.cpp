#include "sync/FileService.h"

#include "common/DOMDocument.h"
#include "common/FirstTexts.h"
#include "common/QuorinStatus.h"
#include "common/XmlStream.h"
#include "framework/LogText.h"
#include "sync/VortanService.h"
#include "sync/protocol/GpxTimeText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {

// The models this plug-in supports, as they report their device ID, and their SKU codes.
struct SkuRow {
    const char* model;
    const char* sku;
};
const SkuRow kSkuTable[] = {
    {"SPDR-C300", "4301"},
    {"SPDR-C500", "4501"},
};

const char kDefaultSystemPath[] = "/tmp/";

// The text of the first element at a path, read only as far as the element that holds it:
// the stream stops once that has closed, well-formed.
class FirstText : public XmlStream::Handler {
public:
    explicit FirstText(const std::string& path)
        : m_texts({path}), m_holderDepth(static_cast<int>(std::count(path.begin(), path.end(), '.'))) {
        m_texts.begin(nullptr);
    }

    // Null when the file cannot be read, is not well-formed up to the element, or has none.
    const std::string* read(const std::string& file) {
        XmlStream stream(*this);
        m_stream = &stream;
        const XmlStream::Result result = stream.readFile(file);
        m_stream = nullptr;
        return result == XmlStream::Refused ? nullptr : m_texts.find(std::size_t(0));
    }

    void start(const char* name, const XmlStream::Attributes& attributes, int) override {
        m_texts.start(name, attributes);
    }
    void text(const char* data, std::size_t size) override {
        if (!m_texts.text(data, size)) m_stream->refuse();
    }
    void end(int depth) override {
        m_texts.end();
        if (depth == m_holderDepth && m_texts.find(std::size_t(0))) m_stream->stop();
    }

private:
    FirstTexts m_texts;
    const int m_holderDepth;
    XmlStream* m_stream = nullptr;
};

}  // namespace

CFileService::CFileService() {}

CFileService::~CFileService() {}

std::string CFileService::GetSystemPath() {
    const char* folder = getenv("TMPDIR");
    std::string path = (folder && *folder) ? folder : kDefaultSystemPath;
    if (path.back() != '/') path += '/';
    return path;
}

std::string CFileService::LoadFileList(const std::string& folder) {
    std::string names;
    if (!fs::is_directory(folder)) return names;
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        if (fs::is_directory(it->status())) continue;
        const std::string name = it->path().filename().string();
        if (name.find(".gpx") == std::string::npos) continue;
        if (!names.empty()) names += '|';
        names += name;
    }
    return names;
}

long CFileService::CheckFileExist(const std::string& path) {
    fprintf(stderr, "** check file exist :%s: \n", FB::LogText(path).c_str());
    if (fs::is_directory(path)) return E_QUORIN_PLUGIN_PARAM_STATUS_FAIL;
    if (!fs::exists(path)) return E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

long CFileService::DeleteFile(const std::string& path) {
    const long code = CheckFileExist(path);
    if (code != E_QUORIN_PLUGIN_STATUS_SUCCESS) return code;
    boost::system::error_code error;
    if (!fs::remove(path, error) || error) return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
    return E_QUORIN_PLUGIN_STATUS_SUCCESS;
}

std::string CFileService::GetDeviceFileName(const std::string& path) {
    try {
        FirstText time("gpx.trk.trkseg.trkpt.time");
        if (const std::string* found = time.read(path)) {
            std::string text = *found;
            struct tm fields = {};
            if (!StrToDateTime(text, &fields)) return std::string();
            char name[128];
            snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d.gpx", fields.tm_year, fields.tm_mon, fields.tm_mday,
                     fields.tm_hour, fields.tm_min, fields.tm_sec);
            return name;
        }
    } catch (const std::exception&) {
    }
    fprintf(stderr, "can not get node:%s\n", FB::LogText(path).c_str());
    return std::string();
}

long CFileService::GetNodeCount(const std::string& file, std::string nodePath, std::string nodeName) {
    return DOMDocument::CountChildren(file, nodePath, nodeName);
}

std::string CFileService::GetSKUId(const std::string& model) {
    for (const SkuRow& row : kSkuTable) {
        if (model == row.model) return row.sku;
    }
    return "Fail!!";
}

bool CFileService::StrToDateTime(std::string& text, struct tm* tm) { return SplitGpxTimeText(text, tm, true); }

std::string CFileService::DeviceLoadFileList() {
    CVortanService device;
    return device.LoadFileList();
}

std::string CFileService::GetDeviceId() {
    CVortanService device;
    return device.GetDeviceID();
}

std::string CFileService::GetUUId() {
    CVortanService device;
    return device.GetUUID();
}

std::string CFileService::GetFirmwareVersion() {
    CVortanService device;
    return device.GetFirmwareVersion();
}

long CFileService::GetDeviceFreeLaps() {
    CVortanService device;
    return device.GetDeviceFreeLaps();
}

long CFileService::GetDeviceFreePoints() {
    CVortanService device;
    return device.GetDeviceFreePoints();
}

// Whole names only: a part of a listed name (its tail, or the empty text) is no training.
// A listing that failed answers a failure text, which holds no names.
long CFileService::DeviceCheckFileExist(const std::string& name) {
    const std::string list = DeviceLoadFileList();
    if (list != "Fail") {
        std::istringstream names(list);
        for (std::string listed; std::getline(names, listed, '|');) {
            if (!listed.empty() && listed == name) return E_QUORIN_PLUGIN_STATUS_SUCCESS;
        }
    }
    return E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL;
}

long CFileService::DeviceDeleteFile(const std::string& name) {
    const long code = DeviceCheckFileExist(name);
    if (code != E_QUORIN_PLUGIN_STATUS_SUCCESS) return code;
    CVortanService device;
    return device.DeleteDriveFile(name) == 0 ? E_QUORIN_PLUGIN_STATUS_SUCCESS : E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
}
