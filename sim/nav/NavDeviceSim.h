#pragma once
// A navigation device on USB as the content plug-in meets it: a USB device with two disks
// in umockdev's test bed, and their volumes as real tmpfs mounts, the system volume
// holding "/device.xml" and the data volume "/user.xml".
//
// The program must run with umockdev's preload (the test bed) and in a mount namespace of
// its own (it mounts): its volumes, and everything written to them, are seen by it and its
// children alone and vanish with them.
#include <string>
#include <vector>

#include "sim/testbed/UsbTestbed.h"

class NavDeviceSim {
public:
    struct Options {
        int vendorId = 0xf055;
        int productId = 0xffff;
        unsigned systemKib = 8192;
        unsigned dataKib = 32768;
        std::string deviceXml = DefaultDeviceXml();
        std::string userXml = DefaultUserXml();
    };

    // The volumes are made empty but for the two marker files; the device starts
    // unplugged.
    explicit NavDeviceSim(const Options& options);
    ~NavDeviceSim();
    NavDeviceSim(const NavDeviceSim&) = delete;
    NavDeviceSim& operator=(const NavDeviceSim&) = delete;

    // Plugging mounts the volumes, then announces the device and its disks; unplugging
    // announces their removal, then takes the volumes away (kept as they are for the next
    // plug, as the device keeps its files). Both answer false when already so.
    bool plug();
    bool unplug();
    bool plugged() const { return m_plugged; }

    // Where the volumes are mounted while the device is plugged in.
    std::string systemVolume() const { return m_root + "/media/NAV-SYSTEM"; }
    std::string dataVolume() const { return m_root + "/media/NAV-DATA"; }

    // nav-sim's own folder (a private tmpfs), where a control socket can go as well.
    const std::string& folder() const { return m_root; }

    // Copies what the volumes hold now into folder/system and folder/data.
    void keep(const std::string& folder) const;

    static std::string DefaultDeviceXml();
    static std::string DefaultUserXml();

private:
    void mountVolume(const std::string& source, const std::string& at, unsigned kib, const std::string& marker,
                     const std::string& markerText);
    void moveVolumes(bool toMedia);
    std::string parked(const std::string& volume) const;
    void removeRoot();

    Options m_options;
    std::string m_root;  // a private tmpfs holding the mount points and the parking places
    UsbTestbed m_bed;
    std::string m_usb;
    std::vector<std::string> m_disks;
    bool m_plugged = false;
};
