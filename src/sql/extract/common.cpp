#include "sql/extract/common.hpp"

#include <climits>

namespace sql_core::extract {

std::unexpected<Raised> raise_value_error(const std::string& message) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return raised();
}

std::unexpected<Raised> raise_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return raised();
}

std::unexpected<Raised> raise_sql_error(const SqlGenError& err) {
    raise_error(err);
    return raised();
}

namespace {

std::string_view after_last_dot(const char* tp_name) {
    std::string_view full(tp_name);
    std::size_t dot = full.rfind('.');
    return dot == std::string_view::npos ? full : full.substr(dot + 1);
}

std::string_view utf8_view(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (!data) {  // a lone surrogate in a class name: compare as unknown
        PyErr_Clear();
        return {};
    }
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace

std::string_view type_qualname(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) {
        auto* heap = reinterpret_cast<PyHeapTypeObject*>(type);
        return utf8_view(heap->ht_qualname);
    }
    return after_last_dot(type->tp_name);
}

std::string_view type_name(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    if (type->tp_flags & Py_TPFLAGS_HEAPTYPE) {
        auto* heap = reinterpret_cast<PyHeapTypeObject*>(type);
        return utf8_view(heap->ht_name);
    }
    return after_last_dot(type->tp_name);
}

std::unexpected<Raised> conversion_error(PyObject* value, const char* target) {
    std::string message = "'";
    message.append(type_qualname(value)).append("' object cannot be converted to '").append(target).append("'");
    return raise_type_error(message);
}

Ex<std::string> to_string(PyObject* value) {
    if (!PyUnicode_Check(value)) return conversion_error(value, "PyString");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);  // fails on lone surrogates
    if (!data) return raised();
    return std::string(data, static_cast<std::size_t>(size));
}

Ex<bool> to_bool(PyObject* value) {
    if (!PyBool_Check(value)) return conversion_error(value, "PyBool");
    return value == Py_True;
}

Ex<std::int64_t> to_i64(PyObject* value) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) return raised();
    long long n = PyLong_AsLongLong(index.get());
    if (n == -1 && PyErr_Occurred()) return raised();
    return static_cast<std::int64_t>(n);
}

Ex<std::uint64_t> to_u64(PyObject* value) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) return raised();
    unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return raised();
    return static_cast<std::uint64_t>(n);
}

Ex<std::uint32_t> to_u32(PyObject* value) {
    SQL_TRY_ASSIGN(n, to_u64(value));
    if (n > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return raised();
    }
    return static_cast<std::uint32_t>(n);
}

Ex<double> to_f64(PyObject* value) {
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return raised();
    return d;
}

Ex<PyObject*> as_list(PyObject* value) {
    if (!PyList_Check(value)) return conversion_error(value, "PyList");
    return value;
}

Ex<PyObject*> as_tuple(PyObject* value) {
    if (!PyTuple_Check(value)) return conversion_error(value, "PyTuple");
    return value;
}

Ex<PyObject*> as_dict(PyObject* value) {
    if (!PyDict_Check(value)) return conversion_error(value, "PyDict");
    return value;
}

Ex<std::string> extract_enum_value(PyObject* member) {
    SQL_TRY_ASSIGN(value, attr<"value">(member));
    return to_string(value.get());
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Ex<void> validate_identifier(std::string_view text, std::string_view what) {
    bool ok = !text.empty() && (is_ascii_letter(text[0]) || text[0] == '_');
    for (std::size_t i = 1; ok && i < text.size(); ++i)
        ok = is_ascii_letter(text[i]) || is_ascii_digit(text[i]) || text[i] == '_';
    if (ok) return {};
    std::string message = "Invalid ";
    message.append(what).append(": '").append(text).append(
        "' (expected a bare identifier matching ^[A-Za-z_][A-Za-z0-9_]*$)");
    return raise_sql_error(SqlGenError::invalid_value(std::move(message)));
}

Ex<void> validate_parameter_value(std::string_view text) {
    bool ok = !text.empty();
    for (char c : text) {
        if (!ok) break;
        ok = is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.' || c == '-';
    }
    if (ok) return {};
    std::string message = "Invalid index parameter value: '";
    message.append(text).append("' (expected letters, digits, '_', '.', or '-' only)");
    return raise_sql_error(SqlGenError::invalid_value(std::move(message)));
}

}  // namespace sql_core::extract
