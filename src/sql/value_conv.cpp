/*
 * Converts Python parameter values into tree Values and rendered Values back into Python objects.
 * extract_py_value tests built-in types first and falls back to extract_named_value, which matches
 * by type name; exact str, int, float, bytes, Decimal and UUID values are noted in the
 * thread-local ValueSources stack. On the way back, values_to_py_list first asks
 * ValueSources::find for the original object and builds a new one through value_to_py only when
 * none matches. A ValueSources scope must stay open across both extraction and output conversion
 * for objects to be reused, because its entries are dropped when it closes.
 */
#include "sql/value_conv.hpp"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "kestro_core/render/shared_expressions.hpp"
#include "sql/json.hpp"

namespace sql_core {

using extract::Ex;
using extract::Lit;
using extract::raised;
using kestro::Value;

namespace {

// ---- Python values to tree values --------------------------------------------

// Notes `value` as read from `object` when `exact` says its tree form
// converts back to an equal object of the same type (see ValueSources).
void note_if_exact(Value& value, PyObject* object, bool exact) {
    // Outside an open ValueSources scope note does nothing, so extraction still works but the
    // value is later rebuilt from its tree form.
    if (exact) ValueSources::note(value, object);
}

// True when `object` is exactly of the standard library class (not a
// subclass, whose str() or constructor might differ).
template <Lit Module, Lit Class>
bool is_exactly(PyObject* object) {
    // If the standard class cannot be fetched, the error is cleared and the object counts as not
    // exact, so conversion goes on and the value is simply not noted.
    auto cls = stdlib_attr<Module, Class>();
    if (!cls) {
        PyErr_Clear();
        return false;
    }
    return reinterpret_cast<PyObject*>(Py_TYPE(object)) == *cls;
}

// str(object) as UTF-8 text.
Ex<std::string> str_text(PyObject* object) {
    PyRef text = PyRef::steal(PyObject_Str(object));
    if (!text) return raised();
    return extract::to_string(text.get());
}

// Copies the raw bytes; the caller must already have checked for bytes, because the unchecked
// PyBytes macros are used.
Value bytes_value(PyObject* bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(bytes));
    return Value::Bytes{std::vector<std::uint8_t>(data, data + PyBytes_GET_SIZE(bytes))};
}

void append_i64(std::string& out, std::int64_t n) {
    // 24 bytes hold any int64 in decimal (at most 19 digits plus a sign), so to_chars cannot run
    // out of room.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

// "[1,2.5]": the components in plain decimal notation.
Ex<Value> vector_text(PyObject* vector) {
    // The values attribute must be a list; each element is tried as a float first and only then as
    // an integer, with the failed attempt's error cleared between tries.
    SQL_TRY_ASSIGN(values, extract::attr<"values">(vector));
    SQL_TRY_ASSIGN(list, extract::as_list(values.get()));
    std::string text = "[";
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        // A reference of its own keeps the item alive while the conversions below may run Python
        // code.
        PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
        if (i > 0) text.push_back(',');
        if (auto real = extract::to_f64(item.get())) {
            text.append(kestro::format_shortest_float(*real));
            continue;
        }
        PyErr_Clear();
        if (auto whole = extract::to_i64(item.get())) {
            append_i64(text, *whole);
            continue;
        }
        PyErr_Clear();
        // An element that is neither float nor integer ends the conversion with a TypeError that
        // names its type and index.
        std::string message = "Vector values must be numeric, got '";
        message.append(extract::type_name(item.get()))
            .append("' at index ")
            .append(std::to_string(i));
        return extract::raise_type_error(message);
    }
    text.push_back(']');
    return Value::Text{std::move(text)};
}

Ex<Value> extract_py_value(PyObject* object);

// The values that are recognised by the name of their type.
Ex<Value> extract_named_value(PyObject* object) {
    // Matched by qualified type name only, not by module, so any class with one of these names
    // takes that branch.
    const std::string_view type = extract::type_qualname(object);
    if (type == "date") {
        SQL_TRY_ASSIGN(text, str_text(object));
        return Value::Date{std::move(text)};
    }
    if (type == "time") {
        SQL_TRY_ASSIGN(text, str_text(object));
        return Value::Time{std::move(text)};
    }
    if (type == "datetime") {
        // The text returned by the host package's canonical_utc_datetime_text becomes the
        // Timestamp.
        SQL_TRY_ASSIGN(canonical, (import_attr<"orvane_core.common.expressions._coerce",
                                               "canonical_utc_datetime_text">()));
        PyRef text = PyRef::steal(PyObject_CallOneArg(canonical.get(), object));
        if (!text) return raised();
        SQL_TRY_ASSIGN(utc, extract::to_string(text.get()));
        return Value::Timestamp{std::move(utc)};
    }
    if (type == "UUID") {
        SQL_TRY_ASSIGN(text, str_text(object));
        Value value = Value::Uuid{std::move(text)};
        note_if_exact(value, object, is_exactly<"uuid", "UUID">(object));
        return value;
    }
    if (type == "Decimal") {
        SQL_TRY_ASSIGN(text, str_text(object));
        Value value = Value::Decimal{std::move(text)};
        note_if_exact(value, object, is_exactly<"decimal", "Decimal">(object));
        return value;
    }
    if (type == "timedelta") {
        // Python keeps a timedelta normalised into days, seconds and microseconds, which map
        // straight onto the interval with zero years and months. Example: timedelta(hours=26)
        // gives days 1, seconds 7200, microseconds 0.
        SQL_TRY_ASSIGN(days, extract::read_i64<"days">(object));
        SQL_TRY_ASSIGN(seconds, extract::read_i64<"seconds">(object));
        SQL_TRY_ASSIGN(microseconds, extract::read_i64<"microseconds">(object));
        return kestro::IntervalValue{0, 0, days, seconds, microseconds};
    }
    if (type == "bytearray") {
        // bytes(bytearray) copies the contents into a new bytes object for bytes_value to read.
        PyRef bytes = PyRef::steal(PyBytes_FromObject(object));
        if (!bytes) return raised();
        return bytes_value(bytes.get());
    }
    if (type == "memoryview") {
        PyObject* method = extract::name<"tobytes">();
        if (!method) return raised();
        // tobytes() copies the viewed memory; its result is checked because bytes_value uses the
        // unchecked byte macros.
        PyRef bytes = PyRef::steal(PyObject_CallMethodNoArgs(object, method));
        if (!bytes) return raised();
        if (!PyBytes_Check(bytes.get())) return extract::conversion_error(bytes.get(), "PyBytes");
        return bytes_value(bytes.get());
    }
    if (type == "Vector") return vector_text(object);
    std::string message = "Cannot convert Python value of type '";
    message.append(extract::type_name(object)).append("' to SQL parameter");
    // A type with no branch raises ValueError instead of being converted through str().
    return extract::raise_value_error(message);
}

Ex<Value> extract_py_value(PyObject* object) {
    // bool is tested before int because it is an int subclass; otherwise True would become Int 1.
    if (object == Py_None) return Value::Null{};
    if (PyBool_Check(object)) return Value::Bool{object == Py_True};
    if (PyLong_Check(object)) {
        int overflow = 0;
        // Example: 2**63 overflows, sets overflow without raising, and goes through str() to
        // Decimal text 9223372036854775808; such values are not noted, since converting back would
        // give a Decimal instead of an int.
        const long long n = PyLong_AsLongLongAndOverflow(object, &overflow);
        // -1 with an error set means the conversion itself failed, as distinct from the value -1.
        if (n == -1 && PyErr_Occurred()) return raised();
        if (overflow == 0) {
            Value value = Value::Int{n};
            note_if_exact(value, object, PyLong_CheckExact(object));
            return value;
        }
        SQL_TRY_ASSIGN(digits, str_text(object));
        return Value::Decimal{std::move(digits)};
    }
    if (PyFloat_Check(object)) {
        Value value = Value::Float{PyFloat_AS_DOUBLE(object)};
        note_if_exact(value, object, PyFloat_CheckExact(object));
        return value;
    }
    if (PyUnicode_Check(object)) {
        // Built in place and returned from one place, so the text is not moved.
        Ex<Value> value(std::in_place, Value::Text{});
        if (!extract::assign_string(object, value->get_if<Value::Text>()->v)) return raised();
        note_if_exact(*value, object, PyUnicode_CheckExact(object));
        return value;
    }
    if (PyBytes_Check(object)) {
        Value value = bytes_value(object);
        note_if_exact(value, object, PyBytes_CheckExact(object));
        return value;
    }
    if (PyList_Check(object)) {
        // The guard bounds how deeply lists nest; past its limit the error it has set is returned.
        extract::DepthGuard depth;
        if (!depth.ok()) return raised();
        // Each element goes through extract_py_value again, so nested lists become nested Arrays
        // and dicts inside them become Jsonb.
        SQL_TRY_ASSIGN(items, extract::extract_py_list(object, extract_py_value));
        return Value::Array{std::move(items)};
    }
    if (PyDict_Check(object)) {
        // A dict is serialised as compact JSON text and sent as Jsonb, never as a tree of values.
        SQL_TRY_ASSIGN(text, py_any_to_serde_json(object));
        return Value::Jsonb{std::move(text)};
    }
    return extract_named_value(object);
}

// ---- tree values back to Python ----------------------------------------------

PyObject* text_to_py(const std::string& text) {
    // Strict decoding: text that is not valid UTF-8 fails with a Python error instead of being
    // replaced.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

// cls(text) for a class of the standard library.
template <Lit Module, Lit Class>
PyObject* construct_from_text(const std::string& text) {
    // Example: Decimal text 1.50 becomes decimal.Decimal('1.50'); a failed lookup, decode or call
    // returns NULL with the error set.
    auto cls = stdlib_attr<Module, Class>();
    if (!cls) return nullptr;
    PyRef arg = PyRef::steal(text_to_py(text));
    if (!arg) return nullptr;
    return PyObject_CallOneArg(*cls, arg.get());
}

// JsonValue(data, ScalarType.<Marker>) of the host package.
template <Lit Marker>
PyObject* json_marker(const std::string& text) {
    // The JSON text is parsed to Python data first, then wrapped as JsonValue(data,
    // ScalarType.<Marker>), with the marker read as an attribute of the enum.
    PyRef parsed = PyRef::steal(json_text_to_py(text));
    if (!parsed) return nullptr;
    auto json_value = import_attr<"orvane_core.common.data_models.json_value", "JsonValue">();
    if (!json_value) return nullptr;
    auto scalar_types = import_attr<"orvane_core.common.enums", "ScalarType">();
    if (!scalar_types) return nullptr;
    auto scalar_type = extract::attr<Marker>(scalar_types->get());
    if (!scalar_type) return nullptr;
    PyObject* args[] = {parsed.get(), scalar_type->get()};
    return PyObject_Vectorcall(json_value->get(), args, 2, nullptr);
}

PyObject* interval_to_py(const kestro::IntervalValue& interval) {
    auto timedelta = stdlib_attr<"datetime", "timedelta">();
    if (!timedelta) return nullptr;
    // Years and months have no fixed length and are not carried back.
    const std::pair<PyObject*, std::int64_t> fields[] = {
        {extract::name<"days">(), interval.days},
        {extract::name<"seconds">(), interval.seconds},
        {extract::name<"microseconds">(), interval.microseconds},
    };
    // The fields are passed as keywords to timedelta(). Example: days 1, seconds 7200,
    // microseconds 0 gives timedelta(days=1, seconds=7200).
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (!kwargs) return nullptr;
    for (const auto& [key, amount] : fields) {
        // A key is NULL when its interned name could not be made; the error is then already set.
        if (!key) return nullptr;
        PyRef number = PyRef::steal(PyLong_FromLongLong(amount));
        if (!number || PyDict_SetItem(kwargs.get(), key, number.get()) < 0) return nullptr;
    }
    PyRef no_args = PyRef::steal(PyTuple_New(0));
    if (!no_args) return nullptr;
    return PyObject_Call(*timedelta, no_args.get(), kwargs.get());
}

PyObject* value_to_py(const Value& value, bool wrap_json);

PyObject* array_to_py(const std::vector<Value>& items) {
    // Nested arrays recurse through value_to_py, so Python's recursion limit bounds their depth;
    // every enter is matched by the leave below, on failure too.
    if (Py_EnterRecursiveCall(" while converting a parameter array")) return nullptr;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; list && i < items.size(); ++i) {
        // JSON inside an array goes back as plain data.
        PyObject* item = value_to_py(items[i], false);
        // On failure the list is dropped and the loop stops because list is now empty; slots not
        // yet filled are still NULL, which list deallocation accepts.
        if (!item) list.reset();
        else PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    Py_LeaveRecursiveCall();
    return list.release();
}

PyObject* vector_to_py(const std::vector<float>& components) {
    // Each float component is widened to a Python float; on failure the partly filled list is
    // freed by its PyRef.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(components.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < components.size(); ++i) {
        PyObject* number = PyFloat_FromDouble(components[i]);
        if (!number) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), number);
    }
    return list.release();
}

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

PyObject* value_to_py(const Value& value, bool wrap_json) {
    // Every Value kind has a branch: Date, Time, Timestamp and Inet go back as plain strings
    // rather than date or address objects, and BigInt goes back as an int.
    return std::visit(
        Overloaded{
            [](const Value::Null&) { return Py_NewRef(Py_None); },
            [](const Value::Bool& b) { return PyBool_FromLong(b.v); },
            [](const Value::Int& n) { return PyLong_FromLongLong(n.v); },
            [](const Value::BigInt& n) { return PyLong_FromLongLong(n.v); },
            [](const Value::Float& f) { return PyFloat_FromDouble(f.v); },
            [](const Value::Text& t) { return text_to_py(t.v); },
            [](const Value::Date& t) { return text_to_py(t.v); },
            [](const Value::Timestamp& t) { return text_to_py(t.v); },
            [](const Value::Time& t) { return text_to_py(t.v); },
            [](const Value::Inet& t) { return text_to_py(t.v); },
            [](const Value::Bytes& b) {
                return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.v.data()),
                                                 static_cast<Py_ssize_t>(b.v.size()));
            },
            [](const Value::Decimal& d) { return construct_from_text<"decimal", "Decimal">(d.v); },
            [](const Value::Uuid& u) { return construct_from_text<"uuid", "UUID">(u.v); },
            [&](const Value::Json& j) {
                return wrap_json ? json_marker<"JSON">(j.v) : json_text_to_py(j.v);
            },
            [&](const Value::Jsonb& j) {
                return wrap_json ? json_marker<"JSONB">(j.v) : json_text_to_py(j.v);
            },
            [](const Value::Array& a) { return array_to_py(a.v); },
            [](const Value::Vector& v) { return vector_to_py(v.v); },
            [](const Value::Interval& i) { return interval_to_py(i); },
        },
        value.kind);
}

}  // namespace

// Public entry for one value; it opens no ValueSources scope, so noting depends on one the caller
// holds.
Ex<Value> extract_value(PyObject* object) { return extract_py_value(object); }

// ---- where values came from --------------------------------------------------

namespace {

struct SourceEntry {
    // Holds a strong reference from note() until the owning scope's destructor pops it.
    PyObject* object;        // owned
    // Compared in find() with the value's current kind, so a value whose kind has changed since it
    // was read is not matched to its old object.
    std::size_t kind;        // the Value kind it was read as
};

// Per thread: the entries of every open scope, innermost last, and how many
// scopes are open.
struct SourceState {
    std::vector<SourceEntry> entries;
    // Nesting count; only when it drops to zero is oversized storage released.
    int open = 0;
};
thread_local SourceState t_sources;

}  // namespace

// base_ marks where this scope's entries start, so the destructor removes only the entries pushed
// after it opened.
ValueSources::ValueSources() noexcept : base_(t_sources.entries.size()) { ++t_sources.open; }

ValueSources::~ValueSources() {
    SourceState& s = t_sources;
    // One at a time from the end: dropping a reference can run Python code
    // that compiles (and notes values) again.
    while (s.entries.size() > base_) {
        PyObject* object = s.entries.back().object;
        s.entries.pop_back();
        Py_DECREF(object);
    }
    // A huge statement's entries are not kept for the thread's later calls.
    if (--s.open == 0 && s.entries.capacity() > 4096) std::vector<SourceEntry>().swap(s.entries);
}

void ValueSources::note(Value& value, PyObject* object) {
    SourceState& s = t_sources;
    // The limit keeps the 1-based index within uint32 range; past it, values simply are not noted.
    if (s.open == 0 || s.entries.size() >= UINT32_MAX - 1) return;
    s.entries.push_back(SourceEntry{Py_NewRef(object), value.index()});
    // source is the 1-based position and 0 means not noted. Example: the third entry in a thread
    // gives source 3, looked up at index 2 in find.
    value.source = static_cast<std::uint32_t>(s.entries.size());
}

PyObject* ValueSources::find(const Value& value) noexcept {
    if (value.source == 0) return nullptr;
    const SourceState& s = t_sources;
    const std::size_t at = value.source - 1;
    // An index past the end belongs to a scope already closed; a kind mismatch means the value was
    // rebuilt as another kind.
    if (at >= s.entries.size() || s.entries[at].kind != value.index()) return nullptr;
    return s.entries[at].object;
}

bool is_json_type(std::string_view type_name) {
    return type_name == "json" || type_name == "jsonb";
}

Ex<Value> json_param(PyObject* object, std::string_view type_name) {
    SQL_TRY_ASSIGN(text, py_any_to_serde_json(object));
    if (type_name == "json") return Value::Json{std::move(text)};
    return Value::Jsonb{std::move(text)};
}

PyObject* values_to_py_list(const std::vector<Value>& values) {
    // Each value becomes its Python object straight from the tree value: no
    // intermediate copy of the list or of any text.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A found object is borrowed, so it gets a reference of its own before the list steals it;
        // otherwise value_to_py builds a new one with top-level JSON wrapped.
        PyObject* item = ValueSources::find(values[i]);
        if (item) Py_INCREF(item);
        else item = value_to_py(values[i], true);
        // On failure the partly filled list is freed by its PyRef; its unfilled slots are still
        // NULL.
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

PyObject* values_to_py_list(std::vector<Value>&& values) {
    // The values are released as soon as they are converted.
    std::vector<Value> consumed = std::move(values);
    return values_to_py_list(static_cast<const std::vector<Value>&>(consumed));
}

}  // namespace sql_core
