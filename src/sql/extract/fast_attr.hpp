#pragma once
// Attribute reads on the hot path of extraction.
//
// Host statement objects are ordinary Python class instances, whose
// attributes CPython 3.11 keeps in an array beside the object ("inline
// values") indexed through keys shared by every instance of the class. The
// generic PyObject_GetAttr finds the attribute by looking the name up in the
// type's MRO and then in those shared keys on every read. Here each read site
// remembers, per class, where the attribute sits, guarded by the class's
// version tag (which CPython changes whenever the class or one of its bases
// is modified), exactly as the interpreter's own attribute cache does for
// bytecode. Anything unusual (a custom __getattribute__/__getattr__, a data
// descriptor such as a property or slot, an instance whose values were moved
// to a real __dict__, a missing attribute) takes the generic path, so the
// result and any exception are always those of PyObject_GetAttr.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

namespace sql_core::extract {

// What one read site remembers: the last few classes it saw.
struct AttrSiteCache {
    static constexpr int kWays = 8;
    static constexpr std::uint16_t kGeneric = 0xFFFF;  // read through PyObject_GetAttr
    PyTypeObject* type[kWays] = {};
    unsigned int version[kWays] = {};
    std::uint16_t index[kWays] = {};
    std::uint8_t next = 0;
};

// The class's version tag, or 0 when it has no valid one. CPython changes
// the tag whenever the class or one of its bases is modified, so what is
// remembered about a class under its tag holds while the tag is the same.
inline unsigned int type_version(PyTypeObject* type) {
    return (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? type->tp_version_tag : 0;
}

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
// obj's value at `index` of its class's shared keys, as a new reference, or
// NULL (no exception) when it has none there. The instance's inline values
// are an array of PyObject* stored four pointers before the object in 3.11
// (the GC header and the managed __dict__ pointer sit between); the pointer
// is NULL once the values were moved into a real dict.
inline PyObject* inline_value(PyObject* obj, std::uint16_t index) {
    PyObject** values = *(reinterpret_cast<PyObject***>(obj) - 4);
    if (!values || !values[index]) return nullptr;
    return Py_NewRef(values[index]);
}
#endif

// The same as cached_getattr, without its inline first try.
PyObject* cached_getattr_slow(PyObject* obj, PyObject* name, AttrSiteCache& site);

// obj.<name> as a new reference, or NULL with the exception set. `name` must
// be an interned str. Nearly every read site sees one class, which the first
// way remembers: that case is answered inline, everything else out of line.
inline PyObject* cached_getattr(PyObject* obj, PyObject* name, AttrSiteCache& site) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    PyTypeObject* type = Py_TYPE(obj);
    if (site.type[0] == type && site.version[0] == type->tp_version_tag &&
        site.index[0] != AttrSiteCache::kGeneric) {
        if (PyObject* value = inline_value(obj, site.index[0])) return value;
    }
#endif
    return cached_getattr_slow(obj, name, site);
}

}  // namespace sql_core::extract
