#include "sync/FileService.h"

#include "common/QuorinStatus.h"
#include "framework/LogText.h"
#include "sync/GpxTrackReader.h"
#include "sync/VortanService.h"
#include "sync/protocol/GpxTimeText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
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

// The name of the training an upload of the file makes on the device: the time of the first
// point it sends, that of the first segment that holds points. A file the upload refuses
// makes no training, so it has no name. The reading itself logs nothing.
std::string CFileService::GetDeviceFileName(const std::string& path) {
    try {
        std::unique_ptr<TrackTables> tables(new TrackTables());
        const auto noDistance = [](const _TrackPoint&, const _TrackPoint&) { return int64_t{0}; };
        if (ReadGpxTrackTables(path, *tables, noDistance, false)) {
            std::string text = tables->firstTime;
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
