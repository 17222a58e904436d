// Shared pieces of the extension module's source files.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <qmfv.hpp>

#include <cstdint>
#include <vector>

namespace qmfvpy {

namespace py = pybind11;

// Sets the Python exception of the qmfv.Error subclass that fits `e`.
void raise_python(const qmfv::Error& e);

// The pixels of a sensor image given as a 2-D uint8 array of height x width
// (or anything numpy turns into one: lists of 0..255 values, buffers).
// Raises TypeError for another dtype and ValueError for another shape, a
// non-contiguous array or values outside 0..255. `what` names the argument.
std::vector<uint8_t> image_bytes(const py::handle& obj, int width, int height, const char* what);

// A new (height, width) uint8 array with the image's pixels.
py::array_t<uint8_t> to_array(const qmfv::Image& img);

// A Template from a qmfv.Template or a bytes-like object of one template.
qmfv::Template template_from(const py::handle& obj);

// Notes, with the GIL held, which levels the logger "qmfv" passes on, so
// that the engine's lines below them are dropped without the GIL. Called
// before each engine call releases the GIL.
void refresh_log_level();

void bind_templates(py::module_& m);
void bind_engine(py::module_& m);
void bind_tools(py::module_& m);

}  // namespace qmfvpy
