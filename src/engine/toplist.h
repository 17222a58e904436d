// Short best-first lists of (position, score) pairs, as kept by the capture
// scorer (5 entries), cache and database identification (40) and the video
// mode (rows of 10).
#pragma once

namespace qmfv {

// Inserts (position, score) into a list kept in descending score order. An
// equal score goes after those already present; a full list drops its last
// entry for a better score and ignores a score not better than its last.
// `positions` may be null. Returns the new count.
int rank_insert(int position, int score, int capacity, int* scores, int* positions, int count);

}  // namespace qmfv
