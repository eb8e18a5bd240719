#pragma once
// PyRef: sole owner of one strong reference to a Python object.
//
// Ownership is spelled out at every construction site:
//   PyRef::steal(p)   takes over a new reference (the result of a call that
//                     returns one); p may be NULL, which callers then test.
//   PyRef::borrow(p)  adds a reference of its own to a borrowed pointer.
// get() lends the pointer without giving up ownership; release() hands the
// reference to the caller (typically as a function's return value).

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace sql_core {

class PyRef {
public:
    PyRef() noexcept = default;

    [[nodiscard]] static PyRef steal(PyObject* owned) noexcept { return PyRef(owned); }
    [[nodiscard]] static PyRef borrow(PyObject* borrowed) noexcept {
        Py_XINCREF(borrowed);
        return PyRef(borrowed);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;

    PyRef(PyRef&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            PyObject* old = obj_;
            obj_ = other.obj_;
            other.obj_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }

    ~PyRef() { Py_XDECREF(obj_); }

    // Borrowed view; the PyRef keeps its reference.
    [[nodiscard]] PyObject* get() const noexcept { return obj_; }

    // Gives the reference away; the PyRef is empty afterwards.
    [[nodiscard]] PyObject* release() noexcept { return std::exchange(obj_, nullptr); }

    // Drops the reference held, if any.
    void reset() noexcept { Py_CLEAR(obj_); }

    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit PyRef(PyObject* owned) noexcept : obj_(owned) {}

    PyObject* obj_ = nullptr;
};

}  // namespace sql_core
