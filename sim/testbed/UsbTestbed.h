#pragma once
// A udev test bed for USB devices and the disks below them. Programs that use it run
// under umockdev-wrapper, which points libudev at the test bed.
#include <umockdev.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

class UsbTestbed {
public:
    UsbTestbed() : bed_(umockdev_testbed_new()) {}
    ~UsbTestbed() { g_object_unref(bed_); }
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // A USB device as the kernel lists it, announced with an "add" uevent to whoever
    // listens already. `port` is its kernel name ("1-2"); vendor and product are four
    // hexadecimal digits.
    std::string addUsb(const std::string& port, const std::string& vendor, const std::string& product,
                       const char* productText = "Navigator") {
        return take(umockdev_testbed_add_device(bed_, "usb", port.c_str(), nullptr, "idVendor", vendor.c_str(),
                                                "idProduct", product.c_str(), "busnum", "1", "devnum", "7", "product",
                                                productText, nullptr, "DEVTYPE", "usb_device", "PRODUCT",
                                                (vendor + "/" + product + "/100").c_str(), nullptr));
    }

    // A whole disk below a USB device.
    std::string addDisk(const std::string& usbSyspath, const std::string& name) {
        return take(umockdev_testbed_add_device(bed_, "block", name.c_str(), usbSyspath.c_str(), "size", "2048",
                                                nullptr, "DEVTYPE", "disk", nullptr));
    }

    void uevent(const std::string& syspath, const char* action) {
        umockdev_testbed_uevent(bed_, syspath.c_str(), action);
    }
    // Announces the removal, then takes the device out of sysfs, as the kernel does.
    void unplug(const std::string& syspath) {
        uevent(syspath, "remove");
        removeQuietly(syspath);
    }
    // Takes the device out of sysfs without a word, as when its removal is still on its way.
    void removeQuietly(const std::string& syspath) {
        umockdev_testbed_remove_device(bed_, syspath.c_str());
        dropDanglingLinks(syspath.substr(syspath.rfind('/') + 1));
    }

    UMockdevTestbed* get() const { return bed_; }
    // The folder that holds the test bed: its sysfs and the sockets that stand in for
    // netlink.
    std::string root() const { return take(umockdev_testbed_get_root_dir(bed_)); }

private:
    // The test bed leaves the class links of a removed device behind, and would refuse to
    // add a device of that name again.
    void dropDanglingLinks(const std::string& name) {
        std::string sys = take(umockdev_testbed_get_sys_dir(bed_));
        std::vector<std::string> links{sys + "/block/" + name};
        if (DIR* classes = opendir((sys + "/class").c_str())) {
            while (dirent* e = readdir(classes))
                links.push_back(sys + "/class/" + e->d_name + "/" + name);
            closedir(classes);
        }
        struct stat st;
        for (const std::string& link : links)
            if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(link.c_str(), &st) != 0)
                unlink(link.c_str());
    }

    static std::string take(gchar* s) {
        std::string out = s ? s : "";
        g_free(s);
        return out;
    }
    UMockdevTestbed* bed_;
};
