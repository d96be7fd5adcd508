#pragma once
// A cycling computer that can be plugged in and pulled out while the presence watch runs:
// each plug is a fresh simulator behind a new pseudo-terminal, announced to the port scan
// as a tty below the bridge's USB device in umockdev's test bed.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sim/CyclingSim.h"
#include "sim/testbed/SerialTestbed.h"
#include "tests/support/WaitFor.h"

class PlugRig {
public:
    PlugRig() : m_usb(m_bed.addUsbDevice("1-1", 0x0483, 0x5740)) {}
    ~PlugRig() { unplug(); }

    CyclingSim& plug() {
        m_sim.reset(new CyclingSim());
        m_sim->setDeviceId("SIM-100");
        m_tty = m_bed.addTty("ttyACM0", m_usb, m_sim->start());
        return *m_sim;
    }

    // A device whose every greeting comes back damaged: to the probe as good as away (and
    // as quick to tell), while the greetings it counts count the probes.
    // clearMisbehaviour() makes it answer.
    CyclingSim& plugGarbled() {
        m_sim.reset(new CyclingSim());
        CyclingSim::Misbehaviour garbled;
        garbled.fault = CyclingSim::Fault::BadCheck;
        garbled.command = 0x75;
        garbled.times = -1;
        m_sim->misbehave(garbled);
        m_tty = m_bed.addTty("ttyACM0", m_usb, m_sim->start());
        return *m_sim;
    }

    // Once per plug: the simulator stays for what it counted, its tty leaves the bed.
    void unplug() {
        if (m_tty.empty()) return;
        m_bed.remove(m_tty);
        m_tty.clear();
        m_sim->unplug();
    }

    CyclingSim& sim() { return *m_sim; }

    // A second matching port below the same USB device, answered by `other` (started here),
    // until the rig goes.
    void plugAnother(CyclingSim& other, const std::string& name) { m_bed.addTty(name, m_usb, other.start()); }

    // Handshakes the device has been sent so far.
    std::size_t handshakes() const {
        std::size_t n = 0;
        if (m_sim)
            for (const CyclingSim::Frame& f : m_sim->received())
                n += f.command == 0x75;
        return n;
    }

private:
    SerialTestbed m_bed;
    std::string m_usb;
    std::string m_tty;
    std::unique_ptr<CyclingSim> m_sim;
};
