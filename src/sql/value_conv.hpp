#pragma once
// Python values to tree values and back: the parameter values read from
// host objects, JSON documents, and the bound parameters handed back to the
// caller after rendering.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <vector>

#include "kestro_core/ast/value.hpp"
#include "sql/extract/common.hpp"

namespace sql_core {

// One Python value as a tree Value (extract_py_value, then
// pyvalue_to_kestro).
extract::Ex<kestro::Value> extract_value(PyObject* object);

// True for exactly "json" and "jsonb".
bool is_json_type(std::string_view type_name);

// `object` as a JSON document, serialised compactly: Json for "json",
// Jsonb otherwise.
extract::Ex<kestro::Value> json_param(PyObject* object, std::string_view type_name);

// The rendered parameters as a new Python list (JSON at top level wrapped in
// the host's JsonValue). NULL with a Python error set on failure.
PyObject* values_to_py_list(std::vector<kestro::Value>&& values);
// The same, leaving the values in place.
PyObject* values_to_py_list(const std::vector<kestro::Value>& values);

}  // namespace sql_core
