// kestro_bench: the stages of a compile call, timed apart with Google
// Benchmark over the workload of bench/workload.py.
//
// The program embeds the interpreter, imports workload.py and takes its host
// statement objects; then, for each statement:
//
//   extract/<statement>  host objects -> statement tree (for SQLite, with the
//                        lowering); the tree is dropped inside the timing
//   render/<statement>   prebuilt tree -> SQL text and parameter values
//   output/<statement>   rendered result -> the Python str and parameter list
//                        the compile methods return
//   compile/<statement>  the whole SqlGenerator method call, for comparison
//                        with the sum of the stages
//
// Built only on request (`make bench`, or the CMake target kestro_bench) and
// only where Google Benchmark is installed; not part of the tests.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kestro_postgres/postgres_renderer.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"
#include "sql/extract/extract.hpp"
#include "sql/generator.hpp"
#include "sql/lower.hpp"
#include "sql/names.hpp"
#include "sql/py_ref.hpp"
#include "sql/value_conv.hpp"

#ifndef KESTRO_SOURCE_DIR
#error "KESTRO_SOURCE_DIR must be defined by the build"
#endif

namespace {

using sql_core::PyRef;
namespace extract = sql_core::extract;

// One workload entry built by load_workload; main drops host and generator with Py_CLEAR once all
// benchmarks have run, and the benchmarks keep pointers to these entries.
struct Statement {
    std::string name;
    bool sqlite = false;
    // extract_tree treats any method other than compile_query and compile_mutation as a schema
    // mutation; bm_compile calls the generator method of this name.
    std::string method;
    PyObject* host = nullptr;       // owned
    PyObject* generator = nullptr;  // owned
};

// The statement tree of one compile method, SQLite lowering included.
struct Tree {
    // The alternative follows the method; the schema branch holds a vector because one schema
    // extraction yields a list of statements.
    std::variant<kestro::QueryStmt, kestro::MutationStmt, std::vector<kestro::SchemaMutationStmt>>
        node;
};

// PyErr_Print writes and clears any pending Python exception before the message; the process then
// exits with status 1 without finalizing the interpreter.
void fail(const char* what) {
    if (PyErr_Occurred()) PyErr_Print();
    std::fprintf(stderr, "kestro_bench: %s\n", what);
    std::exit(1);
}

// Returns false when extraction fails or, for SQLite, when a schema lowering fails; out.node is
// assigned only on success, and SQLite lowering rewrites the extracted tree in place before that
// move.
bool extract_tree(const Statement& s, Tree& out) {
    if (s.method == "compile_query") {
        auto stmt = extract::extract_query_stmt(s.host);
        if (!stmt) return false;
        if (s.sqlite) sql_core::lower::lower_query(*stmt);
        out.node = std::move(*stmt);
    } else if (s.method == "compile_mutation") {
        auto stmt = extract::extract_mutation(s.host);
        if (!stmt) return false;
        if (s.sqlite) {  // only the WHERE of an update or delete is lowered
            std::optional<kestro::Conditions>* where = nullptr;
            if (auto* u = std::get_if<kestro::UpdateStmt>(&stmt->node)) where = &u->where_clause;
            if (auto* d = std::get_if<kestro::DeleteStmt>(&stmt->node)) where = &d->where_clause;
            // Insert and custom mutations leave where null, and an update or delete without a
            // WHERE has an empty optional, so both pass through unlowered.
            if (where && *where) sql_core::lower::lower_conditions(**where);
        }
        out.node = std::move(*stmt);
    } else {
        auto stmts = extract::extract_schema_mutation(s.host);
        if (!stmts) return false;
        if (s.sqlite) {
            for (auto& stmt : *stmts)
                if (!sql_core::lower::lower_schema(stmt)) return false;
        }
        out.node = std::move(*stmts);
    }
    return true;
}

// Flattens a tree into rendered statements: one entry for a query or mutation, and for a schema
// tree every pair each render_schema_stmt call returns, statement by statement; the branch is
// chosen at compile time from the alternative's type.
template <class R>
std::vector<kestro::RenderedSql> render_with(const R& renderer, const Tree& tree) {
    std::vector<kestro::RenderedSql> out;
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, kestro::QueryStmt>) {
                out.push_back(std::move(*renderer.render_query_stmt(node)));
            } else if constexpr (std::is_same_v<T, kestro::MutationStmt>) {
                out.push_back(std::move(*renderer.render_mutation_stmt(node)));
            } else {
                for (const auto& stmt : node)
                    for (auto& pair : *renderer.render_schema_stmt(stmt)) out.push_back(std::move(pair));
            }
        },
        tree.node);
    return out;
}

std::vector<kestro::RenderedSql> render_tree(const Statement& s, const Tree& tree) {
    // Format is the param_style load_workload passes to PostgreSQL generators; SQLite renders with
    // QMark.
    if (s.sqlite) return render_with(kestro::SqliteRenderer{kestro::ParamStyle::QMark}, tree);
    return render_with(kestro::PostgresRenderer{kestro::ParamStyle::Format}, tree);
}

// The Python objects a compile method hands back for `rendered`.
PyObject* output_to_py(const std::vector<kestro::RenderedSql>& rendered) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rendered.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        PyRef params = PyRef::steal(sql_core::values_to_py_list(rendered[i].params));
        PyRef sql = PyRef::steal(PyUnicode_FromStringAndSize(
            rendered[i].sql.data(), static_cast<Py_ssize_t>(rendered[i].sql.size())));
        if (!params || !sql) return nullptr;
        // PyTuple_Pack takes its own references to sql and params and PyList_SET_ITEM steals the
        // tuple's, so the list is sole owner once the PyRefs drop theirs at the end of the
        // iteration.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), PyTuple_Pack(2, sql.get(), params.get()));
    }
    return list.release();
}

// A fresh tree is extracted and destroyed in each iteration, so the time covers reading the host
// objects, SQLite lowering and freeing the tree.
void bm_extract(benchmark::State& state, const Statement* s) {
    for (auto _ : state) {
        Tree tree;
        if (!extract_tree(*s, tree)) fail("extraction failed");
        benchmark::DoNotOptimize(tree);
    }
}

// The tree is built once before the loop and only read by render_tree, so iterations time
// rendering alone.
void bm_render(benchmark::State& state, const Statement* s) {
    Tree tree;
    if (!extract_tree(*s, tree)) fail("extraction failed");
    for (auto _ : state) {
        auto rendered = render_tree(*s, tree);
        benchmark::DoNotOptimize(rendered);
    }
}

// Extraction and rendering run once; only building the Python list and releasing it when out
// leaves scope are inside the loop.
void bm_output(benchmark::State& state, const Statement* s) {
    Tree tree;
    if (!extract_tree(*s, tree)) fail("extraction failed");
    const auto rendered = render_tree(*s, tree);
    for (auto _ : state) {
        PyRef out = PyRef::steal(output_to_py(rendered));
        if (!out) fail("output conversion failed");
    }
}

// The name object is made once outside the loop; each iteration times the call
// generator.method(host) and releasing its result.
void bm_compile(benchmark::State& state, const Statement* s) {
    PyRef method = PyRef::steal(PyUnicode_FromString(s->method.c_str()));
    for (auto _ : state) {
        PyRef out = PyRef::steal(PyObject_CallMethodOneArg(s->generator, method.get(), s->host));
        if (!out) fail("compile failed");
    }
}

// Expects workload.host_statements() to return a list of tuples of three strings and any object,
// and builds one Statement, with its own SqlGenerator, per entry in list order.
std::vector<Statement> load_workload() {
    PyObject* sys_path = PySys_GetObject("path");  // borrowed
    // Each directory is inserted at index 0, so bench ends up ahead of host on sys.path.
    for (const char* dir : {KESTRO_SOURCE_DIR "/host", KESTRO_SOURCE_DIR "/bench"}) {
        PyRef entry = PyRef::steal(PyUnicode_FromString(dir));
        if (!sys_path || !entry || PyList_Insert(sys_path, 0, entry.get()) < 0) fail("sys.path");
    }
    if (!sql_core::names::init_names()) fail("names");
    PyObject* generator_type = sql_core::generator_type();
    if (!generator_type) fail("SqlGenerator");

    PyRef workload = PyRef::steal(PyImport_ImportModule("workload"));
    if (!workload) fail("import workload");
    PyRef items = PyRef::steal(PyObject_CallMethod(workload.get(), "host_statements", nullptr));
    if (!items || !PyList_Check(items.get())) fail("workload.host_statements()");

    std::vector<Statement> out;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        const char* name = nullptr;
        const char* dialect = nullptr;
        const char* method = nullptr;
        PyObject* host = nullptr;
        // name, dialect and method are borrowed from the tuple, kept alive by items, and copied
        // into std::string on the next line; host is borrowed too, hence Py_NewRef.
        if (!PyArg_ParseTuple(item, "sssO", &name, &dialect, &method, &host)) fail("workload entry");
        Statement s{name, std::string(dialect) == "sqlite", method, Py_NewRef(host), nullptr};
        PyRef args = PyRef::steal(Py_BuildValue("(s)", dialect));
        // The dialect string is the only positional argument; only PostgreSQL generators also get
        // param_style="format".
        PyRef kwargs = PyRef::steal(s.sqlite ? PyDict_New() : Py_BuildValue("{s:s}", "param_style", "format"));
        s.generator = PyObject_Call(generator_type, args.get(), kwargs.get());
        if (!s.generator) fail("SqlGenerator()");
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

// Each statement registers four benchmarks with its address in statements, which is left unchanged
// until the benchmarks finish; Py_InitializeEx(0) skips installing Python's signal handlers.
int main(int argc, char** argv) {
    Py_InitializeEx(0);
    std::vector<Statement> statements = load_workload();
    for (const Statement& s : statements) {
        benchmark::RegisterBenchmark(("extract/" + s.name).c_str(), bm_extract, &s);
        benchmark::RegisterBenchmark(("render/" + s.name).c_str(), bm_render, &s);
        benchmark::RegisterBenchmark(("output/" + s.name).c_str(), bm_output, &s);
        benchmark::RegisterBenchmark(("compile/" + s.name).c_str(), bm_compile, &s);
    }
    // Initialize strips the flags it recognizes from argv; anything left over ends the run with
    // status 1 before any benchmark runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // References are dropped while the interpreter is still running; main returns 1 if
    // Py_FinalizeEx reports an error.
    for (Statement& s : statements) {
        Py_CLEAR(s.host);
        Py_CLEAR(s.generator);
    }
    return Py_FinalizeEx() < 0 ? 1 : 0;
}
