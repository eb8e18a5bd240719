/*
 * Converts Python objects into C++ values and records where a conversion failed. Each function
 * returns an Ex<T>. On failure it sets a Python exception at that point and returns the Raised
 * marker. Type names are read straight from the type object without creating Python objects, and
 * enum values can skip the Python-level `value` property. When a failure travels outward, each
 * level pushes a segment onto a thread-local list (innermost first). annotate() then turns these
 * segments into one "while reading ..." note on the pending exception and drops them. The file
 * also holds the identifier validators and reads the thread's stack extent for DepthGuard.
 */
#include "sql/extract/common.hpp"

#include <cstring>

#include <climits>
#include <string>
#include <vector>

#include <pthread.h>

namespace sql_core::extract {

// Sets the error and hands back the marker in one expression, so callers can write `return
// raise_value_error(...)`.
std::unexpected<Raised> raise_value_error(const std::string& message) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return raised();
}

std::unexpected<Raised> raise_type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return raised();
}

// raise_error's NULL result is ignored. What travels is the error it left set: the kind's class, a
// RuntimeError if the class could not be made, or the decoding failure.
std::unexpected<Raised> raise_sql_error(const SqlGenError& err) {
    raise_error(err);
    return raised();
}

namespace {

// Strips the module part of a static type's name: "datetime.date" gives "date", and a name without
// a dot is returned whole.
std::string_view after_last_dot(const char* tp_name) {
    std::string_view full(tp_name);
    std::size_t dot = full.rfind('.');
    return dot == std::string_view::npos ? full : full.substr(dot + 1);
}

// The view points into the str's own data or into the UTF-8 copy the interpreter caches on it, so
// it stays valid while the str does. An empty view means the name could not be encoded, and the
// error is cleared.
std::string_view utf8_view(PyObject* text) {
    // Compact ASCII (every identifier-like name) is its own UTF-8 text.
    if (PyUnicode_IS_COMPACT_ASCII(text))
        return {static_cast<const char*>(PyUnicode_DATA(text)),
                static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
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
    // Heap types keep their names as str objects. Static types have only tp_name, from which the
    // part after the last dot is taken.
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

// For example, conversion_error(5, "PyString") raises TypeError "'int' object cannot be converted
// to 'PyString'".
std::unexpected<Raised> conversion_error(PyObject* value, const char* target) {
    std::string message = "'";
    message.append(type_qualname(value)).append("' object cannot be converted to '").append(target).append("'");
    return raise_type_error(message);
}

// The string is constructed in place inside the expected, filled by assign_string, and replaced by
// the error marker only on failure.
Ex<std::string> to_string(PyObject* value) {
    Ex<std::string> text(std::in_place);
    if (!assign_string(value, *text)) text = raised();
    return text;  // one return: built where the caller wants it
}

namespace {

// out = [data, data + n). Written through resize_and_overwrite, whose
// common case (the text fits) is inline, unlike assign's.
void set_text(std::string& out, const char* data, std::size_t n) {
    // The callback copies n bytes into the buffer; returning n makes n the string's final length.
    out.resize_and_overwrite(n, [data, n](char* buffer, std::size_t) {
        if (n != 0) std::memcpy(buffer, data, n);
        return n;
    });
}

}  // namespace

Ex<void> assign_string(PyObject* value, std::string& out) {
    // PyUnicode_Check also accepts str subclasses.
    if (!PyUnicode_Check(value)) return conversion_error(value, "PyString");
    if (PyUnicode_IS_COMPACT_ASCII(value)) {  // no UTF-8 copy to make or cache
        set_text(out, static_cast<const char*>(PyUnicode_DATA(value)),
                 static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)));
        return {};
    }
    Py_ssize_t size = 0;
    // On failure the interpreter's encoding error stays set, and `out` is left unchanged.
    const char* data = PyUnicode_AsUTF8AndSize(value, &size);  // fails on lone surrogates
    if (!data) return raised();
    set_text(out, data, static_cast<std::size_t>(size));
    return {};
}

Ex<bool> to_bool(PyObject* value) {
    // Only the True and False singletons pass; the ints 1 and 0 are refused with a TypeError.
    if (!PyBool_Check(value)) return conversion_error(value, "PyBool");
    return value == Py_True;
}

Ex<std::int64_t> to_i64(PyObject* value) {
    // PyNumber_Index accepts int and objects with __index__; a float raises TypeError here.
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) return raised();
    long long n = PyLong_AsLongLong(index.get());
    // -1 is also a valid result, so PyErr_Occurred tells it apart from failure (OverflowError when
    // out of range).
    if (n == -1 && PyErr_Occurred()) return raised();
    return static_cast<std::int64_t>(n);
}

Ex<std::uint64_t> to_u64(PyObject* value) {
    PyRef index = PyRef::steal(PyNumber_Index(value));
    if (!index) return raised();
    // A negative int makes PyLong_AsUnsignedLongLong raise OverflowError and return the all-ones
    // value, which is checked the same way.
    unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return raised();
    return static_cast<std::uint64_t>(n);
}

Ex<std::uint32_t> to_u32(PyObject* value) {
    SQL_TRY_ASSIGN(n, to_u64(value));
    // For example, 2**32 passes to_u64 but is refused here with OverflowError.
    if (n > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return raised();
    }
    return static_cast<std::uint32_t>(n);
}

Ex<double> to_f64(PyObject* value) {
    // PyFloat_AsDouble also accepts objects with __float__ or __index__; a return of -1.0 is a
    // failure only when an error is pending.
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return raised();
    return d;
}

// Returns the argument itself; no new reference is taken.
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

namespace {

// enum.Enum's own `value` descriptor (a new reference kept for the
// process), or NULL when it cannot be had (the error is cleared: the member
// is then read the ordinary way).
PyObject* standard_enum_value_descriptor() {
    static PyObject* descriptor = nullptr;
    static bool looked = false;
    // The lookup runs once per process: `looked` stays true even when it fails, so a failure is
    // never retried and the ordinary read is used from then on.
    if (!looked) {
        looked = true;
        PyRef module = PyRef::steal(PyImport_ImportModule("enum"));
        PyRef enum_class = module ? PyRef::steal(PyObject_GetAttrString(module.get(), "Enum")) : PyRef();
        if (enum_class && PyType_Check(enum_class.get()) && name<"value">()) {
            // _PyType_Lookup returns a borrowed reference, hence the incref that keeps the
            // descriptor alive.
            descriptor = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(enum_class.get()), name<"value">());
            Py_XINCREF(descriptor);
        }
        if (!descriptor) PyErr_Clear();
    }
    return descriptor;
}

}  // namespace

bool enum_value_is_standard(PyTypeObject* type) {
    // A class that customises attribute lookup might never reach the descriptor, so it is never
    // treated as standard.
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    // The answer for the last few enumeration classes seen, each kept while
    // the class's version tag says it is unchanged (as the interpreter's own
    // caches do).
    struct Known {
        PyTypeObject* type = nullptr;
        unsigned int version = 0;
        bool standard = false;
    };
    static Known known[4];
    static unsigned int next = 0;
    // A version tag of 0 means the class has no tag, so the cache is neither searched nor filled
    // for it.
    if (const unsigned int version = type_version(type)) {
        for (const Known& k : known) {
            if (k.type == type && k.version == version) return k.standard;
        }
    }
    PyObject* standard = standard_enum_value_descriptor();
    PyObject* key = name<"value">();
    // The class counts as standard only if the MRO lookup finds exactly enum.Enum's descriptor. A
    // class that defines its own `value` finds another object.
    const bool is_standard = standard && key && _PyType_Lookup(type, key) == standard;
    // The lookup assigns the class a version tag if it had none.
    if (const unsigned int version = type_version(type)) known[next++ % 4] = Known{type, version, is_standard};
    return is_standard;
}

// ---- where a failure sits ----------------------------------------------------

namespace {

struct Segment {
    enum class Kind : std::uint8_t { Attribute, Index, Key };
    Kind kind;
    // Only a view, so the text must outlive the segment.
    std::string_view name;  // Attribute: static text (a string literal)
    Py_ssize_t index = 0;   // Index
    std::string key;        // Key: its text, cut short
};

// Innermost first. `t_lost` is set when a segment could not be stored; the
// path is then incomplete and no note is written for it.
thread_local std::vector<Segment> t_segments;
// Reset only when the path is truncated to empty.
thread_local bool t_lost = false;

// Dict keys are shown up to this many bytes.
constexpr std::size_t kMaxKeyBytes = 40;
// A longer path keeps this many segments at each end.
constexpr std::size_t kKeptAtEachEnd = 8;

}  // namespace

void FailurePath::attribute(std::string_view name) noexcept {
    try {
        // push_back may throw bad_alloc; it is caught so that recording never throws. size_ is
        // refreshed either way to mirror the vector.
        t_segments.push_back(Segment{Segment::Kind::Attribute, name, 0, {}});
    } catch (...) {
        t_lost = true;
    }
    size_ = t_segments.size();
}

void FailurePath::index(Py_ssize_t index) noexcept {
    try {
        t_segments.push_back(Segment{Segment::Kind::Index, {}, index, {}});
    } catch (...) {
        t_lost = true;
    }
    size_ = t_segments.size();
}

void FailurePath::key(std::string_view text) noexcept {
    try {
        std::size_t cut = text.size();
        // For example, a 50-byte ASCII key is kept as 40 bytes plus "...". If byte 40 is a UTF-8
        // continuation byte, the cut moves back to a lead byte so no character is split.
        if (cut > kMaxKeyBytes) {
            cut = kMaxKeyBytes;  // on a whole UTF-8 character
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        }
        std::string shown(text.substr(0, cut));
        if (cut < text.size()) shown += "...";
        t_segments.push_back(Segment{Segment::Kind::Key, {}, 0, std::move(shown)});
    } catch (...) {
        t_lost = true;
    }
    size_ = t_segments.size();
}

void FailurePath::truncate(std::size_t size) noexcept {
    // Only shrinks; a larger size leaves the segments as they are.
    if (size < t_segments.size()) t_segments.resize(size);
    if (size == 0) {
        t_lost = false;
        // A failure from deep nesting records thousands of segments; the
        // thread does not keep their storage.
        if (t_segments.capacity() > 256) std::vector<Segment>().swap(t_segments);
    }
    size_ = t_segments.size();
}

namespace {

void append_segment(std::string& out, const Segment& segment, bool first_after_gap) {
    switch (segment.kind) {
        case Segment::Kind::Attribute:
            // An attribute printed right after the "..." gap gets no leading dot, giving
            // "...name".
            if (!first_after_gap) out += '.';
            out.append(segment.name);
            return;
        case Segment::Kind::Index:
            out.append("[").append(std::to_string(segment.index)).append("]");
            return;
        case Segment::Kind::Key:
            out.append("[\"");
            for (const char c : segment.key) {
                const auto byte = static_cast<unsigned char>(c);
                // Quotes and backslashes are escaped, and control bytes become \xNN (a newline
                // shows as \x0a). Bytes from 0x80 up pass through unchanged, so UTF-8 text stays
                // readable.
                if (c == '"' || c == '\\') {
                    out += '\\';
                    out += c;
                } else if (byte < 0x20 || byte == 0x7F) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xF]);
                } else {
                    out += c;
                }
            }
            out.append("\"]");
            return;
    }
}

// "while reading <root><segments>", outermost segment first; a long path
// keeps its two ends around "...".
std::string describe_path(std::string_view root, std::size_t from) {
    const std::size_t count = t_segments.size() - from;
    std::string out = "while reading ";
    out.append(root);
    // t_segments[from + k] is the k-th innermost; walk outermost first.
    auto at = [&](std::size_t outer_rank) -> const Segment& {
        // Segments are pushed as the failure unwinds, so the outermost one is last. For example,
        // pushes of [2], "children" and "where" under root "query" print as "while reading
        // query.where.children[2]".
        return t_segments[t_segments.size() - 1 - outer_rank];
    };
    // Up to 16 segments are shown whole. With 20, the outermost 8, then "...", then the innermost
    // 8 are shown, and the middle 4 are dropped.
    if (count <= 2 * kKeptAtEachEnd) {
        for (std::size_t r = 0; r < count; ++r) append_segment(out, at(r), false);
        return out;
    }
    for (std::size_t r = 0; r < kKeptAtEachEnd; ++r) append_segment(out, at(r), false);
    out.append("...");
    for (std::size_t r = count - kKeptAtEachEnd; r < count; ++r)
        append_segment(out, at(r), r == count - kKeptAtEachEnd);
    return out;
}

// Must match the text describe_path starts with, or duplicate notes go undetected.
constexpr std::string_view kNotePrefix = "while reading ";

// Whether `exc` already carries a note of ours.
bool has_location_note(PyObject* exc) {
    PyObject* key = name<"__notes__">();
    PyRef notes = key ? PyRef::steal(PyObject_GetAttr(exc, key)) : PyRef();
    // A missing __notes__ (AttributeError) only means no note has been added yet, so the error is
    // cleared.
    if (!notes) {
        PyErr_Clear();
        return false;
    }
    if (!PyList_Check(notes.get())) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(notes.get()); ++i) {
        PyObject* note = PyList_GET_ITEM(notes.get(), i);
        if (!PyUnicode_Check(note)) continue;
#if PY_VERSION_HEX < 0x030C0000
        // Before 3.12 a str may need readying before its characters can be read.
        if (PyUnicode_READY(note) < 0) {
            PyErr_Clear();
            continue;
        }
#endif
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(note));
        bool ours = length >= kNotePrefix.size();
        // Compares the first 14 code points directly, without an encoded copy. Any note beginning
        // with the same words counts as one of ours.
        for (std::size_t k = 0; ours && k < kNotePrefix.size(); ++k)
            ours = PyUnicode_READ_CHAR(note, static_cast<Py_ssize_t>(k)) ==
                   static_cast<Py_UCS4>(kNotePrefix[k]);
        if (ours) return true;
    }
    return false;
}

}  // namespace

void FailurePath::annotate(std::string_view root, std::size_t from) noexcept {
    if (from > t_segments.size()) from = t_segments.size();
    std::string note;
    // An incomplete path gives no note rather than a wrong one.
    if (!t_lost) {
        try {
            note = describe_path(root, from);
        } catch (...) {
            note.clear();
        }
    }
    // Segments are dropped before the exception is touched, so they are discarded even when there
    // is no pending error or no note can be added.
    truncate(from);
    if (note.empty() || !PyErr_Occurred()) return;

    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalising turns the value into an exception instance that add_note can be called on, with
    // its traceback attached.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        if (traceback != nullptr) PyException_SetTraceback(value, traceback);
        PyObject* add_note = name<"add_note">();
        if (add_note && !has_location_note(value)) {
            PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(
                note.data(), static_cast<Py_ssize_t>(note.size()), "replace"));
            PyRef added = text ? PyRef::steal(PyObject_CallMethodOneArg(value, add_note, text.get()))
                               : PyRef();
            // Clearing only the add_note failure leaves nothing pending, so the restore below
            // reinstates the original exception unchanged.
            if (!added) PyErr_Clear();  // the exception stays as it was
        } else if (!add_note) {
            PyErr_Clear();
        }
    }
    // Hands back the three references taken by PyErr_Fetch.
    PyErr_Restore(type, value, traceback);
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Ex<void> validate_identifier(std::string_view text, std::string_view what) {
    // "user_id" and "_x1" pass; "", "1abc", "a-b" and any non-ASCII text fail.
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
    // "gin_trgm_ops" and "0.5" pass; "" and "a b" fail.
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

namespace {

// The lowest address of the calling thread's stack, or 0 when it cannot be
// told. Costly (for the main thread the C library parses /proc/self/maps),
// so each thread reads it once.
std::uintptr_t thread_stack_low() {
    std::uintptr_t found = 0;
#if defined(__linux__)
    // Linux only; on other platforms the result is 0, and the stack budget is then unlimited.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        std::size_t size = 0;
        // addr is the lowest address of the stack region, the end the stack grows towards.
        if (pthread_attr_getstack(&attr, &addr, &size) == 0)
            found = reinterpret_cast<std::uintptr_t>(addr);
        pthread_attr_destroy(&attr);
    }
#endif
    return found;
}

}  // namespace

void DepthGuard::raise_too_many_parts() {
    // With kMaxParts at 1'000'000 the message reads "the statement has more than 1000000 parts
    // ...".
    raise_sql_error(SqlGenError::invalid_value(
        "the statement has more than " + std::to_string(kMaxParts) +
        " parts (expressions, condition groups, queries, lists); a sub-object used "
        "several times counts each time"));
}

std::size_t DepthGuard::stack_budget_below(State& s, std::uintptr_t frame) {
    // Read once per thread and kept in State, including a result of 0, so a failed read is not
    // repeated.
    if (!s.stack_low_read) {
        s.stack_low = thread_stack_low();
        s.stack_low_read = true;
    }
    const std::uintptr_t low = s.stack_low;
    // The stack extent is unknown, so only the nesting and parts bounds limit depth.
    if (low == 0) return SIZE_MAX;
    if (frame <= low) return 0;
    // Dividing before multiplying cannot overflow. For example, 1 MiB left below the frame gives a
    // budget of 786432 bytes.
    return (frame - low) / 4 * 3;
}

}  // namespace sql_core::extract
