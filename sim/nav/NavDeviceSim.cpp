/*
 * Builds a simulated navigation device from a private tmpfs root holding two small tmpfs volumes,
 * each seeded with one marker file. The constructor mounts both volumes into parking folders. plug
 * moves them onto the media mount points and then announces the USB device and its two disks
 * through the test bed; unplug does the same steps in reverse. keep copies from wherever the
 * volumes sit at that moment. The destructor unplugs, then detaches the whole root.
 */
#include "sim/nav/NavDeviceSim.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Disk names well clear of the disks a machine has, whose partitions the mount table may
// list as well.
const char* const kSystemDisk = "sdx";
const char* const kDataDisk = "sdy";

// Keeps only the low 16 bits as four zero-padded lowercase hex digits: 0xf055 gives "f055", and
// 0x12345 gives "2345".
std::string Hex4(int v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v & 0xFFFF);
    return text;
}

// Reads errno for the message, so it must follow the failing system call directly, before anything
// else can change errno.
void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void MakeFolder(const std::string& path) {
    // An existing folder counts as success, so the same path can be made again.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string NavDeviceSim::DefaultDeviceXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<device>\n"
           "  <model>Navigator 5</model>\n"
           "  <serial>NAV-SIM-0001</serial>\n"
           "  <firmware>\n"
           "    <version>4.2.0</version>\n"
           "  </firmware>\n"
           "</device>\n";
}

std::string NavDeviceSim::DefaultUserXml() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<user>\n"
           "  <name>Driver</name>\n"
           "  <language>en</language>\n"
           "</user>\n";
}

NavDeviceSim::NavDeviceSim(const Options& options) : m_options(options) {
    char pattern[] = "/tmp/nav-sim-XXXXXX";
    if (!mkdtemp(pattern)) Fail("mkdtemp");
    m_root = pattern;
    try {
        // Only its owner reaches the volumes and the control socket below.
        if (::mount("nav-sim", m_root.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            Fail("mount " + m_root + " (nav-sim needs root and a mount namespace of its own)");
        for (const char* folder : {"/media", "/parked"})
            MakeFolder(m_root + folder);
        // Volumes are mounted at their parking places and the media mount points are made only
        // afterwards, so the device starts unplugged with its files out of the media folder.
        mountVolume(std::string("/dev/") + kSystemDisk + "1", parked(systemVolume()), options.systemKib, "device.xml",
                    options.deviceXml);
        mountVolume(std::string("/dev/") + kDataDisk + "1", parked(dataVolume()), options.dataKib, "user.xml",
                    options.userXml);
        MakeFolder(systemVolume());
        MakeFolder(dataVolume());
    } catch (...) {
        removeRoot();
        throw;
    }
}

NavDeviceSim::~NavDeviceSim() {
    try {
        // Moving the volumes back can throw; the error is only printed so that removeRoot still
        // runs.
        unplug();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nav-sim: %s\n", e.what());
    }
    removeRoot();
}

void NavDeviceSim::removeRoot() {
    // A lazy unmount takes the volumes mounted below along.
    umount2(m_root.c_str(), MNT_DETACH);
    ::rmdir(m_root.c_str());
}

void NavDeviceSim::mountVolume(const std::string& source, const std::string& at, unsigned kib,
                               const std::string& marker, const std::string& markerText) {
    MakeFolder(at);
    // With kib 8192 this gives "size=8192k,mode=0755".
    std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
    if (::mount(source.c_str(), at.c_str(), "tmpfs", 0, options.c_str()) != 0) Fail("mount " + at);
    // Written after the mount, so the marker lands on the new tmpfs and not in the folder beneath
    // it.
    WriteText(at + "/" + marker, markerText);
}

std::string NavDeviceSim::parked(const std::string& volume) const {
    // Keeps only the last path component, so ".../media/NAV-SYSTEM" parks at m_root +
    // "/parked/NAV-SYSTEM".
    return m_root + "/parked/" + fs::path(volume).filename().string();
}

void NavDeviceSim::moveVolumes(bool toMedia) {
    for (const std::string& volume : {systemVolume(), dataVolume()}) {
        std::string from = toMedia ? parked(volume) : volume;
        std::string to = toMedia ? volume : parked(volume);
        // MS_MOVE carries the mounted tmpfs, files and all, to the other folder, which is how an
        // unplugged device keeps its contents for the next plug.
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_MOVE, nullptr) != 0)
            Fail("moving the volume " + from + " to " + to);
    }
}

bool NavDeviceSim::plug() {
    if (m_plugged) return false;
    // Volumes move first, so anything that reacts to the add uevents already finds the files in
    // place.
    moveVolumes(true);
    m_usb = m_bed.addUsb("1-4", Hex4(m_options.vendorId), Hex4(m_options.productId));
    m_disks = {m_bed.addDisk(m_usb, kSystemDisk), m_bed.addDisk(m_usb, kDataDisk)};
    m_plugged = true;
    return true;
}

bool NavDeviceSim::unplug() {
    if (!m_plugged) return false;
    // Disks are removed before their parent USB device, and the volumes leave only after every
    // removal has been announced.
    for (const std::string& disk : m_disks)
        m_bed.unplug(disk);
    m_bed.unplug(m_usb);
    m_disks.clear();
    m_usb.clear();
    moveVolumes(false);
    m_plugged = false;
    return true;
}

void NavDeviceSim::keep(const std::string& folder) const {
    const auto options =
        fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks;
    // Reads from the media folders while plugged and from the parking places otherwise, so keep
    // works in either state.
    const bool mounted = m_plugged;
    const std::pair<std::string, std::string> volumes[] = {
        {mounted ? systemVolume() : parked(systemVolume()), "system"},
        {mounted ? dataVolume() : parked(dataVolume()), "data"},
    };
    for (const auto& volume : volumes) {
        fs::path into = fs::path(folder) / volume.second;
        fs::create_directories(into);
        // copy_symlinks copies links as links; overwrite_existing lets keep run again into the
        // same folder.
        fs::copy(volume.first, into, options);
    }
}
