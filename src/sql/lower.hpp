#pragma once
// SQLite lowering. The statement tree is written in PostgreSQL's terms (JSON
// paths read as jsonb, comparisons against jsonb literals, case-sensitive
// substring tests as LIKE, "bytea" columns). These operations rewrite a tree
// in place, before the SQLite renderer sees it, into SQLite's JSON functions,
// GLOB tests and type names. Only lower_schema can fail.
//
// No Python here: the facade turns a lower_schema error text into the
// unsupported-feature error.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kestro_core/ast/ast.hpp"

namespace sql_core::lower {

// The whole query: CTEs, FROM and join sources, join ON conditions, WHERE,
// HAVING, set operations, the select list, GROUP BY and ORDER BY.
void lower_query(kestro::QueryStmt& q);

// Every node of a filter (nested groups, EXISTS sub-queries, comparisons).
void lower_conditions(kestro::Conditions& c);

// One expression: JSON paths, JSON arrays, and the sub-queries and operands
// of the variants that carry them through.
void lower_expr(kestro::Expr& e);

// Column types of CREATE TABLE, ADD COLUMN and ALTER COLUMN TYPE; refuses an
// index with INCLUDE columns. The error is the unsupported-feature text.
std::expected<void, std::string> lower_schema(kestro::SchemaMutationStmt& s);

// "bytea" (any letter case) as the innermost type becomes "BLOB".
void lower_field_type(kestro::FieldType& t);

// An item of a JSON array built in SQL (json_array embeds JSON-typed
// arguments and quotes text). A column, whose type SQLite cannot tell, is
// embedded as JSON when it holds valid JSON text: CASE WHEN json_valid(x) = 1
// THEN jsonb(x) ELSE x END. A JSON constant becomes json(x); anything else,
// text included, is left to json_array as it is.
kestro::Expr json_array_item(const kestro::Expr& x);

// The canonical text of a JSON document, for equality tests that must ignore
// the order and spelling of object members as jsonb equality does: one entry
// per node (its key path, its kind, its scalar value) in key-path order,
// numbers compared by value. NULL for SQL NULL. Rendered as a self-contained
// scalar sub-query in which the document is written once.
class JsonCanonical final : public kestro::CustomExpr {
public:
    explicit JsonCanonical(kestro::Expr doc) : doc_(std::move(doc)) {}
    const kestro::Expr& doc() const { return doc_; }

    std::string debug_text() const override { return "JsonCanonical"; }
    std::unique_ptr<kestro::CustomExpr> clone_box() const override {
        return std::make_unique<JsonCanonical>(*this);
    }
    kestro::RenderResult<> render(const kestro::Renderer& renderer, kestro::RenderCtx& ctx) const override;
    // Written in its own brackets.
    bool needs_operand_parens() const override { return false; }

private:
    kestro::Expr doc_;
};

// A constant compared with a JSON path becomes the native SQL value that
// SQLite's "->>" yields for the same JSON (element-wise for an array).
void adapt_json_param(kestro::Expr& x);

// jsonb(x).
kestro::Expr jsonb_normalised(kestro::Expr x);

// The native form of a Json/Jsonb value: Bool, Int, Float or Text for a JSON
// scalar, json(v) for null, arrays and objects; none for other kinds and for
// text that is not JSON.
std::optional<kestro::Expr> native_or_normalised(const kestro::Value& v);

// A JsonPathText over a field as the three-way CASE: SQL NULL for a JSON
// null, the unquoted text for a JSON string, the JSON text otherwise.
kestro::Expr text_form(kestro::Expr t);

// A one-comparison filter: not negated, connector And.
kestro::Conditions single(kestro::Expr left, kestro::CompareOp op, kestro::Expr right);

// e is a JsonPathText, or a Tuple with an item for which this holds.
bool contains_json_path_text(const kestro::Expr& e);

}  // namespace sql_core::lower
