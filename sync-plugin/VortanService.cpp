/*
 * Talks to the device over a serial line. A scan picks a USB port with the device's vendor and
 * product ids, OpenPortPC opens it under m_lock, and IsConnectToPC proves the device with a
 * handshake before any command is trusted. Each command opens the port, sends one frame, gathers
 * the reply into a kBufSize buffer and closes the port again, so no port stays open between calls.
 * GatherReply stores the byte count in m_nGathered, which IsValidCommand and PayloadText read
 * afterwards, so a reply must be checked before the next gather replaces that count. The training
 * list reply is decoded entry by entry for listing, header lookup and deletion, and
 * CountDist_PointCM measures the distance between two track points in centimetres.
 */
#include "sync/VortanService.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <boost/thread/thread.hpp>

#include "common/QuorinStatus.h"
#include "framework/LogText.h"
#include "platform/SerialLine.h"
#include "platform/SerialPortDiscovery.h"
#include "sync/protocol/VortanCommand.h"

namespace {

// Path of the port chosen by the last scan, and how many ports that scan matched.
char m_szSelPort[CVortanService::kPathSize];
// Both values live at namespace scope, so they are shared by every service object, and each scan
// overwrites them.
int m_COMCurNum = 0;

// Every reply buffer here has this size, and CheckReply validates replies against it.
constexpr std::size_t kBufSize = VortanFrame::kReplyBufferSize;
constexpr std::size_t kEntrySize = tagDB_TRAIN_Header::kSize;

// Goes through SendFrame, so pending input is discarded before the frame leaves.
bool Write(int fd, const std::vector<uint8_t>& frame) {
    return CVortanService::SendFrame(fd, frame.data(), frame.size());
}

// Text of at most max bytes from the payload of a reply to cmd, ending at the first NUL;
// only bytes that arrived as payload are taken, never the check byte, and nothing of a
// frame of another command.
std::string PayloadText(unsigned char cmd, const unsigned char* reply, std::size_t gathered, std::size_t max) {
    // A buffer holding another command's frame yields empty text rather than foreign bytes.
    if (reply[0] != cmd) return "";
    // Bounded both by max and by the payload bytes that actually arrived. For example, with max 16
    // and 20 payload bytes, at most 16 are read, and strnlen cuts that at the first NUL.
    std::size_t n = std::min(max, VortanFrame::PayloadReceived(reply, gathered));
    const char* p = reinterpret_cast<const char*>(reply) + VortanFrame::kReplyHeaderSize;
    return std::string(p, strnlen(p, n));
}

// Only upper bounds are checked, so a zero month or day passes. The list loops stop at the first
// entry that fails, and every entry after it is ignored.
bool EntryIsValid(const tagDB_TRAIN_Header& h) { return h.cMonth <= 12 && h.cDay <= 31; }

}  // namespace

CVortanService::CVortanService() : CVortanService(Timing()) {}

// -1 means no port is open; OpenPortPC, ClosePort and the destructor rely on it.
CVortanService::CVortanService(const Timing& timing) : m_hComPort(-1), m_timing(timing) {}

CVortanService::~CVortanService() { ClosePort(); }

// dest is cleared first, so a scan with no match leaves an empty path. A match is copied only when
// its path plus NUL fits dest. With kLastMatch, dest ends as the last match and count as the
// number of matches; for example, ports A and B give B and 2. With kFirstMatch the loop breaks
// before counting, so count stays 0.
void CVortanService::ScanPorts(char* dest, std::size_t destSize, PortChoice choice, int& count,
                               const std::set<std::string>& passOver) {
    dest[0] = '\0';
    for (const SerialPortInfo& port : SerialPortDiscovery::List()) {
        if (count >= kMaxPorts) break;
        if (port.path.empty() || port.vendorId != kUsbVendorId || port.productId != kUsbProductId ||
            port.path.size() >= destSize || passOver.count(port.path))
            continue;
        // Copies the terminating NUL too; the size check above guarantees it fits.
        std::memcpy(dest, port.path.c_str(), port.path.size() + 1);
        fprintf(stderr, "m_ComCur: ");
        fprintf(stderr, "%s\n", FB::LogText(port.path).c_str());
        fprintf(stderr, "m_COMCurNum: %d, m_szSelPort:%s", count, FB::LogText(dest).c_str());
        if (choice == kFirstMatch) break;
        ++count;
    }
}

int CVortanService::OpenChosenPort(char* path, std::size_t pathSize, PortChoice choice, int& count, UucpLock& lock,
                                   SerialLine::OpenStep* step) {
    // Each port passed over leaves one match fewer, so the scans end.
    std::set<std::string> passOver;
    for (;;) {
        // ScanPorts only adds to count, so each rescan starts it from zero.
        count = 0;
        ScanPorts(path, pathSize, choice, count, passOver);
        const int fd = SerialLine::Open(path, step, lock);
        // Any outcome other than a port held by another program ends the loop. A held port is
        // added to passOver and the scan is run again without it.
        if (*step != SerialLine::kHeldByOther) return fd;
        fprintf(stderr, "** port held by another program: %s \n", FB::LogText(path).c_str());
        passOver.insert(path);
    }
}

bool CVortanService::OpenPortPC() {
    // An already open port is closed and its lock released before reopening, so no earlier handle
    // or lock remains held.
    if (m_hComPort != -1) {
        SerialLine::Close(m_hComPort, &CVortanService::Unloading);
        m_hComPort = -1;
        m_lock.release();
    }
    SerialLine::OpenStep step = SerialLine::kOpened;
    m_hComPort = OpenChosenPort(m_szSelPort, kPathSize, kLastMatch, m_COMCurNum, m_lock, &step);
    switch (step) {
    case SerialLine::kOpened:
        fprintf(stderr, "**Open return sucess\n");
        return true;
    case SerialLine::kOpenFailed:
        fprintf(stderr, "**Open return fals: %s \n", "-1");
        break;
    case SerialLine::kSetAttrFailed:
        fprintf(stderr, "**Open return fals: %s \n", "TCSANOW");
        break;
    case SerialLine::kLatencyFailed:
        fprintf(stderr, "**Open return err\n");
        break;
    default:
        break;
    }
    // Every outcome other than kOpened, including steps not named above, leaves the service with
    // no port.
    m_hComPort = -1;
    return false;
}

bool CVortanService::SendFrame(int fd, const uint8_t* frame, std::size_t size) {
    // Stale bytes of an earlier reply would otherwise be gathered together with the answer to this
    // frame.
    SerialLine::DiscardInput(fd);
    // The time allowed grows with the frame. For example, a 10-byte frame gets kWriteBound plus
    // ten times PaceBudget::kPerByte.
    const auto bound = kWriteBound + std::chrono::duration_cast<std::chrono::milliseconds>(PaceBudget::kPerByte * size);
    // Only a write of every byte counts as sent.
    if (SerialLine::Write(fd, frame, size, bound, &CVortanService::Unloading) == static_cast<ssize_t>(size))
        return true;
    fprintf(stderr, "** the device took no more bytes: %zu to send \n", size);
    return false;
}

// True once the owning thread has been asked to stop. The serial calls and reply deadlines poll
// it, so waits end early while unloading.
bool CVortanService::Unloading() { return boost::this_thread::interruption_requested(); }

PaceBudget::Allowance CVortanService::ReplyAllowance(int reads) {
    // A negative read count is taken as 0, so it grants no read window at all.
    return {kReadWindow * std::max(reads, 0), PaceBudget::kPerByte, {}, kReplyMost};
}

VortanFrame::StopFn CVortanService::ReplyDeadline(int reads) {
    // The budget's clock starts here, and the lambda holds its own copy of it, so each gather is
    // timed on its own.
    const PaceBudget budget(ReplyAllowance(reads), PaceBudget::Clock::now());
    return [budget](std::size_t received) {
        if (Unloading()) return true;
        // Gathering goes on while the bytes received so far are still within the budget.
        if (!budget.spent(PaceBudget::Clock::now(), received)) return false;
        fprintf(stderr, "** reply too slow: %zu bytes in its time \n", received);
        return true;
    };
}

VortanFrame::ReadFn CVortanService::PortReader(int fd) {
    return [fd](uint8_t* p, std::size_t n) {
        const ssize_t count = SerialLine::Read(fd, p, n);
        SerialLine::Yield();
        return count;
    };
}

std::size_t CVortanService::GatherReply(unsigned char* buf, int budget, unsigned char awaited) {
    VortanFrame::Gathered g =
        VortanFrame::Gather(PortReader(m_hComPort), buf, kBufSize, budget, awaited, ReplyDeadline(budget));
    if (g.dropped) fprintf(stderr, "** late reply dropped: %zu bytes \n", g.dropped);
    if (g.overflow) fprintf(stderr, "** reply longer than its buffer: %zu bytes dropped \n", g.overflow);
    if (g.stopped && !g.complete) {
        // A reply given up on answers nothing, not even the part that came (a cut-off
        // text would pass for the device's).
        std::fill(buf, buf + g.count, static_cast<unsigned char>(0));
        g.count = 0;
    }
    // m_nGathered is the count IsValidCommand and PayloadText use. It is 0 after a reply that was
    // given up on, so validating that reply fails.
    m_nGathered = g.count;
    return g.count;
}

long CVortanService::IsConnectToPC() {
    // The reply is zeroed and the count reset first, so a failed open cannot pass on a count from
    // an earlier command.
    std::vector<unsigned char> reply(kBufSize, 0);
    m_nGathered = 0;
    if (!OpenPortPC()) return 0;
    if (!Write(m_hComPort, VortanFrame::BuildHandshake())) return 0;
    if (GatherReply(reply.data(), m_timing.handshakeReads, VortanCommand::kHandshake) == 0) return 0;
    int len = 0;
    // Answers 1 only when a complete, valid handshake reply came back.
    return IsValidCommand(VortanCommand::kHandshake, len, reply.data()) ? 1 : 0;
}

bool CVortanService::OpenPort() {
    // On success the port stays open and handshaken for the caller; on failure it is closed.
    if (IsConnectToPC() == 1) return true;
    if (m_hComPort != -1) ClosePort();
    return false;
}

// Checks the last gathered reply, so it must run before another command gathers.
bool CVortanService::IsValidCommand(unsigned char cmd, int& len, unsigned char* buf) {
    return CheckReply(cmd, len, buf, m_nGathered, kLogLength);
}

bool CVortanService::CheckReply(unsigned char cmd, int& len, const unsigned char* buf, std::size_t gathered,
                                ValidLog log) {
    VortanFrame::Check c = VortanFrame::CheckReply(cmd, buf, kBufSize, gathered);
    switch (c.result) {
    case VortanFrame::kWrongCommand:
        fprintf(stderr, "** IsValidCommand cmd:%u: \n", static_cast<unsigned>(cmd));
        return false;
    case VortanFrame::kTooLong:
        len = c.length;
        return false;
    case VortanFrame::kShort:
        len = c.length;
        fprintf(stderr, "** IsValidCommand short:%zu of %d bytes \n", gathered, c.length + 4);
        return false;
    case VortanFrame::kBadCheck:
        len = c.length;
        fprintf(stderr, "** IsValidCommand false:%u \n", static_cast<unsigned>(c.xorValue));
        return false;
    case VortanFrame::kValid:
        break;
    }
    // len carries the payload length on every path except a wrong command.
    len = c.length;
    if (log == kLogCheckByte)
        fprintf(stderr, "** IsValidCommand true:%u: \n", static_cast<unsigned>(c.xorValue));
    else
        fprintf(stderr, "** IsValidCommand true- len:%u: \n", static_cast<unsigned>(c.length));
    return true;
}

// Answers 2 when no port could be opened and handshaken, and 0 otherwise, even when no reply came.
// Callers must validate reply themselves, and reply is written only when a reply was gathered.
long CVortanService::SendComCmd(unsigned char cmd, int nSend, unsigned char* reply) {
    if (!OpenPort()) {
        fprintf(stderr, "** Function send command Open port:%s: \n", "faild");
        return 2;
    }
    std::vector<uint8_t> frame = VortanFrame::BuildShortFrame(cmd);
    // A negative nSend sends nothing, and one above the frame's size sends the whole frame.
    std::size_t n = nSend < 0 ? 0 : std::min(static_cast<std::size_t>(nSend), frame.size());
    // A device that took no command sends no reply: the caller finds the buffer empty.
    const bool sent = SendFrame(m_hComPort, frame.data(), n);
    SerialLine::Yield();
    std::vector<unsigned char> buf(kBufSize, 0);
    if (sent && GatherReply(buf.data(), m_timing.commandReads, cmd) > 0) std::memcpy(reply, buf.data(), kBufSize);
    // The port is closed after every command, whatever the reply was.
    ClosePort();
    return 0;
}

bool CVortanService::ClosePort() {
    fprintf(stderr, "** Function is :%s: \n", "ClosePort");
    // The lock is released and the handle cleared even when no port was open, so repeated calls
    // change nothing further.
    if (m_hComPort != -1) SerialLine::Close(m_hComPort, &CVortanService::Unloading);
    m_hComPort = -1;
    m_lock.release();
    return true;
}

int CVortanService::GetConnPort() { return m_hComPort; }

std::string CVortanService::GetDeviceID() {
    fprintf(stderr, "** Function :%s: \n", "GetDeviceID");
    std::vector<unsigned char> reply(kBufSize, 0);
    // "Fail" means no port. A reply for another command gives empty text.
    if (SendComCmd(VortanCommand::kDeviceId, 5, reply.data()) != 0) return "Fail";
    return PayloadText(VortanCommand::kDeviceId, reply.data(), m_nGathered, kDeviceIdMax);
}

std::string CVortanService::GetUUID() {
    std::vector<unsigned char> reply(kBufSize, 0);
    if (SendComCmd(VortanCommand::kUuid, 5, reply.data()) != 0) return "Fail";
    return PayloadText(VortanCommand::kUuid, reply.data(), m_nGathered, kUuidMax);
}

long CVortanService::GetSysCommObj(tagDB_SYSCOMM* rec) {
    fprintf(stderr, "** Function :%s: \n", "get Sys Comm Obj");
    std::vector<unsigned char> reply(kBufSize, 0);
    long r = SendComCmd(VortanCommand::kSysComm, 5, reply.data());
    if (r != 0) return r;
    int len = 0;
    // Answers 2 when there is no port, -1 for an invalid reply, and 0 once rec has been decoded.
    if (!IsValidCommand(VortanCommand::kSysComm, len, reply.data())) return -1;
    rec->decode(reply.data() + VortanFrame::kReplyHeaderSize, static_cast<std::size_t>(len));
    return 0;
}

long CVortanService::GetSysComm2Obj(tagDB_SYSCOMM2* rec) {
    fprintf(stderr, "** Function:%s----: \n", "GetSysComm2Obj");
    std::vector<unsigned char> reply(kBufSize, 0);
    long r = SendComCmd(VortanCommand::kSysComm2, 5, reply.data());
    if (r != 0) return r;
    int len = 0;
    // An invalid reply leaves rec as it was, and the method still answers 0.
    if (IsValidCommand(VortanCommand::kSysComm2, len, reply.data()))
        rec->decode(reply.data() + VortanFrame::kReplyHeaderSize, static_cast<std::size_t>(len));
    return 0;
}

std::string CVortanService::GetFirmwareVersion() {
    fprintf(stderr, "** Function :%s: \n", "get firmware");
    tagDB_SYSCOMM rec;
    if (GetSysCommObj(&rec) != 0) return "";
    return rec.szFirmwareVersion();
}

long CVortanService::GetDeviceFreeLaps() {
    tagDB_SYSCOMM rec;
    // On any failure the answer is 0, the same as a device with no free laps.
    return GetSysCommObj(&rec) == 0 ? static_cast<long>(rec.wFreeLaps()) : 0;
}

long CVortanService::GetDeviceFreePoints() {
    tagDB_SYSCOMM rec;
    return GetSysCommObj(&rec) == 0 ? static_cast<long>(rec.wFreePoints()) : 0;
}

CVortanService::ListResult CVortanService::FetchTrainList(unsigned char* reply, int* payloadLength, int* entries) {
    if (SendComCmd(VortanCommand::kTrainList, 5, reply) != 0) return kListNoPort;
    int len = 0;
    if (!IsValidCommand(VortanCommand::kTrainList, len, reply)) return kListInvalid;
    *payloadLength = len;
    *entries = len / static_cast<int>(kEntrySize);
    return kListOk;
}

std::string CVortanService::LoadFileList() {
    fprintf(stderr, "** Function :%s: \n", "load file list!");
    std::vector<unsigned char> reply(kBufSize, 0);
    int len = 0, entries = 0;
    switch (FetchTrainList(reply.data(), &len, &entries)) {
    case kListNoPort:
        return "Fail";
    case kListInvalid:
        return "";
    case kListOk:
        break;
    }
    std::string list;
    for (int k = 0; k < entries; ++k) {
        tagDB_TRAIN_Header h;
        h.decode(reply.data() + VortanFrame::kReplyHeaderSize + kEntrySize * k, kEntrySize);
        if (!EntryIsValid(h)) break;
        std::string name = trainFileName(h);
        fprintf(stderr, "** file name:%s \n", name.c_str());
        // Names are joined with '|', with no separator at either end.
        if (!list.empty()) list += '|';
        list += name;
    }
    return list;
}

long CVortanService::OnGetTrainHeader(const std::string& name, tagDB_TRAIN_Header* header) {
    fprintf(stderr, "** Function :%s: \n", "get train header");
    std::vector<unsigned char> reply(kBufSize, 0);
    int len = 0, entries = 0;
    if (FetchTrainList(reply.data(), &len, &entries) != kListOk) return 2;
    fprintf(stderr, "** nDatalength :%d: \n", len);
    for (int k = 0; k < entries; ++k) {
        const unsigned char* raw = reply.data() + VortanFrame::kReplyHeaderSize + kEntrySize * k;
        tagDB_TRAIN_Header h;
        h.decode(raw, kEntrySize);
        if (!EntryIsValid(h)) break;
        std::string entryName = trainFileName(h);
        fprintf(stderr, "** file found:%s \n", entryName.c_str());
        // The first entry whose name matches wins, so later duplicates are never reached.
        if (entryName == name) {
            fprintf(stderr, "** file found compare :%s \n", entryName.c_str());
            header->decode(raw, kEntrySize);
            return 0;
        }
    }
    return 2;
}

long CVortanService::DeleteDriveFile(const std::string& name) {
    std::vector<unsigned char> reply(kBufSize, 0);
    int len = 0, entries = 0;
    if (FetchTrainList(reply.data(), &len, &entries) != kListOk) return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
    for (int k = 0; k < entries; ++k) {
        tagDB_TRAIN_Header h;
        h.decode(reply.data() + VortanFrame::kReplyHeaderSize + kEntrySize * k, kEntrySize);
        if (!EntryIsValid(h)) break;
        if (trainFileName(h) == name) {
            fprintf(stderr, "** delete file name:%s \n", FB::LogText(name).c_str());
            // The index k is passed but not used there; the device is addressed by the header's
            // wStartIndex.
            return OnDeleteTrack(k, &h);
        }
        fprintf(stderr, "** delete file i:%d \n", k);
    }
    return E_QUORIN_PLUGIN_DELETE_STATUS_FAIL;
}

long CVortanService::OnDeleteTrack(int /*position*/, tagDB_TRAIN_Header* header) {
    if (!OpenPort()) return 2;
    fprintf(stderr, "** delete file :%s \n", "start!!");
    std::vector<uint8_t> frame = VortanFrame::BuildIndexFrame(VortanCommand::kDelete, header->wStartIndex);
    fprintf(stderr, "** delete file name:%s \n", "in");
    const bool sent = Write(m_hComPort, frame);
    SerialLine::Yield();
    std::vector<unsigned char> reply(kBufSize, 0);
    std::size_t n = sent ? GatherReply(reply.data(), m_timing.deleteReads, VortanCommand::kDelete) : 0;
    if (n > 0) fprintf(stderr, "** delete check :%d \n", static_cast<int>(n));
    int len = 0;
    // Answers 0 for a valid delete reply and 2 otherwise, after the port has been closed.
    long answer = IsValidCommand(VortanCommand::kDelete, len, reply.data()) ? 0 : 2;
    ClosePort();
    fprintf(stderr, "** delete file :%d \n", static_cast<int>(answer));
    return answer;
}

namespace {
// Rounds an intermediate value to single precision, so the sums below follow float arithmetic step
// by step.
inline float f(double x) { return static_cast<float>(x); }
}  // namespace

// Three cases: the same longitude measures along the meridian, the same latitude along the
// parallel, and anything else uses the ellipsoid. For example, the same longitude with dPhi = 1000
// millionths of a degree gives t ≈ 1.745330, then r = 1.745330 × 6356.91 + 0.5 ≈ 11095.4, so the
// result is 11095 cm, about 111 m.
int64_t CVortanService::CountDist_PointCM(_TrackPoint a, _TrackPoint b) {
    const double kPi = 3.141593;
    const int64_t dPhi = static_cast<int64_t>(b.lLatitude) - a.lLatitude;
    const int64_t dLambda = static_cast<int64_t>(b.lLongitude) - a.lLongitude;
    float r;
    if (a.lLongitude == b.lLongitude) {
        // An arc of the meridian, on a sphere of 6356.91 km.
        float t = f(static_cast<double>(f(static_cast<double>(std::llabs(dPhi)))) * kPi / 1800);
        r = f(static_cast<double>(t) * 6356.91 + 0.5);
    } else if (a.lLatitude == b.lLatitude) {
        // An arc of the parallel, on a sphere of 6378.39 km.
        float phi1 = f(static_cast<double>(f(a.lLatitude)) * kPi / 180000000);
        float t = f(static_cast<double>(f(static_cast<double>(std::llabs(dLambda)))) * kPi / 1800);
        // The cosine of the latitude shrinks the parallel's radius toward the poles.
        r = f(static_cast<double>(t) * (std::cos(static_cast<double>(phi1)) * 6378.39) + 0.5);
    } else {
        // The ellipsoid, with the radii of curvature at the first point.
        const float e2 = 0.013343945f;
        float phi1 = f(static_cast<double>(f(a.lLatitude)) * kPi / 180000000);
        // The sum of the two latitudes over 360000000 gives the mean latitude in radians; dx uses
        // its cosine.
        float phiM = f(static_cast<double>(f(static_cast<double>(static_cast<int64_t>(a.lLatitude) + b.lLatitude))) *
                       kPi / 360000000);
        double s1 = std::sin(static_cast<double>(phi1));
        float w = f(1 - s1 * s1 * static_cast<double>(e2));
        float w3 = f(w * w) * w;
        float m = f(static_cast<double>(1.0f - e2) * 6378137 / std::sqrt(static_cast<double>(w3)));
        float n = f(6378137 / std::sqrt(static_cast<double>(w)));
        const float kArc = 2062648064.0f;
        float kM = kArc / m;
        float kN = kArc / n;
        float dy = f(static_cast<double>(dPhi)) * 36.0f / kM;
        float dx = f(std::cos(static_cast<double>(phiM)) *
                     static_cast<double>(f(static_cast<double>(dLambda)) * 36.0f) / static_cast<double>(kN));
        float s = f(static_cast<double>(dx) * dx) + f(static_cast<double>(dy) * dy);
        r = f(std::sqrt(static_cast<double>(s)) * 100 + 0.5);
    }
    // Every branch adds 0.5 to a non-negative value before truncating, so the result is rounded to
    // the nearest whole unit.
    return static_cast<int64_t>(r);
}
