// The extension module qmfv._qmfv: the engine's C++ interface (qmfv.hpp)
// for Python, with numpy arrays for images and score matrices.
//
// Every call that extracts, matches or identifies releases the GIL, so that
// Python threads with separate engines run in parallel. Each Python engine
// also carries a lock, taken after the GIL is released, so that two threads
// sharing one engine take turns instead of corrupting it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <qmfv.hpp>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"

namespace py = pybind11;

namespace qmfvpy {

// ---- Exceptions ----------------------------------------------------------------

namespace {

// Filled once by the module's init function and read by error_type. The classes sit in a global
// because pybind11 stores an exception translator as a plain function pointer, so the translator's
// lambda cannot capture them.
struct ErrorTypes {
  py::object error, detection, quality, template_, user, database, video, image_size;
} g_errors;

// Creates an exception class, publishes it as an attribute of m and returns a reference for
// g_errors to keep. CPython wants a dotted name and takes the part before the last dot as the
// class's module, so users see qmfv.DetectionError although the extension is called _qmfv.
py::object new_error(py::module_& m, const char* name, py::handle base, const char* doc) {
  const std::string full = std::string("qmfv.") + name;
  PyObject* t = PyErr_NewExceptionWithDoc(full.c_str(), doc, base.ptr(), nullptr);
  if (t == nullptr) throw py::error_already_set();
  py::object type = py::reinterpret_steal<py::object>(t);
  m.attr(name) = type;
  return type;
}

// Picks the Python class by the dynamic type of e. The first match wins, so an engine class
// derived from another one in this chain would have to be tested before its base. An error that
// matches none of them becomes a plain qmfv.Error.
const py::object& error_type(const qmfv::Error& e) {
  if (dynamic_cast<const qmfv::DetectionError*>(&e)) return g_errors.detection;
  if (dynamic_cast<const qmfv::QualityError*>(&e)) return g_errors.quality;
  if (dynamic_cast<const qmfv::TemplateError*>(&e)) return g_errors.template_;
  if (dynamic_cast<const qmfv::UserError*>(&e)) return g_errors.user;
  if (dynamic_cast<const qmfv::DatabaseError*>(&e)) return g_errors.database;
  if (dynamic_cast<const qmfv::VideoStateError*>(&e)) return g_errors.video;
  if (dynamic_cast<const qmfv::ImageSizeError*>(&e)) return g_errors.image_size;
  return g_errors.error;
}

}  // namespace

// The exception object is built by hand so that it carries code and text besides its message. It
// is left as the pending Python error, not thrown: the caller must hold the GIL and then hand
// control back to Python.
void raise_python(const qmfv::Error& e) {
  const py::object& type = error_type(e);
  py::object exc = type(e.what());
  exc.attr("code") = e.code();
  exc.attr("text") = std::string(e.text());
  PyErr_SetObject(type.ptr(), exc.ptr());
}

// ---- Arrays ----------------------------------------------------------------------

std::vector<uint8_t> image_bytes(const py::handle& obj, int width, int height, const char* what) {
  py::module_ np = py::module_::import("numpy");
  py::array arr;
  // An existing array is taken as it stands, so one of dtype int64 is refused below even if its
  // values fit; only other objects go through the conversion.
  if (py::isinstance<py::array>(obj)) {
    arr = py::reinterpret_borrow<py::array>(obj);
  } else {
    try {
      arr = np.attr("asarray")(obj);
    } catch (py::error_already_set&) {
      throw py::type_error(std::string(what) + ": expected a 2-D uint8 array, got " +
                           std::string(py::str(py::type::of(obj).attr("__name__"))));
    }
    // A list of small integers is an image too; other values are refused.
    if (arr.dtype().kind() == 'i' || arr.dtype().kind() == 'u') {
      // The range is tested before the cast because astype wraps: 256 would become 0 and -1 would
      // become 255. The size test guards min and max, which raise on an empty array.
      if (arr.size() > 0 && (py::int_(np.attr("min")(arr)).cast<long long>() < 0 ||
                             py::int_(np.attr("max")(arr)).cast<long long>() > 255))
        throw py::value_error(std::string(what) + ": pixel values must lie in 0..255");
      arr = arr.attr("astype")(np.attr("uint8"));
    }
  }
  if (!arr.dtype().is(py::dtype::of<uint8_t>()))
    throw py::type_error(std::string(what) + ": expected dtype uint8, got " + std::string(py::str(arr.dtype())));
  if (arr.ndim() != 2)
    throw py::value_error(std::string(what) + ": expected a 2-D array (rows, columns), got " +
                          std::to_string(arr.ndim()) + " dimensions");
  // Rows come first in numpy, so a sensor 320 wide and 240 high needs shape (240, 320).
  if (arr.shape(0) != height || arr.shape(1) != width)
    throw py::value_error(std::string(what) + ": expected shape (" + std::to_string(height) + ", " +
                          std::to_string(width) + ") for the engine's sensor, got (" + std::to_string(arr.shape(0)) +
                          ", " + std::to_string(arr.shape(1)) + ")");
  // The copy below reads width * height consecutive bytes, which are the image only if its rows
  // follow each other without gaps. A view such as a[:, ::2] fails here.
  if (!(arr.flags() & py::array::c_style))
    throw py::value_error(std::string(what) + ": array is not C-contiguous (use numpy.ascontiguousarray)");
  // The result is a copy, so the caller can release the GIL without depending on an array that
  // other Python threads may change.
  const auto* p = static_cast<const uint8_t*>(arr.data());
  return std::vector<uint8_t>(p, p + static_cast<size_t>(width) * static_cast<size_t>(height));
}

py::array_t<uint8_t> to_array(const qmfv::Image& img) {
  py::array_t<uint8_t> a({img.height, img.width});
  // Copies pixels.size() bytes, so the image must not hold more than height * width pixels.
  if (!img.pixels.empty()) std::memcpy(a.mutable_data(), img.pixels.data(), img.pixels.size());
  return a;
}

qmfv::Template template_from(const py::handle& obj) {
  if (py::isinstance<qmfv::Template>(obj)) return obj.cast<qmfv::Template>();
  py::buffer_info info;
  // The borrow does not check the type; request() is what fails for an object without the buffer
  // protocol, and that failure becomes one plain TypeError.
  try {
    info = py::reinterpret_borrow<py::buffer>(obj).request();
  } catch (...) {
    throw py::type_error("expected a qmfv.Template or a bytes-like object");
  }
  // A stride other than 1, as in memoryview(b)[::2], would make the span below cover the wrong
  // bytes.
  if (info.itemsize != 1 || info.ndim != 1 || (info.ndim == 1 && info.strides[0] != 1))
    throw py::value_error("template bytes must be a contiguous 1-D buffer of bytes");
  const auto* p = static_cast<const uint8_t*>(info.ptr);
  return qmfv::Template::from_bytes(std::span<const uint8_t>(p, static_cast<size_t>(info.size)));
}

}  // namespace qmfvpy

PYBIND11_MODULE(_qmfv, m) {
  using namespace qmfvpy;
  m.doc() = "The finger-vein engine: extraction, verification, identification, evaluation.";

  // Error must be created first: the other classes take it as their base, so that "except
  // qmfv.Error" catches them too.
  g_errors.error = new_error(m, "Error", PyExc_Exception,
                             "An engine result code. Attributes: code (int), text (the engine's text).");
  g_errors.detection = new_error(m, "DetectionError", g_errors.error,
                                 "The detector refused the sensor image (code -401 ... -415).");
  g_errors.quality = new_error(m, "QualityError", g_errors.error,
                               "The capture's vein quality is below the engine's threshold (-440).");
  g_errors.template_ = new_error(m, "TemplateError", g_errors.error,
                                 "A template the engine cannot use (size, header, capture count).");
  g_errors.user = new_error(m, "UserError", g_errors.error,
                            "A user id that cannot be stored, or a user absent where the call needs it.");
  g_errors.database = new_error(m, "DatabaseError", g_errors.error,
                                "The template database failed or the engine has none.");
  g_errors.video = new_error(m, "VideoStateError", g_errors.error,
                             "A video call that does not fit the prepared sequence.");
  g_errors.image_size = new_error(m, "ImageSizeError", g_errors.error,
                                  "The engine's sensor size is not supported by the detector.");
  // An exception that neither handler matches leaves the lambda again, and pybind11 offers it to
  // the translators registered earlier.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const qmfv::Error& e) {
      raise_python(e);
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  bind_templates(m);
  bind_engine(m);
  bind_tools(m);
}
