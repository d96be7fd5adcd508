#pragma once
// The cycling computer over its USB serial port. Every device operation is one object and
// one cycle: OpenPort (scan for the port, open and configure it, handshake), one command
// exchange, ClosePort. Nothing survives from one operation to the next. An object is used
// by one thread, and its caller holds the module's busy flag, so at most one scan and one
// exchange run at a time.
//
// Results are this class's own integers: 0 done; 2 the port was not opened or not greeted
// (for the list search and the delete also: not found, not confirmed); -1 an invalid
// system record. Text queries answer "Fail" when the port was not opened or not greeted.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/SerialLine.h"
#include "platform/UucpLock.h"
#include "sync/protocol/DeviceRecords.h"
#include "sync/protocol/PaceBudget.h"
#include "sync/protocol/VortanFrame.h"

class CVortanService {
public:
    // USB identifiers of the device's serial bridge.
    static constexpr int32_t kUsbVendorId = 0x0483;
    static constexpr int32_t kUsbProductId = 0x5740;
    static constexpr int kMaxPorts = 20;  // matching ports one scan counts
    static constexpr std::size_t kPathSize = 1024;

    // Read budgets of the exchanges, in reads of the line's 0.1 s window that bring nothing.
    static constexpr int kHandshakeReads = 11;
    static constexpr int kCommandReads = 3;
    static constexpr int kDeleteReads = 1;

    static constexpr std::size_t kDeviceIdMax = 20;
    static constexpr std::size_t kUuidMax = 49;

    // The pause before each read of an upload's reply: the device's own second.
    static constexpr std::chrono::milliseconds kUploadPause{1000};

    // One read's wait for data (VTIME 1).
    static constexpr std::chrono::milliseconds kReadWindow{100};
    // Each reply also has a deadline (PaceBudget): its budget of reads in time, extended by
    // a millisecond for every byte that arrives, so a device that keeps the line just short
    // of silent fails the question as a silent one does, in about the same time. The bytes
    // a question drops earn time as well, so a device that streams them faster than that
    // (a hundred bytes every 99 ms held a question for 13 minutes) is given up at a
    // ceiling, above the 11.4 s in which the line brings the longest reply (65,539 bytes,
    // read to its end).
    static constexpr std::chrono::milliseconds kReplyMost{15000};
    // The download's deadline: the silence a packet may keep (100 reads), extended by a
    // millisecond a byte and a quarter second for every packet that brings new records
    // (which covers the empty read that completes each packet). At the line's pace a
    // training of megabytes earns several times the time it takes; one byte every 20 ms
    // or slower ends it after about 10.5 s.
    static constexpr PaceBudget::Allowance kDownloadAllowance{std::chrono::seconds(10), PaceBudget::kPerByte,
                                                              std::chrono::milliseconds(250)};
    // A write to a device that has stopped reading fails after half a second, plus the
    // byte allowance for each byte of the frame.
    static constexpr std::chrono::milliseconds kWriteBound{500};

    // How long the exchanges wait for the device; the plug-in keeps the defaults, the
    // device's own pace.
    struct Timing {
        int handshakeReads = kHandshakeReads;
        int commandReads = kCommandReads;
        int deleteReads = kDeleteReads;
        std::chrono::milliseconds uploadPause = kUploadPause;
        PaceBudget::Allowance download = kDownloadAllowance;
    };

    CVortanService();
    explicit CVortanService(const Timing& timing);
    virtual ~CVortanService();
    CVortanService(const CVortanService&) = delete;
    CVortanService& operator=(const CVortanService&) = delete;

    // Serial link.
    // Which matching port a scan chooses: the device operations take the last of at most
    // kMaxPorts, the presence probe the first (its scan stops there).
    enum PortChoice { kLastMatch, kFirstMatch };
    // Scans for the device's bridge and writes the chosen port's path into dest (destSize
    // chars; empty when none matches; a path that does not fit is no match). count is the
    // scan's own match counter, which its log line shows. Ports named in passOver (found
    // held by another program) are no match.
    static void ScanPorts(char* dest, std::size_t destSize, PortChoice choice, int& count,
                          const std::set<std::string>& passOver = {});
    // Scans into path (pathSize chars) and opens the port chosen, with `lock` for its lock
    // file; a port that another program holds is passed over for the next match. Answers
    // the descriptor or -1, with the step it stopped at in *step; path holds the port
    // tried last.
    static int OpenChosenPort(char* path, std::size_t pathSize, PortChoice choice, int& count, UucpLock& lock,
                              SerialLine::OpenStep* step);
    bool OpenPortPC();
    long IsConnectToPC();
    bool OpenPort();
    // Checks the reply that the last exchange of this object gathered into buf (an
    // 8050-byte buffer): command byte, length, check byte, and that all L + 4 bytes came.
    bool IsValidCommand(unsigned char cmd, int& len, unsigned char* buf);
    // The reply check with its log lines, for a reply of `gathered` bytes in an 8050-byte
    // buffer. The device operations log a valid reply with its payload length, the
    // presence probe with its check byte.
    enum ValidLog { kLogLength, kLogCheckByte };
    static bool CheckReply(unsigned char cmd, int& len, const unsigned char* buf, std::size_t gathered, ValidLog log);
    // One short-command exchange from open to close; reply is the caller's zero-filled
    // 8050-byte buffer and receives the bytes gathered. 0, or 2 when the port was not
    // opened or greeted.
    long SendComCmd(unsigned char cmd, int nSend, unsigned char* reply);
    bool ClosePort();
    int GetConnPort();
    // Writes a command frame to the open port fd after dropping whatever still waits on
    // the line (the late reply of an earlier exchange), so that what is read next answers
    // this frame. True when every byte was written: a device that stops taking bytes fails
    // it after kWriteBound and the byte allowance, an unload at once.
    static bool SendFrame(int fd, const uint8_t* frame, std::size_t size);
    // The reads of a reply gathering on the open port fd; each lets other threads run after it.
    static VortanFrame::ReadFn PortReader(int fd);
    // The deadline of a reply gathering with a budget of `reads` reads (see kReadWindow).
    static PaceBudget::Allowance ReplyAllowance(int reads);
    // When a reply gathering with a budget of `reads` reads gives up beside its budget: at
    // its deadline (ReplyAllowance, from now), or at once when the module unloads.
    static VortanFrame::StopFn ReplyDeadline(int reads);
    // True on a worker that the module's unload has asked to end.
    static bool Unloading();

    // Device information.
    std::string GetDeviceID();
    std::string GetUUID();
    long GetSysCommObj(tagDB_SYSCOMM* rec);
    long GetSysComm2Obj(tagDB_SYSCOMM2* rec);
    std::string GetFirmwareVersion();
    long GetDeviceFreeLaps();
    long GetDeviceFreePoints();

    // Training list and delete.
    std::string LoadFileList();
    long OnGetTrainHeader(const std::string& name, tagDB_TRAIN_Header* header);
    long DeleteDriveFile(const std::string& name);
    long OnDeleteTrack(int position, tagDB_TRAIN_Header* header);

    // Training download. Fetches the training that the device lists under name and writes
    // it as a GPX file of that name into TrainFolder(): 0 when the whole training arrived
    // and the file was written, 2 otherwise. buffer is not used.
    long SendSaveFileCmd(const std::string& name, unsigned char* buffer);
    // Examines one gathered download packet of size bytes: the end packet, or where its
    // records start and how many bytes they take. False for a packet that must be dropped.
    bool IsValidTrain(bool& end, int& headerSize, int& dataSize, const unsigned char* packet, std::size_t size);
    // The folder that receives downloaded trainings: the file service's system path.
    static std::string TrainFolder();

    // Track upload: the training record, then its laps and points in blocks steered by
    // the device's replies, one paced cycle per upload pause.
    enum UploadResult { kUploadDone, kUploadNoPort, kUploadNoReply, kUploadFailed };
    UploadResult SendTrackFile(const std::vector<uint8_t>& train, const std::vector<uint8_t>& laps,
                               const std::vector<uint8_t>& points);

    // Distance between two track points in centimetres (no state of the object is used).
    static int64_t CountDist_PointCM(_TrackPoint a, _TrackPoint b);

    // The GPX writer (TrainGpxWriter.cpp); no port and no state of the object are used.
    // Gives points without a position fix the position of a neighbour (in the buffer itself),
    // then writes the file with ConvertTrainToGPX11. records holds the training record, its
    // laps and its points back to back, recordsSize bytes in all; counts that reach beyond it
    // are cut to what is there. Answers 1 when the file was written, 0 when it was not
    // (nothing is left at the path then).
    static int ConvertTrainToGPX(const std::string& path, const tagDB_SYSCOMM2* settings, uint8_t* records,
                                 std::size_t recordsSize);
    // Writes the file: train->cLapCnts laps and train->wTotalPoint points must be there to
    // read. The file appears at the path whole or not at all. Answers 1 or 0 as above.
    static int ConvertTrainToGPX11(const char* path, const tagDB_TRAIN* train, const tagDB_LAP* laps,
                                   const _TrackPoint* points, const tagDB_SYSCOMM2* settings);
    // The time stamp of a point offset tenths of a second after the training's start. Offset
    // 0 is the start in the device's own clock fields; later times are counted on in UTC.
    static std::string ConvertToUTC(const tagDB_TRAIN* train, uint64_t offset);

private:
    enum ListResult { kListOk, kListNoPort, kListInvalid };
    // Fetches the training list into reply (8050 bytes); on kListOk, *entries is the
    // number of whole 24-byte entries in the payload.
    ListResult FetchTrainList(unsigned char* reply, int* payloadLength, int* entries);
    // Gathers the reply to command `awaited` from the open port into buf (8050 bytes);
    // late replies of other commands are dropped on the way.
    std::size_t GatherReply(unsigned char* buf, int budget, unsigned char awaited);

    int m_hComPort;
    UucpLock m_lock;  // the port's lock file while it is open
    std::size_t m_nGathered = 0;
    Timing m_timing;
};
