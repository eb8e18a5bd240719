// Expression objects of the host package to Expr trees: constants, field
// references, operators, functions, aggregates, CASE, windows, sub-queries,
// JSON builders and raw SQL.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro_postgres/postgres_renderer.hpp"
#include "sql/extract/extract.hpp"
#include "sql/value_conv.hpp"

namespace sql_core::extract {

using kestro::Box;
using kestro::Expr;
using kestro::FieldDef;
using kestro::FieldRef;
using kestro::SelectColumn;

namespace {

std::string message_with(std::string_view prefix, std::string_view detail) {
    std::string message(prefix);
    message.append(detail);
    return message;
}

Ex<Box<Expr>> extract_boxed_expr(PyObject* value) {
    SQL_TRY_ASSIGN(expr, extract_expr(value));
    return Box<Expr>(std::move(expr));
}

Ex<std::vector<Expr>> extract_expr_list(PyObject* value) {
    return extract_py_list(value, extract_expr);
}

// obj.<attr> as a boxed expression, or nullopt when it is None.
template <Lit L>
Ex<std::optional<Box<Expr>>> read_optional_expr(PyObject* obj) {
    return optional_field<L>(obj, extract_boxed_expr);
}

template <Lit L>
Ex<Box<Expr>> read_boxed_expr(PyObject* obj) {
    return field<L>(obj, extract_boxed_expr);
}

template <Lit L>
Ex<std::vector<Expr>> read_expr_list(PyObject* obj) {
    return field<L>(obj, extract_expr_list);
}

// The query of an object's `subquery` attribute; its alias has no meaning
// inside an expression and is dropped.
Ex<Box<kestro::QueryStmt>> read_subquery_attr(PyObject* obj) {
    return field<"subquery">(obj, [](PyObject* subquery) -> Ex<Box<kestro::QueryStmt>> {
        SQL_TRY_ASSIGN(def, extract_sub_query(subquery));
        return std::move(def.query);
    });
}

// Cuts the last key off a JSON path and returns it; `def` keeps the path
// above it. `def` must have a child.
std::string cut_last_key(FieldDef& def) {
    FieldDef* parent = &def;
    while ((*parent->child)->child) parent = parent->child->get();
    std::string key = std::move((*parent->child)->name);
    parent->child.reset();
    return key;
}

// ---- constants ---------------------------------------------------------------

// Value, LazyValue, LazyTupleValue.
Ex<Expr> read_constant(PyObject* obj) {
    SQL_TRY_ASSIGN_AT("value", value, attr<"value">(obj));
    if (PyTuple_Check(value.get())) {
        SQL_TRY_ASSIGN_AT("value", tuple, extract_tuple_expr(value.get()));
        return tuple;
    }
    SQL_TRY_ASSIGN(type, extract_output_type(obj));
    // A JSON column compares with a JSON document, not with the Python
    // value's own SQL type; any other output type needs no conversion here.
    if (type && is_json_type(*type)) {
        SQL_TRY_ASSIGN_AT("value", json, json_param(value.get(), *type));
        return Expr(std::move(json));
    }
    SQL_TRY_ASSIGN_AT("value", converted, extract_value(value.get()));
    return Expr(std::move(converted));
}

Ex<Expr> read_field_reference_expression(PyObject* obj) {
    SQL_TRY_ASSIGN(ref, field<"field_reference">(obj, extract_field_ref));
    SQL_TRY_ASSIGN(type, extract_output_type(obj));
    return build_field_expr(std::move(ref), type);
}

// ---- operators -----------------------------------------------------------------

constexpr NamedEntry<kestro::BinaryOpKind> kCombinedOperators[] = {
    {"+", kestro::BinaryOpKind::Add},        {"-", kestro::BinaryOpKind::Sub},
    {"*", kestro::BinaryOpKind::Mul},        {"/", kestro::BinaryOpKind::Div},
    {"%", kestro::BinaryOpKind::Mod},        {"**", kestro::BinaryOpKind::Pow},
    {"&", kestro::BinaryOpKind::BitAnd},     {"|", kestro::BinaryOpKind::BitOr},
    {"^", kestro::BinaryOpKind::BitXor},     {"<<", kestro::BinaryOpKind::ShiftLeft},
    {">>", kestro::BinaryOpKind::ShiftRight}, {"||", kestro::BinaryOpKind::Concat},
};

constexpr NamedEntry<kestro::PgVectorOp::Kind> kVectorOperators[] = {
    {"<->", kestro::PgVectorOp::Kind::L2Distance},
    {"<#>", kestro::PgVectorOp::Kind::InnerProduct},
    {"<=>", kestro::PgVectorOp::Kind::CosineDistance},
    {"<+>", kestro::PgVectorOp::Kind::L1Distance},
};

Ex<Expr> read_combined(PyObject* obj) {
    SQL_TRY_ASSIGN(left, read_boxed_expr<"left">(obj));
    SQL_TRY_ASSIGN(op_text, read_string<"operator">(obj));
    const auto op = find_named(kCombinedOperators, op_text);
    if (!op) {
        raise_value_error("Unknown combined expression operator: '" + op_text + "'");
        return failed_at("operator");
    }
    SQL_TRY_ASSIGN(right, read_boxed_expr<"right">(obj));
    return Expr(Expr::Binary{std::move(left), kestro::BinaryOp(*op), std::move(right)});
}

// The distance classes all read their operator from the object rather than
// from the class, so a mislabelled object renders what it says.
Ex<Expr> read_vector_expression(PyObject* obj) {
    SQL_TRY_ASSIGN(left, read_boxed_expr<"left">(obj));
    SQL_TRY_ASSIGN(right, read_boxed_expr<"right">(obj));
    SQL_TRY_ASSIGN(op_text, read_string<"operator">(obj));
    const auto op = find_named(kVectorOperators, op_text);
    if (!op) {
        raise_value_error(message_with("Unknown vector operator: ", op_text));
        return failed_at("operator");
    }
    kestro::BinaryOp binary = kestro::PgVectorOp(*op);
    return Expr(Expr::Binary{std::move(left), std::move(binary), std::move(right)});
}

// ---- functions and aggregates -----------------------------------------------

Ex<Expr> read_func(PyObject* obj) {
    SQL_TRY_ASSIGN(name, read_string<"name">(obj));
    SQL_TRY_ASSIGN(args, read_expr_list<"args">(obj));
    return Expr(Expr::Func{std::move(name), std::move(args)});
}

// Sum, Avg, Min, Max, Count and Aggregation: the SQL name comes from the
// object, not from its class.
Ex<Expr> extract_aggregation_expr(PyObject* obj) {
    Expr::Aggregate agg;
    SQL_TRY_ASSIGN(name, read_string<"name">(obj));
    agg.name = std::move(name);
    SQL_TRY_ASSIGN(expr, read_optional_expr<"expression">(obj));
    agg.expr = std::move(expr);
    SQL_TRY_ASSIGN(distinct, read_bool<"distinct">(obj));
    agg.distinct = distinct;
    SQL_TRY_ASSIGN(filter, extract_optional_conditions<"filter">(obj));
    agg.filter = std::move(filter);
    SQL_TRY_ASSIGN(args, extract_optional_list<"args">(obj, extract_expr));
    agg.args = std::move(args);
    SQL_TRY_ASSIGN(order_by, extract_order_by_list(obj));
    agg.order_by = std::move(order_by);
    return Expr(std::move(agg));
}

Ex<Expr> read_cast(PyObject* obj) {
    SQL_TRY_ASSIGN(expr, read_boxed_expr<"expression">(obj));
    SQL_TRY_ASSIGN(type, field<"to_type">(obj, extract_field_type_str));
    return Expr(Expr::Cast{std::move(expr), std::move(type)});
}

Ex<kestro::WhenClause> extract_when_clause(PyObject* obj) {
    SQL_TRY_ASSIGN(condition, field<"condition">(obj, extract_conditions));
    SQL_TRY_ASSIGN(result, field<"result">(obj, extract_expr));
    return kestro::WhenClause{std::move(condition), std::move(result)};
}

Ex<Expr> read_case(PyObject* obj) {
    SQL_TRY_ASSIGN(whens, field<"cases">(obj, [](PyObject* cases) {
        return extract_py_list(cases, extract_when_clause);
    }));
    SQL_TRY_ASSIGN(default_result, read_optional_expr<"default">(obj));
    return Expr(Expr::Case{std::move(whens), std::move(default_result)});
}

// ---- windows -------------------------------------------------------------------

constexpr NamedEntry<kestro::FrameType> kFrameTypes[] = {
    {"rows", kestro::FrameType::Rows},
    {"range", kestro::FrameType::Range},
    {"groups", kestro::FrameType::Groups},
};

// A signed frame offset: negative counts PRECEDING, positive FOLLOWING and 0
// is the current row.
kestro::FrameBound frame_bound(std::int64_t offset) {
    if (offset == 0) return kestro::FrameBound::current_row();
    if (offset > 0) return kestro::FrameBound::following(static_cast<std::uint64_t>(offset));
    // -(offset + 1) cannot overflow, even for the most negative offset.
    return kestro::FrameBound::preceding(static_cast<std::uint64_t>(-(offset + 1)) + 1);
}

// The `frame` of a window. A missing start is UNBOUNDED PRECEDING; a missing
// end is the current row, so the frame always has both bounds.
Ex<kestro::WindowFrameDef> read_window_frame(PyObject* frame) {
    SQL_TRY_ASSIGN(type_text, read_enum<"frame_type">(frame));
    const auto type = find_named(kFrameTypes, type_text);
    if (!type) {
        raise_value_error(message_with("Unknown WindowFrameType: ", type_text));
        return failed_at("frame_type");
    }
    SQL_TRY_ASSIGN(start, read_optional_i64<"start">(frame));
    SQL_TRY_ASSIGN(end, read_optional_i64<"end">(frame));
    kestro::WindowFrameDef def;
    def.frame_type = *type;
    def.start = start ? frame_bound(*start) : kestro::FrameBound::preceding();
    def.end = frame_bound(end.value_or(0));
    return def;
}

Ex<std::optional<kestro::WindowFrameDef>> extract_window_frame(PyObject* obj) {
    return optional_field<"frame">(obj, read_window_frame);
}

Ex<Expr> read_window(PyObject* obj) {
    SQL_TRY_ASSIGN(expr, read_boxed_expr<"expression">(obj));
    SQL_TRY_ASSIGN(partition_by, extract_optional_list<"partition_by">(obj, extract_expr));
    SQL_TRY_ASSIGN(order_by, extract_order_by_list(obj));
    SQL_TRY_ASSIGN(frame, extract_window_frame(obj));
    return Expr(Expr::Window{std::move(expr), std::move(partition_by), std::move(order_by),
                             std::move(frame)});
}

// ---- sub-queries -----------------------------------------------------------------

Ex<Expr> read_exists_expr(PyObject* obj) {
    SQL_TRY_ASSIGN(exists, extract_exists(obj));
    Expr node(Expr::Exists{std::move(exists.first)});
    if (!exists.second) return node;
    return Expr(Expr::Unary{kestro::UnaryOp::Not, Box<Expr>(std::move(node))});
}

Ex<Expr> read_scalar_subquery(PyObject* obj) {
    SQL_TRY_ASSIGN(def, extract_sub_query(obj));
    return Expr(Expr::SubQuery{std::move(def.query)});
}

Ex<Expr> read_array_subquery(PyObject* obj) {
    SQL_TRY_ASSIGN(query, read_subquery_attr(obj));
    return Expr(Expr::ArraySubQuery{std::move(query)});
}

// ---- JSON, text and the rest ------------------------------------------------------

Ex<Expr> read_collate(PyObject* obj) {
    SQL_TRY_ASSIGN(expr, read_boxed_expr<"expression">(obj));
    SQL_TRY_ASSIGN(collation, read_string<"collation">(obj));
    return Expr(Expr::Collate{std::move(expr), std::move(collation)});
}

Ex<Expr> read_json_array(PyObject* obj) {
    SQL_TRY_ASSIGN(items, read_expr_list<"args">(obj));
    return Expr(Expr::JsonArray{std::move(items)});
}

// One (key, expression) tuple of a JSON object.
Ex<std::pair<std::string, Expr>> read_json_pair(PyObject* item) {
    SQL_TRY_ASSIGN(tuple, as_tuple(item));
    const Py_ssize_t size = PyTuple_GET_SIZE(tuple);
    if (size != 2) {
        return raise_value_error("expected tuple of length 2, but got tuple of length " +
                                 std::to_string(size));
    }
    SQL_TRY_ASSIGN_ITEM(0, key, to_string(PyTuple_GET_ITEM(tuple, 0)));
    SQL_TRY_ASSIGN_ITEM(1, value, extract_expr(PyTuple_GET_ITEM(tuple, 1)));
    return std::pair<std::string, Expr>(std::move(key), std::move(value));
}

Ex<Expr> read_json_object(PyObject* obj) {
    SQL_TRY_ASSIGN(pairs, field<"pairs">(obj, [](PyObject* list) {
        return extract_py_list(list, read_json_pair);
    }));
    return Expr(Expr::JsonObject{std::move(pairs)});
}

// The text of the last key of a field path. A field without a path has no
// key to cut, so its own name is read as the key.
Ex<Expr> read_json_path_text(PyObject* obj) {
    SQL_TRY_ASSIGN(ref, field<"expression">(obj, [](PyObject* inner) {
        return field<"field_reference">(inner, extract_field_ref);
    }));
    if (ref.field.child) return json_member_text(std::move(ref));
    std::string key = ref.field.name;
    return Expr(Expr::JsonPathText{Box<Expr>(Expr(std::move(ref))), std::move(key)});
}

Ex<Expr> read_tuple_expression(PyObject* obj) {
    SQL_TRY_ASSIGN(items, read_expr_list<"items">(obj));
    return Expr(Expr::Tuple{std::move(items)});
}

// The `params` of a raw expression: a list, a tuple or None.
Ex<std::vector<kestro::Value>> read_raw_params(PyObject* params_seq) {
    if (PyList_Check(params_seq)) return extract_py_list(params_seq, extract_value);
    std::vector<kestro::Value> params;
    if (PyTuple_Check(params_seq)) {
        const Py_ssize_t n = PyTuple_GET_SIZE(params_seq);
        params.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            SQL_TRY_ASSIGN_ITEM(i, value, extract_value(PyTuple_GET_ITEM(params_seq, i)));
            params.push_back(std::move(value));
        }
    } else if (params_seq != Py_None) {
        std::string message = "RawExpression.params must be a tuple or list, got '";
        message.append(type_qualname(params_seq)).append("'");
        return raise_type_error(message);
    }
    return params;
}

Ex<Expr> read_raw(PyObject* obj) {
    SQL_TRY_ASSIGN(sql, read_string<"value">(obj));
    SQL_TRY_ASSIGN(params, field<"params">(obj, read_raw_params));
    return Expr(Expr::Raw{std::move(sql), std::move(params)});
}

template <class Node>
Ex<Expr> read_keyword_expr(PyObject*) {
    return Expr(Node{});
}

// ---- dispatch ------------------------------------------------------------------------

using ExprReader = Ex<Expr> (*)(PyObject*);

constexpr NamedEntry<ExprReader> kExprReaders[] = {
    {"Value", read_constant},
    {"LazyValue", read_constant},
    {"LazyTupleValue", read_constant},
    {"FieldReferenceExpression", read_field_reference_expression},
    {"Combined", read_combined},
    {"L2Distance", read_vector_expression},
    {"L1Distance", read_vector_expression},
    {"InnerProduct", read_vector_expression},
    {"CosineDistance", read_vector_expression},
    {"VectorExpression", read_vector_expression},
    {"Func", read_func},
    {"SearchRank", read_func},
    {"SearchQuery", read_func},
    {"SearchVector", read_func},
    {"SearchHeadline", read_func},
    {"Sum", extract_aggregation_expr},
    {"Avg", extract_aggregation_expr},
    {"Min", extract_aggregation_expr},
    {"Max", extract_aggregation_expr},
    {"Count", extract_aggregation_expr},
    {"Aggregation", extract_aggregation_expr},
    {"Cast", read_cast},
    {"Case", read_case},
    {"Window", read_window},
    {"Exists", read_exists_expr},
    {"SubQueryStatement", read_scalar_subquery},
    {"ArraySubquery", read_array_subquery},
    {"Collate", read_collate},
    {"JsonbArray", read_json_array},
    {"JsonbObject", read_json_object},
    {"JsonPathText", read_json_path_text},
    {"Now", read_keyword_expr<Expr::Now>},
    {"CurrentTimestamp", read_keyword_expr<Expr::CurrentTimestamp>},
    {"CurrentDate", read_keyword_expr<Expr::CurrentDate>},
    {"CurrentTime", read_keyword_expr<Expr::CurrentTime>},
    {"TupleExpression", read_tuple_expression},
    {"RawExpression", read_raw},
};

}  // namespace

Ex<Expr> extract_expr(PyObject* obj) {
    const std::string_view type = type_qualname(obj);
    // The two commonest kinds are leaves: nothing below them nests, so they
    // are only counted, not guarded as a level.
    if (type == "FieldReferenceExpression" || type == "Value") {
        if (!DepthGuard::count_leaf()) return raised();
        return type == "Value" ? read_constant(obj) : read_field_reference_expression(obj);
    }
    DepthGuard guard;
    if (!guard.ok()) return raised();
    const auto reader = find_named(kExprReaders, type);
    if (!reader) return raise_value_error(message_with("Unsupported expression type: ", type));
    return (*reader)(obj);
}

Ex<Expr> extract_tuple_expr(PyObject* tuple) {
    DepthGuard guard;
    if (!guard.ok()) return raised();
    // Tuples are immutable, so their items stay alive and in place while
    // they are converted.
    const Py_ssize_t n = PyTuple_GET_SIZE(tuple);
    std::vector<Expr> items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        if (PyTuple_Check(item)) {
            SQL_TRY_ASSIGN_ITEM(i, nested, extract_tuple_expr(item));
            items.push_back(std::move(nested));
        } else {
            SQL_TRY_ASSIGN_ITEM(i, value, extract_value(item));
            items.push_back(Expr(std::move(value)));
        }
    }
    return Expr(Expr::Tuple{std::move(items)});
}

Ex<std::string> extract_field_type_str(PyObject* obj) {
    const std::string_view type = type_qualname(obj);
    if (type == "ScalarType") return extract_enum_value(obj);
    if (type == "CustomType") return read_string<"name">(obj);
    return raise_value_error(message_with("Unsupported FieldType for CAST: ", type));
}

Ex<std::optional<std::string>> extract_output_type(PyObject* obj) {
    return optional_field<"output_type">(obj, extract_field_type_str);
}

namespace {

// Field references are the commonest node of all, so they are read straight
// into their place in the result, with no string built and then moved.
Ex<void> read_field_def_into(PyObject* obj, FieldDef& def) {
    SQL_TRY(read_string_into<"name">(obj, def.name));
    SQL_TRY_ASSIGN_AT("child", child_obj, attr<"child">(obj));
    if (child_obj.get() != Py_None) {
        // Only a path recurses, so only a step into one is guarded: the
        // field of a plain column costs no guard.
        DepthGuard guard;
        if (!guard.ok()) return failed_at("child");
        Box<FieldDef> child(std::in_place);
        SQL_TRY_AT("child", read_field_def_into(child_obj.get(), *child));
        def.child = std::move(child);
    }
    return {};
}

}  // namespace

Ex<FieldDef> extract_field_def(PyObject* obj) {
    Ex<FieldDef> def(std::in_place);
    if (!read_field_def_into(obj, *def)) def = raised();
    return def;  // one return, so the result is built where the caller wants it
}

Ex<FieldRef> extract_field_ref(PyObject* obj) {
    Ex<FieldRef> ref(std::in_place);
    if (!field<"field">(obj, [&ref](PyObject* def) { return read_field_def_into(def, ref->field); }) ||
        !read_string_into<"table_name">(obj, ref->table_name) ||
        !read_optional_string_into<"namespace">(obj, ref->namespace_)) {
        ref = raised();
    }
    return ref;
}

Expr json_member_text(FieldRef&& ref) {
    std::string key = cut_last_key(ref.field);
    return Expr(Expr::JsonPathText{Box<Expr>(Expr(std::move(ref))), std::move(key)});
}

Ex<Expr> build_field_expr(FieldRef&& ref, const std::optional<std::string>& type) {
    // JSON columns and paths are compared as JSON, so no cast is wanted.
    if (!type || is_json_type(*type)) return Ex<Expr>(std::in_place, std::in_place_type<FieldRef>, std::move(ref));
    if (!ref.field.child) {
        return Expr(Expr::Cast{Box<Expr>(Expr(std::move(ref))), *type});
    }
    // A path into a JSON column is read as text (->>) and cast from there.
    Expr text = json_member_text(std::move(ref));
    if (*type == "text") return text;
    return Expr(Expr::Cast{Box<Expr>(std::move(text)), *type});
}

Ex<std::pair<Box<kestro::QueryStmt>, bool>> extract_exists(PyObject* obj) {
    SQL_TRY_ASSIGN(query, read_subquery_attr(obj));
    SQL_TRY_ASSIGN(negated, read_bool<"negated">(obj));
    return std::pair<Box<kestro::QueryStmt>, bool>(std::move(query), negated);
}

Ex<kestro::SubQueryDef> extract_sub_query(PyObject* obj) {
    SQL_TRY_ASSIGN(query, field<"query">(obj, extract_query_stmt));
    SQL_TRY_ASSIGN(alias, read_string<"alias">(obj));
    return kestro::SubQueryDef{Box<kestro::QueryStmt>(std::move(query)), std::move(alias)};
}

Ex<std::pair<Expr, std::optional<std::string>>> extract_select_expr(PyObject* obj) {
    SQL_TRY_ASSIGN(expr, field<"expression">(obj, extract_expr));
    SQL_TRY_ASSIGN(alias, read_string<"alias">(obj));
    return std::pair<Expr, std::optional<std::string>>(std::move(expr), std::move(alias));
}

Ex<SelectColumn> field_ref_to_select_column(FieldRef&& ref) {
    if (ref.field.name == "*") {
        std::optional<std::string> qualifier;
        if (!ref.table_name.empty()) qualifier = std::move(ref.table_name);
        return SelectColumn(SelectColumn::Star{std::move(qualifier)});
    }
    return Ex<SelectColumn>(std::in_place, std::in_place_type<SelectColumn::Field>, std::move(ref),
                            std::nullopt);
}

Ex<SelectColumn> extract_field_selection(PyObject* obj) {
    if (type_qualname(obj) == "FieldReferenceAliased") {
        SQL_TRY_ASSIGN(ref, extract_field_ref(obj));
        SQL_TRY_ASSIGN(alias, read_string<"alias">(obj));
        return Ex<SelectColumn>(std::in_place, std::in_place_type<SelectColumn::Field>, std::move(ref),
                                std::move(alias));
    }
    SQL_TRY_ASSIGN(ref, extract_field_ref(obj));
    return field_ref_to_select_column(std::move(ref));
}

}  // namespace sql_core::extract
