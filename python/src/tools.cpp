// Module-level functions: the batch scorer, diagnostics, version and texts.
#include <pybind11/stl.h>

#include <atomic>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bindings.h"
#include "accuracy.h"
#include "fvsynth.h"
#include "image.h"

namespace qmfvpy {

namespace {

// Templates for the batch scorer: a sequence of Templates (or bytes), or a
// 2-D uint8 array of one 701-byte template per row. The spans point into the
// Templates of the sequence, into `keep` (converted bytes) or into the
// array; `refs` keeps the sequence or array alive while they are used.
std::vector<std::span<const uint8_t>> template_rows(const py::handle& obj, std::vector<qmfv::Template>& keep,
                                                    std::vector<py::object>& refs, const char* what) {
  std::vector<std::span<const uint8_t>> rows;
  // An array is read in place, without a Template per row: row i starts at byte i * 701, so row 2
  // starts at byte 1402. That holds only for uint8 data in C order with exactly 701 columns, hence
  // the three checks before the pointer is taken. An array of shape (0, 701) gives no rows.
  if (py::isinstance<py::array>(obj)) {
    py::array a = py::reinterpret_borrow<py::array>(obj);
    if (!a.dtype().is(py::dtype::of<uint8_t>()))
      throw py::type_error(std::string(what) + ": template array must have dtype uint8");
    if (a.ndim() != 2 || a.shape(1) != static_cast<py::ssize_t>(qmfv::kTemplateSize))
      throw py::value_error(std::string(what) + ": template array must have shape (n, 701)");
    if (!(a.flags() & py::array::c_style))
      throw py::value_error(std::string(what) + ": template array is not C-contiguous");
    refs.push_back(a);
    const auto* p = static_cast<const uint8_t*>(a.data());
    for (py::ssize_t i = 0; i < a.shape(0); ++i)
      rows.emplace_back(p + static_cast<size_t>(i) * qmfv::kTemplateSize, qmfv::kTemplateSize);
    return rows;
  }
  if (!py::isinstance<py::iterable>(obj)) throw py::type_error(std::string(what) + ": expected a sequence of templates");
  // The items are held in a list for the call, so that Templates can be
  // read in place.
  py::list items(py::reinterpret_borrow<py::iterable>(obj));
  refs.push_back(items);
  // The reserve is needed for correctness, not only for speed: ts stores addresses of elements of
  // keep, and a reallocation during the loop would leave them dangling. items.size() is enough,
  // since an item adds at most one element.
  keep.reserve(items.size());
  std::vector<const qmfv::Template*> ts;
  ts.reserve(items.size());
  for (py::handle h : items) {
    if (py::isinstance<qmfv::Template>(h)) {
      // Takes the address of the C++ object inside the Python one, without a copy; it stays valid
      // as long as that Python object lives.
      ts.push_back(&h.cast<const qmfv::Template&>());
    } else {
      // Bytes-like items are parsed into keep, which the caller owns, so that the spans outlive
      // this function.
      keep.push_back(template_from(h));
      ts.push_back(&keep.back());
    }
    // Tested for Templates and converted bytes alike. The first template with another capture
    // count ends the call before any scoring, and Python sees a qmfv.TemplateError.
    if (ts.back()->captures() != 1)
      throw qmfv::TemplateError(QMFV_ERR_TEMPLATE, std::string(what) + ": only single-capture templates can be scored");
  }
  for (const qmfv::Template* t : ts) rows.push_back(t->bytes());
  return rows;
}

// The logger "qmfv" of Python's logging, fed by the engine's diagnostics.
std::atomic<bool> g_logging{false};
PyObject* g_logger = nullptr;  // strong reference, kept for the process
// The lowest Python level the logger passes on, as last seen with the GIL
// (refresh_log_level): lines below it are dropped without taking the GIL,
// so that engines on several threads do not queue for it line by line.
std::atomic<int> g_min_level{0};

// Maps the engine's levels to the numbers of Python's logging: 40 is ERROR, 30 is WARNING, and any
// other level counts as INFO, 20.
int python_level(int level) {
  switch (level) {
    case QMFV_DIAG_ERROR: return 40;
    case QMFV_DIAG_WARNING: return 30;
    default: return 20;
  }
}

// Called by the engine on the thread that runs it, usually without the GIL.
// Blank lines (the engine ends many messages with an extra newline) are not
// logged.
void diagnostics_to_logging(void*, int level, const char* subsystem, const char* line) {
  // The tests that need no GIL come first, so that a dropped line costs little. Py_IsInitialized
  // matters because the GIL cannot be requested once the interpreter is gone.
  if (!g_logging.load(std::memory_order_relaxed) || !Py_IsInitialized()) return;
  // strspn gives the index of the first character that is not white space; for " \n" that is 2,
  // the terminator, so the line is dropped.
  if (line[std::strspn(line, " \t\r\n")] == '\0') return;
  if (python_level(level) < g_min_level.load(std::memory_order_relaxed)) return;
  // Works whether or not this thread already holds the GIL; the release at the end must be reached
  // on every path from here, so nothing in between returns early.
  PyGILState_STATE st = PyGILState_Ensure();
  // The logger is asked again because g_min_level may be out of date: its level can have changed
  // since the last refresh.
  PyObject* r = PyObject_CallMethod(g_logger, "isEnabledFor", "i", python_level(level));
  if (r != nullptr && PyObject_IsTrue(r) == 1) {
    // The line is passed as an argument of "%s: %s", not as the format itself, so a percent sign
    // in the engine's text is not taken for a placeholder.
    PyObject* l = PyObject_CallMethod(g_logger, "log", "isss", python_level(level), "%s: %s", subsystem, line);
    Py_XDECREF(l);
  }
  Py_XDECREF(r);
  // A logging call that fails must not leave a Python error pending in the thread that runs the
  // engine, so the error is dropped along with the line.
  if (PyErr_Occurred()) PyErr_Clear();
  PyGILState_Release(st);
}

}  // namespace

// Must be called with the GIL held, since it calls the logger. It asks about the levels
// python_level can return, in rising order, and stores the first enabled one. With the logger at
// WARNING, 20 is refused and 30 accepted, so INFO lines are then dropped without the GIL while
// warnings and errors pass.
void refresh_log_level() {
  if (!g_logging.load(std::memory_order_relaxed) || g_logger == nullptr) return;
  int min = 100;  // nothing passes
  for (int level : {20, 30, 40}) {
    PyObject* r = PyObject_CallMethod(g_logger, "isEnabledFor", "i", level);
    // A failed query counts as enabled: the threshold then stays low, and the check in
    // diagnostics_to_logging decides for each line.
    const int on = r != nullptr ? PyObject_IsTrue(r) : 1;
    Py_XDECREF(r);
    if (PyErr_Occurred()) PyErr_Clear();
    if (on) {
      min = level;
      break;
    }
  }
  g_min_level.store(min, std::memory_order_relaxed);
}

void bind_tools(py::module_& m) {
  m.def(
      "scores",
      [](py::handle probes, py::handle gallery, std::optional<int> threads) {
        // None becomes 0 in the call below, which stands for all cores; an explicit 0 from Python
        // is refused here.
        if (threads && *threads < 1) throw py::value_error("threads must be at least 1");
        // Probes and gallery need separate vectors: with a shared one, the reserve for the gallery
        // could move the converted probes and leave the spans in p dangling. refs can be shared,
        // because moving a reference does not move the object it refers to.
        std::vector<qmfv::Template> keep_p, keep_g;
        std::vector<py::object> refs;
        auto p = template_rows(probes, keep_p, refs, "probes");
        auto g = template_rows(gallery, keep_g, refs, "gallery");
        // The matrix is allocated and its pointer taken while the GIL is held; the scorer then
        // writes plain memory. Rows are probes: with 2 probes and 3 gallery templates, [1, 2] is
        // element 1 * 3 + 2 = 5.
        py::array_t<int32_t> out({static_cast<py::ssize_t>(p.size()), static_cast<py::ssize_t>(g.size())});
        // Justifies the cast from int32_t* to int* on the next line, and the same cast in
        // score_pairs.
        static_assert(sizeof(int32_t) == sizeof(int));
        std::span<int> dst(reinterpret_cast<int*>(out.mutable_data()), p.size() * g.size());
        {
          // The scope ends before refs is destroyed, because dropping Python references needs the
          // GIL.
          py::gil_scoped_release release;
          qmfv::score_matrix_into(dst, std::span<const std::span<const uint8_t>>(p),
                                  std::span<const std::span<const uint8_t>>(g),
                                  threads ? static_cast<unsigned>(*threads) : 0u);
        }
        return out;
      },
      py::arg("probes"), py::arg("gallery"), py::arg("threads") = py::none(),
      R"doc(Every probe against every gallery template: an int32 matrix of shape
(len(probes), len(gallery)) with [i, j] = engine.verify(gallery[j], probes[i]),
computed over `threads` threads (default: all cores), one engine per thread.
Templates are sequences of single-capture Templates (or bytes), or uint8
arrays of shape (n, 701). A template whose header differs from the engine's
scores -1.)doc");

  m.def(
      "synth",
      [](int fingers, int captures, uint64_t seed, int width, int height, const std::string& kind) {
        // Zero is allowed and gives an array with an empty dimension; the loops below then do not
        // run.
        if (fingers < 0 || captures < 0) throw py::value_error("fingers and captures must not be negative");
        fvsynth::Params p;
        p.seed = seed;
        p.width = width;
        p.height = height;
        if (!fvsynth::kind_from_name(kind, p.kind)) throw py::value_error("unknown kind: " + kind);
        if (width < fvsynth::kMinSide || width > fvsynth::kMaxSide || height < fvsynth::kMinSide ||
            height > fvsynth::kMaxSide)
          throw py::value_error("image sides must lie in 32 .. 2048");
        py::array_t<uint8_t> out({static_cast<py::ssize_t>(fingers), static_cast<py::ssize_t>(captures),
                                  static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
        uint8_t* dst = out.mutable_data();
        {
          py::gil_scoped_release release;
          fvsynth::Generator g(p);
          const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
          for (int f = 0; f < fingers; ++f)
            for (int c = 0; c < captures; ++c) {
              const fvsynth::Image img = g.capture(f, c);
              // Captures of one finger lie next to each other, in the array's C order. With 3
              // captures of 320 x 240, finger 1, capture 2 is image 1 * 3 + 2 = 5 and starts at
              // byte 5 * 76800 = 384000. The factors are widened to size_t first, so that large
              // requests do not overflow int.
              std::memcpy(dst + (static_cast<size_t>(f) * static_cast<size_t>(captures) + static_cast<size_t>(c)) * n,
                          img.pixels.data(), n);
            }
        }
        return out;
      },
      py::arg("fingers"), py::arg("captures"), py::arg("seed") = 1, py::arg("width") = 320,
      py::arg("height") = 240, py::arg("kind") = "ordinary",
      R"doc(Synthetic near-infrared finger images from the project's generator: a uint8
array of shape (fingers, captures, height, width); [f, c] is capture c of
finger f. The same arguments give the same pixels on every machine. kind
is one of synth_kinds(): "ordinary", the images the detector must refuse
("nofinger", "bright", "dark", "flat", "harsh", "narrow", "wide",
"notparallel", "noedges") and captures of other sensors ("housing",
"shifted", "touching").)doc");

  m.def(
      "synth_kinds",
      [] {
        std::vector<std::string> names;
        // The list is read from the generator, so a kind added to all_kinds() appears here without
        // a change.
        for (fvsynth::Kind k : fvsynth::all_kinds()) names.emplace_back(fvsynth::kind_name(k));
        return names;
      },
      "The generator's kinds of capture, 'ordinary' first.");
  m.attr("ESTIMATE") = qmfv::kEstimate;

  m.def(
      "synth_frames",
      [](int finger, int sequence, int count, uint64_t seed, int width, int height) {
        if (finger < 0 || sequence < 0 || count < 0) throw py::value_error("arguments must not be negative");
        if (width < fvsynth::kMinSide || width > fvsynth::kMaxSide || height < fvsynth::kMinSide ||
            height > fvsynth::kMaxSide)
          throw py::value_error("image sides must lie in 32 .. 2048");
        fvsynth::Params p;
        p.seed = seed;
        p.width = width;
        p.height = height;
        std::vector<fvsynth::Image> frames;
        {
          py::gil_scoped_release release;
          frames = fvsynth::frames(p, finger, sequence, count);
        }
        // The first dimension is the number of frames received, not count, so the copy loop cannot
        // run past the array.
        py::array_t<uint8_t> out({static_cast<py::ssize_t>(frames.size()), static_cast<py::ssize_t>(height),
                                  static_cast<py::ssize_t>(width)});
        const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
        for (size_t i = 0; i < frames.size(); ++i) std::memcpy(out.mutable_data() + i * n, frames[i].pixels.data(), n);
        return out;
      },
      py::arg("finger"), py::arg("sequence"), py::arg("count"), py::arg("seed") = 1, py::arg("width") = 320,
      py::arg("height") = 240,
      R"doc(A synthetic frame sequence of a finger being placed: empty sensor, moving,
settling, then still frames; a uint8 array of shape (count, height, width).)doc");

  m.def(
      "score_pairs",
      [](py::handle templates, std::optional<int> threads) {
        if (threads && *threads < 1) throw py::value_error("threads must be at least 1");
        std::vector<qmfv::Template> keep;
        std::vector<py::object> refs;
        auto t = template_rows(templates, keep, refs, "templates");
        const size_t n = t.size();
        // Four templates give 4 * 3 / 2 = 6 scores, with pair (1, 2) at index 3, after the three
        // pairs of template 0. Fewer than two templates give an empty array.
        const size_t pairs = n < 2 ? 0 : n * (n - 1) / 2;
        py::array_t<int32_t> out(static_cast<py::ssize_t>(pairs));
        std::span<int> dst(reinterpret_cast<int*>(out.mutable_data()), pairs);
        {
          py::gil_scoped_release release;
          qmfv::score_pairs_into(dst, std::span<const std::span<const uint8_t>>(t),
                                 threads ? static_cast<unsigned>(*threads) : 0u);
        }
        return out;
      },
      py::arg("templates"), py::arg("threads") = py::none(),
      R"doc(Every unordered pair of a set once, as an evaluation compares them: a 1-D
int32 array of n(n-1)/2 scores engine.verify(t[i], t[j]) for i < j in the
order (0,1), (0,2) ... (0,n-1), (1,2) ... (numpy.triu_indices(n, 1) order).)doc");

  m.def(
      "read_image",
      [](const std::string& path) {
        qmfvcli::GreyImage img;
        std::string error;
        bool ok = false;
        {
          // The reader reports failure through ok and error, so no Python call is needed until the
          // GIL is held again.
          py::gil_scoped_release release;
          ok = qmfvcli::read_image(path, img, error);
        }
        if (!ok) {
          // error_already_set takes over the pending Python error, so the OSError has to be set
          // before the throw.
          PyErr_SetString(PyExc_OSError, error.c_str());
          throw py::error_already_set();
        }
        // The pixels are moved into the engine's image type, which leaves the copy in to_array as
        // the only one made here.
        return to_array(qmfv::Image{img.width, img.height, std::move(img.pixels)});
      },
      py::arg("path"),
      R"doc(Reads a picture file as a 2-D uint8 grey array with the command-line
tool's readers: BMP (8-bit palette, 24- and 32-bit), PNG (grey, palette, RGB,
with or without alpha, 8 and 16 bits), JPEG and PGM (P5, P2, 8 and 16 bits);
colour becomes grey with the BT.601 luma weights. Raises OSError (as
picture libraries do) for a file that cannot be read or decoded, with the
tool's one-line reason.)doc");

  m.def(
      "_accuracy",
      [](const std::vector<int>& genuine, const std::vector<int>& impostor, const std::vector<double>& fmrs) {
        // The scores arrive as C++ vectors, so the computation can run without the GIL.
        qmfveval::ScoreSet set{genuine, impostor};
        qmfveval::Accuracy a;
        {
          py::gil_scoped_release release;
          a = qmfveval::compute_accuracy(set);
        }
        py::array_t<double> det({static_cast<py::ssize_t>(a.det.size()), static_cast<py::ssize_t>(3)});
        // This accessor skips bounds checks; the loop is bounded by the size the array was created
        // with. Threshold, fmr and fnmr become the columns of one double array.
        auto d = det.mutable_unchecked<2>();
        for (size_t i = 0; i < a.det.size(); ++i) {
          d(i, 0) = a.det[i].threshold;
          d(i, 1) = a.det[i].fmr;
          d(i, 2) = a.det[i].fnmr;
        }
        py::list points;
        for (double f : fmrs) {
          // Each requested rate is looked up in the figures already computed, so points has one
          // entry per element of fmrs, in the same order and with duplicates kept.
          const qmfveval::OperatingPoint p = qmfveval::operating_point(a, f);
          py::dict o;
          o["target_fmr"] = p.target_fmr;
          o["threshold"] = p.threshold;
          o["fmr"] = p.fmr;
          o["fnmr"] = p.fnmr;
          o["resolved"] = p.resolved;
          points.append(o);
        }
        py::dict r;
        r["det"] = det;
        r["eer"] = a.eer;
        r["eer_threshold"] = a.eer_threshold;
        r["separation"] = a.separation;
        r["operating_points"] = points;
        return r;
      },
      py::arg("genuine"), py::arg("impostor"), py::arg("fmrs"),
      "The accuracy figures of the command-line evaluation for genuine and impostor scores.");

  m.def("version", [] { return qmfv::version(); }, "The engine's version string.");
  m.def("error_text", [](int code) { return std::string(qmfv::error_text(code)); }, py::arg("code"),
        "The engine's text for a result code.");

  m.def(
      "_route_diagnostics",
      [](bool on) {
        // The logger is looked up at the first call, whether on or off, and kept. It must exist
        // before g_logging becomes true, because diagnostics_to_logging uses g_logger without a
        // null check.
        if (g_logger == nullptr) {
          py::object logger = py::module_::import("logging").attr("getLogger")("qmfv");
          g_logger = logger.release().ptr();
        }
        // The flag is stored before the engine's sink changes: when switching off, lines that
        // still reach the callback are dropped at its first test. g_min_level is not touched here;
        // from its initial 0, each line that is not blank goes to the logger until
        // refresh_log_level runs.
        g_logging.store(on);
        if (on)
          qmfv::set_diagnostics(&diagnostics_to_logging, nullptr);
        else
          qmfv::set_diagnostics(qmfv::Diagnostics::off);
      },
      py::arg("on"),
      "Sends the engine's diagnostic lines to the logger 'qmfv' (on) or nowhere (off).");
}

}  // namespace qmfvpy
