// User ids of the cache and database: zero-terminated strings without "=".
#pragma once

namespace qmfv {

// True for an id that can name a list entry: not null, not empty, no "=".
// An id with "=" would be stored under the text before the "=" and could
// never be found again, so such ids are refused when storing and are never
// found when looking up.
bool valid_user_id(const char* id);

// Copies `id` into `out` of `size` bytes, cut to size - 1 characters and
// always terminated; writes nothing when out is null or size < 1.
void copy_user_id(const char* id, char* out, int size);

}  // namespace qmfv
