#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/browser/Browser.h"
#include "tests/content/navdrive/WatchedBed.h"
#include "tests/support/TestVolumes.h"

namespace {

const char* const kMime = "application/quorin-device-sync";

// The device as the module's build setting knows it.
std::string vendorHex() {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(NAV_USB_VENDOR_ID));
    return text;
}

int number(const nphost::Value& value) {
    if (auto i = std::get_if<int32_t>(&value)) return *i;
    if (auto d = std::get_if<double>(&value)) return static_cast<int>(*d);
    ADD_FAILURE() << "not a number: " << value;
    return -1000;
}

std::string text(const nphost::Value& value) {
    if (auto s = std::get_if<std::string>(&value)) return *s;
    ADD_FAILURE() << "not a text: " << value;
    return "";
}

// A page with the plug-in embedded and a device callback that records what it hears,
// and on which thread.
struct Page : testing::Test {
    TestVolumes folder;
    WatchedBed bed;
    nphost::Browser browser;
    std::unique_ptr<nphost::Module> module = browser.load(ZELTO_PLUGIN_PATH);
    std::unique_ptr<nphost::Instance> instance = module->embed(kMime);
    nphost::Object plugin = instance->scriptable();

    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> heard;
    bool offMain = false;
    std::function<void(int)> handler;
    nphost::Object callback = listener(heard);

    Page() {
        bed.waitWith([this](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
            return browser.pumpUntil(done, timeout);
        });
    }

    nphost::Object listener(std::vector<int>& into) {
        return browser.function([this, &into](const nphost::Args& args) -> nphost::Value {
            if (std::this_thread::get_id() != mainThread) offMain = true;
            int value = number(args.at(0));
            into.push_back(value);
            if (handler) handler(value);
            return nphost::Undefined{};
        });
    }
    bool hear(const std::vector<int>& values, std::size_t count) {
        return browser.pumpUntil([&] { return values.size() >= count; }, std::chrono::seconds(10));
    }
    nphost::Value call(const std::string& method, const nphost::Args& args) { return plugin.call(method, args); }

    std::string usb;
    std::vector<std::string> disks;
    void plugIn(const char* productText = "Navigator") {
        usb = bed.addUsb("1-2", vendorHex(), "ffff", productText);
        disks = {bed.addDisk(usb, "sdb"), bed.addDisk(usb, "sdc")};
    }
    void unplug() {
        for (const std::string& disk : disks)
            bed.unplug(disk);
        bed.unplug(usb);
    }
};

TEST_F(Page, HotPlugReportsReachThePageOnItsMainThread) {
    plugIn();
    EXPECT_EQ(call("QUORIN_SetDeviceConnect", {callback}), nphost::Value(true));
    ASSERT_TRUE(hear(heard, 1));
    EXPECT_EQ(heard, std::vector<int>{0});

    // While the device is attached, a new callback hears 0 before the call answers.
    std::vector<int> second;
    nphost::Object secondCallback = listener(second);
    EXPECT_EQ(call("QUORIN_SetDeviceConnect", {secondCallback}), nphost::Value(true));
    EXPECT_EQ(second, std::vector<int>{0});

    // A handler of 3 already sees no device.
    std::string drive = "unset", room = "unset";
    handler = [&](int value) {
        if (value != 3) return;
        drive = text(call("QUORIN_GetDeviceDrive", {std::string("S")}));
        room = text(call("QUORIN_GetDeviceFreeMem", {std::string("DEVICE")}));
    };
    unplug();
    ASSERT_TRUE(hear(second, 2));
    EXPECT_EQ(second, (std::vector<int>{0, 3}));
    EXPECT_EQ(drive, "");
    EXPECT_EQ(room, "");

    plugIn();
    ASSERT_TRUE(hear(second, 3));
    EXPECT_EQ(second, (std::vector<int>{0, 3, 0}));
    EXPECT_EQ(heard, std::vector<int>{0});
    EXPECT_FALSE(offMain);
}

// A device's product text and a page's text go into log lines with their control bytes
// escaped: a line feed in them writes no line of its own.
TEST_F(Page, OutsideTextsInTheLogKeepToTheirLine) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    plugIn("Navigator\n** forged\x1b[2J");
    EXPECT_EQ(call("QUORIN_SetDeviceConnect", {callback}), nphost::Value(true));
    const bool arrived = hear(heard, 1);
    EXPECT_EQ(call("QUORIN_GetDeviceDrive", {std::string("S\n** forged")}), nphost::Value(std::string()));
    unplug();
    const bool removed = hear(heard, 2);
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived && removed);
    EXPECT_NE(std::string::npos, log.find("deviceName: \nNavigator\\x0a** forged\\x1b[2J\n")) << log;
    EXPECT_NE(std::string::npos, log.find("drive :S\\x0a** forged,\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("\n** forged")) << log;
    EXPECT_EQ(std::string::npos, log.find('\x1b')) << log;
}

TEST_F(Page, VolumesOfTheAttachedDevice) {
    std::string system = folder.mountTmpfs("/dev/sdb1", "system", 512);
    std::string data = folder.mountTmpfs("/dev/sdc1", "data", 2048);
    test_files::writeFile(system + "/device.xml", "<device/>");
    test_files::writeFile(data + "/user.xml", "<user/>");
    EXPECT_EQ(text(call("QUORIN_GetDeviceDrive", {std::string("S")})), "");
    EXPECT_EQ(text(call("QUORIN_GetDeviceFreeMem", {std::string("DATA")})), "");
    EXPECT_EQ(text(call("QUORIN_GetDeviceFreeMem", {std::string("DEVICE")})), "");

    plugIn();
    call("QUORIN_SetDeviceConnect", {callback});
    ASSERT_TRUE(hear(heard, 1));

    EXPECT_EQ(text(call("QUORIN_GetDeviceDrive", {std::string("S")})), system + "/");
    EXPECT_EQ(text(call("QUORIN_GetDeviceDrive", {std::string("D")})), data + "/");
    EXPECT_EQ(text(call("QUORIN_GetDeviceDrive", {std::string("s")})), "");
    EXPECT_EQ(text(call("QUORIN_GetDeviceFreeMem", {std::string("DEVICE")})),
              std::to_string(TestVolumes::freeBytes(system)));
    EXPECT_EQ(text(call("QUORIN_GetDeviceFreeMem", {std::string("DATA")})),
              std::to_string(TestVolumes::freeBytes(data)));
    EXPECT_EQ(text(call("QUORIN_GetDeviceFreeMem", {data})), std::to_string(TestVolumes::freeBytes(data)));
    EXPECT_EQ(text(call("QUORIN_GetDeviceFreeMem", {data + "/"})), "0");

    // The roots of the device's volumes are not removed; what lies below them is.
    ASSERT_EQ(::mkdir((system + "/maps").c_str(), 0755), 0);
    EXPECT_EQ(number(call("QUORIN_DeleteDirectory", {system})), 24);
    EXPECT_EQ(number(call("QUORIN_DeleteDirectory", {system + "/"})), 24);
    EXPECT_EQ(number(call("QUORIN_DeleteDirectory", {system + "/maps"})), 0);

    unplug();
    ASSERT_TRUE(hear(heard, 2));
    EXPECT_EQ(text(call("QUORIN_GetDeviceDrive", {std::string("D")})), "");
    EXPECT_EQ(text(call("QUORIN_GetDeviceFreeMem", {std::string("DEVICE")})), "");
    EXPECT_EQ(text(call("QUORIN_GetDeviceFreeMem", {std::string("DATA")})), "");
}

// The module's unload stops and joins the watch whether a device is attached or not:
// the interrupt handling is back as it was, and nothing of the module runs after it.
struct Unload : Page, testing::WithParamInterface<bool> {};

TEST_P(Unload, EndsTheWatchAndPutsBackTheInterruptHandling) {
    struct sigaction before;
    ASSERT_EQ(sigaction(SIGINT, nullptr, &before), 0);
    const bool attached = GetParam();
    if (attached) plugIn();
    call("QUORIN_SetDeviceConnect", {callback});
    if (attached) {
        ASSERT_TRUE(hear(heard, 1));
    } else {
        // The watch has started once its handler is in place.
        struct sigaction now;
        ASSERT_TRUE(browser.pumpUntil(
            [&] { return sigaction(SIGINT, nullptr, &now) == 0 && now.sa_handler != before.sa_handler; },
            std::chrono::seconds(10)));
    }
    struct sigaction during;
    sigaction(SIGINT, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);

    plugin = nphost::Object();
    instance.reset();
    module->unload();

    // The watch thread puts the disposition back as it ends; the unload has joined it.
    struct sigaction after;
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // With the module gone, a device that comes or goes reaches nobody (and nothing of
    // the module runs).
    if (attached) {
        unplug();
        EXPECT_EQ(heard, std::vector<int>{0});
    } else {
        plugIn();
        EXPECT_TRUE(heard.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Page, Unload, testing::Values(true, false), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "DeviceAttached" : "DeviceAbsent";
});

}  // namespace
