// Memory helpers: thin wrappers over the C heap and memory functions, the row
// fills, and the aligned-offset allocator with its hidden block header.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qmfv.h"

namespace {

// Stores value into count consecutive elements. A plain loop: the compiler
// turns it into wide stores, and it needs only the element's own alignment.
template <class T>
void fill_row(T* destination, T value, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) destination[i] = value;
}

// The hidden header: two 64-bit words just below the header base, which is
// the user address rounded down to a multiple of 8.
constexpr uintptr_t kHeaderBytes = 16;

uintptr_t header_base(const void* block) {
  return reinterpret_cast<uintptr_t>(block) & ~static_cast<uintptr_t>(7);
}

uint64_t read_word(uintptr_t at) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const void*>(at), sizeof v);
  return v;
}

void write_word(uintptr_t at, uint64_t v) {
  std::memcpy(reinterpret_cast<void*>(at), &v, sizeof v);
}

void aligned_alloc_impl(uint32_t size, uint32_t alignment, uint32_t offset, void** block,
                        bool zeroed) {
  if (block == nullptr) return;
  *block = nullptr;
  // Anything but 0 or a power of two would leave the user address off the
  // 8-byte grid on which the header is found again.
  if ((alignment & (alignment - 1)) != 0) return;
  const uint64_t mask = alignment > 8 ? alignment - 1u : 7u;
  const uint64_t pad = (0u - offset) & 7u;
  const uint64_t total = size + pad + mask + kHeaderBytes;
  if (total > UINT32_MAX) return;  // the block size must not wrap
  void* start = zeroed ? std::calloc(1, total) : std::malloc(total);
  if (start == nullptr) return;
  const uintptr_t s = reinterpret_cast<uintptr_t>(start);
  const uintptr_t p = ((s + pad + mask + offset + kHeaderBytes) & ~static_cast<uintptr_t>(mask)) -
                      offset;
  const uintptr_t base = p - pad;
  write_word(base - 8, static_cast<uint64_t>(s));
  write_word(base - 16, size);
  *block = reinterpret_cast<void*>(p);
}

}  // namespace

extern "C" {

void NAlloc(uint32_t size, void** block) {
  if (block != nullptr) *block = std::malloc(size);
}

void NCAlloc(uint32_t size, void** block) {
  if (block != nullptr) *block = std::calloc(1, size);
}

void NReAlloc(void** block, uint32_t size) {
  if (block == nullptr) return;
  if (size == 0) {
    std::free(*block);
    *block = nullptr;
    return;
  }
  *block = std::realloc(*block, size);
}

void NFree(void* block) { std::free(block); }

void NCopy(void* destination, const void* source, uint32_t count) {
  if (count != 0) std::memcpy(destination, source, count);
}

void NMove(void* destination, const void* source, uint32_t count) {
  if (count != 0) std::memmove(destination, source, count);
}

void NFill(void* destination, uint8_t value, uint32_t count) {
  if (count != 0) std::memset(destination, value, count);
}

void NCompare(const void* first, const void* second, uint32_t count, int32_t* result) {
  if (result == nullptr) return;
  *result = count != 0 ? std::memcmp(first, second, count) : 0;
}

#define QMFV_DEFINE_ROW_FILL(W, T) \
  void NFill##W##Row(T* destination, T value, uint32_t count) { fill_row(destination, value, count); }
QMFV_ROW_FILL_TYPES(QMFV_DEFINE_ROW_FILL)
#undef QMFV_DEFINE_ROW_FILL

void NAlignedOffsetAlloc(uint32_t size, uint32_t alignment, uint32_t offset, void** block) {
  aligned_alloc_impl(size, alignment, offset, block, false);
}

void NAlignedOffsetCAlloc(uint32_t size, uint32_t alignment, uint32_t offset, void** block) {
  aligned_alloc_impl(size, alignment, offset, block, true);
}

void* NAlignedGetStartPointer(const void* block) {
  if (block == nullptr) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(read_word(header_base(block) - 8)));
}

uint32_t NAlignedGetDataSize(const void* block) {
  if (block == nullptr) return 0;
  return static_cast<uint32_t>(read_word(header_base(block) - 16));
}

void NAlignedFree(void* block) {
  if (block != nullptr) std::free(NAlignedGetStartPointer(block));
}

void NAlignedOffsetReAlloc(uint32_t size, uint32_t alignment, uint32_t offset, void** block) {
  if (block == nullptr) return;
  void* old = *block;
  *block = nullptr;
  if (size != 0) {
    NAlignedOffsetAlloc(size, alignment, offset, block);
    if (*block != nullptr && old != nullptr) {
      const uint32_t old_size = NAlignedGetDataSize(old);
      NCopy(*block, old, old_size < size ? old_size : size);
    }
  }
  NAlignedFree(old);
}

}  // extern "C"
