// Query extraction: the host's query-statement object and everything hanging
// off it (FROM sources, joins, set operations, CTEs, grouping, ordering,
// DISTINCT, LIMIT and row locks) into a QueryStmt.
//
// Sub-queries, CTEs and both sides of a set operation come back through
// extract_query_stmt, which guards every level against the recursion limit.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "sql/extract/extract.hpp"

namespace sql_core::extract {

namespace {

using kestro::Box;

// Maps an enumeration member's value text through `table`; anything else is
// the ValueError "Unknown {what}: {text}".
// The table also names the read site (see attr).
template <const auto& Table>
auto lookup_enum(PyObject* member, std::string_view what) -> Ex<std::remove_cvref_t<decltype(Table[0].value)>> {
    SQL_TRY_ASSIGN(text, extract_enum_value<&Table>(member));
    if (const auto value = find_named(Table, text)) return *value;
    std::string message = "Unknown ";
    message.append(what).append(": ").append(text);
    return raise_value_error(message);
}

// Reads every item of any Python iterable with `reader`; "[i]" is recorded
// when item i fails.
template <class F>
auto extract_iterable(PyObject* iterable, F&& reader) -> Ex<std::vector<read_value_t<F>>> {
    std::vector<read_value_t<F>> out;
    // PyObject_GetIter gives a new reference or null with a Python exception set. Stealing it
    // hands ownership to the PyRef, and raised() passes the pending exception on.
    PyRef iterator = PyRef::steal(PyObject_GetIter(iterable));
    if (!iterator) return raised();
    // PyIter_Next returns null both when the iterator is exhausted and when it fails. The loop
    // therefore ends either way, and the PyErr_Occurred check after it tells the two apart.
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        // The position is taken before push_back, so it is the index of the item being read: 0 for
        // the first item, 1 for the second.
        const auto index = static_cast<Py_ssize_t>(out.size());
        SQL_TRY_ASSIGN_ITEM(index, value, reader(item.get()));
        out.push_back(std::move(value));
    }
    // Without this check, an iterator that raised partway through would look like a short but
    // complete sequence.
    if (PyErr_Occurred()) return raised();
    return out;
}

Ex<kestro::FromItem> extract_from_item(PyObject* obj);
Ex<kestro::SetOpDef> extract_set_op(PyObject* obj);

// The fields are read in the order rows, alias, columns, and the first failure stops the read, so
// a bad row hides any later problem with alias or columns.
Ex<kestro::TableSource> extract_from_values(PyObject* obj) {
    // Each row is itself iterated, and every cell goes through extract_expr. A rows value of two
    // two-item sequences yields two vectors of two Expr each.
    SQL_TRY_ASSIGN(rows, field<"rows">(obj, [](PyObject* rows_obj) {
        return extract_iterable(rows_obj, [](PyObject* row) { return extract_iterable(row, extract_expr); });
    }));
    // The alias goes through read_string, not read_optional_string, so it must be present. An
    // empty alias is later treated by from_item_base_alias as no name.
    SQL_TRY_ASSIGN(alias, read_string<"alias">(obj));
    SQL_TRY_ASSIGN(columns, field<"columns">(obj, [](PyObject* columns_obj) {
        return extract_iterable(columns_obj, to_string);
    }));
    return kestro::TableSource(
        kestro::TableSource::Values{std::move(rows), std::move(alias), std::move(columns)});
}

// The name the base table answers to: the alias of a table (its name when it
// has none), sub-query, function or VALUES list; nothing for other sources
// or an empty name.
std::optional<std::string> from_item_base_alias(const kestro::FromItem& item) {
    using Source = kestro::TableSource;
    const auto& node = item.source.node;
    std::optional<std::string> name;
    // A table with no alias answers to its own name. Table "orders" with alias "o" gives "o";
    // without an alias it gives "orders".
    if (const auto* table = std::get_if<Source::Table>(&node)) {
        name = table->alias ? *table->alias : table->name;
    } else if (const auto* sub = std::get_if<Source::SubQuery>(&node)) {
        name = sub->alias;
    } else if (const auto* function = std::get_if<Source::Function>(&node)) {
        name = function->alias;
    } else if (const auto* values = std::get_if<Source::Values>(&node)) {
        name = values->alias;
    }
    // Dropping the empty name keeps extract_query_stmt from qualifying the star with an empty
    // qualifier.
    if (name && name->empty()) name.reset();
    return name;
}

// JoinKind pairs the join type with whether the joined source must be wrapped as a lateral source.
struct JoinKind {
    kestro::JoinType type;
    bool lateral;
};

// The lateral names reuse the LEFT and INNER join types and only set the flag. "LEFT_LATERAL"
// gives {Left, true} and "CROSS" gives {Cross, false}.
constexpr NamedEntry<JoinKind> kJoinTypes[] = {
    {"INNER", {kestro::JoinType::Inner, false}},
    {"LEFT", {kestro::JoinType::Left, false}},
    {"RIGHT", {kestro::JoinType::Right, false}},
    {"FULL", {kestro::JoinType::Full, false}},
    {"CROSS", {kestro::JoinType::Cross, false}},
    {"LEFT_LATERAL", {kestro::JoinType::Left, true}},
    {"INNER_LATERAL", {kestro::JoinType::Inner, true}},
};

Ex<kestro::JoinDef> extract_join_query(PyObject* obj) {
    SQL_TRY_ASSIGN(kind, field<"join_type">(obj, [](PyObject* member) {
        return lookup_enum<kJoinTypes>(member, "JoinType");
    }));
    SQL_TRY_ASSIGN(on, extract_optional_conditions<"on">(obj));
    SQL_TRY_ASSIGN(source, field<"table">(obj, extract_from_item));

    // The join starts with no condition; one is added only when `on` was given.
    kestro::JoinDef join{std::move(source), std::nullopt, false, kind.type};
    // Lateral joins are shown only by this wrapping. The read source is moved into a
    // Box<FromItem>, that box becomes a TableSource, and a new FromItem holds it, while kind.type
    // still says LEFT or INNER.
    if (kind.lateral) {
        join.source = kestro::FromItem{kestro::TableSource(Box<kestro::FromItem>(std::move(join.source)))};
    }
    // With on set to None the condition stays nullopt, which is how a CROSS join comes out.
    if (on) join.condition.emplace(kestro::JoinCondition::On{std::move(*on)});
    return join;
}

constexpr NamedEntry<kestro::SetOperation> kSetOperations[] = {
    {"union", kestro::SetOperation::Union},
    {"union_all", kestro::SetOperation::UnionAll},
    {"intersect", kestro::SetOperation::Intersect},
    {"except", kestro::SetOperation::Except},
};

// Both sides go back through extract_query_stmt, so each side opens its own DepthGuard level and
// deeply nested set operations hit the recursion limit. The left side is read before the right
// side, then the operator.
Ex<kestro::SetOpDef> extract_set_op(PyObject* obj) {
    SQL_TRY_ASSIGN(left, field<"left">(obj, extract_query_stmt));
    SQL_TRY_ASSIGN(right, field<"right">(obj, extract_query_stmt));
    SQL_TRY_ASSIGN(op, field<"operation">(obj, [](PyObject* member) {
        return lookup_enum<kSetOperations>(member, "SetOperationType");
    }));
    // Each side is boxed because a QueryStmt can itself hold a SetOpDef through its set_op member.
    return kestro::SetOpDef{Box<kestro::QueryStmt>(std::move(left)),
                            Box<kestro::QueryStmt>(std::move(right)), op};
}

// Both the main FROM source and every join's table go through here, so they accept the same four
// source kinds.
Ex<kestro::FromItem> extract_from_item(PyObject* obj) {
    SQL_TRY_ASSIGN(source, extract_table_source(obj));
    return kestro::FromItem{std::move(source)};
}

// Every GROUP BY entry becomes the Single form around one expression.
Ex<kestro::GroupByItem> extract_group_by(PyObject* obj) {
    SQL_TRY_ASSIGN(expr, field<"expression">(obj, extract_expr));
    return kestro::GroupByItem(kestro::GroupByItem::Single{std::move(expr)});
}

constexpr NamedEntry<kestro::OrderDir> kOrderDirections[] = {
    {"ASC", kestro::OrderDir::Asc},
    {"DESC", kestro::OrderDir::Desc},
};

Ex<kestro::OrderDir> extract_order_direction(PyObject* member) {
    return lookup_enum<kOrderDirections>(member, "OrderDirection");
}

// When on_fields is None the result is a plain DISTINCT. Otherwise each item must read as a field
// reference, which is wrapped as an Expr for DISTINCT ON, and any failure is recorded under
// "on_fields".
Ex<kestro::DistinctDef> extract_distinct_clause(PyObject* obj) {
    SQL_TRY_ASSIGN_AT("on_fields", on_fields, attr<"on_fields">(obj));
    if (on_fields.get() == Py_None) return kestro::DistinctDef(kestro::DistinctDef::Distinct{});
    SQL_TRY_ASSIGN_AT("on_fields", exprs,
                      extract_py_list(on_fields.get(), [](PyObject* item) -> Ex<kestro::Expr> {
                          SQL_TRY_ASSIGN(ref, extract_field_ref(item));
                          return kestro::Expr(std::move(ref));
                      }));
    return kestro::DistinctDef(kestro::DistinctDef::DistinctOn{std::move(exprs)});
}

// LIMIT n [OFFSET m]; with ties it must be FETCH FIRST n ROWS WITH TIES,
// which LIMIT cannot express.
Ex<kestro::LimitDef> read_limit(PyObject* obj) {
    SQL_TRY_ASSIGN(count, read_u64<"limit">(obj));
    SQL_TRY_ASSIGN(offset, read_u64<"offset">(obj));
    SQL_TRY_ASSIGN(with_ties, read_bool<"with_ties">(obj));
    // An offset of 0 produces no OFFSET clause. With limit 10 and offset 0 the result is LIMIT 10
    // alone; offset 20 adds OFFSET 20.
    std::optional<std::uint64_t> offset_clause;
    if (offset != 0) offset_clause = offset;
    // With with_ties set, a limit of 5 becomes the FetchFirst form with count 5; without it, it
    // becomes Limit{5}.
    kestro::LimitKind kind = with_ties
                                 ? kestro::LimitKind(kestro::LimitKind::FetchFirst{count, true, false})
                                 : kestro::LimitKind(kestro::LimitKind::Limit{count});
    return Ex<kestro::LimitDef>(std::in_place, offset_clause, std::move(kind));
}

Ex<std::optional<kestro::LimitDef>> extract_limit(PyObject* query) {
    return optional_field<"limit">(query, read_limit);
}

constexpr NamedEntry<kestro::LockStrength> kLockStrengths[] = {
    {"for_update", kestro::LockStrength::Update},
    {"for_no_key_update", kestro::LockStrength::NoKeyUpdate},
    {"for_share", kestro::LockStrength::Share},
    {"for_key_share", kestro::LockStrength::KeyShare},
};

// The strength enum is read first, then an optional list of schema references for OF, then the two
// flags.
Ex<kestro::SelectLockDef> read_lock(PyObject* obj) {
    SQL_TRY_ASSIGN(lock_strength, field<"strength">(obj, [](PyObject* member) {
        return lookup_enum<kLockStrengths>(member, "LockStrength");
    }));
    SQL_TRY_ASSIGN(of, extract_optional_list<"of">(obj, extract_schema_ref));
    SQL_TRY_ASSIGN(nowait, read_bool<"nowait">(obj));
    SQL_TRY_ASSIGN(skip_locked, read_bool<"skip_locked">(obj));
    return kestro::SelectLockDef{lock_strength, std::move(of), nowait, skip_locked};
}

Ex<std::optional<kestro::SelectLockDef>> extract_lock(PyObject* query) {
    return optional_field<"lock">(query, read_lock);
}

// Whether query.<L> is given (not None).
template <Lit L>
Ex<bool> clause_given(PyObject* query) {
    // This tests only for None, so an empty list counts as given. For example, joins=[] keeps a
    // set operation from being the whole statement.
    return field<L>(query, [](PyObject* value) -> Ex<bool> { return value != Py_None; });
}

// A set operation is the whole statement only when the query adds nothing
// to it; any of these clauses makes it a FROM source instead. Read in this
// order, stopping at the first one given.
Ex<bool> has_clause_beyond_set_op(PyObject* query) {
    // Each entry is one instantiation of clause_given. The order only decides which attribute read
    // is tried, and can fail, first.
    constexpr std::array<Ex<bool> (*)(PyObject*), 6> clauses{
        &clause_given<"order_by">, &clause_given<"limit">,    &clause_given<"where">,
        &clause_given<"joins">,    &clause_given<"group_by">, &clause_given<"having">,
    };
    for (auto given : clauses) {
        SQL_TRY_ASSIGN(is_given, given(query));
        if (is_given) return true;
    }
    return false;
}

}  // namespace

// The name is required; alias and namespace may be None.
Ex<kestro::SchemaRef> extract_schema_ref(PyObject* obj) {
    SQL_TRY_ASSIGN(name, read_string<"name">(obj));
    SQL_TRY_ASSIGN(alias, read_optional_string<"alias">(obj));
    SQL_TRY_ASSIGN(namespace_, read_optional_string<"namespace">(obj));
    // Built in place in the result, not moved into it.
    return Ex<kestro::SchemaRef>(std::in_place, std::move(name), std::move(alias), std::move(namespace_));
}

Ex<kestro::TableSource> extract_table_source(PyObject* obj) {
    // The source kind is chosen by the class name that type_qualname returns. Four names are
    // accepted and any other raises a ValueError that carries the name.
    const std::string_view type = type_qualname(obj);
    if (type == "SchemaReference") {
        SQL_TRY_ASSIGN(table, extract_schema_ref(obj));
        return kestro::TableSource(std::move(table));
    }
    if (type == "SubQueryStatement") {
        SQL_TRY_ASSIGN(sub, extract_sub_query(obj));
        return kestro::TableSource(std::move(sub));
    }
    if (type == "SetOperation") {
        SQL_TRY_ASSIGN(op, extract_set_op(obj));
        // A set operation used as a FROM source is boxed, since it holds two whole QueryStmt
        // values.
        return kestro::TableSource(Box<kestro::SetOpDef>(std::move(op)));
    }
    if (type == "FromValues") return extract_from_values(obj);
    return raise_value_error("Unsupported table source type: " + std::string(type));
}

// Direction is read before the expression. The third member of OrderByDef is always left nullopt
// here.
Ex<kestro::OrderByDef> extract_order_by(PyObject* obj) {
    SQL_TRY_ASSIGN(direction, field<"direction">(obj, extract_order_direction));
    SQL_TRY_ASSIGN(expr, field<"expression">(obj, extract_expr));
    return kestro::OrderByDef{std::move(expr), direction, std::nullopt};
}

Ex<std::optional<std::vector<kestro::OrderByDef>>> extract_order_by_list(PyObject* obj) {
    SQL_TRY_ASSIGN(items, extract_optional_list<"order_by">(obj, extract_order_by));
    return none_if_empty(std::move(items));
}

// The CTE body is a full query read through extract_query_stmt, so it counts against the recursion
// limit like a sub-query. The two trailing members are always nullopt here.
Ex<kestro::CteDef> extract_cte(PyObject* obj) {
    SQL_TRY_ASSIGN(name, read_string<"name">(obj));
    SQL_TRY_ASSIGN(query, field<"query">(obj, extract_query_stmt));
    SQL_TRY_ASSIGN(recursive, read_bool<"recursive">(obj));
    return kestro::CteDef{std::move(name), Box<kestro::QueryStmt>(std::move(query)), std::nullopt,
                          recursive, std::nullopt};
}

Ex<std::optional<std::vector<kestro::CteDef>>> extract_ctes(PyObject* obj) {
    SQL_TRY_ASSIGN(ctes, extract_optional_list<"ctes">(obj, extract_cte));
    return none_if_empty(std::move(ctes));
}

Ex<kestro::QueryStmt> extract_query_stmt(PyObject* obj) {
    // The guard lives for the whole call, so every nested query, CTE or set-operation side read
    // beneath it sits one level deeper.
    DepthGuard depth(DepthGuard::kQueryLevel);
    // When the limit is exceeded, this returns the pending error before any attribute is read.
    if (!depth.ok()) return raised();

    kestro::QueryStmt query;
    // `table` is read first because its type decides whether the statement is a bare set operation
    // or selects FROM a source.
    SQL_TRY_ASSIGN_AT("table", table, attr<"table">(obj));
    const bool table_is_set_op = type_qualname(table.get()) == "SetOperation";

    SQL_TRY_ASSIGN_AT("only", only, attr<"only">(obj));
    // only=None means SELECT *; otherwise each entry goes through extract_field_selection and
    // failures are recorded under "only".
    if (only.get() == Py_None) {
        query.columns.emplace_back(kestro::SelectColumn::Star{});
    } else {
        SQL_TRY_ASSIGN_AT("only", fields, extract_py_list(only.get(), extract_field_selection));
        query.columns = std::move(fields);
    }

    SQL_TRY_ASSIGN(distinct, optional_field<"distinct">(obj, extract_distinct_clause));
    if (distinct) query.distinct.emplace(std::move(*distinct));

    bool bare_set_op = false;
    // Suppose the table is a SetOperation and none of the six clauses is given: query.set_op is
    // set and there is no FROM. Adding a where turns the same set operation into a boxed FROM
    // source through extract_from_item.
    if (table_is_set_op) {
        SQL_TRY_ASSIGN(has_clause, has_clause_beyond_set_op(obj));
        bare_set_op = !has_clause;
    }
    std::optional<kestro::FromItem> from;
    if (bare_set_op) {
        SQL_TRY_ASSIGN_AT("table", set_op, extract_set_op(table.get()));
        query.set_op.emplace(std::move(set_op));
    } else {
        SQL_TRY_ASSIGN_AT("table", item, extract_from_item(table.get()));
        from.emplace(std::move(item));
    }

    // The expressions are read here but appended to columns only after the star check, so that
    // check sees just the columns taken from `only`.
    SQL_TRY_ASSIGN(expressions, extract_optional_list<"expressions">(obj, extract_select_expr));
    SQL_TRY_ASSIGN(joins, extract_optional_list<"joins">(obj, extract_join_query));
    query.joins = std::move(joins);
    SQL_TRY_ASSIGN(where, extract_optional_conditions<"where">(obj));
    query.where_clause = std::move(where);
    SQL_TRY_ASSIGN(group_by, extract_optional_list<"group_by">(obj, extract_group_by));
    query.group_by = none_if_empty(std::move(group_by));
    SQL_TRY_ASSIGN(having, extract_optional_conditions<"having">(obj));
    query.having = std::move(having);
    SQL_TRY_ASSIGN(order_by, extract_order_by_list(obj));
    query.order_by = std::move(order_by);
    SQL_TRY_ASSIGN(limit, extract_limit(obj));
    query.limit = std::move(limit);
    SQL_TRY_ASSIGN(ctes, extract_ctes(obj));
    query.ctes = std::move(ctes);
    SQL_TRY_ASSIGN(lock, extract_lock(obj));
    // From here, lock holds at most one entry.
    if (lock) query.lock.emplace().push_back(std::move(*lock));

    // With joins, a bare * would also return every joined table's columns;
    // the caller asked for the base table's rows.
    if (from && query.joins && !query.joins->empty() && query.columns.size() == 1) {
        auto* star = std::get_if<kestro::SelectColumn::Star>(&query.columns.front().node);
        if (star && !star->qualifier) star->qualifier = from_item_base_alias(*from);
    }

    // With `only` set to None and one expression, columns ends as [*, expr], so the expression
    // columns always follow the `only` columns.
    if (expressions) {
        for (auto& [expr, alias] : *expressions) {
            query.columns.emplace_back(kestro::SelectColumn::ExprItem{std::move(expr), std::move(alias)});
        }
    }
    // from is moved into the query last because the star check reads it through
    // from_item_base_alias.
    if (from) query.from.emplace().push_back(std::move(*from));
    return query;
}

}  // namespace sql_core::extract
