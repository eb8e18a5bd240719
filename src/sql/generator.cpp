#include "sql/generator.hpp"

#include <cstdint>
#include <cstring>

#include <new>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestro_postgres/postgres_renderer.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"
#include "sql/extract/extract.hpp"
#include "sql/lower.hpp"
#include "sql/names.hpp"
#include "sql/py_ref.hpp"
#include "sql/value_conv.hpp"

namespace sql_core {

// --- Configuration ------------------------------------------------------------

std::expected<GeneratorConfig, SqlGenError> resolve_config(
    std::string_view dialect, std::optional<std::string_view> param_style) {
    using kestro::ParamStyle;

    if (dialect == "sqlite") {
        if (param_style && *param_style != "qmark") {
            return std::unexpected(SqlGenError::unsupported_feature(
                "SQLite only supports 'qmark' param_style, got '" + std::string(*param_style) +
                "'"));
        }
        return GeneratorConfig{Dialect::Sqlite, ParamStyle::QMark, "qmark"};
    }

    if (dialect == "postgresql" || dialect == "postgres") {
        if (!param_style || *param_style == "format" || *param_style == "pyformat") {
            return GeneratorConfig{Dialect::Postgres, ParamStyle::Format, "format"};
        }
        if (*param_style == "dollar") {
            return GeneratorConfig{Dialect::Postgres, ParamStyle::Dollar, "dollar"};
        }
        if (*param_style == "qmark") {
            return GeneratorConfig{Dialect::Postgres, ParamStyle::QMark, "qmark"};
        }
        return std::unexpected(SqlGenError::unsupported_feature(
            "Unknown param_style: '" + std::string(*param_style) +
            "'. Use 'dollar', 'format', or 'qmark'"));
    }

    return std::unexpected(SqlGenError::unsupported_dialect(std::string(dialect)));
}

namespace {

// --- The Python object ----------------------------------------------------------

struct GeneratorObject {
    PyObject_HEAD
    GeneratorConfig config;
};

const GeneratorConfig& config_of(PyObject* self) {
    return reinterpret_cast<GeneratorObject*>(self)->config;
}

// Text of a str argument as UTF-8 (embedded NULs kept). NULL with a Python
// error set when the text cannot be encoded (lone surrogates).
std::optional<std::string_view> utf8_view(PyObject* text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
}

// --- Compile pipelines ------------------------------------------------------------
// One function per compile method, called with the argument already bound.
// Each returns a new reference, or NULL with a Python error set. A failed
// extraction returns through `reading.failed()`, which notes on the
// exception where in the statement object it failed; errors of the later
// steps get no such note.

// Drivers hand the SQL text to the database as a C string, and libpq (under
// psycopg) silently ends the statement at a NUL character: "... WHERE a = 1
// <NUL> AND b = 2" would run without its tail. Nothing the renderers write
// contains one, so a NUL comes from a host-given name or SQL fragment
// (identifier, function or type name, raw SQL, inline literal), and the
// statement is refused. Bound parameters are not SQL text and may hold NUL
// characters; the drivers pass them whole (or refuse them themselves).
std::optional<SqlGenError> nul_in_sql_text(std::string_view sql) {
    const std::size_t at = sql.find('\0');
    if (at == std::string_view::npos) return std::nullopt;
    // Up to 60 bytes of the text before it, starting on a whole character.
    std::size_t from = at > 60 ? at - 60 : 0;
    while (from < at && (static_cast<unsigned char>(sql[from]) & 0xC0) == 0x80) ++from;
    std::string message =
        "names, raw SQL and inline literals cannot contain a NUL character (drivers cut the "
        "SQL text there); found one after: '";
    message.append(from > 0 ? "..." : "").append(sql.substr(from, at - from)).append("'");
    return SqlGenError::invalid_value(std::move(message));
}

// The SQL text as a str. Statements are nearly always ASCII, which is
// settled here eight bytes at a time and then copied straight into a new
// ASCII str; other text is decoded as UTF-8.
PyObject* sql_text_to_py(const std::string& sql) {
    const char* data = sql.data();
    const std::size_t n = sql.size();
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        high |= word;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(data[i]);
    if (high & 0x8080808080808080ULL) {
        return PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(n), "strict");
    }
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (text && n != 0) std::memcpy(PyUnicode_DATA(text), data, n);
    return text;
}

// (sql, params) from a render result; a render error becomes the
// unsupported-feature error.
PyObject* rendered_to_py(kestro::RenderResult<kestro::RenderedSql>&& rendered) {
    if (!rendered) return raise_error(SqlGenError::from_render(rendered.error()));
    if (auto refused = nul_in_sql_text(rendered->sql)) return raise_error(*refused);
    PyRef params = PyRef::steal(values_to_py_list(std::move(rendered->params)));
    if (!params) return nullptr;
    PyRef sql = PyRef::steal(sql_text_to_py(rendered->sql));
    if (!sql) return nullptr;
    return PyTuple_Pack(2, sql.get(), params.get());
}

// Runs `render` with the generator's dialect renderer.
template <class F>
auto with_renderer(const GeneratorConfig& config, F&& render) {
    if (config.dialect == Dialect::Sqlite) return render(kestro::SqliteRenderer{config.param_style});
    return render(kestro::PostgresRenderer{config.param_style});
}

// extract -> (SQLite: lower) -> render -> (sql, params). The tree is dropped
// as soon as it has been rendered.
PyObject* run_compile_query(const GeneratorConfig& config, PyObject* query,
                            const extract::FailureScope& reading) {
    kestro::RenderResult<kestro::RenderedSql> rendered;
    {
        extract::Ex<kestro::QueryStmt> stmt = extract::extract_query_stmt(query);
        if (!stmt) return reading.failed();
        if (config.dialect == Dialect::Sqlite) lower::lower_query(*stmt);
        rendered = with_renderer(config, [&](const auto& r) { return r.render_query_stmt(*stmt); });
    }
    return rendered_to_py(std::move(rendered));
}

// Only the WHERE of an update or delete is lowered for SQLite; inserts and
// custom mutations go to the renderer as extracted.
void lower_mutation_filter(kestro::MutationStmt& stmt) {
    std::optional<kestro::Conditions>* where = nullptr;
    if (auto* update = std::get_if<kestro::UpdateStmt>(&stmt.node)) where = &update->where_clause;
    if (auto* del = std::get_if<kestro::DeleteStmt>(&stmt.node)) where = &del->where_clause;
    if (where && *where) lower::lower_conditions(**where);
}

PyObject* run_compile_mutation(const GeneratorConfig& config, PyObject* mutation,
                               const extract::FailureScope& reading) {
    kestro::RenderResult<kestro::RenderedSql> rendered;
    {
        extract::Ex<kestro::MutationStmt> stmt = extract::extract_mutation(mutation);
        if (!stmt) return reading.failed();
        if (config.dialect == Dialect::Sqlite) lower_mutation_filter(*stmt);
        rendered = with_renderer(config, [&](const auto& r) { return r.render_mutation_stmt(*stmt); });
    }
    return rendered_to_py(std::move(rendered));
}

// One schema mutation can need several SQL statements: the (sql, params)
// pairs of all its statements, in order, as a list.
PyObject* run_compile_schema_mutation(const GeneratorConfig& config, PyObject* mutation,
                                      const extract::FailureScope& reading) {
    std::vector<kestro::RenderedSql> rendered;
    {
        extract::Ex<std::vector<kestro::SchemaMutationStmt>> stmts =
            extract::extract_schema_mutation(mutation);
        if (!stmts) return reading.failed();
        if (config.dialect == Dialect::Sqlite) {
            // Every statement is lowered before any is rendered.
            for (kestro::SchemaMutationStmt& stmt : *stmts) {
                auto lowered = lower::lower_schema(stmt);
                if (!lowered) return raise_error(SqlGenError::unsupported_feature(lowered.error()));
            }
        }
        rendered.reserve(stmts->size() + 2);  // a few statements render as two
        auto failure = with_renderer(config, [&](const auto& renderer) -> std::optional<kestro::RenderError> {
            for (const kestro::SchemaMutationStmt& stmt : *stmts) {
                auto pairs = renderer.render_schema_stmt(stmt);
                if (!pairs) return pairs.error();
                for (kestro::RenderedSql& pair : *pairs) rendered.push_back(std::move(pair));
            }
            return std::nullopt;
        });
        if (failure) return raise_error(SqlGenError::from_render(*failure));
    }
    PyRef result = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rendered.size())));
    if (!result) return nullptr;
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        PyObject* pair = rendered_to_py(std::move(rendered[i]));
        if (!pair) return nullptr;
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), pair);  // steals pair
    }
    return result.release();
}

// A table lock renders as LOCK TABLE, an advisory lock as a SELECT of the
// advisory-lock functions; SQLite has neither.
PyObject* run_compile_lock_command(const GeneratorConfig& config, PyObject* lock,
                                   const extract::FailureScope& reading) {
    kestro::RenderResult<kestro::RenderedSql> rendered;
    {
        extract::Ex<extract::LockStmt> stmt = extract::extract_lock_command(lock);
        if (!stmt) return reading.failed();
        if (config.dialect == Dialect::Sqlite) {
            return raise_error(SqlGenError::unsupported_feature(
                "LockCommand is not supported by the SQLite dialect"));
        }
        const kestro::PostgresRenderer renderer{config.param_style};
        if (const auto* query = std::get_if<kestro::QueryStmt>(&*stmt)) {
            rendered = renderer.render_query_stmt(*query);
        } else {
            rendered = renderer.render_transaction_stmt(std::get<kestro::TransactionStmt>(*stmt));
        }
    }
    return rendered_to_py(std::move(rendered));
}

// --- Entry points -------------------------------------------------------------------

using Pipeline = PyObject* (*)(const GeneratorConfig&, PyObject*, const extract::FailureScope&);

// Binds the single positional-or-keyword argument `arg_name` and runs
// `pipeline` on it. `format` is "O:<method name>" for the binding errors.
// Failure notes name the statement object by `arg_name`.
//
// The methods are METH_FASTCALL | METH_KEYWORDS, so a call builds no
// argument tuple. The two ordinary calls, method(statement) and
// method(<arg_name>=statement), are bound here directly; any other argument
// list goes through PyArg_ParseTupleAndKeywords as a tuple and a dict, which
// raises its own TypeError for it.
PyObject* bind_and_run(PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kwnames, const char* format, const char* arg_name,
                       Pipeline pipeline) {
    return guarded([&]() -> PyObject* {
        const extract::StatementScope scope;
        const extract::FailureScope reading(arg_name);
        const ValueSources sources;
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        if (nargs == 1 && nkw == 0) return pipeline(config_of(self), args[0], reading);
        if (nargs == 0 && nkw == 1 &&
            PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), arg_name) == 0) {
            return pipeline(config_of(self), args[0], reading);
        }
        PyRef tuple = PyRef::steal(PyTuple_New(nargs));
        if (!tuple) return nullptr;
        for (Py_ssize_t i = 0; i < nargs; ++i)
            PyTuple_SET_ITEM(tuple.get(), i, Py_NewRef(args[i]));
        PyRef kwargs;
        if (nkw > 0) {
            kwargs = PyRef::steal(PyDict_New());
            if (!kwargs) return nullptr;
            for (Py_ssize_t i = 0; i < nkw; ++i) {
                if (PyDict_SetItem(kwargs.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0)
                    return nullptr;
            }
        }
        const char* kwlist[] = {arg_name, nullptr};
        PyObject* statement = nullptr;  // borrowed from tuple/kwargs
        if (!PyArg_ParseTupleAndKeywords(tuple.get(), kwargs.get(), format,
                                         const_cast<char**>(kwlist), &statement)) {
            return nullptr;
        }
        return pipeline(config_of(self), statement, reading);
    });
}

PyObject* compile_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
    return bind_and_run(self, args, nargs, kwnames, "O:compile_query", "query",
                        run_compile_query);
}

PyObject* compile_mutation(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    return bind_and_run(self, args, nargs, kwnames, "O:compile_mutation", "mutation",
                        run_compile_mutation);
}

PyObject* compile_schema_mutation(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
    return bind_and_run(self, args, nargs, kwnames, "O:compile_schema_mutation", "mutation",
                        run_compile_schema_mutation);
}

PyObject* compile_lock_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    return bind_and_run(self, args, nargs, kwnames, "O:compile_lock_command", "lock",
                        run_compile_lock_command);
}

PyObject* generator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        const char* kwlist[] = {"dialect", "param_style", nullptr};
        PyObject* dialect_obj = nullptr;  // borrowed
        PyObject* style_obj = Py_None;    // borrowed
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:SqlGenerator",
                                         const_cast<char**>(kwlist), &dialect_obj,
                                         &style_obj)) {
            return nullptr;
        }
        // Type errors name the argument however it was passed.
        if (!PyUnicode_Check(dialect_obj)) {
            PyErr_Format(PyExc_TypeError,
                         "SqlGenerator() argument 'dialect' must be str, not %.50s",
                         Py_TYPE(dialect_obj)->tp_name);
            return nullptr;
        }
        if (style_obj != Py_None && !PyUnicode_Check(style_obj)) {
            PyErr_Format(PyExc_TypeError,
                         "SqlGenerator() argument 'param_style' must be str or None, not %.50s",
                         Py_TYPE(style_obj)->tp_name);
            return nullptr;
        }

        const std::optional<std::string_view> dialect = utf8_view(dialect_obj);
        if (!dialect) return nullptr;
        std::optional<std::string_view> style;
        if (style_obj != Py_None) {
            style = utf8_view(style_obj);
            if (!style) return nullptr;
        }

        std::expected<GeneratorConfig, SqlGenError> config = resolve_config(*dialect, style);
        if (!config) return raise_error(config.error());

        PyObject* self = type->tp_alloc(type, 0);
        if (self == nullptr) return nullptr;
        ::new (&reinterpret_cast<GeneratorObject*>(self)->config) GeneratorConfig(*config);
        return self;
    });
}

void generator_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);  // instances of a heap type own a reference to it
}

PyObject* get_dialect(PyObject* self, void* /*closure*/) {
    switch (config_of(self).dialect) {
        case Dialect::Postgres:
            return Py_NewRef(names::dialect_postgresql);
        case Dialect::Sqlite:
            return Py_NewRef(names::dialect_sqlite);
    }
    PyErr_SetString(PyExc_RuntimeError, "SqlGenerator holds an unknown dialect");
    return nullptr;
}

PyObject* get_param_style(PyObject* self, void* /*closure*/) {
    switch (config_of(self).param_style) {
        case kestro::ParamStyle::Dollar:
            return Py_NewRef(names::style_dollar);
        case kestro::ParamStyle::Format:
            return Py_NewRef(names::style_format);
        case kestro::ParamStyle::QMark:
            return Py_NewRef(names::style_qmark);
        case kestro::ParamStyle::QMarkNumbered:
            break;  // never chosen by the constructor
    }
    PyErr_SetString(PyExc_RuntimeError, "SqlGenerator holds an unknown param_style");
    return nullptr;
}

// PyMethodDef stores every callable as PyCFunction.
template <class F>
PyCFunction as_cfunction(F* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef generator_methods[] = {
    {"compile_query", as_cfunction(compile_query), METH_FASTCALL | METH_KEYWORDS,
     "compile_query($self, query)\n--\n\n"},
    {"compile_mutation", as_cfunction(compile_mutation), METH_FASTCALL | METH_KEYWORDS,
     "compile_mutation($self, mutation)\n--\n\n"},
    {"compile_schema_mutation", as_cfunction(compile_schema_mutation),
     METH_FASTCALL | METH_KEYWORDS, "compile_schema_mutation($self, mutation)\n--\n\n"},
    {"compile_lock_command", as_cfunction(compile_lock_command), METH_FASTCALL | METH_KEYWORDS,
     "compile_lock_command($self, lock)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef generator_getset[] = {
    {"dialect", get_dialect, nullptr, nullptr, nullptr},
    {"param_style", get_param_style, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot generator_slots[] = {
    {Py_tp_doc, const_cast<char*>("SqlGenerator(dialect, *, param_style=None)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(generator_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(generator_dealloc)},
    {Py_tp_methods, generator_methods},
    {Py_tp_getset, generator_getset},
    {0, nullptr},
};

PyType_Spec generator_spec = {
    "_sql_core.SqlGenerator",
    sizeof(GeneratorObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    generator_slots,
};

// Lives for the process; the module only runs in the main interpreter.
PyObject* g_generator_type = nullptr;

}  // namespace

PyObject* generator_type() {
    if (g_generator_type == nullptr) {
        if (!names::init_names()) return nullptr;
        g_generator_type = PyType_FromSpec(&generator_spec);
    }
    return g_generator_type;
}

}  // namespace sql_core
