// Creation and release of the engine handle.
#pragma once

#include "engine/handle.h"

namespace qmfv {

// QMFVInit with a chosen LBP weight. QMFVInit passes 0 (no LBP section); a
// positive weight gives templates with an LBP section, which only tests use.
QMFVEngine* engine_create(int width, int height, const char* dbPath, int lbp_weight);

// The process-wide word-weight table (every entry 11).
const uint32_t* word_weight_table();

}  // namespace qmfv
