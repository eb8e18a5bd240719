#pragma once
// SqlGenerator: the Python class that compiles host statement objects into
// SQL text and bound parameters for one dialect and placeholder style.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "kestro_core/render/render_ctx.hpp"
#include "sql/error.hpp"

namespace sql_core {

enum class Dialect : std::uint8_t { Postgres, Sqlite };

// Everything a generator holds; fixed at construction.
struct GeneratorConfig {
    Dialect dialect;
    kestro::ParamStyle param_style;
    std::string_view param_style_name;  // "dollar", "format" or "qmark"

    friend bool operator==(const GeneratorConfig&, const GeneratorConfig&) = default;
};

// The constructor's rules: exact, case-sensitive names; the dialect is
// checked before the style. `param_style` is empty when the caller passed
// None or nothing.
std::expected<GeneratorConfig, SqlGenError> resolve_config(
    std::string_view dialect, std::optional<std::string_view> param_style);

// The SqlGenerator class, created on first use and kept for the process.
// Borrowed reference; NULL with a Python error set on failure.
PyObject* generator_type();

}  // namespace sql_core
