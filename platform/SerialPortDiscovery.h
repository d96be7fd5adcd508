#pragma once
// Serial ports as udev knows them: devices of subsystem "tty" that have a device node, in
// a fixed order (sorted by node path) so that "the first" and "the last" matching port are
// well defined. Each carries the USB identity of its nearest ancestor that has one.
#include <cstdint>
#include <string>
#include <vector>

struct SerialPortInfo {
    std::string path;       // the device node, e.g. /dev/ttyACM0
    int32_t vendorId = 0;   // idVendor of the nearest ancestor carrying idVendor or idProduct; 0 if none
    int32_t productId = 0;  // idProduct of that same ancestor; 0 if it has none
};

class SerialPortDiscovery {
public:
    // Every serial port present now. Empty when udev cannot be asked.
    static std::vector<SerialPortInfo> List();

    // sysfs gives USB identifiers as hexadecimal text ("0483"); anything that is not a
    // whole hexadecimal number in 32 bits counts as 0.
    static int32_t ParseHexId(const char* text);
};
