#pragma once
// SqlGenError: the error value of every fallible operation of the module,
// turned into a Python exception only at the boundary of a Python-visible
// call. Also the boundary guard that keeps C++ exceptions out of the
// interpreter.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "kestro_core/error.hpp"

namespace sql_core {

class SqlGenError {
public:
    enum class Kind : std::uint8_t {
        UnsupportedDialect,
        UnsupportedFeature,
        InvalidValue,
        Extraction,
    };

    SqlGenError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static SqlGenError unsupported_dialect(std::string dialect) {
        return {Kind::UnsupportedDialect, std::move(dialect)};
    }
    static SqlGenError unsupported_feature(std::string text) {
        return {Kind::UnsupportedFeature, std::move(text)};
    }
    static SqlGenError invalid_value(std::string text) {
        return {Kind::InvalidValue, std::move(text)};
    }
    static SqlGenError extraction(std::string text) { return {Kind::Extraction, std::move(text)}; }

    // Every renderer refusal is an unsupported feature: "feature: message"
    // for Unsupported, the bare message for Other.
    static SqlGenError from_render(const kestro::RenderError& err) {
        return unsupported_feature(err.text());
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }

    // The kind's prefix followed by the carried text, e.g.
    // "Unsupported dialect: mysql".
    std::string display() const;

    friend bool operator==(const SqlGenError&, const SqlGenError&) = default;

private:
    Kind kind_;
    std::string text_;
};

// Sets the Python exception class of `err`'s kind, with the display text as
// its single argument. Always returns NULL so callers can write
// `return raise_error(err);`.
PyObject* raise_error(const SqlGenError& err);

// Borrowed references to the exception classes, created on first use and
// kept for the life of the process (base class first). NULL with a
// RuntimeError set when the interpreter refuses to create a class.
PyObject* sql_gen_error_class();
PyObject* exception_class(SqlGenError::Kind kind);

// Runs `body` and converts anything it throws into a Python exception, so
// that no C++ exception unwinds into the interpreter. `body` returns the
// entry point's result (NULL or -1 with a Python error set on failure).
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown internal error");
    }
    return failure;
}

template <class F>
PyObject* guarded(F&& body) noexcept {
    return guarded<PyObject*>(nullptr, std::forward<F>(body));
}

}  // namespace sql_core
