/*
 * Converts the device records between structs and little-endian bytes, field by field at fixed
 * offsets. The training record and its 24-byte header share decodeHead and encodeHead, so header()
 * can derive a header by encoding those bytes and decoding them back. The system and settings
 * records are copied raw, with short input zero-padded. Their accessors read at fixed offsets and
 * never stop past the record's end when taking text. trainFileName builds the device's name for a
 * training from the header's start time.
 */
#include "sync/protocol/DeviceRecords.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/ByteOrder.h"

namespace {

// Fields 0 to 23, shared by the list entry and the training record.
template <class R>
void decodeHead(R& r, const uint8_t* p) {
    // These offsets must agree with tagDB_TRAIN_Header's offset constants and with the
    // static_asserts beside the struct declarations.
    r.cYear = p[0];
    r.cMonth = p[1];
    r.cDay = p[2];
    r.cHour = p[3];
    r.cMinute = p[4];
    r.cSecond = p[5];
    r.wTotalPoint = getle16(p, 6);
    r.lTotalTime = getle32(p, 8);
    r.lTotalDist = getle32(p, 12);
    r.cLapCnts = getle16(p, 16);
    r.wStartIndex = getle16(p, 18);
    r.wEndIndex = getle16(p, 20);
    r.cBlockType = p[22];
    r.cReserved23 = p[23];
}

template <class R>
void encodeHead(const R& r, uint8_t* p) {
    p[0] = r.cYear;
    p[1] = r.cMonth;
    p[2] = r.cDay;
    p[3] = r.cHour;
    p[4] = r.cMinute;
    p[5] = r.cSecond;
    putle16(p, 6, r.wTotalPoint);
    putle32(p, 8, r.lTotalTime);
    putle32(p, 12, r.lTotalDist);
    putle16(p, 16, r.cLapCnts);
    putle16(p, 18, r.wStartIndex);
    putle16(p, 20, r.wEndIndex);
    p[22] = r.cBlockType;
    p[23] = r.cReserved23;
}

std::string boundedText(const uint8_t* raw, std::size_t recordSize, std::size_t offset) {
    // The search stops at recordSize, so text without a NUL ends at the record's last byte. An
    // offset equal to recordSize gives an empty string.
    const char* begin = reinterpret_cast<const char*>(raw) + offset;
    const char* end = reinterpret_cast<const char*>(raw) + recordSize;
    return std::string(begin, std::find(begin, end, '\0'));
}

void copyBounded(uint8_t* dst, std::size_t dstSize, const uint8_t* src, std::size_t srcSize) {
    // A null source copies nothing and zero-fills the whole record. For example, 50 bytes into the
    // 90-byte system record leaves bytes 50 to 89 zero.
    std::size_t n = src ? std::min(dstSize, srcSize) : 0;
    if (n) std::memcpy(dst, src, n);
    std::memset(dst + n, 0, dstSize - n);
}

}  // namespace

bool tagDB_TRAIN_Header::decode(const uint8_t* data, std::size_t size) {
    if (!data || size < kSize) return false;
    decodeHead(*this, data);
    return true;
}

// Writes only the 24 header bytes.
void tagDB_TRAIN_Header::encode(uint8_t* out) const { encodeHead(*this, out); }

bool tagDB_TRAIN::decode(const uint8_t* data, std::size_t size) {
    if (!data || size < kSize) return false;
    decodeHead(*this, data);
    wCalories = getle16(data, 24);
    std::memcpy(cReserved26, data + 26, sizeof cReserved26);
    // Signed fields use the getles readers, so a negative speed or altitude keeps its sign.
    lMaxSpeed = getles32(data, 28);
    cMaxHeart = data[32];
    cAvgHeart = data[33];
    wTotalAscent = getle16(data, 34);
    wTotalDescent = getle16(data, 36);
    sMinAltitude = getles16(data, 38);
    sMaxAltitude = getles16(data, 40);
    wAvgCadence = getle16(data, 42);
    wMaxCadence = getle16(data, 44);
    std::memcpy(cReserved46, data + 46, sizeof cReserved46);
    return true;
}

void tagDB_TRAIN::encode(uint8_t* out) const {
    // The shared head fills bytes 0 to 23, and the rest fills bytes 24 to 55.
    encodeHead(*this, out);
    putle16(out, 24, wCalories);
    std::memcpy(out + 26, cReserved26, sizeof cReserved26);
    // Signed values go out through unsigned casts, which keep their two's-complement bit pattern:
    // an altitude of -5 is written as 0xFFFB.
    putle32(out, 28, static_cast<uint32_t>(lMaxSpeed));
    out[32] = cMaxHeart;
    out[33] = cAvgHeart;
    putle16(out, 34, wTotalAscent);
    putle16(out, 36, wTotalDescent);
    putle16(out, 38, static_cast<uint16_t>(sMinAltitude));
    putle16(out, 40, static_cast<uint16_t>(sMaxAltitude));
    putle16(out, 42, wAvgCadence);
    putle16(out, 44, wMaxCadence);
    std::memcpy(out + 46, cReserved46, sizeof cReserved46);
}

tagDB_TRAIN_Header tagDB_TRAIN::header() const {
    // A round trip through bytes copies the shared first 24 bytes without naming each field twice.
    // decode cannot fail here because the buffer is exactly kSize long.
    uint8_t bytes[tagDB_TRAIN_Header::kSize];
    encodeHead(*this, bytes);
    tagDB_TRAIN_Header h;
    h.decode(bytes, sizeof bytes);
    return h;
}

bool tagDB_LAP::decode(const uint8_t* data, std::size_t size) {
    if (!data || size < kSize) return false;
    lAccTime = getle32(data, 0);
    lLapTime = getle32(data, 4);
    lLapDist = getle32(data, 8);
    std::memcpy(cReserved12, data + 12, sizeof cReserved12);
    lMaxSpeed = getles32(data, 16);
    cMaxHeart = data[20];
    cAvgHeart = data[21];
    sMinAltitude = getles16(data, 22);
    sMaxAltitude = getles16(data, 24);
    wAvgCadence = getle16(data, 26);
    wMaxCadence = getle16(data, 28);
    std::memcpy(cReserved30, data + 30, sizeof cReserved30);
    // The point range comes last, after the reserved gap at bytes 30 to 35.
    wStartPt = getle16(data, 36);
    wEndPt = getle16(data, 38);
    return true;
}

void tagDB_LAP::encode(uint8_t* out) const {
    putle32(out, 0, lAccTime);
    putle32(out, 4, lLapTime);
    putle32(out, 8, lLapDist);
    std::memcpy(out + 12, cReserved12, sizeof cReserved12);
    // Same two's-complement casting as the training record, so negative values round-trip through
    // decode.
    putle32(out, 16, static_cast<uint32_t>(lMaxSpeed));
    out[20] = cMaxHeart;
    out[21] = cAvgHeart;
    putle16(out, 22, static_cast<uint16_t>(sMinAltitude));
    putle16(out, 24, static_cast<uint16_t>(sMaxAltitude));
    putle16(out, 26, wAvgCadence);
    putle16(out, 28, wMaxCadence);
    std::memcpy(out + 30, cReserved30, sizeof cReserved30);
    putle16(out, 36, wStartPt);
    putle16(out, 38, wEndPt);
}

bool _TrackPoint::decode(const uint8_t* data, std::size_t size) {
    if (!data || size < kSize) return false;
    lLatitude = getles32(data, 0);
    lLongitude = getles32(data, 4);
    sAltitude = getles16(data, 8);
    std::memcpy(cReserved10, data + 10, sizeof cReserved10);
    lSpeed = getles32(data, 12);
    cHeartRate = data[16];
    std::memcpy(cReserved17, data + 17, sizeof cReserved17);
    lIntervaltime = getle32(data, 20);
    wCadence = getle16(data, 24);
    std::memcpy(cReserved26, data + 26, sizeof cReserved26);
    return true;
}

void _TrackPoint::encode(uint8_t* out) const {
    // Southern latitudes and western longitudes are negative and travel as their two's-complement
    // bits.
    putle32(out, 0, static_cast<uint32_t>(lLatitude));
    putle32(out, 4, static_cast<uint32_t>(lLongitude));
    putle16(out, 8, static_cast<uint16_t>(sAltitude));
    std::memcpy(out + 10, cReserved10, sizeof cReserved10);
    putle32(out, 12, static_cast<uint32_t>(lSpeed));
    out[16] = cHeartRate;
    std::memcpy(out + 17, cReserved17, sizeof cReserved17);
    putle32(out, 20, lIntervaltime);
    putle16(out, 24, wCadence);
    std::memcpy(out + 26, cReserved26, sizeof cReserved26);
}

void tagDB_SYSCOMM::decode(const uint8_t* data, std::size_t size) { copyBounded(raw, kSize, data, size); }

std::string tagDB_SYSCOMM::szFirmwareVersion() const { return boundedText(raw, kSize, kFirmwareVersionOffset); }

// Free room exactly as the device reports it, in bytes 76 and 77.
uint16_t tagDB_SYSCOMM::wFreePoints() const { return getle16(raw, kFreePointsOffset); }

uint16_t tagDB_SYSCOMM::wFreeLaps() const { return getle16(raw, kFreeLapsOffset); }

void tagDB_SYSCOMM2::decode(const uint8_t* data, std::size_t size) { copyBounded(raw, kSize, data, size); }

std::string tagDB_SYSCOMM2::szProfile() const { return boundedText(raw, kSize, kProfileOffset); }

// A single byte, returned as it is.
uint8_t tagDB_SYSCOMM2::cSportType() const { return raw[kSportTypeOffset]; }

std::string trainFileName(const tagDB_TRAIN_Header& h) {
    // Even with 255 in every field the name is 23 characters, which fits in 32 with its NUL;
    // snprintf would truncate rather than overflow.
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d.gpx", 2000 + h.cYear, h.cMonth, h.cDay, h.cHour,
                  h.cMinute, h.cSecond);
    return name;
}
