#pragma once
// JSON documents between Python and the statement tree: Python data
// serialised to compact JSON text (what the JSON value kinds hold), and JSON
// text parsed back into Python data.
//
// Order and exactness survive both ways: object members keep their order,
// and integers of any size keep their exact digits.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>

#include "sql/extract/common.hpp"

namespace sql_core {

// `object` as compact JSON text (no blanks, members in order, standard
// escaping):
//   None -> null, bool -> true/false, int -> its exact digits, float -> the
//   shortest round-trip number (non-finite -> null), str -> string,
//   bytes -> string of lower-case hex digits, list -> array,
//   dict -> object keyed by str() of the keys, anything else -> str() of it.
extract::Ex<std::string> py_any_to_serde_json(PyObject* object);

// The Python data of one JSON document: a new reference, or NULL with a
// Python error set. Text that is not a JSON document comes back as a str
// holding the whole text.
PyObject* json_text_to_py(std::string_view text);

// Two lower-case hex digits per byte, high nibble first.
std::string bytes_to_hex(std::string_view bytes);

}  // namespace sql_core
