// The replay driver: runs a harness on every file named on the command line
// (directories are read recursively, in sorted order), for the builds without
// libFuzzer. CTest replays the regression corpus and the seed corpus with it
// in every build. Exit status 0 means every input ran through; a broken
// invariant or a sanitizer report aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path p(argv[i]);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
          files.push_back(e.path().string());
    } else if (fs::exists(p, ec)) {
      files.push_back(p.string());
    } else {
      // A harness without regression inputs yet has no directory.
      std::fprintf(stderr, "no inputs at %s\n", argv[i]);
    }
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    const std::vector<uint8_t> bytes = qmfvfuzz::read_file(f);
    std::fprintf(stderr, "running %s (%zu bytes)\n", f.c_str(), bytes.size());
    // A copy exactly as long as the input, so that a read past it is caught.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  }
  std::fprintf(stderr, "%zu inputs ran\n", files.size());
  return 0;
}
