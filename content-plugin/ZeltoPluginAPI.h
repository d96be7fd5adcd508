/*
 * Declares the object a page scripts for file, directory, download, package and device work. Each
 * call returns a long or a string status at once. Copy, move, download, extraction and setConnect
 * also take a page function. The object holds its plugin only weakly, keeps the browser host and
 * stores one string property of its own.
 */
#pragma once
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <string>

#include "framework/BrowserHost.h"
#include "framework/JSAPIAuto.h"
#include "framework/JSObject.h"
#include "framework/Variant.h"

// A forward declaration is enough, since this header only names the plugin inside a smart pointer.
class zeltoPlugin;

// The content plug-in's scriptable object: everything a page does with the navigation
// device goes through its methods and two properties. Each method checks its arguments
// and hands the work to a service made for the call, or to the module's device watcher.
class zeltoPluginAPI : public FB::JSAPIAuto {
public:
    zeltoPluginAPI(const boost::shared_ptr<zeltoPlugin>& plugin, const FB::BrowserHostPtr& host);
    ~zeltoPluginAPI() override;

    FB::variant echo(const FB::variant& msg);
    void testEvent();

    bool setConnect(const FB::JSObjectPtr& callback);
    long deleteFile(const std::string& path);
    long saveFile(const std::string& content, const std::string& path);
    long checkFileExist(const std::string& path);
    long checkDirExist(const std::string& path);
    long deleteDirectory(const std::string& path);
    long createDirectory(const std::string& path);
    std::string loadFile(const std::string& path);
    std::string getSystemPath(long unused);
    long getFileSize(const std::string& path);
    std::string loadFileList(const std::string& folder);
    std::string getDeviceDrive(const std::string& kind);
    long copyFile(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback);
    long downloadFile(const std::string& url, const std::string& path, bool resume, const FB::JSObjectPtr& callback);
    std::string getDeviceFreeMem(const std::string& which);
    std::string readXMLFile(const std::string& file, const std::string& path);
    long ctrlDownloadFile(bool flag);
    std::string getFileVersion(const std::string& unused);
    long moveFile(const std::string& source, const std::string& target, const FB::JSObjectPtr& callback);
    long extraPackages(const std::string& zip, const std::string& folder, const FB::JSObjectPtr& callback);
    std::string getSHA512(const std::string& path);

    std::string get_testString();
    void set_testString(const std::string& value);
    std::string get_version();

    void fire_echo(const FB::variant& message, int count);
    void fire_test();

private:
    // A weak_ptr does not keep the plugin alive, so it must be locked before each use, and the
    // lock yields null once the plugin is gone.
    boost::weak_ptr<zeltoPlugin> m_plugin;
    FB::BrowserHostPtr m_host;
    // The stored value behind get_testString and set_testString.
    std::string m_testString;
};
