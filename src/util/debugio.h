// Debug pictures. They are a person's biometric samples, so every debug write
// of the library goes through these helpers, which write only when the
// environment variable QMFV_DEBUG_DIR names a folder. The relative name
// ("template/det.bmp", "lbp.bmp", ...) is then placed under that folder;
// QMFV_DEBUG_DIR=. gives the files in the working directory. Below that
// folder nothing follows a symlink: a missing sub-folder ("template/") is
// created with mode 0700, files are written with mode 0600, and a file that
// cannot be opened safely (a symlink, a folder that is a symlink, anything
// but a regular file with one link) is skipped silently.
#pragma once

#include <cstdint>
#include <string>

namespace qmfv {

// True when QMFV_DEBUG_DIR is set to a non-empty value. Callers may use it to
// skip building a picture that would not be written.
bool debug_enabled();

// The full path for a debug file, or an empty string when debug output is off.
std::string debug_path(const char* relative);

// Writes an 8-bit grey image as a bitmap under QMFV_DEBUG_DIR; does nothing
// when debug output is off or the file cannot be created.
void debug_write_bitmap(const uint8_t* pixels, int width, int height, const char* relative);

}  // namespace qmfv
