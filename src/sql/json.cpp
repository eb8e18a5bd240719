#include "sql/json.hpp"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include "kestro_core/render/shared_expressions.hpp"

namespace sql_core {

using extract::Ex;
using extract::raised;

namespace {

// ---- Python data to JSON text ---------------------------------------------

// Appends straight into the result string (no intermediate buffer).
struct StringOutput {
    using Ch = char;
    std::string text;
    void Put(char c) { text.push_back(c); }
    void Flush() {}
};

using JsonWriter = rapidjson::Writer<StringOutput>;

// True when `text` is a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&] {
        const std::size_t from = i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (i < n && text[i] == '-') ++i;
    if (i < n && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// The shortest text that reads back as the same double, always with a
// fraction or an exponent so that it reads back as a float, not an int.
std::string float_json_text(double value) {
    char buf[64];  // the longest shortest form of a double is 24 characters
    std::string text(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    if (text.find_first_of(".eE") == std::string::npos) text.append(".0");
    return text;
}

// The UTF-8 text of a str; UnicodeEncodeError for lone surrogates, which
// have no UTF-8 form.
Ex<std::string_view> utf8_of(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (!data) return raised();
    if (static_cast<std::size_t>(size) > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "string too long for a JSON document");
        return raised();
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

Ex<void> write_string(JsonWriter& writer, std::string_view text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return {};
}

Ex<void> write_str_object(JsonWriter& writer, PyObject* text) {
    SQL_TRY_ASSIGN(view, utf8_of(text));
    return write_string(writer, view);
}

// str(object) as a JSON string (or object key: the writer treats both alike).
Ex<void> write_str_of(JsonWriter& writer, PyObject* object) {
    PyRef text = PyRef::steal(PyObject_Str(object));
    if (!text) return raised();
    return write_str_object(writer, text.get());
}

Ex<void> write_int(JsonWriter& writer, PyObject* number) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (small == -1 && PyErr_Occurred()) return raised();
    if (overflow == 0) {
        writer.Int64(small);
        return {};
    }
    if (overflow > 0) {
        const unsigned long long big = PyLong_AsUnsignedLongLong(number);
        if (!(big == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            writer.Uint64(big);
            return {};
        }
        PyErr_Clear();  // beyond 64 bits: the exact digits below
    }
    PyRef digits = PyRef::steal(PyObject_Str(number));
    if (!digits) return raised();
    SQL_TRY_ASSIGN(text, utf8_of(digits.get()));
    // An int subclass may print itself as anything.
    if (!is_json_number(text)) {
        std::string message = "Cannot convert Python int '";
        message.append(text).append("' to a JSON number");
        return extract::raise_value_error(message);
    }
    writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    return {};
}

Ex<void> write_json(JsonWriter& writer, PyObject* object);

Ex<void> write_list(JsonWriter& writer, PyObject* list) {
    writer.StartArray();
    // Items are held while written: str() of an item may run Python code
    // that shrinks the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
        SQL_TRY(write_json(writer, item.get()));
    }
    writer.EndArray();
    return {};
}

Ex<void> write_dict(JsonWriter& writer, PyObject* dict) {
    // A snapshot of the items, in the mapping's own iteration order (which
    // an OrderedDict keeps apart from its storage order), safe against
    // changes made by str() of a key or value.
    PyRef items = PyRef::steal(PyMapping_Items(dict));
    if (!items) return raised();
    writer.StartObject();
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            PyErr_SetString(PyExc_ValueError, "items must return 2-tuples");
            return raised();
        }
        SQL_TRY(write_str_of(writer, PyTuple_GET_ITEM(pair, 0)));
        SQL_TRY(write_json(writer, PyTuple_GET_ITEM(pair, 1)));
    }
    writer.EndObject();
    return {};
}

Ex<void> write_json(JsonWriter& writer, PyObject* object) {
    if (object == Py_None) {
        writer.Null();
        return {};
    }
    if (PyBool_Check(object)) {
        writer.Bool(object == Py_True);
        return {};
    }
    if (PyLong_Check(object)) return write_int(writer, object);
    if (PyFloat_Check(object)) {
        // JSON has no NaN or infinity; null keeps the document valid.
        const double value = PyFloat_AS_DOUBLE(object);
        if (!std::isfinite(value)) {
            writer.Null();
            return {};
        }
        const std::string text = float_json_text(value);
        writer.RawValue(text.data(), text.size(), rapidjson::kNumberType);
        return {};
    }
    if (PyUnicode_Check(object)) return write_str_object(writer, object);
    if (PyBytes_Check(object)) {
        return write_string(writer, bytes_to_hex({PyBytes_AS_STRING(object),
                                                  static_cast<std::size_t>(PyBytes_GET_SIZE(object))}));
    }
    if (PyList_Check(object) || PyDict_Check(object)) {
        // Self-containing or absurdly deep data ends in RecursionError.
        extract::DepthGuard depth;
        if (!depth.ok()) return raised();
        return PyList_Check(object) ? write_list(writer, object) : write_dict(writer, object);
    }
    return write_str_of(writer, object);
}

// ---- JSON text to Python data -----------------------------------------------

PyObject* decode_utf8(const char* data, rapidjson::SizeType size) {
    // "surrogatepass": a lone surrogate written as a \u escape reads back as
    // that code point, as the interpreter's own json module does.
    return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "surrogatepass");
}

// A JSON number from its exact text: int when it is an integer (of any
// size), else float.
PyObject* number_to_py(std::string_view text) {
    std::int64_t i64 = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (auto [end, ec] = std::from_chars(first, last, i64); ec == std::errc() && end == last)
        return PyLong_FromLongLong(i64);
    std::uint64_t u64 = 0;
    if (auto [end, ec] = std::from_chars(first, last, u64); ec == std::errc() && end == last)
        return PyLong_FromUnsignedLongLong(u64);
    const std::string owned(text);  // the interpreter's parsers need a NUL
    if (text.find_first_of(".eE") != std::string_view::npos) {
        // Out of range gives an infinity or zero, as float() does.
        const double value = PyOS_string_to_double(owned.c_str(), nullptr, nullptr);
        if (value == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return PyFloat_FromDouble(std::nan(""));
        }
        return PyFloat_FromDouble(value);
    }
    // An integer beyond 64 bits, kept exact.
    return PyLong_FromString(owned.c_str(), nullptr, 10);
}

// Builds the Python objects while the reader walks the document. Containers
// under construction sit on an explicit stack, so nesting depth costs heap,
// not C stack.
class PyBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PyBuilder> {
public:
    bool Null() { return add(PyRef::borrow(Py_None)); }
    bool Bool(bool b) { return add(PyRef::borrow(b ? Py_True : Py_False)); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool /*copy*/) {
        return add(PyRef::steal(number_to_py({str, length})));
    }
    bool String(const char* str, rapidjson::SizeType length, bool /*copy*/) {
        return add(PyRef::steal(decode_utf8(str, length)));
    }
    bool Key(const char* str, rapidjson::SizeType length, bool /*copy*/) {
        stack_.back().key = PyRef::steal(decode_utf8(str, length));
        return static_cast<bool>(stack_.back().key);
    }
    bool StartObject() { return push(PyRef::steal(PyDict_New())); }
    bool StartArray() { return push(PyRef::steal(PyList_New(0))); }
    bool EndObject(rapidjson::SizeType /*count*/) { return pop(); }
    bool EndArray(rapidjson::SizeType /*count*/) { return pop(); }

    // The finished document (valid after a successful parse).
    PyRef take_result() { return std::move(result_); }

private:
    struct Frame {
        PyRef container;
        PyRef key;  // the member name awaiting its value (objects only)
    };

    bool add(PyRef value) {
        if (!value) return false;
        if (stack_.empty()) {
            result_ = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        if (PyList_CheckExact(top.container.get()))
            return PyList_Append(top.container.get(), value.get()) == 0;
        // Duplicate names keep the first position and the last value.
        const bool ok = PyDict_SetItem(top.container.get(), top.key.get(), value.get()) == 0;
        top.key.reset();
        return ok;
    }

    bool push(PyRef container) {
        if (!container) return false;
        stack_.push_back(Frame{std::move(container), PyRef()});
        return true;
    }

    bool pop() {
        PyRef done = std::move(stack_.back().container);
        stack_.pop_back();
        return add(std::move(done));
    }

    std::vector<Frame> stack_;
    PyRef result_;
};

// Set when refuse_constant ran, to tell its error from the others.
bool constant_refused = false;

PyObject* refuse_constant(PyObject* /*self*/, PyObject* name) {
    constant_refused = true;
    PyErr_Format(PyExc_ValueError, "not a JSON value: %S", name);
    return nullptr;
}

// The interpreter's json.loads(document), for documents whose numbers the
// reader refuses: it stops at magnitudes beyond the double range even when
// asked for the digits, while json.loads keeps integers of any size and
// reads such floats as infinities. Its extensions NaN and Infinity are
// refused, so both parsers accept the same texts.
Ex<std::optional<PyRef>> loads_with_python(std::string_view document) {
    static PyMethodDef refuse_def = {"refuse_constant", refuse_constant, METH_O, nullptr};
    static PyObject* refuse = nullptr;
    if (!refuse) {
        refuse = PyCFunction_New(&refuse_def, nullptr);
        if (!refuse) return raised();
    }
    SQL_TRY_ASSIGN(loads, (stdlib_attr<"json", "loads">()));
    SQL_TRY_ASSIGN(decode_error, (stdlib_attr<"json", "JSONDecodeError">()));
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(
        document.data(), static_cast<Py_ssize_t>(document.size()), "strict"));
    if (!text) return raised();
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (!kwargs) return raised();
    PyObject* key = extract::name<"parse_constant">();
    if (!key || PyDict_SetItem(kwargs.get(), key, refuse) < 0) return raised();
    PyObject* args[] = {text.get()};
    constant_refused = false;
    PyRef parsed = PyRef::steal(PyObject_VectorcallDict(loads, args, 1, kwargs.get()));
    if (parsed) return std::optional<PyRef>(std::move(parsed));
    // Not JSON after all; anything else (the interpreter's limit on integer
    // digits, MemoryError, ...) is a real failure.
    if (!constant_refused && !PyErr_ExceptionMatches(decode_error)) return raised();
    PyErr_Clear();
    return std::optional<PyRef>{};
}

// The Python data of `document`, or nullopt when the text is not one JSON
// document.
Ex<std::optional<PyRef>> serde_json_to_py(std::string_view document) {
    // The reader treats a NUL byte as the end of input, and valid JSON never
    // holds one outside an escape.
    if (document.find('\0') != std::string_view::npos || document.size() > UINT32_MAX)
        return std::optional<PyRef>{};
    rapidjson::MemoryStream stream(document.data(), document.size());
    PyBuilder builder;
    rapidjson::Reader reader;
    constexpr unsigned flags = rapidjson::kParseNumbersAsStringsFlag |
                               rapidjson::kParseIterativeFlag;
    const rapidjson::ParseResult result = reader.Parse<flags>(stream, builder);
    if (!result.IsError()) return std::optional<PyRef>(builder.take_result());
    if (PyErr_Occurred()) return raised();  // the builder failed, not the text
    if (result.Code() == rapidjson::kParseErrorNumberTooBig) return loads_with_python(document);
    return std::optional<PyRef>{};
}

}  // namespace

Ex<std::string> py_any_to_serde_json(PyObject* object) {
    StringOutput out;
    JsonWriter writer(out);
    SQL_TRY(write_json(writer, object));
    return std::move(out.text);
}

PyObject* json_text_to_py(std::string_view text) {
    auto parsed = serde_json_to_py(text);
    if (!parsed) return nullptr;
    if (*parsed) return (*parsed)->release();
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

std::string bytes_to_hex(std::string_view bytes) {
    return kestro::bytes_hex_lower(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace sql_core
