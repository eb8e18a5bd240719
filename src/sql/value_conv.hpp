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

// The Python objects that parameter values were read from during one
// compile call. A value that reaches the parameter list as it was read (same
// kind, never rebuilt: see Value::source) is handed back as the very object
// it came from, instead of a new equal object built from its tree form. Only
// objects whose tree form converts back to an equal object of the same exact
// type are noted (str, int, float, bytes, Decimal, UUID). The objects are
// held until the scope ends, so they outlive the call's output conversion
// even when a host property made them afresh.
class ValueSources {
public:
    ValueSources() noexcept;
    ~ValueSources();
    ValueSources(const ValueSources&) = delete;
    ValueSources& operator=(const ValueSources&) = delete;

    // Notes `object` as where `value` was read from; nothing outside a scope.
    static void note(kestro::Value& value, PyObject* object);
    // The object `value` was read from (borrowed), or NULL.
    static PyObject* find(const kestro::Value& value) noexcept;

private:
    std::size_t base_;
};

// The rendered parameters as a new Python list (JSON at top level wrapped in
// the host's JsonValue). NULL with a Python error set on failure.
PyObject* values_to_py_list(std::vector<kestro::Value>&& values);
// The same, leaving the values in place.
PyObject* values_to_py_list(const std::vector<kestro::Value>& values);

}  // namespace sql_core
