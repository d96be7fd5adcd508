#include "zeltoServiceManager.h"

#include "QuorinStatus.h"

namespace {
// The device layer's text for a port that could not be opened or greeted.
const char kDeviceFail[] = "Fail";
// The SKU answer for a model the table does not know.
const char kUnknownModel[] = "Fail!!";
}  // namespace

CZeltoServiceManager::~CZeltoServiceManager() = default;

std::string CZeltoServiceManager::GetDeviceId() { return kDeviceFail; }

std::string CZeltoServiceManager::GetSKUId() { return kUnknownModel; }

std::string CZeltoServiceManager::GetFirmwareVersion() { return kDeviceFail; }

std::string CZeltoServiceManager::GetSystemPath() { return std::string(); }

std::string CZeltoServiceManager::GetUUId() { return kDeviceFail; }

std::string CZeltoServiceManager::LoadFileList(int, const std::string&) { return std::string(); }

long CZeltoServiceManager::CheckFileExist(int, std::string&) { return E_QUORIN_PLUGIN_FILE_EXIST_STATUS_FAIL; }

long CZeltoServiceManager::DeleteFile(int, std::string&) { return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL; }

std::string CZeltoServiceManager::GetDeviceFileName(const std::string&) { return std::string(); }

long CZeltoServiceManager::GetPointCount(const std::string&) { return 0; }

long CZeltoServiceManager::GetLapCount(const std::string&) { return 0; }

long CZeltoServiceManager::GetDeviceFreePoints() { return 0; }

long CZeltoServiceManager::GetDeviceFreeLaps() { return 0; }
