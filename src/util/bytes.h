// Little-endian readers and writers for every stored byte format (bitmap
// headers, templates, vein sections, cache files). They never cast unaligned
// pointers, so they are safe on any buffer position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmfv {

inline uint16_t rd_u16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t rd_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int16_t rd_i16(const uint8_t* p) { return static_cast<int16_t>(rd_u16(p)); }
inline int32_t rd_i32(const uint8_t* p) { return static_cast<int32_t>(rd_u32(p)); }
inline uint64_t rd_u64(const uint8_t* p) {
  return static_cast<uint64_t>(rd_u32(p)) | (static_cast<uint64_t>(rd_u32(p + 4)) << 32);
}

inline void wr_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void wr_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void wr_i16(uint8_t* p, int16_t v) { wr_u16(p, static_cast<uint16_t>(v)); }
inline void wr_i32(uint8_t* p, int32_t v) { wr_u32(p, static_cast<uint32_t>(v)); }
inline void wr_u64(uint8_t* p, uint64_t v) {
  wr_u32(p, static_cast<uint32_t>(v));
  wr_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace qmfv
