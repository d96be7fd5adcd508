#pragma once
// A cycling computer on the far side of a pseudo-terminal, for tests and the demo.
//
// The simulator owns the master side of a pty (raw mode) and answers the plug-in's frames
// on it exactly as the device's protocol has them, every command of the protocol's table
// (sync/protocol/VortanCommand.h): the handshake, the identity and the two records, the
// training list and the delete, the download (training record, lap blocks, point blocks,
// end packet, each packet sent after the host's acknowledgement of the previous one) and
// the upload (each frame answered with the index it wants next). It frames its replies
// itself, apart from the plug-in's framing. Every frame it receives is recorded for tests
// to assert on.
//
//   CyclingSim sim;
//   sim.setDeviceId("Model 100");
//   sim.addTraining(CyclingSim::MakeTraining(...));
//   std::string port = sim.start();          // e.g. /dev/pts/7, the device node
//   ... run the plug-in against `port` ...
//   sim.waitForFrames(3, std::chrono::seconds(5));
//   auto frames = sim.received();
//
// It can pace its output at the 57,600-baud line rate, in USB-sized bursts, and it can
// misbehave on request: in single replies (see Misbehaviour) or for whole exchanges (see
// Conduct). All members are thread-safe; the simulator
// answers on a thread of its own between start() and stop()/unplug()/destruction.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/protocol/DeviceRecords.h"

class CyclingSim {
public:
    static constexpr int kLineRate = 57600;    // baud; 10 bits on the line per byte
    static constexpr std::size_t kBurst = 64;  // bytes per USB packet when pacing

    struct Training {
        tagDB_TRAIN train;
        std::vector<tagDB_LAP> laps;
        std::vector<_TrackPoint> points;
    };

    // One frame received from the host.
    struct Frame {
        uint8_t command = 0;
        std::vector<uint8_t> payload;
        std::vector<uint8_t> bytes;  // the whole frame as it arrived
        bool checkOk = false;        // the check byte matched
    };

    enum class Fault {
        Silent,        // no reply at all
        Split,         // the reply in `chunks` pieces, `gap` apart
        BadCheck,      // the check byte inverted
        Short,         // only the first half of the reply
        Late,          // the reply after `delay` (nothing else is answered meanwhile)
        Held,          // the reply held back until the host's next frame arrives, then sent
                       // just before that frame is answered: too late for its own exchange,
                       // in the middle of the next one
        WrongCommand,  // the reply's command byte changed
        Unplug,        // the device goes away instead of replying (the master is closed)
        Trickle,       // the reply one byte at a time, `gap` apart
        Foreign,       // instead of the reply, a frame of another question's command (the
                       // training list's, or the settings' for the list) with `size` bytes
                       // of payload
    };

    // Applies to the replies whose command byte is `command` (-1: any reply): the first
    // `after` of them go out as usual, the next `times` misbehave (-1: until cleared).
    // Download packets are the replies kTrainData and kTrainEnd, upload replies kUploadIndex.
    struct Misbehaviour {
        Fault fault = Fault::Silent;
        int command = -1;
        int times = 1;
        int chunks = 3;                        // Split: pieces
        std::chrono::milliseconds gap{30};     // Split: pause between pieces
        std::chrono::milliseconds delay{500};  // Late: pause before the reply
        int after = 0;
        std::size_t size = 9000;  // Foreign: payload bytes of the frame
    };

    // Ways of going wrong that last a whole exchange, for showing that the plug-in's jobs end
    // all the same. Each holds until another is set.
    enum class Conduct {
        Cooperative,     // as the protocol has it
        EndlessDamage,   // download: every packet goes out damaged and again at every
                         // acknowledgement timeout, without end
        EndlessRepeat,   // download: after the training record, its first block again at every
                         // acknowledgement, never the end packet
        UploadRewind,    // upload: every block is answered with index 0, the first point
        UploadPull,      // upload: pulled out when the first block arrives, instead of answering
        EarlyEnd,        // download: the end packet right after the training record, before
                         // any of the laps and points it announces
        PointGap,        // download: the points in blocks of ten, with points 10 to 49 left out
                         // (0-9, then 50-59, 60-69, ...)
        Trickle,         // every reply one byte at a time, tricklePace() apart: just short of the
                         // silence (0.1 s) that ends a read
        ForeignReplies,  // every question after the greeting (identity, records, list) answered
                         // with a 9,000-byte frame of another command
        Deaf,            // the device stops reading: its port takes no more bytes (the line's
                         // output is stopped, as a device with a full buffer stops it), so
                         // every write to it waits
    };

    CyclingSim();
    ~CyclingSim();
    CyclingSim(const CyclingSim&) = delete;
    CyclingSim& operator=(const CyclingSim&) = delete;

    // Identity and records. The device ID goes out as 20 bytes, padded with NULs.
    void setDeviceId(const std::string& id);
    void setUuid(const std::string& uuid);
    void setSysComm(const tagDB_SYSCOMM& rec);
    void setSysComm2(const tagDB_SYSCOMM2& rec);
    // Answers `command` with exactly this payload from now on (also for commands the
    // simulator otherwise answers itself); an empty optional-like call clears it.
    void setReplyPayload(uint8_t command, std::vector<uint8_t> payload);
    void clearReplyPayload(uint8_t command);

    // Trainings. addTraining answers the index under which the device lists it (counting
    // from 0 in the order added); the list shows trainings in that order.
    uint16_t addTraining(const Training& t);
    std::vector<Training> trainings() const;
    // Records per download block (at most 200 laps or 250 points fit the host's buffer).
    void setBlockSizes(std::size_t laps, std::size_t points);

    // The line. start() opens a new pty and answers the path of its slave side.
    std::string start();
    std::string slavePath() const;
    // Ends answering and closes the pty, as if the cable were pulled.
    void unplug();
    void stop() { unplug(); }
    bool plugged() const;
    // Pace output (and the reception of each frame) at the line rate.
    void setPacing(bool lineRate);

    void setConduct(Conduct c);
    // The pause between two bytes of Conduct::Trickle (20 ms unless set).
    void setTricklePace(std::chrono::milliseconds pace);
    void misbehave(const Misbehaviour& m);
    void clearMisbehaviour();

    // Observation.
    std::vector<Frame> received() const;
    void clearReceived();
    // Replies counted as their last bytes go out: a reply the host has read is counted.
    std::size_t repliesSent() const;
    // Bytes received from and sent to the host since start (or the last clearReceived()).
    std::size_t bytesReceived() const;
    std::size_t bytesSent() const;
    // Bounded waits for the simulator's progress.
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForReplies(std::size_t count, std::chrono::milliseconds timeout) const;

    // Helpers for records.
    static tagDB_SYSCOMM MakeSysComm(const std::string& firmware, uint16_t freePoints, uint16_t freeLaps);
    static tagDB_SYSCOMM2 MakeSysComm2(const std::string& profile, uint8_t sportType);
    // A plausible training starting at the given device clock, with `laps` laps sharing
    // `points` points (points >= laps when laps > 0), one point a second.
    static Training MakeTraining(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                                 int laps, int points);

private:
    // One block of a download: laps or points, an index range (inclusive).
    struct Block {
        bool laps = false;
        std::size_t first = 0, last = 0;
    };
    struct Download;
    struct Upload;

    void run();
    void handleFrame(const Frame& f);
    void reply(uint8_t command, const std::vector<uint8_t>& payload);
    void writeFrame(std::vector<uint8_t> frame);
    void sendLate(const std::vector<uint8_t>& frame);
    void countReply();
    bool writeAll(const uint8_t* p, std::size_t n);
    bool pause(std::chrono::steady_clock::duration d);
    void sendDownloadPacket();
    void hangUpLine();
    void pull();
    Conduct conduct() const;
    void applyFlow();
    bool trickle(const std::vector<uint8_t>& frame, std::chrono::milliseconds gap);
    void closeLine();
    std::vector<uint8_t> identityPayload(uint8_t command) const;
    void deleteTraining(const std::vector<uint8_t>& request);
    void startDownload(const std::vector<uint8_t>& request);
    void acknowledged();
    void startUpload(const std::vector<uint8_t>& train);
    void takeUploadBlock(const std::vector<uint8_t>& block);
    void replyIndex(uint16_t index);
    std::vector<uint8_t> listPayload();
    std::vector<Block> downloadBlocks(const Training& t) const;
    std::vector<uint8_t> downloadPacket(const Training& t, std::size_t step) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;

    // Device state.
    std::vector<uint8_t> m_deviceId;
    std::string m_uuid;
    tagDB_SYSCOMM m_sysComm;
    tagDB_SYSCOMM2 m_sysComm2;
    std::map<uint8_t, std::vector<uint8_t>> m_replyPayload;
    std::vector<std::pair<uint16_t, Training>> m_trainings;
    uint16_t m_nextIndex = 0;
    std::size_t m_lapsPerBlock = 100;
    std::size_t m_pointsPerBlock = 200;

    // Line state.
    int m_master = -1;
    int m_slaveHold = -1;  // keeps the slave side open so the tty persists between opens
    int m_wake[2] = {-1, -1};
    std::string m_slavePath;
    bool m_running = false;
    bool m_pacing = false;
    std::thread m_thread;

    Conduct m_conduct = Conduct::Cooperative;
    std::chrono::milliseconds m_tricklePace{20};
    std::vector<Misbehaviour> m_misbehaviour;
    std::vector<std::vector<uint8_t>> m_held;  // replies held back (Fault::Held)
    std::vector<Frame> m_received;
    std::size_t m_replies = 0;
    std::size_t m_bytesIn = 0;
    std::size_t m_bytesOut = 0;

    // Exchange state, only touched by the simulator's thread.
    struct Download {
        bool active = false;
        Training training;
        std::vector<Block> blocks;  // what follows the training record, in order
        std::size_t step = 0;       // which packet: the training record, the blocks, the end
        std::size_t steps = 0;      // packets in all, the end packet included
        std::chrono::steady_clock::time_point sentAt;
        int resends = 0;
    } m_download;
    struct Upload {
        bool active = false;
        Training training;
        bool pointPhase = false;
    } m_upload;
};
