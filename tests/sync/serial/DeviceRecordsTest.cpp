/*
 * Tests that the device's fixed-size records decode from and encode to byte layouts that are
 * little-endian with signed fields. Decode is rejected on short input, while the system and
 * settings records accept replies of any length. Training records carry reserved bytes back out
 * unchanged, and their first 24 bytes form the header. trainFileName turns the header's clock into
 * a file name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sync/protocol/DeviceRecords.h"

namespace {

// A training record laid out by hand from the record table: every field holds a value
// whose bytes are all different, so a field read at the wrong offset or in the wrong byte
// order shows.
const uint8_t kTrainBytes[56] = {
    11,   5,    3,    14,   7, 9,               // 0: 2011-05-03 14:07:09
    0x34, 0x12,                                 // 6: wTotalPoint 0x1234
    0x78, 0x56, 0x34, 0x12,                     // 8: lTotalTime 0x12345678
    0x21, 0x43, 0x65, 0x07,                     // 12: lTotalDist 0x07654321
    0x2C, 0x01,                                 // 16: cLapCnts 300
    0x03, 0x00,                                 // 18: wStartIndex 3
    0x05, 0x00,                                 // 20: wEndIndex 5
    0x77,                                       // 22: cBlockType
    0xEE,                                       // 23: reserved
    0x10, 0x02,                                 // 24: wCalories 528
    0xA1, 0xA2,                                 // 26: reserved
    0xFE, 0xFF, 0xFF, 0xFF,                     // 28: lMaxSpeed -2
    180,  140,                                  // 32: cMaxHeart, cAvgHeart
    0x90, 0x01,                                 // 34: wTotalAscent 400
    0x2C, 0x01,                                 // 36: wTotalDescent 300
    0xF6, 0xFF,                                 // 38: sMinAltitude -10
    0xE8, 0x03,                                 // 40: sMaxAltitude 1000
    0x55, 0x00,                                 // 42: wAvgCadence 85
    0x78, 0x00,                                 // 44: wMaxCadence 120
    1,    2,    3,    4,    5, 6, 7, 8, 9, 10,  // 46: reserved
};

// Decoding the hand-laid record and encoding it again must give back all 56 bytes, so a field
// dropped on either side fails the memcmp.
TEST(DeviceRecords, TrainingRecordFieldsSitAtTheirOffsetsAndRoundTrip) {
    tagDB_TRAIN t;
    ASSERT_TRUE(t.decode(kTrainBytes, sizeof kTrainBytes));
    EXPECT_EQ(t.cYear, 11);
    EXPECT_EQ(t.cSecond, 9);
    EXPECT_EQ(t.wTotalPoint, 0x1234);
    EXPECT_EQ(t.lTotalTime, 0x12345678u);
    EXPECT_EQ(t.lTotalDist, 0x07654321u);
    EXPECT_EQ(t.cLapCnts, 300);  // a lap count above 255 is carried in full
    EXPECT_EQ(t.wStartIndex, 3);
    EXPECT_EQ(t.wEndIndex, 5);
    EXPECT_EQ(t.cBlockType, 0x77);
    EXPECT_EQ(t.wCalories, 528);
    // The bytes FE FF FF FF come back as -2, which shows lMaxSpeed is read as signed.
    EXPECT_EQ(t.lMaxSpeed, -2);
    EXPECT_EQ(t.cMaxHeart, 180);
    EXPECT_EQ(t.cAvgHeart, 140);
    EXPECT_EQ(t.wTotalAscent, 400);
    EXPECT_EQ(t.wTotalDescent, 300);
    EXPECT_EQ(t.sMinAltitude, -10);
    EXPECT_EQ(t.sMaxAltitude, 1000);
    EXPECT_EQ(t.wAvgCadence, 85);
    EXPECT_EQ(t.wMaxCadence, 120);

    // Encoding writes the reserved bytes at 23, 26 to 27 and 46 to 55 as decode found them, not as
    // zeros.
    uint8_t out[56];
    t.encode(out);
    EXPECT_EQ(0, std::memcmp(out, kTrainBytes, sizeof out)) << "reserved bytes are kept as received";

    // The header is the record's first 24 bytes: its encoding must equal that prefix of
    // kTrainBytes.
    tagDB_TRAIN_Header h = t.header();
    uint8_t head[24];
    h.encode(head);
    EXPECT_EQ(0, std::memcmp(head, kTrainBytes, sizeof head));
    // The year is added to 2000, and every other clock field is written as at least two digits:
    // 11,5,3,14,7,9 gives 20110503140709.
    EXPECT_EQ(trainFileName(h), "20110503140709.gpx");
}

// The 0xCC fill shows any byte that encode leaves unwritten.
TEST(DeviceRecords, RecordsBuiltHereSendZerosInReservedBytes) {
    tagDB_TRAIN t;
    t.cYear = 12;
    t.wMaxCadence = 0xFFFF;
    std::vector<uint8_t> out(56, 0xCC);
    t.encode(out.data());
    // A sample of the reserved offsets, checked for zero.
    for (std::size_t i : {23u, 26u, 27u, 46u, 50u, 55u})
        EXPECT_EQ(out[i], 0) << "byte " << i;
    EXPECT_EQ(out[0], 12);
    // wMaxCadence sits at 44 to 45, so 0xFFFF fills both bytes.
    EXPECT_EQ(out[44], 0xFF);
    EXPECT_EQ(out[45], 0xFF);
}

TEST(DeviceRecords, TrackPointPositionsAreSigned) {
    _TrackPoint p;
    // Latitude is -33.5 degrees times a million, which is stored as the two's complement
    // 0xFE00D4A0.
    p.lLatitude = -33500000;  // -33.5 degrees
    p.lLongitude = 151200000;
    p.sAltitude = -5;
    p.lSpeed = 3600;
    p.cHeartRate = 150;
    p.lIntervaltime = 10;
    p.wCadence = 90;
    uint8_t out[32];
    p.encode(out);
    const uint8_t expected[32] = {0xA0, 0xD4, 0x00, 0xFE, 0x00, 0x21, 0x03, 0x09, 0xFB, 0xFF, 0, 0, 0x10, 0x0E, 0, 0,
                                  150,  0,    0,    0,    10,   0,    0,    0,    90,   0,    0, 0, 0,    0,    0, 0};
    EXPECT_EQ(0, std::memcmp(out, expected, sizeof out));

    _TrackPoint back;
    ASSERT_TRUE(back.decode(expected, sizeof expected));
    EXPECT_EQ(back.lLatitude, -33500000);
    EXPECT_EQ(back.lLongitude, 151200000);
    EXPECT_EQ(back.sAltitude, -5);
    EXPECT_EQ(back.lSpeed, 3600);
    EXPECT_EQ(back.cHeartRate, 150);
    EXPECT_EQ(back.lIntervaltime, 10u);
    EXPECT_EQ(back.wCadence, 90);
}

TEST(DeviceRecords, LapRecordFields) {
    uint8_t bytes[40] = {};
    bytes[0] = 0x64;                                                         // lAccTime 100
    bytes[4] = 0x32;                                                         // lLapTime 50
    bytes[8] = 0xE8, bytes[9] = 0x03;                                        // lLapDist 1000
    // The reserved byte must survive the round trip checked at the end.
    bytes[12] = 0x5A;                                                        // reserved
    bytes[16] = 0xFF, bytes[17] = 0xFF, bytes[18] = 0xFF, bytes[19] = 0xFF;  // lMaxSpeed -1
    bytes[20] = 170, bytes[21] = 130;
    bytes[22] = 0xFE, bytes[23] = 0xFF;  // sMinAltitude -2
    bytes[24] = 0x10;                    // sMaxAltitude 16
    bytes[26] = 80, bytes[28] = 100;
    // wEndPt is 0x012A, which is 298.
    bytes[36] = 0x07, bytes[38] = 0x2A, bytes[39] = 0x01;  // wStartPt 7, wEndPt 298
    tagDB_LAP lap;
    ASSERT_TRUE(lap.decode(bytes, sizeof bytes));
    EXPECT_EQ(lap.lAccTime, 100u);
    EXPECT_EQ(lap.lLapTime, 50u);
    EXPECT_EQ(lap.lLapDist, 1000u);
    EXPECT_EQ(lap.lMaxSpeed, -1);
    EXPECT_EQ(lap.cMaxHeart, 170);
    EXPECT_EQ(lap.cAvgHeart, 130);
    EXPECT_EQ(lap.sMinAltitude, -2);
    EXPECT_EQ(lap.sMaxAltitude, 16);
    EXPECT_EQ(lap.wAvgCadence, 80);
    EXPECT_EQ(lap.wMaxCadence, 100);
    EXPECT_EQ(lap.wStartPt, 7);
    EXPECT_EQ(lap.wEndPt, 298);
    uint8_t out[40];
    lap.encode(out);
    EXPECT_EQ(0, std::memcmp(out, bytes, sizeof out));
}

// Each decode needs at least its record's size (56, 24, 40 or 32 bytes) and a non-null pointer.
// Input one byte short is refused, and the fields keep their prior values.
TEST(DeviceRecords, ShortInputLeavesFixedRecordsUntouched) {
    const uint8_t bytes[56] = {1, 2, 3};
    tagDB_TRAIN t;
    t.cYear = 99;
    EXPECT_FALSE(t.decode(bytes, 55));
    EXPECT_EQ(t.cYear, 99);
    tagDB_TRAIN_Header h;
    EXPECT_FALSE(h.decode(bytes, 23));
    tagDB_LAP lap;
    EXPECT_FALSE(lap.decode(bytes, 39));
    _TrackPoint p;
    EXPECT_FALSE(p.decode(bytes, 31));
    EXPECT_FALSE(p.decode(nullptr, 32));
}

// The system record spans 90 bytes: firmware text from offset 26, wFreePoints at 76 and wFreeLaps
// at 78.
TEST(DeviceRecords, SystemRecordFieldsAndBoundedCopy) {
    std::vector<uint8_t> bytes(90, 0);
    std::memcpy(&bytes[26], "V1.23", 5);
    bytes[76] = 0x34, bytes[77] = 0x12;  // wFreePoints
    bytes[78] = 0x10, bytes[79] = 0x00;  // wFreeLaps
    tagDB_SYSCOMM sys;
    sys.decode(bytes.data(), bytes.size());
    EXPECT_EQ(sys.szFirmwareVersion(), "V1.23");
    EXPECT_EQ(sys.wFreePoints(), 0x1234);
    EXPECT_EQ(sys.wFreeLaps(), 0x10);

    // A short reply fills what it has; the rest becomes zero, never what was there before.
    sys.decode(bytes.data(), 77);
    // Of wFreePoints only byte 76 arrived, so 0x34 is kept and the missing high byte reads as
    // zero.
    EXPECT_EQ(sys.wFreePoints(), 0x0034);
    EXPECT_EQ(sys.wFreeLaps(), 0);

    // A firmware text without a NUL ends at the record's end.
    std::vector<uint8_t> full(200, 'x');
    sys.decode(full.data(), full.size());
    // Text from 26 runs to the end at 90, which gives 64 characters. The rest of the 200-byte
    // input is ignored.
    EXPECT_EQ(sys.szFirmwareVersion(), std::string(90 - 26, 'x'));
}

// The settings record spans 404 bytes, with the profile text at 0 and the sport type at 300.
TEST(DeviceRecords, SettingsRecordFields) {
    std::vector<uint8_t> bytes(404, 0);
    std::memcpy(&bytes[0], "Rider", 5);
    bytes[300] = 7;
    tagDB_SYSCOMM2 s;
    s.decode(bytes.data(), bytes.size());
    EXPECT_EQ(s.szProfile(), "Rider");
    EXPECT_EQ(s.cSportType(), 7);
    s.decode(bytes.data(), 100);
    // A 100-byte reply does not reach offset 300, so the sport type becomes zero.
    EXPECT_EQ(s.cSportType(), 0);
    std::vector<uint8_t> full(404, 'p');
    s.decode(full.data(), full.size());
    // A profile without a NUL runs the whole record, so it comes out as 404 characters.
    EXPECT_EQ(s.szProfile().size(), 404u);
}

TEST(DeviceRecords, TrainingFileNames) {
    struct Case {
        uint8_t y, mo, d, h, mi, s;
        const char* name;
    } cases[] = {
        {11, 5, 3, 14, 7, 9, "20110503140709.gpx"},
        {0, 0, 0, 0, 0, 0, "20000000000000.gpx"},
        {99, 12, 31, 23, 59, 59, "20991231235959.gpx"},
        {255, 255, 255, 255, 255, 255, "2255255255255255255.gpx"},  // no range check on the clock
    };
    for (const Case& c : cases) {
        tagDB_TRAIN_Header h;
        // Only the six clock fields are set, since trainFileName reads nothing else of the header.
        h.cYear = c.y, h.cMonth = c.mo, h.cDay = c.d, h.cHour = c.h, h.cMinute = c.mi, h.cSecond = c.s;
        EXPECT_EQ(trainFileName(h), c.name);
    }
}

}  // namespace
