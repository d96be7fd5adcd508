#pragma once
#include <cstdint>
#include <string>

struct udev_device;

// A counted reference to one USB device as udev knows it. Copies share the device;
// the last copy to go lets it go. An empty handle stands for "no device".
class UsbDevice {
public:
    UsbDevice() = default;
    // Takes over the caller's reference.
    explicit UsbDevice(udev_device* adopted) : dev_(adopted) {}
    UsbDevice(const UsbDevice& other);
    UsbDevice(UsbDevice&& other) noexcept : dev_(other.dev_) { other.dev_ = nullptr; }
    UsbDevice& operator=(UsbDevice other) noexcept;
    ~UsbDevice();

    // A fresh look-up of the device at this sysfs path; empty when nothing is there now.
    static UsbDevice fromSyspath(const std::string& syspath);

    explicit operator bool() const { return dev_ != nullptr; }
    udev_device* get() const { return dev_; }
    void reset() { UsbDevice().swap(*this); }
    void swap(UsbDevice& other) noexcept { std::swap(dev_, other.dev_); }

    std::string syspath() const;
    // Whether the device's folder is still in sysfs: false once the device has gone.
    bool inSysfs() const;
    // The name a user knows the device by: its product text, else its kernel name.
    std::string displayName() const;
    // Bus number in the top byte, then one nibble per hub port from the root down, as
    // location IDs are written elsewhere (bus 1, ports 2.3 gives 0x01230000); ports past
    // 15 show as 15 and levels past the sixth are left out. False when the bus number or
    // the port path cannot be told.
    bool locationId(uint32_t& out) const;

    // The pure part of locationId, for a kernel name such as "1-2.3" and its bus number.
    static bool locationIdOf(unsigned bus, const std::string& sysname, uint32_t& out);

private:
    udev_device* dev_ = nullptr;
};
