// The _sql_core extension module: SqlGenerator, the exception classes and
// the version string.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "sql/error.hpp"
#include "sql/generator.hpp"
#include "sql/names.hpp"

#ifndef SQL_CORE_VERSION
#error "SQL_CORE_VERSION must be defined by the build"
#endif

namespace {

using Kind = sql_core::SqlGenError::Kind;

// Adds `value` (borrowed; NULL means its creation failed with an error set)
// under `name`. Returns false with a Python error set on failure.
bool add_object(PyObject* module, const char* name, PyObject* value) {
    return value != nullptr && PyModule_AddObjectRef(module, name, value) == 0;
}

int exec_module(PyObject* m) {
    // The class objects are shared by the whole process and must never reach
    // another interpreter. Multi-phase initialisation runs this for every
    // import, so a sub-interpreter cannot get a copy of the main one's module.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "_sql_core does not support sub-interpreters");
        return -1;
    }
    if (!sql_core::names::init_names()) return -1;

    if (PyModule_AddStringConstant(m, "__version__", SQL_CORE_VERSION) < 0) return -1;
    if (!add_object(m, "SqlGenerator", sql_core::generator_type())) return -1;
    if (!add_object(m, "SqlGenError", sql_core::sql_gen_error_class())) return -1;
    if (!add_object(m, "UnsupportedDialectError",
                    sql_core::exception_class(Kind::UnsupportedDialect))) {
        return -1;
    }
    if (!add_object(m, "UnsupportedFeatureError",
                    sql_core::exception_class(Kind::UnsupportedFeature))) {
        return -1;
    }
    if (!add_object(m, "InvalidValueError", sql_core::exception_class(Kind::InvalidValue))) {
        return -1;
    }
    if (!add_object(m, "ExtractionError", sql_core::exception_class(Kind::Extraction))) {
        return -1;
    }
    return 0;
}

int exec_module_guarded(PyObject* m) {
    return sql_core::guarded(-1, [m] { return exec_module(m); });
}

PyModuleDef_Slot sql_core_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module_guarded)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef sql_core_module = {
    PyModuleDef_HEAD_INIT,
    "_sql_core",     // m_name
    nullptr,         // m_doc
    0,               // m_size: no per-module state
    nullptr,         // m_methods
    sql_core_slots,  // m_slots
    nullptr,         // m_traverse
    nullptr,         // m_clear
    nullptr,         // m_free
};

}  // namespace

PyMODINIT_FUNC PyInit__sql_core(void) {
    return PyModuleDef_Init(&sql_core_module);
}
