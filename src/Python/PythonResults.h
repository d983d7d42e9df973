#pragma once
// Python objects made from library results (lists of numbers, texts), each
// asked of the memory check (Utils::require_memory) before it is made: a
// list of floats takes about five times the bytes of the numbers it holds.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Utils/MemoryCheck.h"

namespace zazuridu3 {

// A float object (24 bytes in a 32-byte block of the object allocator) and
// its slot in a list.
inline constexpr size_t kPythonFloatBytes = 32 + sizeof(void*);
// A list or tuple object with its collector header.
inline constexpr size_t kPythonListBytes = 64;

// The bytes of a new list of `count` floats.
inline size_t python_floats_bytes(size_t count) {
    return Utils::bytes_sum(kPythonListBytes, Utils::bytes_of(count, kPythonFloatBytes));
}

// `values` as a new list of floats; the caller asked for its bytes.
inline pybind11::list float_list_unchecked(const std::vector<double>& values) {
    pybind11::list out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* x = PyFloat_FromDouble(values[i]);
        if (x == nullptr) throw pybind11::error_already_set();
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), x);
    }
    return out;
}

// `values` as a new list of floats, its bytes asked first; `subject` names
// the list in a refusal ("Not enough memory for <subject>: ...").
inline pybind11::list float_list(const std::vector<double>& values, const std::function<std::string()>& subject) {
    Utils::require_memory(python_floats_bytes(values.size()), [&] { return "Not enough memory for " + subject(); });
    return float_list_unchecked(values);
}

// The Python copy of a text: its characters, a terminating zero and the
// header of a compact ASCII str, asked first.
inline pybind11::str python_text(const std::string& text) {
    Utils::require_memory(text.size() + 1 + sizeof(PyASCIIObject), [&] {
        return "Not enough memory for the Python text of " + std::to_string(text.size()) + " characters";
    });
    return pybind11::str(text);
}

}  // namespace zazuridu3
