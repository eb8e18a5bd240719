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

// ---- imports at conversion time ---------------------------------------------

// <Module>.<Attr> as a new reference, looked up on every call so that a
// missing or replaced module shows at the call that needs it; the
// interpreter's ImportError or AttributeError on failure.
template <extract::Lit Module, extract::Lit Attr>
extract::Ex<PyRef> import_attr() {
    PyObject* module_name = extract::name<Module>();
    if (!module_name) return extract::raised();
    PyRef module = PyRef::steal(PyImport_GetModule(module_name));  // sys.modules first
    if (!module || module.get() == Py_None) {
        if (PyErr_Occurred()) return extract::raised();
        // Also for None in sys.modules, which the import turns into ImportError.
        module = PyRef::steal(PyImport_Import(module_name));
        if (!module) return extract::raised();
    }
    return extract::attr<Attr>(module.get());
}

// import_attr, looked up once and kept for the process (borrowed): for the
// standard library, which a running program does not replace.
template <extract::Lit Module, extract::Lit Attr>
extract::Ex<PyObject*> stdlib_attr() {
    static PyObject* cached = nullptr;
    if (!cached) {
        SQL_TRY_ASSIGN(found, (import_attr<Module, Attr>()));
        cached = found.release();
    }
    return cached;
}

}  // namespace sql_core
