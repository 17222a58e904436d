// The best-first (position, score) lists shared by the capture scorer,
// identification and the video mode.

#include "engine/toplist.h"

namespace qmfv {

int rank_insert(int position, int score, int capacity, int* scores, int* positions, int count) {
  int k = count;
  while (k > 0 && scores[k - 1] < score) {
    // In a full list the last entry has nowhere to move and drops out.
    if (k < capacity) {
      scores[k] = scores[k - 1];
      if (positions != nullptr) positions[k] = positions[k - 1];
    }
    --k;
  }
  if (k < capacity) {
    scores[k] = score;
    if (positions != nullptr) positions[k] = position;
  }
  return count < capacity ? count + 1 : count;
}

}  // namespace qmfv
