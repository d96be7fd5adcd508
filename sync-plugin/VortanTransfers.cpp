// The two long exchanges of CVortanService: downloading one training into a GPX file, and
// uploading the records of a track. Framing and bookkeeping live in TrainDownload and
// TrackUpload; this file only moves their bytes over the port and logs.
#include "sync/VortanService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <boost/thread/thread.hpp>

#include "platform/SerialLine.h"
#include "sync/FileService.h"
#include "sync/protocol/PaceBudget.h"
#include "sync/protocol/TrackUpload.h"
#include "sync/protocol/TrainDownload.h"
#include "sync/protocol/TrainPacket.h"

namespace {

const char* faultText(TrainPacketFault f) {
    switch (f) {
    case TrainPacketFault::TooLong:
        return "too long";
    case TrainPacketFault::Short:
        return "shorter than its length";
    case TrainPacketFault::Inverted:
        return "index range inverted";
    case TrainPacketFault::Truncated:
        return "records beyond the packet";
    default:
        return "refused";
    }
}

// Why a packet's verdict fails the download; null when the download goes on (or ends whole).
const char* failureText(TrainDownload::Verdict v) {
    switch (v) {
    case TrainDownload::Verdict::Beyond:
        return "records beyond the training";
    case TrainDownload::Verdict::OutOfOrder:
        return "records out of their places";
    case TrainDownload::Verdict::Unfinished:
        return "end before every announced record";
    case TrainDownload::Verdict::Spent:
        return "too many packets that bring nothing";
    default:
        return nullptr;
    }
}

bool writeAll(int fd, const uint8_t* bytes, std::size_t n) { return CVortanService::SendFrame(fd, bytes, n); }

// The pause of one upload cycle, the device's own second. It is where an unload
// interrupts, and it ends early when the line hangs up (the device was pulled): false then.
bool PauseOnLine(int fd, std::chrono::milliseconds pause) {
    // Short enough that neither an unload nor a pulled device waits noticeably.
    constexpr std::chrono::milliseconds kSlice{50};
    const auto until = std::chrono::steady_clock::now() + pause;
    for (;;) {
        boost::this_thread::interruption_point();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        if (SerialLine::AwaitHangUp(fd, static_cast<int>(std::min(left, kSlice).count()))) return false;
    }
}

}  // namespace

// The folder the page is told about as the system path, so it finds the file there, also
// when TMPDIR is unset or lacks its closing "/".
std::string CVortanService::TrainFolder() {
    CFileService files;
    return files.GetSystemPath();
}

bool CVortanService::IsValidTrain(bool& end, int& headerSize, int& dataSize, const unsigned char* packet,
                                  std::size_t size) {
    end = false;
    headerSize = 0;
    dataSize = 0;
    const TrainPacket p = classifyTrainPacket(packet, size);
    if (!p.usable()) {
        if (p.fault == TrainPacketFault::Command)
            fprintf(stderr, "** IsValidTrain - command was wrong:%u \n", static_cast<unsigned>(p.command));
        else if (p.fault == TrainPacketFault::Checksum)
            fprintf(stderr, "** false - checksum:%u \n", static_cast<unsigned>(p.checksum));
        else
            fprintf(stderr, "** IsValidTrain - packet %s: %zu bytes \n", faultText(p.fault), size);
        return false;
    }
    if (p.kind == TrainPacketKind::End) {
        end = true;
        return true;
    }
    fprintf(stderr, "** true - checksum:%u \n", static_cast<unsigned>(p.checksum));
    headerSize = static_cast<int>(p.headerSize);
    dataSize = static_cast<int>(p.dataSize);
    return true;
}

long CVortanService::SendSaveFileCmd(const std::string& name, unsigned char* /*buffer*/) {
    tagDB_TRAIN_Header entry;
    if (OnGetTrainHeader(name, &entry) != 0) {
        fprintf(stderr, "** SendSaveFileCmd :%s: \n", "OnGetTrainHeader");
        return 2;
    }
    tagDB_SYSCOMM2 settings;
    if (GetSysComm2Obj(&settings) != 0) return 2;
    if (!OpenPort()) {
        fprintf(stderr, "** Function send command Open port:%s: \n", "faild");
        return 2;
    }
    const int fd = GetConnPort();

    const std::array<uint8_t, 9> request = trainRequestFrame(entry.wStartIndex);
    for (int i = 1; i <= 7; ++i)
        fprintf(stderr, "** sendstr[%d]: %u \n", i,
                static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(request[i]))));
    TrainDownload download(entry.cLapCnts, entry.wTotalPoint);
    bool ended = false;
    // However the device paces its bytes, the download ends in a time that grows only with
    // what it brings (see kDownloadAllowance).
    const PaceBudget pace(m_timing.download, PaceBudget::Clock::now());
    std::size_t received = 0, packetsWithRecords = 0;
    if (writeAll(fd, request.data(), request.size())) {
        for (;;) {
            // Unloading the module must not wait for a device that keeps sending, or for
            // its silence to use up the read budget: the training is then left unfinished.
            if (boost::this_thread::interruption_requested()) {
                fprintf(stderr, "** SendSaveFileCmd :%s: \n", "interrupted");
                break;
            }
            if (pace.spent(PaceBudget::Clock::now(), received, packetsWithRecords)) {
                fprintf(stderr, "** SendSaveFileCmd :too slow: %zu bytes in its time \n", received);
                break;
            }
            std::size_t room = 0;
            uint8_t* at = download.readTarget(room);
            const ssize_t n = room ? SerialLine::Read(fd, at, room) : 0;
            if (n > 0) received += static_cast<std::size_t>(n);
            SerialLine::Yield();
            const TrainDownload::Step step = download.onRead(static_cast<long>(n));
            if (step == TrainDownload::Step::GaveUp) break;
            if (step != TrainDownload::Step::PacketComplete) continue;
            bool end = false;
            int headerSize = 0, dataSize = 0;
            const bool usable = IsValidTrain(end, headerSize, dataSize, download.packet(), download.packetSize());
            const TrainDownload::Verdict verdict =
                download.judge(usable, end, static_cast<std::size_t>(headerSize), static_cast<std::size_t>(dataSize));
            if (verdict == TrainDownload::Verdict::End) {
                ended = true;
                break;
            }
            if (const char* why = failureText(verdict)) {
                fprintf(stderr, "** SendSaveFileCmd :%s: \n", why);
                break;
            }
            if (verdict == TrainDownload::Verdict::Dropped) continue;
            if (verdict == TrainDownload::Verdict::Records) ++packetsWithRecords;
            if (!writeAll(fd, kTrainAckFrame.data(), kTrainAckFrame.size())) break;
        }
    }
    ClosePort();
    // Only a training whose every announced record arrived becomes a file.
    if (!ended) {
        fprintf(stderr, "** SendSaveFileCmd :%s: \n", "no end of training");
        return 2;
    }
    const std::string path = TrainFolder() + name;
    return ConvertTrainToGPX(path, &settings, download.records().data(), download.records().size()) == 1 ? 0 : 2;
}

CVortanService::UploadResult CVortanService::SendTrackFile(const std::vector<uint8_t>& train,
                                                           const std::vector<uint8_t>& laps,
                                                           const std::vector<uint8_t>& points) {
    fprintf(stderr, "===send track point file :%s\n", "start");
    TrackUpload upload(train, laps, points);
    if (!upload.valid()) return kUploadFailed;
    fprintf(stderr, "** Function :%s: \n", "send track point file");
    if (!OpenPort()) {
        fprintf(stderr, "** Function send command Open port:%s: \n", "faild");
        return kUploadNoPort;
    }
    const int fd = GetConnPort();
    const std::vector<uint8_t> first = upload.trainFrame();
    if (!writeAll(fd, first.data(), first.size())) return kUploadFailed;

    for (;;) {
        if (!PauseOnLine(fd, m_timing.uploadPause)) {
            fprintf(stderr, "** send track point file: %s\n", "the line hung up");
            return kUploadNoReply;
        }
        std::size_t room = 0;
        uint8_t* at = upload.readTarget(room);
        // A full reply buffer reads nothing more; the cycle limit then ends the upload.
        const ssize_t n = room ? SerialLine::Read(fd, at, room) : 0;
        const TrackUpload::Outcome o = upload.onRead(static_cast<long>(n));
        switch (o) {
        case TrackUpload::Outcome::Waiting:
            continue;
        case TrackUpload::Outcome::NoReply:
            fprintf(stderr, "===count:%d\n", upload.cycles());
            return kUploadNoReply;
        case TrackUpload::Outcome::BadIndex:
            fprintf(stderr, "** send track point file: index beyond the data\n");
            return kUploadFailed;
        case TrackUpload::Outcome::SendBlock:
        case TrackUpload::Outcome::SendLast:
            break;
        }
        const std::vector<uint8_t>& f = upload.frame();
        fprintf(stderr, "***mBuf[0]:%u, mBuf[1]:%u\n", static_cast<unsigned>(f[0]), static_cast<unsigned>(f[1]));
        for (std::size_t i = 2; i + 1 < f.size(); ++i)
            fprintf(stderr, "***mBuf[%d]:%u\n", static_cast<int>(i), static_cast<unsigned>(f[i]));
        fprintf(stderr, "****write file total_len:%d, checksum:%u\n", static_cast<int>(f.size()),
                static_cast<unsigned>(f.back()));
        if (!writeAll(fd, f.data(), f.size())) return kUploadFailed;
        if (o == TrackUpload::Outcome::SendLast) return kUploadDone;
    }
}
