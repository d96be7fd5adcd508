/*
 * Little-endian readers and writers of 16-, 32- and 64-bit integers at a byte offset, plus one
 * big-endian 16-bit writer; wider reads are built from narrower ones.
 */
#pragma once
// Byte-order helpers for the device's wire formats. The byte order is in the name; callers
// check the length of what they read before they call them.
#include <cstddef>
#include <cstdint>

inline uint16_t getle16(const uint8_t* buf, std::size_t off) {
    // Bytes 0x34 at off and 0x12 at off + 1 give 0x1234.
    return static_cast<uint16_t>(buf[off] | (buf[off + 1] << 8));
}

inline uint32_t getle32(const uint8_t* buf, std::size_t off) {
    // Each byte is widened before shifting, because a byte promoted to int and shifted by 24
    // overflows when it is 0x80 or above.
    return static_cast<uint32_t>(buf[off]) | (static_cast<uint32_t>(buf[off + 1]) << 8) |
           (static_cast<uint32_t>(buf[off + 2]) << 16) | (static_cast<uint32_t>(buf[off + 3]) << 24);
}

inline uint64_t getle64(const uint8_t* buf, std::size_t off) {
    // The low word is at off and the high word is at off + 4.
    return static_cast<uint64_t>(getle32(buf, off)) | (static_cast<uint64_t>(getle32(buf, off + 4)) << 32);
}

inline int16_t getles16(const uint8_t* buf, std::size_t off) { return static_cast<int16_t>(getle16(buf, off)); }

inline int32_t getles32(const uint8_t* buf, std::size_t off) { return static_cast<int32_t>(getle32(buf, off)); }

inline void putle16(uint8_t* buf, std::size_t off, uint16_t v) {
    buf[off] = static_cast<uint8_t>(v);
    buf[off + 1] = static_cast<uint8_t>(v >> 8);
}

inline void putle32(uint8_t* buf, std::size_t off, uint32_t v) {
    buf[off] = static_cast<uint8_t>(v);
    buf[off + 1] = static_cast<uint8_t>(v >> 8);
    buf[off + 2] = static_cast<uint8_t>(v >> 16);
    buf[off + 3] = static_cast<uint8_t>(v >> 24);
}

inline void putbe16(uint8_t* buf, std::size_t off, uint16_t v) {
    // The high byte comes first, so 0x1234 is stored as 0x12 then 0x34.
    buf[off] = static_cast<uint8_t>(v >> 8);
    buf[off + 1] = static_cast<uint8_t>(v);
}
