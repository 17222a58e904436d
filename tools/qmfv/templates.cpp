// qmfv detect, qmfv extract: per-image streams (JSON lines with --json).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "commands.h"
#include "common.h"

namespace qmfvcli {

namespace {

using nlohmann::json;

// Cuts the folder and the last extension off a path: "in/a.b.png" gives "a.b". A name whose only
// dot comes first, such as ".png", is kept whole, as cutting it would leave an empty output name.
std::string stem(const std::string& path) {
  std::string n = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const size_t dot = n.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? n : n.substr(0, dot);
}

// stat follows symbolic links, so a link to a folder counts as one. A path that is missing or
// cannot be examined gives false.
bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

json region_json(const FingerRegion& r) {
  return json{{"left", r.region_left},
              {"width", r.region_width},
              {"edge_score", r.edge_score},
              {"top", {{"intercept", r.top_intercept}, {"slope", r.top_slope}}},
              {"bottom", {{"intercept", r.bottom_intercept}, {"slope", r.bottom_slope}}}};
}

// One failed image of a stream: the error line, and its JSON line.
void stream_error(const std::string& image, const std::string& message, int code) {
  std::fprintf(stderr, "%s\n", error_line(message, code).c_str());
  // Code 1 marks a failure that has no engine code, such as an unreadable image, and becomes null
  // in the JSON.
  if (globals().json) print_json(json{{"image", image}, {"ok", false}, {"error", message}, {"code", code == 1 ? json(nullptr) : json(code)}});
}

struct DetectOptions {
  std::vector<std::string> images;
  std::string save;
};

// One bad image does not end the run: it sets the exit code to kExitInput, which later good images
// do not reset, and the loop goes on. With --json each image gives exactly one line, from
// stream_error or from the print at the end of the loop.
int run_detect(const DetectOptions& o) {
  if (!o.save.empty() && !is_dir(o.save) && mkdir(o.save.c_str(), 0777) != 0)
    throw Failure(kExitUsage, "cannot create the folder " + o.save + ": " + std::strerror(errno));
  const Globals& g = globals();
  // The engine's detector with its normalised size (128 x 128).
  std::unique_ptr<FingerDetector, int (*)(FingerDetector*)> det(DInit(g.width, g.height, 128, 128), DFinal);
  // The detector is needed even when the engine finds the region, because DNormImage cuts the
  // finger out with it. unique_ptr calls DFinal on every way out, exceptions included.
  if (!det)
    throw Failure(kExitEngine,
                  "the detector does not work with a " + std::to_string(g.width) + "x" + std::to_string(g.height) +
                      " sensor (81 to 32768 columns, 181 to 512 rows)",
                  QMFV_ERR_IMAGE_SIZE);
  // With a sensor profile the engine detects (QMFVExtract without a
  // template stops after the detection), so that the housing is hidden as
  // in every extraction.
  Engine engine;
  // An empty engine handle is what selects DDetect in the loop, so it is filled only when a
  // profile was named.
  if (!g.sensor_profile.empty()) engine = make_engine();
  int exit = kExitOk;
  for (const std::string& path : o.images) {
    GreyImage img;
    std::string error;
    if (!load_frame(path, img, error)) {
      stream_error(path, error, 1);
      exit = kExitInput;
      continue;
    }
    FingerRegion region{};
    const int code = engine ? QMFVExtract(engine.get(), img.pixels.data(), &region, nullptr)
                            : DDetect(det.get(), img.pixels.data(), &region);
    json j{{"image", path}, {"ok", code == 0}, {"code", code}, {"text", QMFVErrorText(code)}};
    std::string saved;
    if (code == 0) {
      j["region"] = region_json(region);
      if (!o.save.empty()) {
        // The buffer holds 128 x 128 = 16384 bytes, the normalised size given to DInit. That size,
        // this buffer and the size passed to write_png must change together.
        std::vector<uint8_t> norm(128 * 128, 0);
        const int n = DNormImage(det.get(), img.pixels.data(), &region, norm.data());
        saved = o.save + "/" + stem(path) + ".png";
        // A failed cut-out or write drops the finished record j and reports the image as failed,
        // with the code of DNormImage, or 1 when only the PNG could not be written.
        if (n != 0 || !write_png(saved, norm.data(), 128, 128, error)) {
          stream_error(path, n != 0 ? path + ": the finger could not be cut out" : error, n != 0 ? n : 1);
          exit = kExitInput;
          continue;
        }
        j["saved"] = saved;
      }
    } else {
      exit = kExitInput;
    }
    if (g.json) {
      print_json(j);
    } else if (code == 0) {
      // The last column is inclusive: left 40 and width 200 print as columns 40..239. Each edge is
      // the line y = intercept + slope * x, and %+.4f prints the slope's sign even when positive,
      // so that it reads as a sum.
      std::printf("%s: finger found, columns %d..%d, top edge y = %.2f %+.4f x, bottom edge y = %.2f %+.4f x, "
                  "straightness %d%s%s\n",
                  path.c_str(), region.region_left, region.region_left + region.region_width - 1,
                  static_cast<double>(region.top_intercept), static_cast<double>(region.top_slope),
                  static_cast<double>(region.bottom_intercept), static_cast<double>(region.bottom_slope),
                  region.edge_score, saved.empty() ? "" : ", saved ", saved.c_str());
    } else {
      std::printf("%s: no finger, code %d: %s\n", path.c_str(), code, QMFVErrorText(code));
    }
  }
  std::fflush(stdout);
  return exit;
}

struct ExtractOptions {
  std::vector<std::string> images;
  std::string out;
};

// Images that cannot be read or are refused are reported and skipped, while a template that cannot
// be written throws and ends the command. Templates written before that stay on disk.
int run_extract(const ExtractOptions& o) {
  // One image and an output that is not a folder: the template file itself;
  // otherwise a folder (created when missing) with STEM.fvt per image.
  const bool single_file = o.images.size() == 1 && !is_dir(o.out) && (o.out.empty() || o.out.back() != '/');
  // mkdir makes one level only, so the parent of a new folder must exist. With one image, "-o
  // t.fvt" names the file and "-o t/" a folder.
  if (!single_file && !is_dir(o.out) && mkdir(o.out.c_str(), 0777) != 0)
    throw Failure(kExitUsage, "cannot create the folder " + o.out + ": " + std::strerror(errno));
  Engine h = make_engine();
  Progress progress("extract", o.images.size());
  int exit = kExitOk;
  size_t done = 0;
  for (const std::string& path : o.images) {
    progress.step(done++);
    GreyImage img;
    std::string error;
    if (!load_frame(path, img, error)) {
      stream_error(path, error, 1);
      exit = kExitInput;
      continue;
    }
    std::vector<unsigned char> tmpl;
    const int code = extract(h.get(), img, tmpl);
    // extract returns the template's size on success, not 0, so success is tested differently from
    // run_detect and the JSON "code" of a good image is that size.
    json j{{"image", path}, {"ok", code == QMFV_TEMPLATE_SIZE}, {"code", code}};
    if (code != QMFV_TEMPLATE_SIZE) {
      exit = kExitInput;
      j["text"] = QMFVErrorText(code);
      if (globals().json)
        print_json(j);
      else
        std::printf("%s: %s, code %d: %s\n", path.c_str(), extraction_failure(code).c_str(), code,
                    QMFVErrorText(code));
      continue;
    }
    const std::string file = single_file ? o.out : o.out + "/" + stem(path) + ".fvt";
    FILE* f = std::fopen(file.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(tmpl.data(), 1, tmpl.size(), f) == tmpl.size();
    // fclose comes before the test of written, so that the file is closed even after a short
    // write. Its own result counts too, because buffered bytes may fail to reach the file only at
    // this point.
    if (f == nullptr || std::fclose(f) != 0 || !written)
      throw Failure(kExitEngine, "cannot write the template " + file + ": " + std::strerror(errno));
    const int quality = QMFVTemplateQlt(h.get(), tmpl.data());
    j["text"] = "ok";
    j["template"] = file;
    j["quality"] = quality;
    if (globals().json)
      print_json(j);
    else
      std::printf("%s: template %s (quality %d)\n", path.c_str(), file.c_str(), quality);
  }
  progress.finish();
  std::fflush(stdout);
  return exit;
}

}  // namespace

void register_templates(CLI::App& app, Runner& run) {
  // The options sit in a shared_ptr that both lambdas copy: CLI11 fills them during the parse,
  // after this function has returned, and the stored command reads them later still.
  auto d = std::make_shared<DetectOptions>();
  CLI::App* det = app.add_subcommand("detect", "Find the finger in sensor images: region or refusal code");
  det->add_option("images", d->images, "Images (BMP, PNG, JPEG, PGM)")->required();
  det->add_option("--save", d->save, "Write the normalised finger (128x128 PNG) of each image into this folder");
  det->callback([d, &run] { run = [d] { return run_detect(*d); }; });

  auto e = std::make_shared<ExtractOptions>();
  CLI::App* ext = app.add_subcommand("extract", "Make 701-byte templates from sensor images");
  ext->add_option("images", e->images, "Images (BMP, PNG, JPEG, PGM)")->required();
  ext->add_option("-o,--out", e->out,
                  "Template file (one image) or folder (one STEM.fvt per image; created when missing)")
      ->required();
  ext->callback([e, &run] { run = [e] { return run_extract(*e); }; });
}

}  // namespace qmfvcli
