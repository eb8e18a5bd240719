#pragma once
// References shared by every statement kind: columns (with JSON paths),
// tables and the ordering enums. OrderByDef, which holds an expression, is
// defined with Expr in expr.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include "kestro_core/ast/box.hpp"

namespace kestro {

// A column, or a path into a JSON column: `name` is the column and each
// `child` one key deeper.
struct FieldDef {
    std::string name;
    std::optional<Box<FieldDef>> child;
};

struct FieldRef {
    FieldDef field;
    std::string table_name;  // empty: unqualified
    std::optional<std::string> namespace_;
};

struct SchemaRef {
    std::string name;
    std::optional<std::string> alias;
    std::optional<std::string> namespace_;
};

enum class OrderDir : std::uint8_t { Asc, Desc };
enum class NullsOrder : std::uint8_t { First, Last };

struct OrderByDef;

}  // namespace kestro
