#pragma once
// udev devices for the serial-port tests, in umockdev's test bed. The test process runs
// under umockdev-wrapper, so libudev inside the plug-in's code sees these devices instead
// of the machine's.
//
// A serial port here is a tty device whose device node is a real pseudo-terminal (the
// slave side of a CyclingSim): opens, termios and reads go to the real pty. The test bed
// would answer the port's ioctls itself; a pass-through handler hands them to the real pty
// instead, so TIOCEXCL and TIOCNXCL act as they do on a device.
#include <map>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

class SerialTestbed {
public:
    SerialTestbed();
    ~SerialTestbed();
    SerialTestbed(const SerialTestbed&) = delete;
    SerialTestbed& operator=(const SerialTestbed&) = delete;

    // A USB device with these identifiers (written to sysfs as 4 hex digits); answers its
    // sysfs path, to be used as a parent.
    std::string addUsbDevice(const std::string& name, int vendorId, int productId);
    // A USB interface below a USB device (it carries no identifiers of its own).
    std::string addUsbInterface(const std::string& name, const std::string& parent);
    // A tty device below parent (empty: no parent) whose device node is `node`.
    std::string addTty(const std::string& name, const std::string& parent, const std::string& node);
    void remove(const std::string& syspath);

private:
    UMockdevTestbed* m_testbed;
    UMockdevIoctlBase* m_passThrough;
    std::map<std::string, std::string> m_ttyNodes;  // syspath -> device node
};

// The test bed answers libudev only with umockdev's preload library in the process (and,
// through the environment, in its children). Answers true when it is there; otherwise
// starts the program again with the library preloaded (AddressSanitizer told to accept
// it before its own runtime) and answers false only when that failed.
bool RestartWithTestbedPreload(char** argv);
