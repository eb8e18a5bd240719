#include "sql/extract/fast_attr.hpp"

// The layout of shared dictionary keys and instance values is private to the
// interpreter and changes between minor versions, so the fast path is built
// only for the version whose layout is written here; other versions read
// every attribute through PyObject_GetAttr.
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
#define SQL_CORE_INLINE_VALUES 1
#define Py_BUILD_CORE 1
#include <internal/pycore_dict.h>
#undef Py_BUILD_CORE
#endif

namespace sql_core::extract {

#ifdef SQL_CORE_INLINE_VALUES

namespace {

// The position of `name` in the shared keys of `type`'s instances, or
// kGeneric when reads of it must take the generic path.
std::uint16_t value_index(PyTypeObject* type, PyObject* name) {
    using Site = AttrSiteCache;
    if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) ||
        type->tp_getattro != PyObject_GenericGetAttr) {
        return Site::kGeneric;
    }
    // A data descriptor of that name on the class (property, slot, ...)
    // takes precedence over the instance's own value.
    PyObject* descr = _PyType_Lookup(type, name);
    if (descr && Py_TYPE(descr)->tp_descr_set) return Site::kGeneric;

    PyDictKeysObject* keys = reinterpret_cast<PyHeapTypeObject*>(type)->ht_cached_keys;
    if (!keys || keys->dk_kind != DICT_KEYS_SPLIT) return Site::kGeneric;
    // Attribute names set in methods are interned, as `name` is, so the
    // same name is the same object.
    PyDictUnicodeEntry* entries = DK_UNICODE_ENTRIES(keys);
    for (Py_ssize_t i = 0; i < keys->dk_nentries && i < Site::kGeneric; ++i) {
        if (entries[i].me_key == name) return static_cast<std::uint16_t>(i);
    }
    return Site::kGeneric;
}

// Fills a way of `site` for `type`. Returns the way, or -1 when the class
// has no version tag to guard the entry with.
int remember(PyTypeObject* type, PyObject* name, AttrSiteCache& site) {
    const std::uint16_t index = value_index(type, name);  // may assign the tag
    const unsigned int version = type_version(type);
    if (version == 0) return -1;
    const int way = site.next;
    site.next = static_cast<std::uint8_t>((site.next + 1) % AttrSiteCache::kWays);
    site.type[way] = type;
    site.version[way] = version;
    site.index[way] = index;
    return way;
}

}  // namespace

PyObject* cached_getattr_slow(PyObject* obj, PyObject* name, AttrSiteCache& site) {
    PyTypeObject* type = Py_TYPE(obj);
    int way = -1;
    for (int i = 0; i < AttrSiteCache::kWays; ++i) {
        if (site.type[i] == type) {
            way = i;
            break;
        }
    }
    if (way >= 0 && site.version[way] != type->tp_version_tag) {
        // The class changed since: look again.
        site.type[way] = nullptr;
        way = -1;
    }
    if (way < 0) way = remember(type, name, site);
    if (way >= 0 && site.index[way] != AttrSiteCache::kGeneric) {
        // The version tag matched, so the class is the one whose key index
        // was remembered: no data descriptor, generic attribute access.
        if (PyObject* value = inline_value(obj, site.index[way])) return value;
    }
    return PyObject_GetAttr(obj, name);
}

#else

PyObject* cached_getattr_slow(PyObject* obj, PyObject* name, AttrSiteCache&) {
    return PyObject_GetAttr(obj, name);
}

#endif

}  // namespace sql_core::extract
