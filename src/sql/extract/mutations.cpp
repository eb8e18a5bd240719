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

// The (key, value) pairs of a dict, each held: reading an expression may run
// Python code that changes the dict, so the reading goes over this snapshot.
Ex<std::vector<std::pair<PyRef, PyRef>>> dict_snapshot(PyObject* value) {
    SQL_TRY_ASSIGN(dict, as_dict(value));
    Ex<std::vector<std::pair<PyRef, PyRef>>> items(std::in_place);
    items->reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;    // borrowed from the dict
    PyObject* entry = nullptr;  // borrowed from the dict
    while (PyDict_Next(dict, &pos, &key, &entry)) items->emplace_back(PyRef::borrow(key), PyRef::borrow(entry));
    return items;
}

// A dict of column name -> value or expression, in the dict's own order;
// ["name"] is recorded when a column's value fails.
Ex<Row> extract_column_dict(PyObject* value) {
    SQL_TRY_ASSIGN(items, dict_snapshot(value));
    Row row;
    row.reserve(items.size());
    for (const auto& [key, entry] : items) {
        SQL_TRY_ASSIGN(column, to_string(key.get()));
        auto expr = extract_expr(entry.get());
        if (!expr) [[unlikely]] return failed_at_key(column);
        row.emplace_back(std::move(column), std::move(*expr));
    }
    return row;
}

// One INSERT row as read. The rows of a multi-row insert are nearly always
// dicts built alike, whose keys are the very same str objects in the same
// order: such a row is recognised by those objects and needs no names of its
// own.
struct InsertRow {
    std::vector<PyRef> keys;         // the first row's only
    std::vector<std::string> names;  // empty when the keys are the first row's
    std::vector<kestro::Expr> exprs;
};

// Row `row_obj`'s `data` dict into `out`; `first` is the first row read
// (null for the first row itself).
Ex<void> read_insert_row(PyObject* row_obj, const InsertRow* first, InsertRow& out) {
    return field<"data">(row_obj, [&](PyObject* value) -> Ex<void> {
        SQL_TRY_ASSIGN(items, dict_snapshot(value));
        bool same_keys = first != nullptr && items.size() == first->keys.size();
        for (std::size_t i = 0; same_keys && i < items.size(); ++i)
            same_keys = items[i].first.get() == first->keys[i].get();
        if (!same_keys) out.names.reserve(items.size());
        if (!first) out.keys.reserve(items.size());
        out.exprs.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!same_keys) SQL_TRY(assign_string(items[i].first.get(), out.names.emplace_back()));
            auto expr = extract_expr(items[i].second.get());
            if (!expr) [[unlikely]] return failed_at_key(same_keys ? first->names[i] : out.names[i]);
            out.exprs.push_back(std::move(*expr));
            if (!first) out.keys.push_back(std::move(items[i].first));
        }
        return {};
    });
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
    SQL_TRY_ASSIGN(rows, field<"data">(obj, [](PyObject* data) -> Ex<std::vector<InsertRow>> {
        SQL_TRY_ASSIGN(list, as_list(data));
        Ex<std::vector<InsertRow>> read(std::in_place);
        read->reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
        // The list may change under a reader that runs Python code, so its
        // length is read afresh and each item held while it is read.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyRef item = PyRef::borrow(PyList_GET_ITEM(list, i));
            InsertRow& row = read->emplace_back();
            const InsertRow* first = i == 0 ? nullptr : &read->front();
            if (!read_insert_row(item.get(), first, row)) [[unlikely]] return failed_at_index(i);
        }
        return read;
    }));
    if (rows.empty()) {
        raise_value_error("INSERT requires at least one row");
        return failed_at("data");
    }

    // The first row's expressions are taken as they are; its names are the columns.
    std::vector<std::string> columns = std::move(rows.front().names);

    kestro::InsertSource::Values values;
    values.rows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        InsertRow& row = rows[i];
        if (i == 0 || row.names.empty()) {
            values.rows.push_back(std::move(row.exprs));
            continue;
        }
        Row named;
        named.reserve(row.names.size());
        for (std::size_t k = 0; k < row.names.size(); ++k)
            named.emplace_back(std::move(row.names[k]), std::move(row.exprs[k]));
        auto aligned = align_row(std::move(named), i, columns);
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
