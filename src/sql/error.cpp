#include "sql/error.hpp"

#include <array>
#include <cstddef>
#include <string_view>

#include "sql/py_ref.hpp"

namespace sql_core {

namespace {

struct KindInfo {
    std::string_view prefix;
    const char* class_name;  // qualified name given to the interpreter
};

// Indexed by SqlGenError::Kind.
constexpr std::array<KindInfo, 4> kKinds{{
    {"Unsupported dialect: ", "orvane_history_core.PyUnsupportedDialectError"},
    {"Unsupported feature: ", "orvane_history_core.PyUnsupportedFeatureError"},
    {"Invalid value: ", "orvane_history_core.PyInvalidValueError"},
    {"Extraction error: ", "orvane_history_core.PyExtractionError"},
}};

constexpr const char* kBaseClassName = "orvane_history_core.PySqlGenError";
constexpr const char* kClassInitFailed = "Failed to initialize new exception type.";

std::size_t index_of(SqlGenError::Kind kind) noexcept { return static_cast<std::size_t>(kind); }

// The classes live for the whole process: the module only runs in the main
// interpreter, and every access happens with the GIL held.
PyObject* g_base_class = nullptr;
std::array<PyObject*, kKinds.size()> g_kind_classes{};

// Replaces the pending error (the interpreter's reason for refusing a class)
// with a RuntimeError carrying `message`, keeping the reason as its cause.
void set_internal_fault_from_pending(const char* message) {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError, message);
    if (cause == nullptr) return;
    PyObject* fault = PyErr_GetRaisedException();
    PyException_SetCause(fault, Py_NewRef(cause));  // steals
    PyException_SetContext(fault, cause);           // steals
    PyErr_SetRaisedException(fault);
#else
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value != nullptr && tb != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    PyErr_SetString(PyExc_RuntimeError, message);
    if (value == nullptr) return;
    PyObject *f_type = nullptr, *f_value = nullptr, *f_tb = nullptr;
    PyErr_Fetch(&f_type, &f_value, &f_tb);
    PyErr_NormalizeException(&f_type, &f_value, &f_tb);
    PyException_SetCause(f_value, Py_NewRef(value));  // steals
    PyException_SetContext(f_value, value);           // steals
    PyErr_Restore(f_type, f_value, f_tb);
#endif
}

PyObject* new_class(const char* qualified_name, PyObject* base) {
    PyObject* cls = PyErr_NewException(qualified_name, base, nullptr);
    if (cls == nullptr) set_internal_fault_from_pending(kClassInitFailed);
    return cls;
}

}  // namespace

std::string SqlGenError::display() const {
    const std::string_view prefix = kKinds[index_of(kind_)].prefix;
    std::string out;
    out.reserve(prefix.size() + text_.size());
    out.append(prefix).append(text_);
    return out;
}

PyObject* sql_gen_error_class() {
    if (g_base_class == nullptr) g_base_class = new_class(kBaseClassName, PyExc_Exception);
    return g_base_class;
}

PyObject* exception_class(SqlGenError::Kind kind) {
    PyObject*& slot = g_kind_classes[index_of(kind)];
    if (slot == nullptr) {
        PyObject* base = sql_gen_error_class();
        if (base == nullptr) return nullptr;
        slot = new_class(kKinds[index_of(kind)].class_name, base);
    }
    return slot;
}

PyObject* raise_error(const SqlGenError& err) {
    PyObject* cls = exception_class(err.kind());
    if (cls == nullptr) return nullptr;
    const std::string text = err.display();
    // Texts are UTF-8; a stray invalid byte must not hide the error itself.
    PyRef message = PyRef::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!message) return nullptr;
    PyErr_SetObject(cls, message.get());
    return nullptr;
}

}  // namespace sql_core
