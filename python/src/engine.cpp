// qmfv.Template, qmfv.Region, qmfv.Detection, qmfv.Engine and its views
// engine.cache, engine.db and engine.video.
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.h"

namespace qmfvpy {

namespace {

// An engine as Python holds it: closed by close() or the end of a `with`
// block, locked for each call.
struct PyEngine {
  // Empty once close() or __exit__ has run. The Python object can live on after that, so code that
  // reaches the engine has to test this first.
  std::optional<qmfv::Engine> engine;
  // Serialises engine calls, which run without the GIL and so could otherwise overlap. It also
  // makes the struct immovable, which is why the constructor below builds it on the heap.
  std::mutex lock;
  // Set once at construction and not cleared by close(), so it says whether the engine was made
  // with a database, not whether that database is open now.
  bool has_db = false;
  // Copies of the constructor's arguments, unchanged afterwards. They let images be checked and
  // the size be reported without taking the lock, even after closing.
  int width = 0;
  int height = 0;
  // Counts prepared video sequences: a session object is stale once a later
  // one was prepared on the same engine.
  uint64_t video_generation = 0;
};

// Runs f(engine) without the GIL and with the engine's lock held. Calls
// that can print (all but verification) first note the logger's levels.
template <bool Prints = true, class F>
auto locked(PyEngine& pe, F&& f) {
  // A first check while the GIL is still held: a closed engine is reported at once, without
  // touching the logger or waiting for the lock.
  if (!pe.engine) throw py::value_error("engine is closed");
  // This needs the GIL, so it must stay ahead of the release on the next line.
  if constexpr (Prints) refresh_log_level();
  // The GIL goes before the mutex is awaited. A thread waiting here with the GIL would block a
  // running call that needs it, for instance to log, and neither could go on.
  py::gil_scoped_release release;
  // Declared after the release object and so destroyed before it: on return or on an exception the
  // mutex is freed first and only then is the GIL taken back. Swapping the two declarations would
  // make a thread wait for the GIL with the engine locked.
  std::lock_guard<std::mutex> guard(pe.lock);
  // Checked again because close() may have emptied the optional while this call waited for the
  // mutex. Throwing without the GIL works here, as value_error is a plain C++ exception that
  // becomes a Python one only after unwinding.
  if (!pe.engine) throw py::value_error("engine is closed");
  // f runs without the GIL, so it must not create, read or release Python objects. The plain auto
  // return type hands results back by value, never as a reference into the engine that would
  // outlast the lock.
  return f(*pe.engine);
}

// Runs with the GIL held, as iterating may execute Python code such as a generator. An item that
// is no template throws here, before the caller has started its engine call. An empty iterable
// gives an empty vector, which is left to the engine to judge.
std::vector<qmfv::Template> templates_from(const py::iterable& seq) {
  std::vector<qmfv::Template> ts;
  for (py::handle h : seq) ts.push_back(template_from(h));
  return ts;
}

// Builds Python objects, so it may only be called once locked() has returned and the GIL is held
// again. The order of the matches is kept.
py::list matches(const std::vector<qmfv::Match>& ms) {
  py::list out;
  for (const qmfv::Match& m : ms) out.append(py::make_tuple(m.user, m.score));
  return out;
}

// Needs the GIL too. Callers pass the result of locked() straight in: the argument is complete,
// and the GIL is back, before this body starts.
py::object match_or_none(const std::optional<qmfv::Match>& m) {
  if (!m) return py::none();
  return py::make_tuple(m->user, m->score);
}

// The views hold a reference to the Python engine object, so that the
// engine outlives them.
struct CacheView {
  // Keeps the Python engine object alive, and with it the PyEngine that pe points to. In an
  // expression such as Engine().cache the view may hold the last reference.
  py::object owner;
  PyEngine* pe;
};
struct DbView {
  py::object owner;
  PyEngine* pe;
  PyEngine& checked() const {
    // has_db survives closing, so a closed engine that had a database passes here and is then
    // refused by locked() with ValueError, while one made without a database gets DatabaseError
    // whether closed or not.
    if (!pe->has_db)
      throw qmfv::DatabaseError(QMFV_ERR_NULL, "the engine has no database (create it with db=path)");
    return *pe;
  }
};
// Only starts sequences. Each start returns a VideoSession that takes over the owner reference, so
// the session does not depend on this view staying alive.
struct VideoView {
  py::object owner;
  PyEngine* pe;
};

// Recorded when a sequence is prepared. It selects which finish call session_result() makes and
// thereby the type of the Python result.
enum class SessionKind { enrol, verify, identify };

// A handle on the sequence that the engine itself holds: feed() and session_result() ask the
// engine for its video object anew each time. It is filled by position in VideoView's methods, so
// adding or reordering fields means changing those initialisers too.
struct VideoSession {
  py::object owner;
  PyEngine* pe;
  SessionKind kind;
  // The engine's video_generation at the time this session was made, compared with the current
  // count before each use.
  uint64_t generation;
  // Code of the last frame that the engine processed without throwing; 0 before the first one.
  int last = 0;
  qmfv::Region region;

  // Without this an old session would feed or finish the newer sequence. For example, the first
  // session gets generation 1; preparing a second raises the counter to 2, and from then on the
  // first one throws. Both numbers are read and changed with the GIL held, outside the engine's
  // lock.
  void check_current() const {
    if (pe->video_generation != generation)
      throw qmfv::VideoStateError(QMFV_ERR_VIDEO_STATE, "another video sequence was prepared on this engine since");
  }
};

// These words are what feed() returns to Python, and run() compares against "sure" and "full" to
// decide when to stop, so a changed spelling must be changed there as well.
const char* frame_name(qmfv::Frame f) {
  switch (f) {
    case qmfv::Frame::unused: return "unused";
    case qmfv::Frame::taken: return "taken";
    case qmfv::Frame::sure: return "sure";
    case qmfv::Frame::full: return "full";
  }
  // Reached only for a value outside the four cases. It is then reported like a frame that was not
  // used, and run() goes on.
  return "unused";
}

// Order matters: the stale check and the pixel conversion need the GIL and come first, the engine
// call follows without it, and the Python-visible state is updated last.
std::string feed(VideoSession& s, py::handle frame) {
  s.check_current();
  // Copies the pixels out of the Python object while the GIL is held, so the engine can read them
  // later without it. A frame of the wrong shape throws here and never reaches the sequence.
  std::vector<uint8_t> px = image_bytes(frame, s.pe->width, s.pe->height, "feed");
  qmfv::Region region;
  int last = 0;
  // The frame and its code are handled under one lock. Reading last_code() in a second locked()
  // call would let another thread's frame slip in between and supply the wrong code.
  const qmfv::Frame f = locked(*s.pe, [&](qmfv::Engine& e) {
    qmfv::VideoSession v = e.video();
    const qmfv::Frame r = v.on_frame(px, &region);
    last = v.last_code();
    return r;
  });
  // Assigned only after the call has succeeded: if the engine throws, the session keeps the code
  // of the frame before.
  s.last = last;
  s.region = region;
  return frame_name(f);
}

// Serves both result() and the end of run(). It does not ask whether feed() ever reported "sure"
// or "full", so a sequence can be finished early, and the engine decides what that yields.
py::object session_result(VideoSession& s) {
  s.check_current();
  // In each case locked() completes first, so the Python integer or tuple is built with the GIL
  // held again.
  switch (s.kind) {
    case SessionKind::enrol:
      return py::int_(locked(*s.pe, [](qmfv::Engine& e) { return e.video().finish_enrol(); }));
    case SessionKind::verify:
      return py::int_(locked(*s.pe, [](qmfv::Engine& e) { return e.video().finish_verify(); }));
    case SessionKind::identify:
      return match_or_none(locked(*s.pe, [](qmfv::Engine& e) { return e.video().finish_identify(); }));
  }
  // Not reached for the three kinds above; it gives the function a value on every path.
  return py::none();
}

}  // namespace

// Templates are bound without any engine: these methods work on the template alone and take no
// lock, so they stay usable after the engine that made the template is closed.
void bind_templates(py::module_& m) {
  py::class_<qmfv::Template>(m, "Template", R"doc(
An engine template: a single-capture template of 701 bytes as extraction
makes it, or a registration template of up to 15 captures. Immutable.

Template(data) checks that the bytes hold one whole template (TemplateError
otherwise). bytes(t) gives the bytes back unchanged; templates pickle.
)doc")
      .def(py::init([](py::buffer b) { return template_from(b); }), py::arg("data"),
           "A template from the bytes of one template (bytes, bytearray, memoryview, uint8 array).")
      .def_property_readonly("captures", &qmfv::Template::captures, "Number of captures (1 for extraction results).")
      .def_property_readonly(
          "quality", [](const qmfv::Template& t) { return t.quality(0); },
          "Vein quality of the first capture, 0..255.")
      .def("capture", &qmfv::Template::capture, py::arg("index"),
           "Capture `index` as a single-capture template.")
      .def("__bytes__", [](const qmfv::Template& t) {
        // The length is passed explicitly because template data may contain zero bytes, at which a
        // plain C string would end. The bytes object owns a copy, so it may outlive the template.
        return py::bytes(reinterpret_cast<const char*>(t.data()), t.size());
      })
      .def("to_bytes", [](const qmfv::Template& t) {
        return py::bytes(reinterpret_cast<const char*>(t.data()), t.size());
      }, "The template's bytes.")
      .def("__len__", &qmfv::Template::size)
      .def("__eq__", [](const qmfv::Template& a, const qmfv::Template& b) { return a == b; })
      .def("__hash__", [](const qmfv::Template& t) {
        // Python requires equal objects to have equal hashes, so this must stay in step with
        // __eq__: it holds as long as equal templates have equal bytes. Python normally salts the
        // hashes of bytes per process, so the value should not be stored between runs.
        return py::hash(py::bytes(reinterpret_cast<const char*>(t.data()), t.size()));
      })
      .def("__repr__", [](const qmfv::Template& t) {
        // Gives for example "<qmfv.Template 701 bytes, 1 capture(s), quality 90>"; the quality is
        // that of capture 0, as in the quality property.
        return "<qmfv.Template " + std::to_string(t.size()) + " bytes, " + std::to_string(t.captures()) +
               " capture(s), quality " + std::to_string(t.quality(0)) + ">";
      })
      .def("save", &qmfv::Template::write, py::arg("path"), "Writes the template's bytes to a file.")
      .def_static("load", &qmfv::Template::read, py::arg("path"), "Reads a template file.")
      .def(py::pickle(
          [](const qmfv::Template& t) {
            // The pickled state is a tuple with the bytes as its only item. The function below
            // expects exactly this form, so changing it makes existing pickles unreadable.
            return py::make_tuple(py::bytes(reinterpret_cast<const char*>(t.data()), t.size()));
          },
          [](py::tuple state) {
            // Tested before state[0] is read, so an empty tuple or one from another layout gives a
            // ValueError.
            if (state.size() != 1) throw py::value_error("bad Template state");
            // Restores through the same function as Template(data), so unpickled bytes meet the
            // same checks as bytes given by a caller.
            return template_from(state[0]);
          }));
}

// Apart from the plain results Region and Detection, the methods here share one pattern: Python
// arguments are converted first, locked() runs the engine call, and its C++ result is converted
// once the GIL is back.
void bind_engine(py::module_& m) {
  py::class_<qmfv::Region>(m, "Region", "The finger region of a detection: the fitted upper and lower edges.")
      .def_property_readonly("edge_score", &qmfv::Region::edge_score, "Straightness of the edges, 0..100.")
      .def_property_readonly("left", &qmfv::Region::left, "First column of the finger region.")
      .def_property_readonly("width", &qmfv::Region::width, "Columns of the finger region.")
      .def_property_readonly("top", [](const qmfv::Region& r) { return py::make_tuple(r.top_intercept(), r.top_slope()); },
                             "Upper edge (intercept, slope): y = intercept + slope * x.")
      .def_property_readonly("bottom",
                             [](const qmfv::Region& r) { return py::make_tuple(r.bottom_intercept(), r.bottom_slope()); },
                             "Lower edge (intercept, slope).")
      .def("top_at", &qmfv::Region::top_at, py::arg("x"), "Row of the upper edge at column x.")
      .def("bottom_at", &qmfv::Region::bottom_at, py::arg("x"), "Row of the lower edge at column x.")
      .def("__repr__", [](const qmfv::Region& r) {
        // Gives for example "<qmfv.Region left 12, width 200, edge score 95>".
        return "<qmfv.Region left " + std::to_string(r.left()) + ", width " + std::to_string(r.width()) +
               ", edge score " + std::to_string(r.edge_score()) + ">";
      });

  py::class_<qmfv::Detection>(m, "Detection", R"doc(
What the detector made of one sensor image. code is 0 when the finger was
accepted, else the detection code (-401 ... -414) with its text; region,
normalised (the 128 x 128 level cut-out the Gabor stage reads) and
vein_input (the 128 x 128 locally normalised cut-out the vein extractor
reads) are None when refused. image is the sensor image as the detector left
it (dark images are stretched).
)doc")
      .def_readonly("code", &qmfv::Detection::code)
      .def_property_readonly("ok", &qmfv::Detection::ok)
      .def_property_readonly("text", [](const qmfv::Detection& d) { return std::string(d.text()); })
      .def_property_readonly("region", [](const qmfv::Detection& d) -> py::object {
        // The region is copied into its own Python object, so it stays valid when the Detection is
        // gone. A refused image gives None instead of a region that was never accepted.
        return d.ok() ? py::cast(d.region) : py::none();
      })
      .def_property_readonly("image", [](const qmfv::Detection& d) { return to_array(d.image); })
      .def_property_readonly("normalised", [](const qmfv::Detection& d) -> py::object {
        // The explicit py::object gives both arms of the conditional the same type. Each access
        // builds a new array, so a caller reading it in a loop should keep the result.
        return d.ok() ? py::object(to_array(d.normalised)) : py::none();
      })
      .def_property_readonly("vein_input", [](const qmfv::Detection& d) -> py::object {
        return d.ok() ? py::object(to_array(d.vein_input)) : py::none();
      })
      .def("__bool__", &qmfv::Detection::ok)
      .def("__repr__", [](const qmfv::Detection& d) {
        // Shows the code followed by its text in brackets, for accepted and refused images alike.
        return "<qmfv.Detection " + std::to_string(d.code) + " (" + std::string(d.text()) + ")>";
      });

  py::class_<PyEngine>(m, "Engine", R"doc(
An engine for one sensor size, optionally with a template database.

Engine(width=320, height=240, db=None, sensor_profile=None): db is the path
of the SQLite database file (created when missing); without it the engine
has no database and engine.db raises DatabaseError. sensor_profile chooses
the sensor profile ("default" or "auto", see engine.sensor_profile). Use it as a context manager (or call
close()) to release it. An engine serves one call at a time; use one engine
per thread for parallel work.
)doc")
      .def(py::init([](int width, int height, std::optional<std::string> db,
                       std::optional<std::string> sensor_profile) {
             // Refused before any engine is built; image_bytes() later relies on these sizes for
             // each image it checks.
             if (width < 1 || height < 1) throw py::value_error("width and height must be positive");
             // Built on the heap because the mutex cannot be moved. Python takes over this same
             // object, so its address stays fixed, which the pe pointers in the views rely on. If
             // a step below throws, the unique_ptr frees it.
             auto pe = std::make_unique<PyEngine>();
             pe->width = width;
             pe->height = height;
             // No lock is needed, as no other thread can know this object yet. The GIL stays held,
             // so other Python threads wait while the engine is built and its database opened.
             pe->engine.emplace(width, height, db.value_or(std::string()));
             // Asked of the engine instead of being inferred from the db argument, so the flag
             // follows what the engine really has.
             pe->has_db = pe->engine->has_database();
             // None leaves the engine's own initial profile in place. A name the engine rejects
             // with an exception makes the whole construction fail, and no Engine object results.
             if (sensor_profile) pe->engine->set_sensor_profile(*sensor_profile);
             return pe;
           }),
           py::arg("width") = 320, py::arg("height") = 240, py::arg("db") = py::none(),
           py::arg("sensor_profile") = py::none())
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyEngine& pe, py::args) {
        // Same steps as close(): drop the GIL, wait for a running call to finish, then destroy the
        // engine.
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> guard(pe.lock);
        pe.engine.reset();
        // False tells Python not to swallow an exception raised inside the with block.
        return false;
      })
      .def("close", [](PyEngine& pe) {
        py::gil_scoped_release release;
        // Waits for the call in progress, so the engine is not destroyed under it. Calls still
        // queued for the mutex find the optional empty afterwards and raise ValueError.
        std::lock_guard<std::mutex> guard(pe.lock);
        // Resetting an empty optional does nothing, so closing twice, or closing inside a with
        // block, is allowed.
        pe.engine.reset();
      }, "Releases the engine; later calls raise ValueError.")
      .def_property_readonly("closed", [](const PyEngine& pe) { return !pe.engine; })
      .def_readonly("width", &PyEngine::width, "Sensor image width.")
      .def_readonly("height", &PyEngine::height, "Sensor image height.")
      .def_property_readonly(
          "db_path", [](const PyEngine& pe) -> py::object {
            // Both tests are needed: has_db stays true after closing, but the path is asked of the
            // engine, which is gone by then. A closed engine therefore reports None.
            if (!pe.has_db || !pe.engine) return py::none();
            return py::str(pe.engine->db_path());
          },
          "The database file, or None for an engine without database.")
      .def_property_readonly("shape", [](const PyEngine& pe) { return py::make_tuple(pe.height, pe.width); },
                             "(height, width): the shape of the images the engine takes.")
      .def(
          "extract",
          [](PyEngine& pe, py::handle img, bool with_region) -> py::object {
            // The size check uses the engine's own width and height, so an array given as width x
            // height instead of height x width is refused unless the image is square.
            std::vector<uint8_t> px = image_bytes(img, pe.width, pe.height, "extract");
            qmfv::Region region;
            // px is this call's own copy, so whatever the engine does to it in place does not show
            // in the caller's array. The region is filled in either case and dropped below when it
            // was not asked for.
            qmfv::Template t = locked(pe, [&](qmfv::Engine& e) { return e.extract_in_place(px, &region); });
            // t is a local that is not used again on this path, so it is moved into the Python
            // object instead of copied.
            if (!with_region) return py::cast(std::move(t));
            return py::make_tuple(std::move(t), region);
          },
          py::arg("image"), py::arg("with_region") = false,
          "A template from a sensor image (2-D uint8 array of the engine's shape); with with_region=True a "
          "(Template, Region) pair. Raises DetectionError (with code and text) when the detector refuses it, "
          "QualityError when the veins are too faint.")
      .def(
          "verify",
          [](PyEngine& pe, const qmfv::Template& a, const qmfv::Template& b) {
            // The one call here with Prints = false: it skips the logger lookup, a saving that
            // counts when many pairs are compared. Should this engine call ever start to print, it
            // has to go back to plain locked().
            return locked<false>(pe, [&](qmfv::Engine& e) { return e.verify(a, b); });
          },
          py::arg("enrolled"), py::arg("probe"),
          "Verification score 0..100 of a registered template against a probe (the order matters).")
      .def(
          "detect",
          [](PyEngine& pe, py::handle img) {
            // Copied before the GIL is released. The Detection comes back by value with its own
            // images, so it can still be read after the engine is closed.
            std::vector<uint8_t> px = image_bytes(img, pe.width, pe.height, "detect");
            return locked(pe, [&](qmfv::Engine& e) { return e.detect(px); });
          },
          py::arg("image"), "Runs the detector: a Detection with code, region and the normalised images.")
      .def(
          "quality", [](PyEngine& pe, const qmfv::Template& t) {
            // Goes through the engine and its lock, and so fails on a closed engine, unlike the
            // quality property of Template, which reads the template directly.
            return locked(pe, [&](qmfv::Engine& e) { return e.quality(t); });
          },
          py::arg("template"), "Vein quality of a template's first capture.")
      .def(
          "merge",
          [](PyEngine& pe, py::iterable captures) {
            // Must stay outside locked(): the iterable may be a generator that calls this same
            // engine, for instance extract() for each image, and the mutex is not recursive, so
            // the thread would wait for itself.
            std::vector<qmfv::Template> ts = templates_from(captures);
            return locked(pe, [&](qmfv::Engine& e) { return e.merge(ts); });
          },
          py::arg("captures"),
          "The class template of several captures of one finger; TemplateError when they disagree.")
      .def(
          "settled",
          [](PyEngine& pe, py::handle frame, bool restart) {
            // Only the frame and the restart flag are passed, so the memory of earlier frames lies
            // in the engine. Two streams watched on one engine would mix, and a new stream should
            // begin with restart=True.
            std::vector<uint8_t> px = image_bytes(frame, pe.width, pe.height, "settled");
            return locked(pe, [&](qmfv::Engine& e) { return e.settled(px, restart); });
          },
          py::arg("frame"), py::arg("restart") = false,
          "Watches a stream of frames: True when a placed finger has settled.")
      .def_property(
          "verify_threshold",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::verify_threshold); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::verify_threshold, v); }); },
          "Verification threshold parameter (default 60).")
      .def_property(
          "identify_accept",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::identify_accept); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::identify_accept, v); }); },
          "Identification accept score (default 95).")
      .def_property(
          "identify_threshold",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::identify_threshold); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::identify_threshold, v); }); },
          "Identification threshold parameter (default 80).")
      .def_property(
          "identify_threads",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::identify_threads); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::identify_threads, v); }); },
          "Threads of the engine's identification walks (cache.identify_best, db.identify_best), 1 to 1024; "
          "default 1 (extension). The results do not depend on it.")
      .def_property(
          "db_busy_timeout_ms",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::db_busy_timeout_ms); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::db_busy_timeout_ms, v); }); },
          "How long a database call waits for another connection's lock, in milliseconds (extension).")
      .def_property(
          "sensor_profile",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.sensor_profile(); }); },
          [](PyEngine& pe, const std::string& name) {
            // Capturing name by reference is sound because locked() runs the lambda before it
            // returns.
            locked(pe, [&](qmfv::Engine& e) { e.set_sensor_profile(name); });
          },
          "The sensor profile (extension): 'default' (the engine as specified), 'auto' (housing and black "
          "level estimated from each image, axial shift 15 %) or 'custom' once a setting below was changed. "
          "Set 'default' or 'auto'; qmfv.Error for another name.")
      .def_property(
          "housing_top",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::housing_top); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::housing_top, v); }); },
          "Rows of the sensor's housing at the top border, 0..255, or qmfv.ESTIMATE. Setting it makes the profile 'custom'; qmfv.Error for a value out of range.")
      .def_property(
          "housing_bottom",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::housing_bottom); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::housing_bottom, v); }); },
          "Rows of the sensor's housing at the bottom border, 0..255, or qmfv.ESTIMATE. Setting it makes the profile 'custom'; qmfv.Error for a value out of range.")
      .def_property(
          "housing_columns",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::housing_columns); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::housing_columns, v); }); },
          "Columns of the housing at the left and right borders, 0..255. Setting it makes the profile 'custom'; qmfv.Error for a value out of range.")
      .def_property(
          "black_level",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::black_level); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::black_level, v); }); },
          "The sensor's black level, 0..255, or qmfv.ESTIMATE. Setting it makes the profile 'custom'; qmfv.Error for a value out of range.")
      .def_property(
          "axial_shift",
          [](PyEngine& pe) { return locked(pe, [](qmfv::Engine& e) { return e.param(qmfv::Param::axial_shift); }); },
          [](PyEngine& pe, int v) { locked(pe, [v](qmfv::Engine& e) { e.set_param(qmfv::Param::axial_shift, v); }); },
          "How far matching searches along the finger, percent of its length, 0..50. Setting it makes the profile 'custom'; qmfv.Error for a value out of range.")
      .def_property_readonly(
          "cache", [](py::object self) { return CacheView{self, &self.cast<PyEngine&>()}; },
          "The engine's in-memory register of users.")
      .def_property_readonly(
          "db", [](py::object self) { return DbView{self, &self.cast<PyEngine&>()}; },
          "The engine's template database.")
      .def_property_readonly(
          "video", [](py::object self) { return VideoView{self, &self.cast<PyEngine&>()}; },
          "Video sequences: enrol, verify and identify from a stream of frames.")
      .def("__repr__", [](const PyEngine& pe) {
        // Uses only the stored sizes, so it works after closing too: "<qmfv.Engine 320 x 240>"
        // then becomes "<qmfv.Engine 320 x 240 closed>".
        return "<qmfv.Engine " + std::to_string(pe.width) + " x " + std::to_string(pe.height) +
               (pe.engine ? "" : " closed") + ">";
      });

  // No constructor is bound, so Python gets a Cache only from engine.cache. Each access makes a
  // new view, but all views of one engine act on the same register.
  py::class_<CacheView>(m, "Cache", R"doc(
The engine's in-memory register of users (engine.cache). Ids are non-empty
strings without "=".
)doc")
      .def("__len__", [](CacheView& c) { return locked(*c.pe, [](qmfv::Engine& e) { return e.cache().size(); }); })
      .def("__contains__", [](CacheView& c, const std::string& user) {
        return locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().contains(user); });
      })
      .def(
          "set",
          [](CacheView& c, const std::string& user, const qmfv::Template& t) {
            return locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().set(user, t); });
          },
          py::arg("user"), py::arg("template"), "Stores (replaces) a user's template; returns the number of users.")
      .def(
          "enrol",
          [](CacheView& c, const std::string& user, py::iterable captures) {
            // Converted before the lock is taken, for the same reason as in merge(). A bad capture
            // throws before the register is touched.
            std::vector<qmfv::Template> ts = templates_from(captures);
            return locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().enrol(user, ts); });
          },
          py::arg("user"), py::arg("templates"),
          "Merges captures of one finger and stores the class template; returns the number of users.")
      .def(
          "get",
          [](CacheView& c, const std::string& user) {
            return locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().get(user); });
          },
          py::arg("user"), "The user's template, or None.")
      .def(
          "verify",
          [](CacheView& c, const std::string& user, const qmfv::Template& probe) {
            return locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().verify(user, probe); });
          },
          py::arg("user"), py::arg("probe"),
          "Verification score of the user's template against a probe (best capture of a registration "
          "template); UserError when absent.")
      .def(
          "identify",
          [](CacheView& c, const qmfv::Template& probe, int top) {
            // Tested while top is still signed: cast to size_t, -1 would turn into the largest
            // possible count and pass as a request for every user.
            if (top < 1) throw py::value_error("top must be at least 1");
            auto ms = locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().identify(probe, static_cast<size_t>(top)); });
            // A separate step after locked(), since the list can only be built with the GIL held.
            return matches(ms);
          },
          py::arg("probe"), py::arg("top") = 5,
          "The best `top` users as a list of (user, score), best first: every user's verification score "
          "against the probe, scores above 0 only.")
      .def(
          "identify_best",
          [](CacheView& c, const qmfv::Template& probe) {
            return match_or_none(locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().identify_best(probe); }));
          },
          py::arg("probe"),
          "The engine's own identification (early stop at identify_accept, score = best - 20): (user, score) or None.")
      .def("users", [](CacheView& c) { return locked(*c.pe, [](qmfv::Engine& e) { return e.cache().users(); }); },
           "The user ids in cache order.")
      .def(
          "delete",
          [](CacheView& c, const std::string& user) {
            // The engine's function is named remove because delete is a reserved word in C++; its
            // result is passed on unchanged.
            return locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().remove(user); });
          },
          py::arg("user"), "Removes a user; False when absent.")
      .def("clear", [](CacheView& c) { locked(*c.pe, [](qmfv::Engine& e) { e.cache().clear(); }); },
           "Removes every user.")
      .def(
          "save",
          [](CacheView& c, const std::string& path) {
            // The file is written without the GIL but with the engine locked, so other Python
            // threads run on while calls to this engine wait until it is done.
            locked(*c.pe, [&](qmfv::Engine& e) { e.cache().save(path); });
          },
          py::arg("path"), "Writes the cache file.")
      .def(
          "load",
          [](CacheView& c, const std::string& path) {
            return locked(*c.pe, [&](qmfv::Engine& e) { return e.cache().load(path); });
          },
          py::arg("path"), "Replaces the users by those of a cache file; returns the number loaded.");

  // Methods here pass d.checked() to locked(), so a missing database is reported before the lock
  // is taken. A new method has to do the same instead of using d.pe directly.
  py::class_<DbView>(m, "Database", R"doc(
The engine's template database (engine.db): users registered from several
captures, kept in the SQLite file across runs. Ids are 1 to 39 characters
without "=".
)doc")
      .def("__len__", [](DbView& d) { return locked(d.checked(), [](qmfv::Engine& e) { return e.database().size(); }); })
      .def("__contains__", [](DbView& d, const std::string& user) {
        return locked(d.checked(), [&](qmfv::Engine& e) { return e.database().contains(user); });
      })
      .def(
          "enrol",
          [](DbView& d, const std::string& user, py::iterable captures) {
            // Comes before checked(), so on an engine without database a bad capture is reported
            // first, and DatabaseError only follows when all captures convert.
            std::vector<qmfv::Template> ts = templates_from(captures);
            return locked(d.checked(), [&](qmfv::Engine& e) { return e.database().enrol(user, ts); });
          },
          py::arg("user"), py::arg("templates"),
          "Registers a user from captures of one finger; True for a new user, False when replaced. "
          "TemplateError when the captures disagree.")
      .def(
          "get",
          [](DbView& d, const std::string& user) {
            return locked(d.checked(), [&](qmfv::Engine& e) { return e.database().get(user); });
          },
          py::arg("user"), "The user's stored captures (empty list when absent).")
      .def(
          "verify",
          [](DbView& d, const std::string& user, const qmfv::Template& probe) {
            return locked(d.checked(), [&](qmfv::Engine& e) { return e.database().verify(user, probe); });
          },
          py::arg("user"), py::arg("probe"), "Verification score 0..100; UserError when absent.")
      .def(
          "identify",
          [](DbView& d, const qmfv::Template& probe, int top) {
            // The same guard against negative values as in the cache's identify. It precedes
            // checked(), so top=0 raises ValueError even without a database.
            if (top < 1) throw py::value_error("top must be at least 1");
            auto ms = locked(d.checked(), [&](qmfv::Engine& e) { return e.database().identify(probe, static_cast<size_t>(top)); });
            return matches(ms);
          },
          py::arg("probe"), py::arg("top") = 5,
          "The best `top` users as (user, score), best first: candidates by class score, ranked by "
          "database verification.")
      .def(
          "identify_best",
          [](DbView& d, const qmfv::Template& probe) {
            return match_or_none(locked(d.checked(), [&](qmfv::Engine& e) { return e.database().identify_best(probe); }));
          },
          py::arg("probe"), "The engine's own database identification: (user, score) or None.")
      .def("users", [](DbView& d) { return locked(d.checked(), [](qmfv::Engine& e) { return e.database().users(); }); },
           "The registered user ids.")
      .def(
          "delete",
          [](DbView& d, const std::string& user) {
            return locked(d.checked(), [&](qmfv::Engine& e) { return e.database().remove(user); });
          },
          py::arg("user"), "Removes a user; False when not registered.")
      .def("clear", [](DbView& d) { locked(d.checked(), [](qmfv::Engine& e) { e.database().clear(); }); },
           "Removes every user.")
      .def(
          "learn",
          [](DbView& d, const std::string& user, const qmfv::Template& t) {
            return locked(d.checked(), [&](qmfv::Engine& e) { return e.database().learn(user, t); });
          },
          py::arg("user"), py::arg("template"), "Updates a registered user with a new capture.");

  // No constructor is bound: sessions come from engine.video, which prepares the engine's sequence
  // first and numbers the session afterwards.
  py::class_<VideoSession>(m, "VideoSession", R"doc(
One video sequence (enrolment, verification or identification). Hand it
frames with feed() until it reports "sure" or "full" (or call run(frames)),
then read result(): the capture count of an enrolment (stored in the cache),
the score of a verification, (user, score) or None for an identification.
Preparing another sequence on the same engine makes this one stale
(VideoStateError).
)doc")
      .def("feed", &feed, py::arg("frame"),
          "Hands one frame to the sequence: 'unused', 'taken', 'sure' (a sure match) or 'full'.")
      .def_property_readonly("last_code", [](const VideoSession& s) { return s.last; },
                             "Result code of the last frame (a detection code for a refused one).")
      .def(
          "run",
          [](VideoSession& s, py::iterable frames) {
            // The engine is locked for each frame separately, not for the whole loop, so fetching
            // a frame from a slow or live source does not block it. It also means that another
            // thread may prepare a new sequence in between; the next feed() then throws.
            for (py::handle f : frames) {
              const std::string r = feed(s, f);
              // Stops without drawing another item, so the rest of a generator or live stream is
              // left for the caller. An exception from a frame ends the run too, without reaching
              // the result.
              if (r == "sure" || r == "full") break;
            }
            // Also reached when the frames run out before "sure" or "full", or when there were
            // none at all: the result is then that of the sequence as it stands.
            return session_result(s);
          },
          py::arg("frames"), "Feeds frames until the sequence is sure or full, then returns result().")
      .def("result", &session_result, "The outcome of the sequence so far.");

  py::class_<VideoView>(m, "Video", "Video sequences of an engine (engine.video).")
      .def(
          "enrol",
          [](VideoView& v, const std::string& user) {
            // Prepared before the counter is raised: if the engine throws, the line below is
            // skipped, no session is made, and an earlier session still counts as current.
            locked(*v.pe, [&](qmfv::Engine& e) { e.video().enrol(user); });
            // The pre-increment raises the engine's counter and stores the same new number in the
            // session, so this one is current and all earlier ones are stale. The 0 and the empty
            // braces are last and region.
            return VideoSession{v.owner, v.pe, SessionKind::enrol, ++v.pe->video_generation, 0, {}};
          },
          py::arg("user"), "Starts a video enrolment of a new cache user.")
      .def(
          "verify",
          [](VideoView& v, const std::string& user) {
            locked(*v.pe, [&](qmfv::Engine& e) { e.video().verify(user); });
            // The counter is shared by the three kinds of sequence, so starting a verification
            // also makes an earlier enrolment session stale.
            return VideoSession{v.owner, v.pe, SessionKind::verify, ++v.pe->video_generation, 0, {}};
          },
          py::arg("user"), "Starts a video verification of a cached user.")
      .def("identify", [](VideoView& v) {
        // Takes no user, as it searches the whole cache; match_or_none() later turns its outcome
        // into a (user, score) tuple or None.
        locked(*v.pe, [&](qmfv::Engine& e) { e.video().identify(); });
        return VideoSession{v.owner, v.pe, SessionKind::identify, ++v.pe->video_generation, 0, {}};
      }, "Starts a video identification against the cache.");
}

}  // namespace qmfvpy
