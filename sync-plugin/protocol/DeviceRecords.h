#pragma once
// The cycling computer's records. They travel little-endian in the payloads of the serial
// frames; in memory they are plain structs whose members sit at the wire offsets (checked
// below), but bytes are only ever moved in and out through decode() and encode(), which
// spell out the byte order field by field. Reserved bytes are kept, so a record received
// from the device goes back out exactly as it came; a record built here starts zero-filled.
//
// decode(data, size) reads one record from the first kSize bytes of data and answers false,
// leaving the record untouched, when size is below kSize. encode(out) writes kSize bytes.
#include <cstddef>
#include <cstdint>
#include <string>

// Block types carried in cBlockType of a block header.
constexpr uint8_t kBlockTypeLaps = 0xAA;
constexpr uint8_t kBlockTypePoints = 0x55;

// The first 24 bytes of a training record: an entry of the device's training list, and
// the header of every block of laps or points.
struct tagDB_TRAIN_Header {
    static constexpr std::size_t kSize = 24;
    // Where the fields that framing and the transfers read sit, as byte offsets.
    static constexpr std::size_t kPointCountOffset = 6;
    static constexpr std::size_t kLapCountOffset = 16;
    static constexpr std::size_t kStartIndexOffset = 18;
    static constexpr std::size_t kEndIndexOffset = 20;
    static constexpr std::size_t kBlockTypeOffset = 22;

    uint8_t cYear = 0;         // 0: start year minus 2000
    uint8_t cMonth = 0;        // 1: 1 to 12
    uint8_t cDay = 0;          // 2: 1 to 31
    uint8_t cHour = 0;         // 3
    uint8_t cMinute = 0;       // 4
    uint8_t cSecond = 0;       // 5
    uint16_t wTotalPoint = 0;  // 6: number of track points
    uint32_t lTotalTime = 0;   // 8: 0.1 s
    uint32_t lTotalDist = 0;   // 12: metres
    uint16_t cLapCnts = 0;     // 16: number of laps (16 bits despite the name)
    uint16_t wStartIndex = 0;  // 18: list entry: index on the device; block: first record
    uint16_t wEndIndex = 0;    // 20: block: last record, inclusive
    uint8_t cBlockType = 0;    // 22: kBlockTypeLaps or kBlockTypePoints in a block header
    uint8_t cReserved23 = 0;   // 23

    bool decode(const uint8_t* data, std::size_t size);
    void encode(uint8_t* out) const;
};

// One training: start time and totals.
struct tagDB_TRAIN {
    static constexpr std::size_t kSize = 56;

    uint8_t cYear = 0;             // 0: start year minus 2000
    uint8_t cMonth = 0;            // 1
    uint8_t cDay = 0;              // 2
    uint8_t cHour = 0;             // 3
    uint8_t cMinute = 0;           // 4
    uint8_t cSecond = 0;           // 5
    uint16_t wTotalPoint = 0;      // 6
    uint32_t lTotalTime = 0;       // 8: 0.1 s
    uint32_t lTotalDist = 0;       // 12: metres
    uint16_t cLapCnts = 0;         // 16
    uint16_t wStartIndex = 0;      // 18
    uint16_t wEndIndex = 0;        // 20
    uint8_t cBlockType = 0;        // 22
    uint8_t cReserved23 = 0;       // 23
    uint16_t wCalories = 0;        // 24
    uint8_t cReserved26[2] = {};   // 26
    int32_t lMaxSpeed = 0;         // 28: 0.01 km/h
    uint8_t cMaxHeart = 0;         // 32
    uint8_t cAvgHeart = 0;         // 33
    uint16_t wTotalAscent = 0;     // 34: metres
    uint16_t wTotalDescent = 0;    // 36: metres
    int16_t sMinAltitude = 0;      // 38: metres
    int16_t sMaxAltitude = 0;      // 40: metres
    uint16_t wAvgCadence = 0;      // 42
    uint16_t wMaxCadence = 0;      // 44
    uint8_t cReserved46[10] = {};  // 46

    bool decode(const uint8_t* data, std::size_t size);
    void encode(uint8_t* out) const;
    // Bytes 0 to 23 as a list entry / block header.
    tagDB_TRAIN_Header header() const;
};

struct tagDB_LAP {
    static constexpr std::size_t kSize = 40;

    uint32_t lAccTime = 0;        // 0: train time at the lap's end, 0.1 s
    uint32_t lLapTime = 0;        // 4: 0.1 s
    uint32_t lLapDist = 0;        // 8: metres
    uint8_t cReserved12[4] = {};  // 12
    int32_t lMaxSpeed = 0;        // 16: 0.01 km/h
    uint8_t cMaxHeart = 0;        // 20
    uint8_t cAvgHeart = 0;        // 21
    int16_t sMinAltitude = 0;     // 22
    int16_t sMaxAltitude = 0;     // 24
    uint16_t wAvgCadence = 0;     // 26
    uint16_t wMaxCadence = 0;     // 28
    uint8_t cReserved30[6] = {};  // 30
    uint16_t wStartPt = 0;        // 36: first track point of the lap
    uint16_t wEndPt = 0;          // 38: last track point, inclusive

    bool decode(const uint8_t* data, std::size_t size);
    void encode(uint8_t* out) const;
};

struct _TrackPoint {
    static constexpr std::size_t kSize = 32;

    int32_t lLatitude = 0;        // 0: millionths of a degree, south negative
    int32_t lLongitude = 0;       // 4: millionths of a degree, west negative
    int16_t sAltitude = 0;        // 8: metres
    uint8_t cReserved10[2] = {};  // 10
    int32_t lSpeed = 0;           // 12: 0.01 km/h
    uint8_t cHeartRate = 0;       // 16
    uint8_t cReserved17[3] = {};  // 17
    uint32_t lIntervaltime = 0;   // 20: 0.1 s since the previous point
    uint16_t wCadence = 0;        // 24
    uint8_t cReserved26[6] = {};  // 26

    bool decode(const uint8_t* data, std::size_t size);
    void encode(uint8_t* out) const;
};

// The system record (reply to 0x85). Only three fields are interpreted; the record is kept
// as the device sent it.
struct tagDB_SYSCOMM {
    static constexpr std::size_t kSize = 90;
    static constexpr std::size_t kFirmwareVersionOffset = 26;
    static constexpr std::size_t kFreePointsOffset = 76;
    static constexpr std::size_t kFreeLapsOffset = 78;

    uint8_t raw[kSize] = {};

    // Copies at most kSize bytes of data; the rest of the record becomes zero.
    void decode(const uint8_t* data, std::size_t size);
    // Text from offset 26 up to its first NUL, never past the record's end.
    std::string szFirmwareVersion() const;
    uint16_t wFreePoints() const;
    uint16_t wFreeLaps() const;
};

// The settings record (reply to 0x86).
struct tagDB_SYSCOMM2 {
    static constexpr std::size_t kSize = 404;
    static constexpr std::size_t kProfileOffset = 0;
    static constexpr std::size_t kSportTypeOffset = 300;

    uint8_t raw[kSize] = {};

    // Copies at most kSize bytes of data; the rest of the record becomes zero.
    void decode(const uint8_t* data, std::size_t size);
    // Text from offset 0 up to its first NUL, never past the record's end.
    std::string szProfile() const;
    uint8_t cSportType() const;
};

// The name under which the device lists a training: "%04d%02d%02d%02d%02d%02d.gpx" from
// 2000 + cYear, cMonth, cDay, cHour, cMinute, cSecond; e.g. 20110503140709.gpx.
std::string trainFileName(const tagDB_TRAIN_Header& header);

static_assert(sizeof(tagDB_TRAIN_Header) == tagDB_TRAIN_Header::kSize, "list entry size");
static_assert(sizeof(tagDB_TRAIN) == tagDB_TRAIN::kSize, "training record size");
static_assert(sizeof(tagDB_LAP) == tagDB_LAP::kSize, "lap record size");
static_assert(sizeof(_TrackPoint) == _TrackPoint::kSize, "track point size");
static_assert(sizeof(tagDB_SYSCOMM) == tagDB_SYSCOMM::kSize, "system record size");
static_assert(sizeof(tagDB_SYSCOMM2) == tagDB_SYSCOMM2::kSize, "settings record size");
static_assert(offsetof(tagDB_TRAIN, wStartIndex) == 18 && offsetof(tagDB_TRAIN, cBlockType) == 22 &&
                  offsetof(tagDB_TRAIN, lMaxSpeed) == 28 && offsetof(tagDB_TRAIN, wMaxCadence) == 44,
              "training record offsets");
static_assert(offsetof(tagDB_TRAIN_Header, wTotalPoint) == tagDB_TRAIN_Header::kPointCountOffset &&
                  offsetof(tagDB_TRAIN_Header, cLapCnts) == tagDB_TRAIN_Header::kLapCountOffset &&
                  offsetof(tagDB_TRAIN_Header, wStartIndex) == tagDB_TRAIN_Header::kStartIndexOffset &&
                  offsetof(tagDB_TRAIN_Header, wEndIndex) == tagDB_TRAIN_Header::kEndIndexOffset &&
                  offsetof(tagDB_TRAIN_Header, cBlockType) == tagDB_TRAIN_Header::kBlockTypeOffset,
              "list entry offsets");
static_assert(offsetof(tagDB_LAP, lMaxSpeed) == 16 && offsetof(tagDB_LAP, wStartPt) == 36, "lap record offsets");
static_assert(offsetof(_TrackPoint, lSpeed) == 12 && offsetof(_TrackPoint, lIntervaltime) == 20 &&
                  offsetof(_TrackPoint, wCadence) == 24,
              "track point offsets");
