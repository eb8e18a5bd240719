#pragma once
// Entry points of the extractors that other extraction files call. Each
// reads one host object and builds the owned tree for it; failures are
// Python exceptions (see common.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "sql/extract/common.hpp"

namespace sql_core::extract {

// expressions.cpp
Ex<kestro::Expr> extract_expr(PyObject* obj);
Ex<kestro::FieldRef> extract_field_ref(PyObject* obj);
Ex<kestro::SubQueryDef> extract_sub_query(PyObject* obj);
Ex<std::pair<kestro::Expr, std::optional<std::string>>> extract_select_expr(PyObject* obj);
Ex<kestro::SelectColumn> extract_field_selection(PyObject* obj);
// --- expressions.cpp: further readers shared with the other extractors ---
// A select column for a plain reference: field "*" is the star item
// (qualified by a non-empty table name), anything else the field itself.
Ex<kestro::SelectColumn> field_ref_to_select_column(kestro::FieldRef&& ref);
Ex<kestro::FieldDef> extract_field_def(PyObject* obj);
// A Python tuple as a Tuple expression of constants (nested tuples nest).
Ex<kestro::Expr> extract_tuple_expr(PyObject* tuple);
// The SQL type name of a ScalarType or CustomType object; anything else is
// the ValueError "Unsupported FieldType for CAST: {}".
Ex<std::string> extract_field_type_str(PyObject* obj);
// obj.output_type read with extract_field_type_str, nullopt when None.
Ex<std::optional<std::string>> extract_output_type(PyObject* obj);
// A field reference as an expression of the requested type: the bare field
// for no type or a JSON type, else a cast, reading JSON paths as text.
Ex<kestro::Expr> build_field_expr(kestro::FieldRef&& ref, const std::optional<std::string>& type);
// JsonPathText over the reference with its last key cut off; `ref` must
// have a JSON path (a child).
kestro::Expr json_member_text(kestro::FieldRef&& ref);
// The query of an Exists object (the sub-query's alias dropped) and its
// `negated` flag.
Ex<std::pair<kestro::Box<kestro::QueryStmt>, bool>> extract_exists(PyObject* obj);

// A fixed table from host spellings to tree values, searched exactly.
template <class T>
struct NamedEntry {
    std::string_view name;
    T value;
};
template <class T, std::size_t N>
std::optional<T> find_named(const NamedEntry<T> (&table)[N], std::string_view name) {
    for (const auto& entry : table)
        if (entry.name == name) return entry.value;
    return std::nullopt;
}
// --- end of expressions.cpp block ---

// conditions.cpp
Ex<kestro::Conditions> extract_conditions(PyObject* obj);
// obj.<attr> as conditions, or nullopt when it is None.
template <Lit L>
Ex<std::optional<kestro::Conditions>> extract_optional_conditions(PyObject* obj);
bool conditions_effectively_empty(const kestro::Conditions& conditions);

// queries.cpp
Ex<kestro::QueryStmt> extract_query_stmt(PyObject* obj);
Ex<kestro::SchemaRef> extract_schema_ref(PyObject* obj);
Ex<kestro::OrderByDef> extract_order_by(PyObject* obj);
Ex<std::optional<std::vector<kestro::OrderByDef>>> extract_order_by_list(PyObject* obj);
Ex<kestro::CteDef> extract_cte(PyObject* obj);
// The `ctes` attribute: absent when None or an empty list.
Ex<std::optional<std::vector<kestro::CteDef>>> extract_ctes(PyObject* obj);
Ex<kestro::TableSource> extract_table_source(PyObject* obj);
// An empty list given for an optional clause means the clause is absent: a
// present but empty list would be written as a bare keyword ("ORDER BY",
// "WITH", "FROM", ...) that no database accepts.
template <class T>
std::optional<std::vector<T>> none_if_empty(std::optional<std::vector<T>> items) {
    if (items && items->empty()) items.reset();
    return items;
}

// mutations.cpp
Ex<kestro::MutationStmt> extract_mutation(PyObject* obj);

// --- schema_defs.cpp, schema_mutations.cpp, locks.cpp ---
Ex<kestro::SchemaDef> extract_schema_def(PyObject* obj);
// A property as the column it defines. NestedType and DictType columns hold
// JSON documents (jsonb); a CustomType without parameters is a plain name.
Ex<kestro::ColumnDef> extract_property(PyObject* obj);
Ex<void> read_property_into(PyObject* obj, kestro::ColumnDef& column);
Ex<kestro::FieldType> extract_field_type(PyObject* obj);
// Never fails: unreadable identity settings count as not given.
std::optional<kestro::IdentityDef> extract_identity_info(PyObject* obj);
Ex<kestro::ConstraintDef> extract_constraint_def(PyObject* obj);
Ex<void> read_constraint_into(PyObject* obj, kestro::ConstraintDef& out);
Ex<kestro::ExclusionElement> extract_exclusion_element(PyObject* obj);
Ex<kestro::ReferentialAction> extract_referential_action(PyObject* member);
Ex<kestro::IndexDef> extract_index_def(PyObject* obj);
Ex<void> read_index_def_into(PyObject* obj, kestro::IndexDef& index);
Ex<void> read_index_column_into(PyObject* obj, kestro::IndexColumnDef& column);
Ex<std::optional<std::string>> extract_index_type_str(PyObject* obj);
Ex<void> validate_index_method(std::string_view method);
std::string ascii_lower(std::string_view text);

// The statements of one schema mutation object, in execution order.
Ex<std::vector<kestro::SchemaMutationStmt>> extract_schema_mutation(PyObject* obj);
// The type text of the USING cast when a column changes to a numeric type.
std::optional<std::string> numeric_alter_cast_type(const kestro::FieldType& type);

// A lock command is a table lock (a transaction statement) or an advisory
// lock (a query calling the advisory-lock functions).
using LockStmt = std::variant<kestro::QueryStmt, kestro::TransactionStmt>;
Ex<LockStmt> extract_lock_command(PyObject* obj);
// --- end of schema_defs.cpp, schema_mutations.cpp, locks.cpp block ---

template <Lit L>
Ex<std::optional<kestro::Conditions>> extract_optional_conditions(PyObject* obj) {
    return optional_field<L>(obj, extract_conditions);
}

}  // namespace sql_core::extract
