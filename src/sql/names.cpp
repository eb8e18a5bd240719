/*
 * Defines one interned-string pointer per SQL_CORE_NAMES entry, each null until init_names() fills
 * it; a repeated call only retries the names still null after an earlier failure.
 */
#include "sql/names.hpp"

namespace sql_core::names {

#define SQL_CORE_DEFINE_NAME(id, text) PyObject* id = nullptr;
SQL_CORE_NAMES(SQL_CORE_DEFINE_NAME)
#undef SQL_CORE_DEFINE_NAME

bool init_names() {
#define SQL_CORE_INTERN_NAME(id, text)                    \
    if (id == nullptr) {                                  \
        id = PyUnicode_InternFromString(text);            \
        if (id == nullptr) return false;                  \
    }
    SQL_CORE_NAMES(SQL_CORE_INTERN_NAME)
#undef SQL_CORE_INTERN_NAME
    return true;
}

}  // namespace sql_core::names
