#pragma once
// Interned Python strings, made once per process by init_names() during
// module initialisation and never released. Attribute names read from host
// objects and the fixed texts the module hands back belong here, so that no
// call builds them again.
//
// To add a name, add one line to SQL_CORE_NAMES: X(identifier, "text").

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define SQL_CORE_NAMES(X)           \
    X(dialect_postgresql, "postgresql") \
    X(dialect_sqlite, "sqlite")         \
    X(style_dollar, "dollar")           \
    X(style_format, "format")           \
    X(style_qmark, "qmark")

namespace sql_core::names {

#define SQL_CORE_DECLARE_NAME(id, text) extern PyObject* id;
SQL_CORE_NAMES(SQL_CORE_DECLARE_NAME)
#undef SQL_CORE_DECLARE_NAME

// Creates every name not created yet. Returns false with a Python error set
// on failure; names already made stay valid.
bool init_names();

}  // namespace sql_core::names
