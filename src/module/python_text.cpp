/*
 * Decodes a counted run of bytes into a Python str with CPython's UTF-8 decoder, passing on any
 * Python error it sets.
 */
#include "module/python_text.h"

#include <Python.h>

namespace py = pybind11;

namespace lumora::module {

py::str decodeUtf8Replace(const char* bytes, size_t size) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(size), "replace");
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

}  // namespace lumora::module
