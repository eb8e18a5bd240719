// Mutation extraction: the host's InsertData, InsertFromSelect, UpdateData and
// DeleteData objects into a MutationStmt.
//
// Besides reading, this is where the rules that keep generated writes safe
// live: every INSERT has a row and all rows share one column set, and an
// UPDATE or DELETE refuses a filter that was given but constrains nothing
// (which would otherwise touch every row).

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sql/extract/extract.hpp"

namespace sql_core::extract {

namespace {

using Row = std::vector<kestro::Assignment>;

// A dict of column name -> value or expression, in the dict's own order;
// ["name"] is recorded when a column's value fails. Iterates over a snapshot
// of the items: reading an expression may run Python code that changes the
// dict.
Ex<Row> extract_column_dict(PyObject* value) {
    SQL_TRY_ASSIGN(dict, as_dict(value));
    PyRef items = PyRef::steal(PyDict_Items(dict));
    if (!items) return raised();
    Row row;
    row.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);  // borrowed from `items`
        SQL_TRY_ASSIGN(column, to_string(PyTuple_GET_ITEM(pair, 0)));
        auto expr = extract_expr(PyTuple_GET_ITEM(pair, 1));
        if (!expr) [[unlikely]] return failed_at_key(column);
        row.emplace_back(std::move(column), std::move(*expr));
    }
    return row;
}

// One INSERT row: its `data` dict as (column, expression) pairs.
Ex<Row> extract_data_row(PyObject* row) {
    return field<"data">(row, extract_column_dict);
}

// ["a", "b"]: the column names as they appear in the row errors.
std::string quoted_name_list(const std::vector<std::string_view>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (char c : names[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += ']';
    return out;
}

std::vector<std::string_view> column_names(const Row& row) {
    std::vector<std::string_view> names;
    names.reserve(row.size());
    for (const auto& [column, expr] : row) names.push_back(column);
    return names;
}

const std::string kShareColumns =
    "; all rows in a multi-row INSERT must share the same columns";

// Row `index`'s expressions in the order of `columns` (row 0's names).
Ex<std::vector<kestro::Expr>> align_row(Row row, std::size_t index,
                                        const std::vector<std::string>& columns) {
    if (row.size() != columns.size()) {
        const std::vector<std::string_view> first(columns.begin(), columns.end());
        return raise_value_error("INSERT row " + std::to_string(index) + " has columns " +
                                 quoted_name_list(column_names(row)) +
                                 " that differ from the first row's columns " +
                                 quoted_name_list(first) + kShareColumns);
    }
    std::vector<kestro::Expr> exprs;
    exprs.reserve(row.size());
    bool same_order = true;
    for (std::size_t i = 0; same_order && i < row.size(); ++i) same_order = row[i].first == columns[i];
    if (same_order) {
        for (auto& [column, expr] : row) exprs.push_back(std::move(expr));
        return exprs;
    }
    std::unordered_map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < row.size(); ++i) position.emplace(row[i].first, i);
    for (const auto& column : columns) {
        const auto found = position.find(column);
        if (found == position.end()) {
            return raise_value_error("INSERT row " + std::to_string(index) + " is missing column '" +
                                     column + "' present in the first row" + kShareColumns);
        }
        exprs.push_back(std::move(row[found->second].second));
    }
    return exprs;
}

// The top-level column name of each field reference in the list; table
// qualifiers and JSON paths do not name a column of the target.
Ex<std::vector<std::string>> extract_column_names(PyObject* list) {
    return extract_py_list(list, [](PyObject* item) -> Ex<std::string> {
        SQL_TRY_ASSIGN(ref, extract_field_ref(item));
        return std::move(ref.field.name);
    });
}

Ex<std::optional<std::vector<std::string>>> extract_optional_column_names(PyObject* value) {
    if (value == Py_None) return std::optional<std::vector<std::string>>{};
    SQL_TRY_ASSIGN(names, extract_column_names(value));
    return std::optional<std::vector<std::string>>(std::move(names));
}

Ex<kestro::OnConflictDef> extract_on_conflict(PyObject* obj,
                                              const std::vector<std::string>& insert_columns) {
    SQL_TRY_ASSIGN(fields, field<"fields">(obj, extract_column_names));
    SQL_TRY_ASSIGN(action, read_enum<"action">(obj));
    SQL_TRY_ASSIGN(update_fields, field<"update_fields">(obj, extract_optional_column_names));
    SQL_TRY_ASSIGN(where, extract_optional_conditions<"where">(obj));

    kestro::ConflictTarget target(kestro::ConflictTarget::Columns{std::move(fields), std::move(where)});
    if (action == "nothing") return kestro::OnConflictDef{std::move(target), kestro::ConflictAction::DoNothing{}};
    if (action != "update") {
        raise_value_error("Unknown conflict action: '" + action + "'");
        return failed_at("action");
    }

    // Updating an explicitly empty set of columns changes nothing: DO NOTHING
    // says that, where an empty SET list would not even parse.
    if (update_fields && update_fields->empty()) {
        return kestro::OnConflictDef{std::move(target), kestro::ConflictAction::DoNothing{}};
    }
    const std::vector<std::string>& columns = update_fields ? *update_fields : insert_columns;
    kestro::ConflictAction::DoUpdate update;
    update.assignments.reserve(columns.size());
    for (const auto& column : columns) {
        // column = EXCLUDED.column: the value the INSERT proposed.
        update.assignments.emplace_back(
            column, kestro::Expr(kestro::FieldRef{kestro::FieldDef{column}, "excluded", std::nullopt}));
    }
    return kestro::OnConflictDef{std::move(target), kestro::ConflictAction(std::move(update))};
}

Ex<kestro::SelectColumn> extract_returning_item(PyObject* item) {
    const std::string_view type = type_qualname(item);
    if (type == "SelectExpression") {
        SQL_TRY_ASSIGN(selected, extract_select_expr(item));
        return kestro::SelectColumn(
            kestro::SelectColumn::ExprItem{std::move(selected.first), std::move(selected.second)});
    }
    if (type == "FieldReference") {
        SQL_TRY_ASSIGN(ref, extract_field_ref(item));
        return field_ref_to_select_column(std::move(ref));
    }
    return raise_type_error("Unsupported returning item type: " + std::string(type));
}

// An empty list asks for nothing back, like None.
Ex<std::optional<std::vector<kestro::SelectColumn>>> extract_optional_returning(PyObject* obj) {
    SQL_TRY_ASSIGN(items, extract_optional_list<"returning">(obj, extract_returning_item));
    return none_if_empty(std::move(items));
}

// obj.query as the WHERE of an UPDATE or DELETE (`verb`). A filter that was
// given but holds no condition is refused rather than taken to mean every
// row: an all-rows write must be asked for with None.
Ex<std::optional<kestro::Conditions>> extract_mutation_filter(PyObject* obj, std::string_view verb) {
    SQL_TRY_ASSIGN(where, extract_optional_conditions<"query">(obj));
    if (where && conditions_effectively_empty(*where)) {
        std::string message(verb);
        message.append(
            " with empty WHERE conditions; pass query=None to affect all rows, or provide at "
            "least one condition");
        raise_value_error(message);
        return failed_at("query");
    }
    return where;
}

Ex<kestro::SchemaRef> extract_target(PyObject* obj) {
    return field<"schema">(obj, extract_schema_ref);
}

Ex<kestro::MutationStmt> extract_insert_data(PyObject* obj) {
    SQL_TRY_ASSIGN(table, extract_target(obj));
    SQL_TRY_ASSIGN(rows, field<"data">(obj, [](PyObject* data) {
        return extract_py_list(data, extract_data_row);
    }));
    if (rows.empty()) {
        raise_value_error("INSERT requires at least one row");
        return failed_at("data");
    }

    std::vector<std::string> columns;
    columns.reserve(rows.front().size());
    for (const auto& [column, expr] : rows.front()) columns.push_back(column);

    kestro::InsertSource::Values values;
    values.rows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto aligned = align_row(std::move(rows[i]), i, columns);
        if (!aligned) [[unlikely]] {
            FailurePath::index(static_cast<Py_ssize_t>(i));
            return failed_at("data");
        }
        values.rows.push_back(std::move(*aligned));
    }

    std::optional<std::vector<kestro::OnConflictDef>> on_conflict;
    SQL_TRY_ASSIGN(clause, optional_field<"on_conflict">(obj, [&columns](PyObject* value) {
        return extract_on_conflict(value, columns);
    }));
    if (clause) on_conflict.emplace().push_back(std::move(*clause));
    SQL_TRY_ASSIGN(returning, extract_optional_returning(obj));
    SQL_TRY_ASSIGN(ctes, extract_ctes(obj));

    return kestro::MutationStmt(kestro::InsertStmt{.ctes = std::move(ctes),
                                                   .table = std::move(table),
                                                   .columns = std::move(columns),
                                                   .source = std::move(values),
                                                   .on_conflict = std::move(on_conflict),
                                                   .returning = std::move(returning)});
}

Ex<kestro::MutationStmt> extract_insert_from_select(PyObject* obj) {
    SQL_TRY_ASSIGN(table, extract_target(obj));
    SQL_TRY_ASSIGN(query, field<"query">(obj, extract_query_stmt));
    SQL_TRY_ASSIGN(columns, field<"columns">(obj, extract_optional_column_names));
    SQL_TRY_ASSIGN(returning, extract_optional_returning(obj));

    return kestro::MutationStmt(kestro::InsertStmt{
        .table = std::move(table),
        // No columns named: the query fills the table's columns in order,
        // which is all an empty list can mean; "()" would not parse.
        .columns = none_if_empty(std::move(columns)),
        .source = kestro::InsertSource(kestro::Box<kestro::QueryStmt>(std::move(query))),
        .returning = std::move(returning)});
}

Ex<kestro::MutationStmt> extract_update(PyObject* obj) {
    kestro::UpdateStmt update;
    SQL_TRY_ASSIGN(table, extract_target(obj));
    update.table = std::move(table);
    SQL_TRY_ASSIGN(assignments, field<"data">(obj, [](PyObject* data) {
        return field<"data">(data, extract_column_dict);
    }));
    update.assignments = std::move(assignments);
    SQL_TRY_ASSIGN(where, extract_mutation_filter(obj, "UPDATE"));
    update.where_clause = std::move(where);
    SQL_TRY_ASSIGN(from, extract_optional_list<"from_tables">(obj, extract_table_source));
    update.from = none_if_empty(std::move(from));
    SQL_TRY_ASSIGN(returning, extract_optional_returning(obj));
    update.returning = std::move(returning);
    SQL_TRY_ASSIGN(ctes, extract_ctes(obj));
    update.ctes = std::move(ctes);
    return kestro::MutationStmt(std::move(update));
}

Ex<kestro::MutationStmt> extract_delete(PyObject* obj) {
    kestro::DeleteStmt del;
    SQL_TRY_ASSIGN(table, extract_target(obj));
    del.table = std::move(table);
    SQL_TRY_ASSIGN(where, extract_mutation_filter(obj, "DELETE"));
    del.where_clause = std::move(where);
    SQL_TRY_ASSIGN(returning, extract_optional_returning(obj));
    del.returning = std::move(returning);
    SQL_TRY_ASSIGN(ctes, extract_ctes(obj));
    del.ctes = std::move(ctes);
    return kestro::MutationStmt(std::move(del));
}

}  // namespace

Ex<kestro::MutationStmt> extract_mutation(PyObject* obj) {
    const std::string_view type = type_qualname(obj);
    if (type == "InsertFromSelect") return extract_insert_from_select(obj);
    if (type == "InsertData") return extract_insert_data(obj);
    if (type == "UpdateData") return extract_update(obj);
    if (type == "DeleteData") return extract_delete(obj);
    return raise_value_error("Unsupported mutation type: " + std::string(type));
}

}  // namespace sql_core::extract
