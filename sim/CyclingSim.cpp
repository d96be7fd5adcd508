/*
 * Simulates the cycling computer on a pseudo-terminal. start opens a master/slave pair, answers
 * the slave's path for the code under test, and runs a thread that reads frames from the master,
 * answers them and streams training downloads. Setters and observers share state with that thread
 * under m_mutex, and m_cv wakes both the waits for frames or replies and the thread's own pauses.
 * Conduct and queued Misbehaviour entries change how replies go out, so tests can reach timeouts,
 * damaged frames, flow stops and unplugs. unplug, pull and the destructor end the line.
 */
#include "sim/CyclingSim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/WriteAll.h"
#include "sync/protocol/VortanCommand.h"

namespace {

using Clock = std::chrono::steady_clock;

// The device's own framing, written here independently of the plug-in's:
// command | length (big-endian) | payload | XOR of length and payload.
std::vector<uint8_t> DeviceFrame(uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f;
    f.reserve(payload.size() + 4);
    f.push_back(command);
    f.push_back(static_cast<uint8_t>(payload.size() >> 8));
    f.push_back(static_cast<uint8_t>(payload.size()));
    f.insert(f.end(), payload.begin(), payload.end());
    // The check starts at index 1, so the command byte is not included. Command C with payload
    // {AA} gives C 00 01 AA and check 00^01^AA = AB.
    uint8_t x = 0;
    for (std::size_t i = 1; i < f.size(); ++i)
        x ^= f[i];
    f.push_back(x);
    return f;
}

Clock::duration LineTime(std::size_t bytes) {
    // Ten bit times per byte: start bit, eight data bits and stop bit. Multiplying before dividing
    // keeps short frames from rounding down to zero time.
    return std::chrono::microseconds(bytes * 10 * 1000000 / CyclingSim::kLineRate);
}

uint16_t Le16(const std::vector<uint8_t>& p, std::size_t off) {
    // Little-endian: the bytes 05 01 give 0x0105. Callers check that off + 1 is in range.
    return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}

void MakeRaw(int fd) {
    // Raw mode on both ends keeps the line discipline from echoing or translating bytes. If
    // tcgetattr fails, the end is left as it was.
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
}

// The code of a reply to another question than `command`'s.
uint8_t ForeignCode(uint8_t command) {
    // kTrainList's question gets kSysComm2's code and every other question gets kTrainList's, so
    // the code never equals the question's own.
    return command == VortanCommand::kTrainList ? VortanCommand::kSysComm2 : VortanCommand::kTrainList;
}

// A download packet with no acknowledgement within kAckTimeout is sent again. The counter is
// raised before the check, so five resends go out and the sixth timeout ends the download, except
// under EndlessDamage.
constexpr auto kAckTimeout = std::chrono::milliseconds(600);
constexpr int kMaxResends = 5;

}  // namespace

CyclingSim::CyclingSim() {
    setDeviceId("SIM-100");
    m_uuid = "00000000-0000-0000-0000-000000000000";
}

CyclingSim::~CyclingSim() {
    // unplug joins the thread before closeLine runs, so no thread is still using the descriptors
    // being closed. closeLine also closes the master that hangUpLine kept.
    unplug();
    std::lock_guard<std::mutex> lk(m_mutex);
    closeLine();
}

void CyclingSim::setDeviceId(const std::string& id) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_deviceId.assign(id.begin(), id.end());
    // The id is padded with zero bytes to at least 20, and a longer id is kept whole. "SIM-100"
    // becomes 7 characters and 13 zeros.
    if (m_deviceId.size() < 20) m_deviceId.resize(20, 0);
}

void CyclingSim::setUuid(const std::string& uuid) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_uuid = uuid;
}

void CyclingSim::setSysComm(const tagDB_SYSCOMM& rec) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_sysComm = rec;
}

void CyclingSim::setSysComm2(const tagDB_SYSCOMM2& rec) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_sysComm2 = rec;
}

void CyclingSim::setReplyPayload(uint8_t command, std::vector<uint8_t> payload) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_replyPayload[command] = std::move(payload);
}

void CyclingSim::clearReplyPayload(uint8_t command) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_replyPayload.erase(command);
}

uint16_t CyclingSim::addTraining(const Training& t) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Indices only grow and are not reused after a delete, so a deleted training's index no longer
    // matches any training.
    uint16_t index = m_nextIndex++;
    m_trainings.emplace_back(index, t);
    return index;
}

std::vector<CyclingSim::Training> CyclingSim::trainings() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    std::vector<Training> out;
    for (const auto& t : m_trainings)
        out.push_back(t.second);
    return out;
}

void CyclingSim::setBlockSizes(std::size_t laps, std::size_t points) {
    std::lock_guard<std::mutex> lk(m_mutex);
    // A block size of 0 would keep downloadBlocks' loop on the same index for ever, so both sizes
    // are raised to at least 1.
    m_lapsPerBlock = std::max<std::size_t>(1, laps);
    m_pointsPerBlock = std::max<std::size_t>(1, points);
}

std::string CyclingSim::start() {
    std::thread old;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // After unplug or pull m_running is false, so a second start makes a new line; while the
        // line is running, the same path is answered.
        if (m_running) return m_slavePath;
        old = std::move(m_thread);
    }
    // A thread that ended on an unplug of its own may still be on its way out, and it
    // takes the lock on the way: join it without holding the lock.
    if (old.joinable()) old.join();
    std::lock_guard<std::mutex> lk(m_mutex);
    // Frees the master kept since the last unplug, and any wake pipe left over, before the new
    // pair is made.
    closeLine();
    // The master is non-blocking, so a write that finds the pty full answers EAGAIN; writeAll
    // waits for room on that.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("cycling simulator: no pseudo-terminal");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0)
        throw std::runtime_error("cycling simulator: no pseudo-terminal name");
    // The slave through the master, not by its path: under the udev test bed's preload an
    // open of a /dev path hands that descriptor's ioctls to the test bed, which refuses the
    // hang-up, and a refused hang-up would give the line's number away at the unplug.
    int slave = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The wake pipe lets unplug end the thread's poll at once instead of after its 20 ms timeout.
    if (slave < 0 || pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cycling simulator: cannot open the line");
    MakeRaw(master);
    MakeRaw(slave);
    m_master = master;
    // Holding a slave open gives tcflow and the hang-up a descriptor to act on, and keeps the
    // master from seeing a hang-up while no host has the port open.
    m_slaveHold = slave;
    m_slavePath = name;
    m_running = true;
    // Download, upload and held replies start empty, so nothing from an earlier run goes on in the
    // new one.
    m_download = Download();
    m_upload = Upload();
    m_held.clear();
    // A conduct set before start had no slave to act on; it takes effect here.
    applyFlow();
    m_thread = std::thread(&CyclingSim::run, this);
    return m_slavePath;
}

std::string CyclingSim::slavePath() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_slavePath;
}

bool CyclingSim::plugged() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_running;
}

void CyclingSim::unplug() {
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_running = false;
        // The wake byte ends a poll in progress, and notify_all ends a pause, so the thread
        // reaches its loop head without delay.
        if (m_wake[1] >= 0) {
            const char c = 0;
            (void)!::write(m_wake[1], &c, 1);
        }
        m_cv.notify_all();
    }
    // A call from the simulator's own thread cannot join itself; it only marks the stop, and the
    // loop ends at its next check.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    std::lock_guard<std::mutex> lk(m_mutex);
    // Runs after the join, so the thread no longer reads or writes the line while it is hung up.
    hangUpLine();
}

// A pulled device's line: whoever has it open sees it hung up, and it cannot be opened
// again. The pseudo-terminal itself is kept until the simulator starts anew or goes, so
// that its number is not handed to another program's line meanwhile (a port search that
// still knows the old node would reach that other line).
void CyclingSim::hangUpLine() {
    int locked = 1;
    // TIOCVHANGUP hangs up every open of the slave, and TIOCSPTLCK with 1 locks the pair, so new
    // opens of the path fail. If either step fails, the whole line is closed.
    if (m_master < 0 || m_slaveHold < 0 || ::ioctl(m_slaveHold, TIOCVHANGUP) != 0 ||
        ::ioctl(m_master, TIOCSPTLCK, &locked) != 0) {
        closeLine();  // without the right to hang up, closing the master does it
        return;
    }
    // Only the slave hold and the wake pipe close here; m_master stays open so the pty number
    // stays taken.
    for (int* fd : {&m_slaveHold, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// The device goes away on its own thread: the line hangs up at once, for the host.
void CyclingSim::pull() {
    // Runs on the simulator thread itself, from writeFrame or takeUploadBlock, so it neither
    // writes the wake pipe nor joins. The loop sees m_running false at its next check.
    std::lock_guard<std::mutex> lk(m_mutex);
    m_running = false;
    m_cv.notify_all();
    hangUpLine();
}

void CyclingSim::closeLine() {
    for (int* fd : {&m_master, &m_slaveHold, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void CyclingSim::setPacing(bool lineRate) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_pacing = lineRate;
}

void CyclingSim::setConduct(Conduct c) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_conduct = c;
    applyFlow();
}

void CyclingSim::setTricklePace(std::chrono::milliseconds pace) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_tricklePace = pace;
}

// A deaf device's line takes nothing from the host: its output is stopped (the flow
// control of a tty, which a raw line without IXON leaves to this call alone), so a write
// to the port waits, or fails at once without blocking, until it is started again.
void CyclingSim::applyFlow() {
    // The caller holds m_mutex. Before start there is no slave, and start applies the conduct once
    // the slave exists.
    if (m_slaveHold >= 0) tcflow(m_slaveHold, m_conduct == Conduct::Deaf ? TCOOFF : TCOON);
}

CyclingSim::Conduct CyclingSim::conduct() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_conduct;
}

void CyclingSim::misbehave(const Misbehaviour& m) {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_misbehaviour.push_back(m);
}

void CyclingSim::clearMisbehaviour() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_misbehaviour.clear();
}

std::vector<CyclingSim::Frame> CyclingSim::received() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_received;
}

void CyclingSim::clearReceived() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_received.clear();
    m_replies = 0;
    m_bytesIn = 0;
    m_bytesOut = 0;
}

std::size_t CyclingSim::repliesSent() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_replies;
}

std::size_t CyclingSim::bytesReceived() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_bytesIn;
}

std::size_t CyclingSim::bytesSent() const {
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_bytesOut;
}

bool CyclingSim::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(m_mutex);
    // Counts frames since the last clearReceived; answers false when the timeout passes first.
    return m_cv.wait_for(lk, timeout, [&] { return m_received.size() >= count; });
}

bool CyclingSim::waitForReplies(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cv.wait_for(lk, timeout, [&] { return m_replies >= count; });
}

bool CyclingSim::pause(Clock::duration d) {
    std::unique_lock<std::mutex> lk(m_mutex);
    // Returns early once the device is unplugged or pulled, so callers can give up sending. A
    // duration already past returns at once.
    m_cv.wait_for(lk, d, [&] { return !m_running; });
    return m_running;
}

void CyclingSim::run() {
    std::vector<uint8_t> in;
    Clock::time_point firstByte{}, lastByte{};
    int master, wake;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // The descriptors are copied once, so the loop polls and reads without taking the lock.
        master = m_master;
        wake = m_wake[0];
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (!m_running) break;
        }
        pollfd fds[2] = {{master, POLLIN, 0}, {wake, POLLIN, 0}};
        // The 20 ms timeout lets the resend timer and the clearing of stale input run even when no
        // bytes arrive.
        int r = poll(fds, 2, 20);
        if (r > 0 && (fds[1].revents & POLLIN)) continue;  // woken to stop; the loop head decides
        if (r > 0 && (fds[0].revents & POLLIN)) {
            uint8_t buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                // firstByte marks when the frame now being received began, the start point for
                // pacing; lastByte marks the latest arrival, for dropping stale input.
                if (in.empty()) firstByte = Clock::now();
                lastByte = Clock::now();
                in.insert(in.end(), buf, buf + n);
                std::lock_guard<std::mutex> lk(m_mutex);
                // The input buffer belongs to this thread alone, but the byte count is read by
                // tests on other threads, so only the count is updated under the lock.
                m_bytesIn += static_cast<std::size_t>(n);
            }
        } else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
            // A hung-up master reports POLLHUP on every poll; the short pause keeps the loop from
            // spinning and ends early once the device is stopped.
            pause(std::chrono::milliseconds(10));
        }

        // Frames: 02 | L (big-endian) | command + payload (L bytes) | check.
        for (;;) {
            // Bytes before a 0x02 are dropped as noise, so parsing picks up again at the next
            // start byte.
            auto start = std::find(in.begin(), in.end(), uint8_t{0x02});
            in.erase(in.begin(), start);
            if (in.size() < 3) break;
            // The total is 3 header bytes, L body bytes and 1 check byte. 02 00 02 C P X gives L =
            // 2 and a total of 6, with command C at byte 3 and payload P.
            std::size_t total = static_cast<std::size_t>((in[1] << 8) | in[2]) + 4;
            if (in.size() < total) break;
            Frame f;
            f.bytes.assign(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(total));
            // A frame with L = 0 has no command or payload; command keeps Frame's default.
            if (total > 4) {
                f.command = f.bytes[3];
                f.payload.assign(f.bytes.begin() + 4, f.bytes.end() - 1);
            }
            uint8_t x = 0;
            // The check covers the length bytes and the body, not the start byte: for the example
            // above, 00^02^C^P.
            for (std::size_t i = 1; i + 1 < total; ++i)
                x ^= f.bytes[i];
            f.checkOk = x == f.bytes.back();
            bool pacing;
            {
                std::lock_guard<std::mutex> lk(m_mutex);
                pacing = m_pacing;
            }
            // With pacing, the answer waits until the request could have crossed the line at
            // kLineRate, counted from its first byte. If the device is stopped meanwhile, the rest
            // of the buffer is left unparsed.
            if (pacing && !pause(firstByte + LineTime(total) - Clock::now())) break;
            firstByte = Clock::now();
            handleFrame(f);
        }
        // A partial frame idle for over a second is dropped, so that later bytes are not joined
        // onto it.
        if (!in.empty() && Clock::now() - lastByte > std::chrono::seconds(1))
            in.clear();  // a frame that never completed

        // m_download is used only on this thread, so it is read here without the lock.
        if (m_download.active && Clock::now() - m_download.sentAt > kAckTimeout) {
            if (++m_download.resends > kMaxResends && conduct() != Conduct::EndlessDamage)
                m_download.active = false;
            else
                sendDownloadPacket();
        }
    }
}

void CyclingSim::handleFrame(const Frame& f) {
    std::vector<uint8_t> payload;
    bool overridden = false;
    std::vector<std::vector<uint8_t>> held;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Every frame is recorded, damaged ones included, and waiters are woken.
        m_received.push_back(f);
        m_cv.notify_all();
        auto it = m_replyPayload.find(f.command);
        if (it != m_replyPayload.end()) {
            payload = it->second;
            overridden = true;
        }
        // Held replies go out ahead of any answer to this frame, so a Held reply arrives late,
        // just before the next response.
        held.swap(m_held);
    }
    for (const std::vector<uint8_t>& reply : held)
        sendLate(reply);
    if (!f.checkOk) return;  // a damaged frame is ignored, as the device does
    if (overridden) {
        // A payload set through setReplyPayload takes precedence over the conduct and the normal
        // answer, and it is sent even for a command the switch below does not know.
        reply(f.command, payload);
        return;
    }
    if (conduct() == Conduct::ForeignReplies &&
        (f.command == VortanCommand::kDeviceId || f.command == VortanCommand::kUuid ||
         f.command == VortanCommand::kSysComm || f.command == VortanCommand::kSysComm2 ||
         f.command == VortanCommand::kTrainList)) {
        // A reply of 9000 bytes under another question's code, to test how the host handles a
        // large reply of the wrong kind.
        reply(ForeignCode(f.command), std::vector<uint8_t>(9000, 'X'));
        return;
    }
    switch (f.command) {
    case VortanCommand::kHandshake:
        // A new operation: whatever the host was doing before has been given up.
        m_download.active = false;
        m_upload.active = false;
        reply(VortanCommand::kHandshake, {});
        break;
    case VortanCommand::kDeviceId:
    case VortanCommand::kUuid:
    case VortanCommand::kSysComm:
    case VortanCommand::kSysComm2:
        reply(f.command, identityPayload(f.command));
        break;
    case VortanCommand::kTrainList:
        reply(VortanCommand::kTrainList, listPayload());
        break;
    case VortanCommand::kDelete:
        // The delete is answered even when no training has that index.
        deleteTraining(f.payload);
        reply(VortanCommand::kDelete, {});
        break;
    case VortanCommand::kTrainData:
        // The download is answered from startDownload and continued by acknowledgements and
        // resends, not by reply here.
        startDownload(f.payload);
        break;
    case VortanCommand::kTrainAck:
        acknowledged();
        break;
    case VortanCommand::kUploadTrain:
        startUpload(f.payload);
        break;
    case VortanCommand::kUploadBlock:
        takeUploadBlock(f.payload);
        break;
    default:
        break;  // a command this device does not know goes unanswered
    }
}

std::vector<uint8_t> CyclingSim::identityPayload(uint8_t command) const {
    std::lock_guard<std::mutex> lk(m_mutex);
    switch (command) {
    case VortanCommand::kDeviceId:
        // The default branch serves kSysComm2, the only other command handleFrame passes in. The
        // uuid text goes out followed by a NUL byte.
        return m_deviceId;
    case VortanCommand::kUuid: {
        std::vector<uint8_t> text(m_uuid.begin(), m_uuid.end());
        text.push_back(0);
        return text;
    }
    case VortanCommand::kSysComm:
        return std::vector<uint8_t>(m_sysComm.raw, m_sysComm.raw + tagDB_SYSCOMM::kSize);
    default:
        return std::vector<uint8_t>(m_sysComm2.raw, m_sysComm2.raw + tagDB_SYSCOMM2::kSize);
    }
}

// The payload names the training by its index, at bytes 2 and 3 (after 01 00).
void CyclingSim::deleteTraining(const std::vector<uint8_t>& request) {
    // A request shorter than four bytes deletes nothing; handleFrame still answers it.
    if (request.size() < 4) return;
    const uint16_t index = Le16(request, 2);
    std::lock_guard<std::mutex> lk(m_mutex);
    m_trainings.erase(std::remove_if(m_trainings.begin(), m_trainings.end(),
                                     [&](const std::pair<uint16_t, Training>& t) { return t.first == index; }),
                      m_trainings.end());
}

// Steps are one header packet, one per block and one end packet. 3 laps and 25 points with block
// sizes 2 and 10 give lap blocks 0-1 and 2, point blocks 0-9, 10-19 and 20-24, so 1 + 5 + 1 = 7
// steps.
void CyclingSim::startDownload(const std::vector<uint8_t>& request) {
    Download d;
    d.active = true;
    if (request.size() >= 4) {
        const uint16_t index = Le16(request, 2);
        std::lock_guard<std::mutex> lk(m_mutex);
        for (const auto& t : m_trainings)
            if (t.first == index) {
                d.training = t.second;
                d.blocks = downloadBlocks(t.second);
                d.steps = 1 + d.blocks.size() + 1;
            }
    }
    if (d.steps == 0) d.steps = 1;  // unknown training: only the end packet
    m_download = d;
    sendDownloadPacket();
}

void CyclingSim::acknowledged() {
    if (!m_download.active) return;
    // Stuck on its first block, the device never gets to the end.
    const bool stuck = conduct() == Conduct::EndlessRepeat && (m_download.step > 0 || m_download.steps <= 2);
    if (!stuck) ++m_download.step;
    // Each acknowledgement starts the resend count again, so only consecutive timeouts end a
    // download.
    m_download.resends = 0;
    sendDownloadPacket();
}

void CyclingSim::startUpload(const std::vector<uint8_t>& train) {
    // A record shorter than a training is ignored, and no index is asked for.
    if (train.size() < tagDB_TRAIN::kSize) return;
    m_upload = Upload();
    m_upload.active = true;
    m_upload.training.train.decode(train.data(), train.size());
    // Laps and points are sized from the header's counts, and takeUploadBlock drops any record
    // whose index lies beyond them.
    m_upload.training.laps.resize(m_upload.training.train.cLapCnts);
    m_upload.training.points.resize(m_upload.training.train.wTotalPoint);
    // Asking for index 0 starts with the laps.
    replyIndex(0);
}

// Keeps the block's records and asks for the index after them: the points from 0 once the
// laps are in; the training is the device's once its last point is.
void CyclingSim::takeUploadBlock(const std::vector<uint8_t>& block) {
    // The record type is taken from each block's header, not from pointPhase.
    if (!m_upload.active || block.size() < tagDB_TRAIN_Header::kSize) return;
    if (conduct() == Conduct::UploadPull) {
        pull();
        return;
    }
    tagDB_TRAIN_Header h;
    h.decode(block.data(), block.size());
    const bool laps = h.cBlockType == kBlockTypeLaps;
    const std::size_t size = laps ? tagDB_LAP::kSize : _TrackPoint::kSize;
    // The count wraps through uint16_t: start 5, end 5 gives 1, and start 5, end 3 gives 65535.
    // Only records actually present are read.
    const std::size_t count = static_cast<uint16_t>(h.wEndIndex - h.wStartIndex + 1);
    // Whole records after the header; a trailing partial record is not read.
    const std::size_t have = (block.size() - tagDB_TRAIN_Header::kSize) / size;
    Training& t = m_upload.training;
    for (std::size_t i = 0; i < std::min(count, have); ++i) {
        const uint8_t* rec = block.data() + tagDB_TRAIN_Header::kSize + i * size;
        std::size_t index = h.wStartIndex + i;
        if (laps && index < t.laps.size())
            t.laps[index].decode(rec, size);
        else if (!laps && index < t.points.size())
            t.points[index].decode(rec, size);
    }
    if (conduct() == Conduct::UploadRewind) {
        replyIndex(0);  // the training is never whole
        return;
    }
    // The next index follows from the header's range even when fewer records arrived. Laps 0-9 of
    // 10 give 10, which moves on to the points from index 0.
    std::size_t next = h.wStartIndex + count;
    if (laps && next >= t.laps.size()) {
        next = 0;
        m_upload.pointPhase = true;
    } else if (!laps && next >= t.points.size()) {
        std::lock_guard<std::mutex> lk(m_mutex);
        // On the last point, the training is stored under a fresh index. The reply that follows
        // still names the index after it.
        m_trainings.emplace_back(m_nextIndex++, t);
        m_upload.active = false;
    }
    replyIndex(static_cast<uint16_t>(next));
}

void CyclingSim::replyIndex(uint16_t index) {
    // The index goes out little-endian: 0x0105 is sent as 05 01.
    reply(VortanCommand::kUploadIndex, {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)});
}

std::vector<uint8_t> CyclingSim::listPayload() {
    std::lock_guard<std::mutex> lk(m_mutex);
    std::vector<uint8_t> payload;
    for (const auto& t : m_trainings) {
        uint8_t entry[tagDB_TRAIN::kSize];
        t.second.train.encode(entry);
        // Bytes 18 and 19 of each entry are overwritten with the training's index. Only the first
        // tagDB_TRAIN_Header::kSize bytes of each entry go into the list.
        entry[18] = static_cast<uint8_t>(t.first);
        entry[19] = static_cast<uint8_t>(t.first >> 8);
        payload.insert(payload.end(), entry, entry + tagDB_TRAIN_Header::kSize);
    }
    return payload;
}

// The laps in blocks of the set size, then the points likewise, as the conduct has them.
// The caller holds the lock.
std::vector<CyclingSim::Block> CyclingSim::downloadBlocks(const Training& t) const {
    std::vector<Block> blocks;
    // EarlyEnd gives no blocks, so the header packet is followed straight by the end packet.
    if (m_conduct == Conduct::EarlyEnd) return blocks;
    auto add = [&blocks](bool laps, std::size_t from, std::size_t to, std::size_t per) {
        // From 0 to 25 with 10 per block gives 0-9, 10-19 and 20-24. An empty range gives no
        // blocks.
        for (std::size_t first = from; first < to; first += per)
            blocks.push_back(Block{laps, first, std::min(to, first + per) - 1});
    };
    add(true, 0, t.laps.size(), m_lapsPerBlock);
    if (m_conduct == Conduct::PointGap) {
        // Points 0-9 are sent, then from 50 on, so indices 10-49 never go out. With fewer than 51
        // points the second range is empty.
        const std::size_t kBlock = 10, kResume = 50;
        add(false, 0, std::min(kBlock, t.points.size()), kBlock);
        add(false, kResume, std::max(kResume, t.points.size()), kBlock);
    } else {
        add(false, 0, t.points.size(), m_pointsPerBlock);
    }
    return blocks;
}

std::vector<uint8_t> CyclingSim::downloadPacket(const Training& t, std::size_t step) const {
    // The last step is the end packet, step 0 the training record, and step i block i-1.
    if (step + 1 >= m_download.steps) return DeviceFrame(VortanCommand::kTrainEnd, {});
    std::vector<uint8_t> payload;
    if (step == 0) {
        payload.resize(tagDB_TRAIN::kSize);
        t.train.encode(payload.data());
        return DeviceFrame(VortanCommand::kTrainData, payload);
    }
    const Block& b = m_download.blocks[step - 1];
    const bool laps = b.laps;
    const std::size_t first = b.first, last = b.last;
    // The training's own header is copied, then its index range and block type are set for this
    // block.
    tagDB_TRAIN_Header h = t.train.header();
    h.wStartIndex = static_cast<uint16_t>(first);
    h.wEndIndex = static_cast<uint16_t>(last);
    h.cBlockType = laps ? kBlockTypeLaps : kBlockTypePoints;
    const std::size_t size = laps ? tagDB_LAP::kSize : _TrackPoint::kSize;
    payload.resize(tagDB_TRAIN_Header::kSize + (last - first + 1) * size);
    h.encode(payload.data());
    for (std::size_t i = first; i <= last; ++i) {
        uint8_t* out = payload.data() + tagDB_TRAIN_Header::kSize + (i - first) * size;
        if (laps)
            t.laps[i].encode(out);
        else
            t.points[i].encode(out);
    }
    return DeviceFrame(VortanCommand::kTrainData, payload);
}

void CyclingSim::sendDownloadPacket() {
    if (!m_download.active) return;
    if (m_download.step >= m_download.steps) {
        m_download.active = false;
        return;
    }
    std::vector<uint8_t> frame = downloadPacket(m_download.training, m_download.step);
    // Since the end packet is not acknowledged, the download ends once it is written.
    if (frame[0] == VortanCommand::kTrainEnd) m_download.active = false;  // the end packet is not acknowledged
    // Under EndlessDamage every data packet carries a wrong check, so the host never gets a valid
    // one and, with the resend rule above, the resends never stop.
    if (frame[0] == VortanCommand::kTrainData && conduct() == Conduct::EndlessDamage) frame.back() ^= 0xFF;
    writeFrame(std::move(frame));
    // The wait for the acknowledgement starts once the packet is out: at the line rate a
    // long packet takes longer to send than the wait itself.
    m_download.sentAt = Clock::now();
}

void CyclingSim::reply(uint8_t command, const std::vector<uint8_t>& payload) {
    writeFrame(DeviceFrame(command, payload));
}

void CyclingSim::writeFrame(std::vector<uint8_t> frame) {
    Misbehaviour m;
    bool misbehave = false;
    bool pacing;
    std::chrono::milliseconds tricklePace{0};
    {
        // Settings and misbehaviour are read under the lock; the writes below run without it, so
        // observers are not held up by slow sends.
        std::lock_guard<std::mutex> lk(m_mutex);
        pacing = m_pacing;
        if (m_conduct == Conduct::Trickle) tricklePace = m_tricklePace;
        // Only the first entry whose command is -1 or equals this frame's code counts. Its `after`
        // lets that many matching frames pass first, and `times` 0 means no limit. With after 2
        // and times 1, the third matching frame is faulted and the entry removed.
        for (auto it = m_misbehaviour.begin(); it != m_misbehaviour.end(); ++it) {
            if (it->command != -1 && it->command != frame[0]) continue;
            if (it->after > 0) {
                --it->after;
                break;
            }
            m = *it;
            misbehave = true;
            if (it->times > 0 && --it->times == 0) m_misbehaviour.erase(it);
            break;
        }
    }
    std::vector<std::vector<uint8_t>> pieces;
    if (misbehave) {
        switch (m.fault) {
        case Fault::Silent:
            return;
        case Fault::Unplug:
            pull();
            return;
        case Fault::BadCheck:
            // Flipping all bits of the check byte makes the check fail for any frame.
            frame.back() ^= 0xFF;
            break;
        case Fault::WrongCommand:
            // Flipping bit 6 of the command byte gives another command code.
            frame[0] ^= 0x40;
            break;
        case Fault::Short:
            // Keeps the first half, at least one byte: a 10-byte frame sends 5.
            frame.resize(std::max<std::size_t>(1, frame.size() / 2));
            break;
        case Fault::Late:
            // The reply is dropped if the device is stopped during the delay.
            if (!pause(m.delay)) return;
            break;
        case Fault::Held: {
            std::lock_guard<std::mutex> lk(m_mutex);
            // Kept whole and sent by handleFrame ahead of the next answer, without pacing or
            // faults.
            m_held.push_back(std::move(frame));
            return;
        }
        case Fault::Foreign:
            // Replaced by a reply of m.size filler bytes under another question's code.
            frame = DeviceFrame(ForeignCode(frame[0]), std::vector<uint8_t>(m.size, 'X'));
            break;
        case Fault::Trickle:
            // The fault's byte gap takes precedence over the pace set for the Trickle conduct.
            tricklePace = m.gap;
            break;
        case Fault::Split:
            break;
        }
    }
    if (tricklePace.count() > 0) {
        trickle(frame, tricklePace);
    } else if (misbehave && m.fault == Fault::Split) {
        // Chunks round up: a 10-byte frame in 3 chunks gives 4, 4 and 2 bytes, with a pause of
        // m.gap before each chunk after the first.
        std::size_t chunks = static_cast<std::size_t>(std::max(1, m.chunks));
        std::size_t per = (frame.size() + chunks - 1) / chunks;
        for (std::size_t off = 0; off < frame.size(); off += per) {
            if (off > 0 && !pause(m.gap)) return;
            if (off + per >= frame.size()) countReply();
            if (!writeAll(frame.data() + off, std::min(per, frame.size() - off))) return;
        }
    } else if (pacing) {
        // In USB-sized bursts, each delivered once its bytes have had their time on the line.
        const Clock::time_point t0 = Clock::now();
        // Bursts of kBurst bytes, each sent once the line time of all bytes up to its end has
        // passed since t0.
        for (std::size_t off = 0; off < frame.size(); off += kBurst) {
            std::size_t n = std::min(kBurst, frame.size() - off);
            if (!pause(t0 + LineTime(off + n) - Clock::now())) return;
            if (off + n == frame.size()) countReply();
            if (!writeAll(frame.data() + off, n)) return;
        }
    } else {
        // Without pacing or faults the frame goes out in one write.
        countReply();
        writeAll(frame.data(), frame.size());
    }
}

// One byte at a time, `gap` apart; false when the device went away meanwhile.
bool CyclingSim::trickle(const std::vector<uint8_t>& frame, std::chrono::milliseconds gap) {
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // The frame stops part way if the device is stopped during a gap or a write fails.
        if (i > 0 && !pause(gap)) return false;
        if (i + 1 == frame.size()) countReply();
        if (!writeAll(&frame[i], 1)) return false;
    }
    return true;
}

// A reply is counted before its last bytes go out, so that a host that has read a whole
// reply always finds it counted.

void CyclingSim::countReply() {
    std::lock_guard<std::mutex> lk(m_mutex);
    ++m_replies;
    m_cv.notify_all();
}

void CyclingSim::sendLate(const std::vector<uint8_t>& frame) {
    // Late frames skip pacing and misbehaviour and go out at once.
    countReply();
    writeAll(frame.data(), frame.size());
}

bool CyclingSim::writeAll(const uint8_t* p, std::size_t n) {
    int master;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // The master is read under the lock once, because unplug may change it.
        master = m_master;
    }
    std::size_t done = 0;
    for (;;) {
        const std::size_t w = ::writeAll(master, p + done, n - done);
        done += w;
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            m_bytesOut += w;
        }
        if (done == n) return true;
        // errno is read only after a short write; EAGAIN means the pty is full, for example while
        // the host is not reading or is held by Deaf. Waits up to 50 ms for room, then gives up if
        // the device has been stopped.
        if (errno == EAGAIN) {
            pollfd pfd{master, POLLOUT, 0};
            poll(&pfd, 1, 50);
            std::lock_guard<std::mutex> lk(m_mutex);
            if (!m_running) return false;
            continue;
        }
        return false;
    }
}

tagDB_SYSCOMM CyclingSim::MakeSysComm(const std::string& firmware, uint16_t freePoints, uint16_t freeLaps) {
    tagDB_SYSCOMM rec;
    std::size_t n =
        std::min(firmware.size(), tagDB_SYSCOMM::kFreePointsOffset - tagDB_SYSCOMM::kFirmwareVersionOffset - 1);
    std::memcpy(rec.raw + tagDB_SYSCOMM::kFirmwareVersionOffset, firmware.data(), n);
    rec.raw[tagDB_SYSCOMM::kFreePointsOffset] = static_cast<uint8_t>(freePoints);
    rec.raw[tagDB_SYSCOMM::kFreePointsOffset + 1] = static_cast<uint8_t>(freePoints >> 8);
    rec.raw[tagDB_SYSCOMM::kFreeLapsOffset] = static_cast<uint8_t>(freeLaps);
    rec.raw[tagDB_SYSCOMM::kFreeLapsOffset + 1] = static_cast<uint8_t>(freeLaps >> 8);
    return rec;
}

tagDB_SYSCOMM2 CyclingSim::MakeSysComm2(const std::string& profile, uint8_t sportType) {
    tagDB_SYSCOMM2 rec;
    // Profile text is cut short to kSportTypeOffset - 1 bytes, and the sport type byte is then
    // set.
    std::size_t n = std::min(profile.size(), tagDB_SYSCOMM2::kSportTypeOffset - 1);
    std::memcpy(rec.raw + tagDB_SYSCOMM2::kProfileOffset, profile.data(), n);
    rec.raw[tagDB_SYSCOMM2::kSportTypeOffset] = sportType;
    return rec;
}

CyclingSim::Training CyclingSim::MakeTraining(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                              uint8_t second, int laps, int points) {
    Training t;
    // Negative counts are raised to 0, giving a training with no points or laps.
    laps = std::max(0, laps);
    points = std::max(0, points);
    tagDB_TRAIN& tr = t.train;
    tr.cYear = year;
    tr.cMonth = month;
    tr.cDay = day;
    tr.cHour = hour;
    tr.cMinute = minute;
    tr.cSecond = second;
    tr.wTotalPoint = static_cast<uint16_t>(points);
    tr.cLapCnts = static_cast<uint16_t>(laps);
    // Every point counts for 10 units of time and 7 of distance, and the totals follow from those
    // per-point values.
    tr.lTotalTime = static_cast<uint32_t>(points) * 10;
    tr.lTotalDist = static_cast<uint32_t>(points) * 7;  // about 25 km/h
    tr.wCalories = static_cast<uint16_t>(points / 10);
    tr.lMaxSpeed = 3200;
    tr.cMaxHeart = 172;
    tr.cAvgHeart = 141;
    tr.wTotalAscent = 120;
    tr.wTotalDescent = 118;
    tr.sMinAltitude = 34;
    tr.sMaxAltitude = 96;
    tr.wAvgCadence = 82;
    tr.wMaxCadence = 110;
    for (int i = 0; i < points; ++i) {
        _TrackPoint p;
        // Track values vary by index and cycle through fixed ranges: altitude runs 34-95, then
        // starts again.
        p.lLatitude = 52000000 + i * 45;
        p.lLongitude = 13000000 + i * 40;
        p.sAltitude = static_cast<int16_t>(34 + (i % 62));
        p.lSpeed = 2400 + (i % 800);
        p.cHeartRate = static_cast<uint8_t>(120 + (i % 52));
        p.lIntervaltime = i == 0 ? 0 : 10;
        p.wCadence = static_cast<uint16_t>(70 + (i % 40));
        t.points.push_back(p);
    }
    for (int l = 0; l < laps; ++l) {
        tagDB_LAP lap;
        // Points are split evenly. 25 points in 3 laps give laps 0-7, 8-15 and 16-24. With fewer
        // points than laps, laps share points, and with no points every lap still gets lap time
        // 10.
        int first = points * l / laps;
        int last = std::max(first, points * (l + 1) / laps - 1);
        lap.wStartPt = static_cast<uint16_t>(first);
        lap.wEndPt = static_cast<uint16_t>(std::min(last, std::max(0, points - 1)));
        lap.lLapTime = static_cast<uint32_t>(last - first + 1) * 10;
        lap.lAccTime = static_cast<uint32_t>(last + 1) * 10;
        lap.lLapDist = static_cast<uint32_t>(last - first + 1) * 7;
        lap.lMaxSpeed = 3200;
        lap.cMaxHeart = 170;
        lap.cAvgHeart = 140;
        lap.sMinAltitude = 34;
        lap.sMaxAltitude = 96;
        lap.wAvgCadence = 82;
        lap.wMaxCadence = 110;
        t.laps.push_back(lap);
    }
    return t;
}
