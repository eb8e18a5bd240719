#pragma once
// Conventions every extractor shares: how failures travel, how host objects
// are recognised (by the exact __qualname__ of their type) and how their
// attributes are read.
//
// Failure model: every extraction failure is a Python exception, set at the
// point of failure (ValueError, TypeError, the interpreter's own error from a
// read or conversion, or a SqlGenError raised through raise_error). The
// functions then return `std::unexpected(Raised{})`, and callers pass that on
// until the compile call returns NULL.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/error.hpp"
#include "sql/extract/fast_attr.hpp"
#include "sql/py_ref.hpp"

namespace sql_core::extract {

// A Python exception is set.
struct Raised {};

template <class T>
using Ex = std::expected<T, Raised>;

inline std::unexpected<Raised> raised() { return std::unexpected(Raised{}); }

// Propagates a failed Ex<T> out of the enclosing function.
#define SQL_TRY(expr)                                       \
    do {                                                    \
        if (auto sql_try_result_ = (expr); !sql_try_result_) \
            return ::sql_core::extract::raised();           \
    } while (0)

// Unwraps an Ex<T> into `var`, or propagates its failure.
#define SQL_TRY_ASSIGN(var, expr)                          \
    auto var##_ex_ = (expr);                                \
    if (!var##_ex_) return ::sql_core::extract::raised();  \
    auto&& var = *std::move(var##_ex_)

std::unexpected<Raised> raise_value_error(const std::string& message);
std::unexpected<Raised> raise_type_error(const std::string& message);
std::unexpected<Raised> raise_sql_error(const SqlGenError& err);

// ---- interned names ------------------------------------------------------

// A string literal usable as a template argument.
template <std::size_t N>
struct Lit {
    char text[N];
    constexpr Lit(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// The interned Python string for `L`, made on first use and kept for the
// process. Borrowed; NULL (with MemoryError set) only if creation failed, in
// which case the next call tries again.
template <Lit L>
PyObject* name() {
    static PyObject* interned = nullptr;
    if (!interned) interned = PyUnicode_InternFromString(L.text);
    return interned;
}

// ---- recognising objects -------------------------------------------------

// The __qualname__ of the object's type, read without creating objects: the
// heap type's stored qualname, or the part of tp_name after the last dot for
// static types (int, datetime.date, ...). The view lives as long as the type.
std::string_view type_qualname(PyObject* obj);

// The type's __name__ (what interpreter messages show), same lifetime rule.
std::string_view type_name(PyObject* obj);

// ---- reading attributes --------------------------------------------------

// obj.<attr> as a new reference; the interpreter's AttributeError on failure.
// Reads of one name share what they remember about classes; a read site
// that sees other classes than the rest (a name read from many kinds of
// object) keeps its own by giving a `Site` number of its own.
template <Lit L, auto Site = 0>
Ex<PyRef> attr(PyObject* obj) {
    PyObject* key = name<L>();
    if (!key) return raised();
    static AttrSiteCache site;
    PyRef value = PyRef::steal(cached_getattr(obj, key, site));
    if (!value) return raised();
    return value;
}

// ---- where a failure sits ------------------------------------------------
//
// A failed compile call tells its caller where in the host object the
// failure sits, as a note on the exception: "while reading
// query.where.children[2].right". The place is recorded only while a failure
// travels outwards: each step that fails while reading a named attribute, a
// list item or a dict member adds its segment, innermost first. A read that
// succeeds records nothing and costs nothing.
//
// Code that clears an error and carries on must drop what was recorded for
// it: take size() before, and truncate() to it after clearing.
class FailurePath {
public:
    [[gnu::cold, gnu::noinline]] static void attribute(std::string_view name) noexcept;
    [[gnu::cold, gnu::noinline]] static void index(Py_ssize_t index) noexcept;
    [[gnu::cold, gnu::noinline]] static void key(std::string_view text) noexcept;

    // Segments recorded on this thread and not yet used.
    static std::size_t size() noexcept { return size_; }
    [[gnu::cold, gnu::noinline]] static void truncate(std::size_t size) noexcept;

    // Adds "while reading <root>..." for the segments recorded from `from` on
    // as a note to the pending exception, then drops them. The exception
    // keeps its class and message; it gets no second such note, and when the
    // note cannot be added the exception is left as it was.
    [[gnu::cold, gnu::noinline]] static void annotate(std::string_view root,
                                                      std::size_t from) noexcept;

private:
    static inline thread_local std::size_t size_ = 0;
};

// One compile call's reading of its statement object (`root` is the compile
// method's parameter name). Segments recorded by an outer compile call whose
// failure is still on its way out (host code may compile from a __del__)
// are left alone.
class FailureScope {
public:
    explicit FailureScope(const char* root) noexcept : root_(root), base_(FailurePath::size()) {}
    ~FailureScope() {
        if (FailurePath::size() != base_) [[unlikely]] FailurePath::truncate(base_);
    }
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;

    // For a failed extraction: notes where it failed on the pending
    // exception. Always NULL, to be returned from the compile call.
    PyObject* failed() const noexcept {
        FailurePath::annotate(root_, base_);
        return nullptr;
    }

private:
    const char* root_;
    std::size_t base_;
};

// Records a segment and passes the failure on.
[[gnu::cold]] inline std::unexpected<Raised> failed_at(std::string_view attribute) {
    FailurePath::attribute(attribute);
    return raised();
}
[[gnu::cold]] inline std::unexpected<Raised> failed_at_index(Py_ssize_t index) {
    FailurePath::index(index);
    return raised();
}
[[gnu::cold]] inline std::unexpected<Raised> failed_at_key(std::string_view key) {
    FailurePath::key(key);
    return raised();
}

// Like SQL_TRY / SQL_TRY_ASSIGN, recording attribute `attr_name` (a string
// literal) as the place of a failure: for a value read earlier whose
// extraction comes later.
#define SQL_TRY_AT(attr_name, expr)                                        \
    do {                                                                   \
        if (auto sql_try_result_ = (expr); !sql_try_result_) [[unlikely]]  \
            return ::sql_core::extract::failed_at(attr_name);              \
    } while (0)
#define SQL_TRY_ASSIGN_AT(attr_name, var, expr)                            \
    auto var##_ex_ = (expr);                                               \
    if (!var##_ex_) [[unlikely]] return ::sql_core::extract::failed_at(attr_name); \
    auto&& var = *std::move(var##_ex_)
// The same for item `index` of a sequence.
#define SQL_TRY_ASSIGN_ITEM(index, var, expr)                              \
    auto var##_ex_ = (expr);                                               \
    if (!var##_ex_) [[unlikely]] return ::sql_core::extract::failed_at_index(index); \
    auto&& var = *std::move(var##_ex_)

// The value type T of the Ex<T> that `F` returns for an item.
template <class F>
using read_value_t = typename std::invoke_result_t<F, PyObject*>::value_type;

// obj.<L> read with `reader` (value -> Ex<T>); L is recorded when the read
// or the reader fails.
template <Lit L, auto Site = 0, class F>
auto field(PyObject* obj, F&& reader) -> std::invoke_result_t<F, PyObject*> {
    using R = std::invoke_result_t<F, PyObject*>;
    const Ex<PyRef> value = attr<L, Site>(obj);
    // Built in place and returned from one place, so that it is never moved.
    R result = value ? reader(value->get()) : R(raised());
    if (!result) [[unlikely]] FailurePath::attribute(L.view());
    return result;
}

// The same, giving nullopt when obj.<L> is None.
template <Lit L, class F>
auto optional_field(PyObject* obj, F&& reader) -> Ex<std::optional<read_value_t<F>>> {
    using T = read_value_t<F>;
    Ex<PyRef> value = attr<L>(obj);
    if (!value) [[unlikely]] return failed_at(L.view());
    if (value->get() == Py_None) return Ex<std::optional<T>>(std::in_place, std::nullopt);
    auto result = reader(value->get());
    if (!result) [[unlikely]] return failed_at(L.view());
    return Ex<std::optional<T>>(std::in_place, std::in_place, std::move(*result));
}

// Conversions of one Python object. Messages follow the binding layer's
// wording, e.g. "'int' object cannot be converted to 'PyString'".
Ex<std::string> to_string(PyObject* value);           // exact str or subclass
Ex<void> assign_string(PyObject* value, std::string& out);  // the same, into `out`
Ex<bool> to_bool(PyObject* value);                    // a real bool only
Ex<std::int64_t> to_i64(PyObject* value);             // int that fits
Ex<std::uint64_t> to_u64(PyObject* value);            // non-negative int that fits
Ex<std::uint32_t> to_u32(PyObject* value);
Ex<double> to_f64(PyObject* value);                   // float or int
// The list itself (borrowed from `value`), or the TypeError
// "'{}' object cannot be converted to 'PyList'".
Ex<PyObject*> as_list(PyObject* value);
Ex<PyObject*> as_tuple(PyObject* value);
Ex<PyObject*> as_dict(PyObject* value);
std::unexpected<Raised> conversion_error(PyObject* value, const char* target);

// Reads obj.<attr> and converts it; the optional forms give nullopt for None.
// Each records <attr> as the place of a failure.
template <Lit L> Ex<std::string> read_string(PyObject* obj) { return field<L>(obj, to_string); }
template <Lit L> Ex<bool> read_bool(PyObject* obj) { return field<L>(obj, to_bool); }
template <Lit L> Ex<std::int64_t> read_i64(PyObject* obj) { return field<L>(obj, to_i64); }
template <Lit L> Ex<std::uint64_t> read_u64(PyObject* obj) { return field<L>(obj, to_u64); }
template <Lit L> Ex<std::optional<std::string>> read_optional_string(PyObject* obj) {
    return optional_field<L>(obj, to_string);
}
// The same two, written into a member of a node already in place, so that
// no string is built and then moved.
template <Lit L, auto Site = 0> Ex<void> read_string_into(PyObject* obj, std::string& out) {
    return field<L, Site>(obj, [&out](PyObject* value) { return assign_string(value, out); });
}
template <Lit L> Ex<void> read_optional_string_into(PyObject* obj, std::optional<std::string>& out) {
    Ex<PyRef> value = attr<L>(obj);
    if (!value) [[unlikely]] return failed_at(L.view());
    if (value->get() == Py_None) {
        out.reset();
        return {};
    }
    if (!assign_string(value->get(), out.emplace())) [[unlikely]] return failed_at(L.view());
    return {};
}
template <Lit L> Ex<std::optional<std::int64_t>> read_optional_i64(PyObject* obj) {
    return optional_field<L>(obj, to_i64);
}
template <Lit L> Ex<std::optional<std::uint32_t>> read_optional_u32(PyObject* obj) {
    return optional_field<L>(obj, to_u32);
}
template <Lit L> Ex<std::optional<double>> read_optional_f64(PyObject* obj) {
    return optional_field<L>(obj, to_f64);
}

// True when reading `value` on members of `type` is enum.Enum's own property
// (a data descriptor, so no instance attribute can shadow it), which returns
// the member's `_value_`; false for a class that defines its own `value` or
// customises attribute access.
bool enum_value_is_standard(PyTypeObject* type);

// The `value` of a host enumeration member. Reading `value` runs enum's
// Python-level property, which calls into Python twice: the dearest
// attribute read of a whole statement. Where that property is the class's,
// the `_value_` it would return is read directly. `Site` as for attr: the
// enumeration-valued attribute being read, whose members are mostly of one
// class.
template <auto Site = 0>
Ex<PyRef> enum_member_value(PyObject* member) {
    if (enum_value_is_standard(Py_TYPE(member))) return attr<"_value_", Site>(member);
    return attr<"value", Site>(member);
}
// The `value` text of a host enumeration member (must be a str).
template <auto Site = 0>
Ex<std::string> extract_enum_value(PyObject* member) {
    Ex<std::string> text(std::in_place);
    const Ex<PyRef> value = enum_member_value<Site>(member);
    if (!value || !assign_string(value->get(), *text)) text = raised();
    return text;  // one return: built where the caller wants it
}
template <Lit L> Ex<std::string> read_enum(PyObject* obj) { return field<L>(obj, extract_enum_value<L>); }

// Reads every item of a Python list with `reader` (item -> Ex<T>); "[i]" is
// recorded when item i fails.
template <class F>
auto extract_py_list(PyObject* value, F&& reader) -> Ex<std::vector<read_value_t<F>>> {
    using T = read_value_t<F>;
    SQL_TRY_ASSIGN(list, as_list(value));
    std::vector<T> out;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    out.reserve(static_cast<std::size_t>(n));
    // The list may change under a reader that runs Python code, so its
    // length is read afresh and each item held while it is read.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
        SQL_TRY_ASSIGN_ITEM(i, v, reader(item.get()));
        out.push_back(std::move(v));
    }
    return out;
}

// The same for a reader that writes each item into place (item, T&) ->
// Ex<void>, so that no item is built and then moved into the vector.
template <class T, class F>
Ex<std::vector<T>> extract_py_list_into(PyObject* value, F&& reader) {
    SQL_TRY_ASSIGN(list, as_list(value));
    Ex<std::vector<T>> out(std::in_place);
    out->reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
        if (!reader(item.get(), out->emplace_back())) [[unlikely]] return failed_at_index(i);
    }
    return out;
}

// obj.<attr> read as a list, or nullopt when it is None.
template <Lit L, class F>
auto extract_optional_list(PyObject* obj, F&& reader)
    -> Ex<std::optional<std::vector<read_value_t<F>>>> {
    return optional_field<L>(obj, [&](PyObject* value) { return extract_py_list(value, reader); });
}

// ---- validators ----------------------------------------------------------

// A bare identifier ^[A-Za-z_][A-Za-z0-9_]*$, else the invalid-value error
// "Invalid {what}: '{text}' (expected a bare identifier ...)".
Ex<void> validate_identifier(std::string_view text, std::string_view what);
// Letters, digits, "_", "." or "-" only, non-empty.
Ex<void> validate_parameter_value(std::string_view text);

// ---- recursion guard -----------------------------------------------------

// Guards one level of a recursive extractor. Three limits apply, and any of
// them raises RecursionError, so a deeply nested host object can never
// overflow the C stack here or afterwards:
//  * the interpreter's recursion limit;
//  * a fixed nesting bound of our own, because the interpreter's limit can
//    be raised far beyond what the C stack holds;
//  * the C stack itself. One level of nesting costs the later phases
//    (SQLite lowering, rendering, freeing the tree), which walk the tree
//    just as deep, from a few hundred bytes (a JSON list) to several KiB (a
//    sub-query), and a thread's stack may be small. Each level therefore
//    books a stack cost for its kind (an upper bound measured for every
//    nesting path, with a margin); the costs booked along the current path,
//    and the stack the extraction itself has used, must stay within three
//    quarters of the stack that was left when the outermost level was
//    entered. The later phases start from about that depth, so they fit too.
// Each level also counts as one part of the statement (see StatementScope).
class DepthGuard {
public:
    static constexpr int kMaxNesting = 1500;
    // Parts (guarded levels: expressions, condition groups, queries, lists)
    // one statement may have. Host objects may share sub-objects, and each
    // use is read and written out again: 30 levels of `e = Combined(e, "+",
    // e)` are a handful of Python objects but 2**30 parts, which would
    // exhaust memory and time. A million parts is far beyond any statement
    // a database accepts (PostgreSQL binds at most 65535 parameters).
    static constexpr std::size_t kMaxParts = 1'000'000;

    // Stack cost of one level, in bytes. Sanitizer builds have far larger
    // frames.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr std::size_t kFrameScale = 4;
#else
    static constexpr std::size_t kFrameScale = 1;
#endif
    // Expressions, values, types, JSON data: the default.
    static constexpr std::size_t kExpressionLevel = 2560 * kFrameScale;
    // A group of conditions.
    static constexpr std::size_t kConditionLevel = 3584 * kFrameScale;
    // A query (sub-query, set operation side, CTE, LATERAL source).
    static constexpr std::size_t kQueryLevel = 9728 * kFrameScale;

    explicit DepthGuard(std::size_t level_cost = kExpressionLevel) : cost_(level_cost) {
        const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        State& s = state_;
        if (s.depth == 0) {
            s.top = frame;
            s.budget = stack_budget_below(s, frame);
        }
        const std::size_t extraction_used = s.top > frame ? s.top - frame : 0;
        if (s.depth >= kMaxNesting || s.booked + cost_ > s.budget || extraction_used > s.budget) {
            PyErr_SetString(PyExc_RecursionError,
                            "maximum nesting depth exceeded while reading a statement object");
            return;
        }
        if (s.parts >= kMaxParts && s.counting_parts) {
            raise_too_many_parts();
            return;
        }
        if (Py_EnterRecursiveCall(" while reading a statement object") != 0) return;
        ++s.depth;
        ++s.parts;
        s.booked += cost_;
        state_of_guard_ = &s;
    }
    ~DepthGuard() {
        if (state_of_guard_) {
            --state_of_guard_->depth;
            state_of_guard_->booked -= cost_;
            Py_LeaveRecursiveCall();
        }
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    // False when a limit was hit (RecursionError is set).
    bool ok() const { return state_of_guard_ != nullptr; }

    // A leaf part (a value, a column) nests nothing, so it takes no level:
    // it is only counted against the bound on parts. False when the bound
    // is hit (the error is set).
    static bool count_leaf() {
        State& s = state_;
        if (s.parts >= kMaxParts && s.counting_parts) [[unlikely]] {
            raise_too_many_parts();
            return false;
        }
        ++s.parts;
        return true;
    }

private:
    // The stack a statement whose outermost level is at `frame` may use:
    // three quarters of what is left down to the end of the thread's stack
    // (stacks grow downwards on every platform built for). Unlimited when
    // the stack's extent is unknown; the nesting bound still applies.
    struct State;
    static std::size_t stack_budget_below(State& s, std::uintptr_t frame);

    friend class StatementScope;

    [[gnu::cold]] static void raise_too_many_parts();

    std::size_t cost_;
    // Per thread, in one place so that each guard finds it with one
    // thread-local lookup; zero at thread start.
    struct State {
        int depth;
        bool counting_parts;  // inside a StatementScope
        std::size_t parts;
        std::size_t booked;
        std::uintptr_t top;
        std::size_t budget;
        bool stack_low_read;         // stack_low below is known
        std::uintptr_t stack_low;    // lowest address of the thread's stack; 0: unknown
    };
    static inline thread_local State state_{};
    // This thread's state once the level is entered; null when a limit was hit.
    State* state_of_guard_ = nullptr;
};

// The extent of one compile call: its statement's parts are counted from
// zero, and the bound on parts applies (extraction called outside any scope,
// as by the benchmarks, is not bounded). A compile call made from inside
// another one (by a host object's code) counts its own statement and leaves
// the outer count as it was.
class StatementScope {
public:
    StatementScope()
        : saved_parts_(DepthGuard::state_.parts),
          saved_counting_(DepthGuard::state_.counting_parts) {
        DepthGuard::state_.parts = 0;
        DepthGuard::state_.counting_parts = true;
    }
    ~StatementScope() {
        DepthGuard::state_.parts = saved_parts_;
        DepthGuard::state_.counting_parts = saved_counting_;
    }
    StatementScope(const StatementScope&) = delete;
    StatementScope& operator=(const StatementScope&) = delete;

private:
    std::size_t saved_parts_;
    bool saved_counting_;
};

}  // namespace sql_core::extract
