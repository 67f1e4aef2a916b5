// Exception classes the module defines in Python, so that callers can catch
// them by a base they already handle (OSError, ValueError, ...).
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

namespace lumora::module {

// Makes a subclass of `base` named `name`, shown as `qualifiedName` of module
// `moduleName`, with the docstring `doc`.
pybind11::object makeExceptionType(const char* name, PyObject* base, const char* moduleName,
                                   const char* qualifiedName, const char* doc);

// Makes the subclass of `base` Cam.`name` of the lumora module and sets it as
// attribute `name` of `camScope`; returns it.
pybind11::object bindCamException(pybind11::handle camScope, const char* name, PyObject* base,
                                  const char* doc);

}  // namespace lumora::module
