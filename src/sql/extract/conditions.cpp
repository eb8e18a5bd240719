// Filter objects of the host package to Conditions trees: groups,
// comparisons under a field lookup, and EXISTS.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "sql/extract/extract.hpp"
#include "sql/value_conv.hpp"

namespace sql_core::extract {

using kestro::CompareOpKind;
using kestro::ConditionNode;
using kestro::Conditions;
using kestro::Expr;

namespace {

constexpr NamedEntry<kestro::Connector> kConnectors[] = {
    {"AND", kestro::Connector::And},
    {"OR", kestro::Connector::Or},
};

// The host's field lookups. LIKE, ILIKE and SIMILAR TO have no lookup: the
// host only asks for containment tests, whose patterns the renderer escapes.
constexpr NamedEntry<CompareOpKind> kLookups[] = {
    {"EQ", CompareOpKind::Eq},
    {"EXACT", CompareOpKind::Eq},
    {"NEQ", CompareOpKind::Neq},
    {"GT", CompareOpKind::Gt},
    {"GTE", CompareOpKind::Gte},
    {"LT", CompareOpKind::Lt},
    {"LTE", CompareOpKind::Lte},
    {"IN", CompareOpKind::In},
    {"CONTAINS", CompareOpKind::Contains},
    {"STARTSWITH", CompareOpKind::StartsWith},
    {"ENDSWITH", CompareOpKind::EndsWith},
    {"ICONTAINS", CompareOpKind::IContains},
    {"ISTARTSWITH", CompareOpKind::IStartsWith},
    {"IENDSWITH", CompareOpKind::IEndsWith},
    {"BETWEEN", CompareOpKind::Between},
    {"ISNULL", CompareOpKind::IsNull},
    {"REGEX", CompareOpKind::Regex},
    {"IREGEX", CompareOpKind::IRegex},
    {"JSONB_CONTAINS", CompareOpKind::JsonbContains},
    {"JSONB_CONTAINED_BY", CompareOpKind::JsonbContainedBy},
    {"JSONB_HAS_KEY", CompareOpKind::JsonbHasKey},
    {"JSONB_HAS_ANY_KEY", CompareOpKind::JsonbHasAnyKey},
    {"JSONB_HAS_ALL_KEYS", CompareOpKind::JsonbHasAllKeys},
    {"FTS_MATCH", CompareOpKind::FtsMatch},
    {"TRIGRAM_SIMILAR", CompareOpKind::TrigramSimilar},
    {"TRIGRAM_WORD_SIMILAR", CompareOpKind::TrigramWordSimilar},
    {"TRIGRAM_STRICT_WORD_SIMILAR", CompareOpKind::TrigramStrictWordSimilar},
    {"RANGE_CONTAINS", CompareOpKind::RangeContains},
    {"RANGE_CONTAINED_BY", CompareOpKind::RangeContainedBy},
    {"RANGE_OVERLAP", CompareOpKind::RangeOverlap},
    {"RANGE_STRICTLY_LEFT", CompareOpKind::RangeStrictlyLeft},
    {"RANGE_STRICTLY_RIGHT", CompareOpKind::RangeStrictlyRight},
    {"RANGE_NOT_LEFT", CompareOpKind::RangeNotLeft},
    {"RANGE_NOT_RIGHT", CompareOpKind::RangeNotRight},
    {"RANGE_ADJACENT", CompareOpKind::RangeAdjacent},
};

bool is_text_match(CompareOpKind op) {
    switch (op) {
        case CompareOpKind::Contains:
        case CompareOpKind::StartsWith:
        case CompareOpKind::EndsWith:
        case CompareOpKind::IContains:
        case CompareOpKind::IStartsWith:
        case CompareOpKind::IEndsWith:
        case CompareOpKind::Regex:
        case CompareOpKind::IRegex:
            return true;
        default:
            return false;
    }
}

// Text matching needs a text operand: a plain column is cast to text and a
// JSON path is read with ->> (its text) rather than -> (its JSON form).
void text_match_left(Expr& left, CompareOpKind op) {
    if (!is_text_match(op)) return;
    kestro::FieldRef* field = left.get_if<kestro::FieldRef>();
    if (!field) return;
    if (field->field.child) {
        left = json_member_text(std::move(*field));
        return;
    }
    left = Expr(Expr::Cast{kestro::Box<Expr>(std::move(left)), "text"});
}

// The right side of IN. A list given for a JSON column is a list of JSON
// documents, one parameter each; everything else is an ordinary expression
// (a plain list becomes an array value, a tuple a row, a query a sub-query).
Ex<Expr> extract_in_rhs(PyObject* obj) {
    if (type_qualname(obj) == "Value") {
        SQL_TRY_ASSIGN(type, extract_output_type(obj));
        if (type && is_json_type(*type)) {
            SQL_TRY_ASSIGN_AT("value", value, attr<"value">(obj));
            if (PyList_Check(value.get())) {
                const std::string& json_type = *type;
                SQL_TRY_ASSIGN_AT("value", items, extract_py_list(value.get(), [&](PyObject* item) {
                                      return json_param(item, json_type);
                                  }));
                return Expr(kestro::Value(kestro::Value::Array{std::move(items)}));
            }
        }
    }
    return extract_expr(obj);
}

Ex<ConditionNode> read_comparison(PyObject* obj) {
    SQL_TRY_ASSIGN(left, field<"left">(obj, extract_expr));
    SQL_TRY_ASSIGN(lookup, read_enum<"lookup">(obj));
    const auto op = find_named(kLookups, lookup);
    if (!op) {
        raise_value_error("Unknown FieldLookup: " + lookup);
        return failed_at("lookup");
    }
    const bool is_in = *op == CompareOpKind::In;
    SQL_TRY_ASSIGN(right, field<"right">(obj, [is_in](PyObject* right_obj) {
        return is_in ? extract_in_rhs(right_obj) : extract_expr(right_obj);
    }));
    SQL_TRY_ASSIGN(negate, read_bool<"negate">(obj));
    text_match_left(left, *op);
    return ConditionNode(kestro::Box<kestro::Comparison>(std::in_place, std::move(left),
                                                         kestro::CompareOp(*op), std::move(right), negate));
}

// A negated EXISTS is a negated group holding only the EXISTS node; the
// renderers recognise that shape and write NOT EXISTS (...).
Ex<ConditionNode> read_exists_node(PyObject* obj) {
    SQL_TRY_ASSIGN(exists, extract_exists(obj));
    ConditionNode node(std::move(exists.first));
    if (!exists.second) return node;
    Conditions group;
    group.children.push_back(std::move(node));
    group.connector = kestro::Connector::And;
    group.negated = true;
    return ConditionNode(std::move(group));
}

Ex<ConditionNode> extract_condition_node(PyObject* obj) {
    const std::string_view type = type_qualname(obj);
    if (type == "Conditions") {
        SQL_TRY_ASSIGN(group, extract_conditions(obj));
        return ConditionNode(std::move(group));
    }
    if (type == "Condition") return read_comparison(obj);
    if (type == "Exists") return read_exists_node(obj);
    std::string message = "Unsupported condition node type: ";
    message.append(type);
    return raise_value_error(message);
}

}  // namespace

Ex<Conditions> extract_conditions(PyObject* obj) {
    DepthGuard guard(DepthGuard::kConditionLevel);
    if (!guard.ok()) return raised();
    SQL_TRY_ASSIGN(children, field<"children">(obj, [](PyObject* list) {
        return extract_py_list(list, extract_condition_node);
    }));
    SQL_TRY_ASSIGN(connector_text, read_enum<"connector">(obj));
    const auto connector = find_named(kConnectors, connector_text);
    if (!connector) {
        raise_value_error("Unknown FilterConnector: " + connector_text);
        return failed_at("connector");
    }
    SQL_TRY_ASSIGN(negated, read_bool<"negated">(obj));
    return Conditions{std::move(children), *connector, negated};
}

bool conditions_effectively_empty(const Conditions& conditions) {
    return conditions.effectively_empty();
}

}  // namespace sql_core::extract
