#include "sql/lower.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "kestro_core/render/renderer.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace sql_core::lower {

using namespace kestro;

namespace {

// ---- small builders and shape tests ----------------------------------------

template <class... A>
std::vector<Expr> exprs(A&&... items) {
    std::vector<Expr> out;
    out.reserve(sizeof...(items));
    (out.push_back(std::forward<A>(items)), ...);
    return out;
}

Expr func(std::string name, std::vector<Expr> args) {
    return Expr(Expr::Func{std::move(name), std::move(args)});
}

Expr raw(std::string sql) { return Expr(Expr::Raw{std::move(sql), {}}); }

bool is_nested_field(const Expr& e) {
    const auto* f = e.get_if<FieldRef>();
    return f && f->field.child.has_value();
}

bool is_plain_field(const Expr& e) {
    const auto* f = e.get_if<FieldRef>();
    return f && !f->field.child.has_value();
}

// The serialised document of a Json or Jsonb constant, else null.
const std::string* json_literal_text(const Expr& e) {
    const auto* v = e.get_if<Value>();
    if (!v) return nullptr;
    if (const auto* j = v->get_if<Value::Json>()) return &j->v;
    if (const auto* j = v->get_if<Value::Jsonb>()) return &j->v;
    return nullptr;
}

bool is_json_null_literal(const Expr& e) {
    const std::string* text = json_literal_text(e);
    return text && *text == "null";
}

// Removes the last path segment of a nested field definition and returns its
// key. `def` must have a child.
std::string cut_last_segment(FieldDef& def) {
    FieldDef* parent = &def;
    while ((*parent->child)->child) parent = parent->child->get();
    std::string key = std::move((*parent->child)->name);
    parent->child.reset();
    return key;
}

void append_segment(FieldDef& def, std::string key) {
    FieldDef* tail = &def;
    while (tail->child) tail = tail->child->get();
    tail->child = Box<FieldDef>(FieldDef{std::move(key), std::nullopt});
}

// ---- JSON scalars ------------------------------------------------------------

// Records the top-level value of a JSON document: the native value of a
// scalar, or `structured` for null, arrays and objects. Nested content is only
// validated, never kept.
class TopLevel : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevel> {
public:
    std::optional<Value> scalar;
    bool structured = false;

    bool Null() { return top([&] { structured = true; }); }
    bool Bool(bool b) { return top([&] { scalar = Value(Value::Bool{b}); }); }
    bool Int(int i) { return integer(i); }
    bool Uint(unsigned u) { return integer(u); }
    bool Int64(std::int64_t i) { return integer(i); }
    bool Uint64(std::uint64_t u) {
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return integer(static_cast<std::int64_t>(u));
        return real(static_cast<double>(u));
    }
    bool Double(double d) { return real(d); }
    bool String(const char* s, rapidjson::SizeType n, bool /*copy*/) {
        return top([&] { scalar = Value(Value::Text{std::string(s, n)}); });
    }
    bool Key(const char*, rapidjson::SizeType, bool) { return true; }
    bool StartObject() { return open(); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    template <class F>
    bool top(F&& record) {
        if (depth_ == 0) record();
        return true;
    }
    bool integer(std::int64_t i) { return top([&] { scalar = Value(Value::Int{i}); }); }
    bool real(double d) { return top([&] { scalar = Value(Value::Float{d}); }); }
    bool open() {
        if (depth_++ == 0) structured = true;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
};

// Notes whether a JSON document holds an object at any depth.
class ObjectFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ObjectFinder> {
public:
    bool found = false;

    bool Default() { return true; }
    bool StartObject() {
        found = true;
        return true;
    }
};

// Parses `text` as one JSON document with `handler`; false when it is not
// JSON.
template <class Handler>
bool parse_json(const std::string& text, Handler& handler) {
    // The reader takes a NUL byte for the end of input, which would accept a
    // document followed by anything; JSON text never holds a raw NUL.
    if (text.find('\0') != std::string::npos ||
        text.size() > std::numeric_limits<rapidjson::SizeType>::max())
        return false;
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
                               rapidjson::kParseValidateEncodingFlag;
    return !reader.Parse<flags>(stream, handler).IsError();
}

// A Json or Jsonb constant that holds an object somewhere.
bool holds_json_object(const Value& v) {
    const std::string* text = nullptr;
    if (const auto* j = v.get_if<Value::Json>()) text = &j->v;
    else if (const auto* j = v.get_if<Value::Jsonb>()) text = &j->v;
    if (!text) return false;
    ObjectFinder finder;
    return parse_json(*text, finder) && finder.found;
}

bool is_json_value(const Value& v) { return v.is<Value::Json>() || v.is<Value::Jsonb>(); }

bool is_json_null_value(const Value& v) {
    if (const auto* j = v.get_if<Value::Json>()) return j->v == "null";
    if (const auto* j = v.get_if<Value::Jsonb>()) return j->v == "null";
    return false;
}

// ---- comparisons -------------------------------------------------------------

// The operator seen from the field's side when the nested field is on the
// right; only the orderings and (in)equality are mirrored.
std::optional<CompareOpKind> mirrored(CompareOpKind op) {
    switch (op) {
        case CompareOpKind::Eq: return CompareOpKind::Eq;
        case CompareOpKind::Neq: return CompareOpKind::Neq;
        case CompareOpKind::Gt: return CompareOpKind::Lt;
        case CompareOpKind::Gte: return CompareOpKind::Lte;
        case CompareOpKind::Lt: return CompareOpKind::Gt;
        case CompareOpKind::Lte: return CompareOpKind::Gte;
        default: return std::nullopt;
    }
}

// The JSON list of "path IN (...)": an Array constant whose elements are all
// JSON.
const Value::Array* json_in_list(const Comparison& c) {
    if (c.op.kind != CompareOpKind::In || !is_nested_field(c.left)) return nullptr;
    const auto* v = c.right.get_if<Value>();
    const auto* list = v ? v->get_if<Value::Array>() : nullptr;
    if (!list || list->v.empty()) return nullptr;
    for (const Value& element : list->v)
        if (!is_json_value(element)) return nullptr;
    return list;
}

// How the rewritten test must treat a JSON null stored at the path: jsonb
// orders a null below every other value, so "path <> v", "path < v" and
// "path <= v" hold for it and "path = v", "path > v" and "path >= v" fail,
// while SQLite's "->>" turns it into SQL NULL, which neither holds nor fails.
struct NullGuard {
    FieldRef field;  // as it is before rewriting
    bool holds;      // the test holds for a stored null (else it fails)
};

// `negated` tells whether the comparison sits under an odd number of
// negations (its own flag included). There a test that only fails for a
// stored null must fail outright: NOT of SQL NULL would drop the row that
// NOT of false keeps. Elsewhere NULL and false select the same rows, so
// those tests are left alone.
std::optional<NullGuard> null_guard(const Comparison& c, bool negated) {
    if (const Value::Array* list = json_in_list(c)) {
        bool has_null = false;
        for (const Value& element : list->v) has_null = has_null || is_json_null_value(element);
        if (!has_null && !negated) return std::nullopt;
        return NullGuard{*c.left.get_if<FieldRef>(), has_null};
    }

    const Expr* field;
    const Expr* value;
    std::optional<CompareOpKind> op;
    if (is_nested_field(c.left)) {
        field = &c.left;
        value = &c.right;
        if (mirrored(c.op.kind)) op = c.op.kind;
    } else if (is_nested_field(c.right)) {
        field = &c.right;
        value = &c.left;
        op = mirrored(c.op.kind);
    } else {
        return std::nullopt;
    }
    if (!op) return std::nullopt;
    const std::string* text = json_literal_text(*value);
    if (!text || *text == "null") return std::nullopt;
    const bool holds = *op == CompareOpKind::Neq || *op == CompareOpKind::Lt || *op == CompareOpKind::Lte;
    if (!holds && !negated) return std::nullopt;
    return NullGuard{*field->get_if<FieldRef>(), holds};
}

// Drops the JSON nulls from the list of a path IN test; the caller tests
// for a stored null separately. Returns whether anything is left.
bool drop_json_nulls(Expr& list) {
    auto& values = list.get_if<Value>()->get_if<Value::Array>()->v;
    std::erase_if(values, [](const Value& element) { return is_json_null_value(element); });
    return !values.empty();
}

// Equality with a JSON constant that holds an object compares canonical
// forms: member order does not count in jsonb, while SQLite's "->", json()
// and jsonb() keep members in the order written. Only a field (a whole
// column or a path, read as JSON) compared with such a constant is rewritten;
// a JSON null or a missing member come out exactly as jsonb would have them,
// so no null guard is needed. Returns whether the comparison was rewritten.
bool compare_canonical_forms(Comparison& c) {
    auto canonical = [](Expr doc) { return Expr(Expr::Custom(JsonCanonical(std::move(doc)))); };
    auto object_constant = [](const Expr& e) {
        const auto* v = e.get_if<Value>();
        return v && holds_json_object(*v);
    };
    const CompareOpKind op = c.op.kind;
    if (op == CompareOpKind::Eq || op == CompareOpKind::Neq) {
        if (!((c.left.is<FieldRef>() && object_constant(c.right)) ||
              (c.right.is<FieldRef>() && object_constant(c.left))))
            return false;
        c.left = canonical(std::move(c.left));
        c.right = canonical(std::move(c.right));
        return true;
    }
    if (op == CompareOpKind::In && c.left.is<FieldRef>()) {
        const auto* v = c.right.get_if<Value>();
        const auto* list = v ? v->get_if<Value::Array>() : nullptr;
        if (!list || list->v.empty()) return false;
        bool any_object = false;
        for (const Value& element : list->v) {
            if (!is_json_value(element)) return false;
            any_object = any_object || holds_json_object(element);
        }
        if (!any_object) return false;
        std::vector<Expr> items;
        items.reserve(list->v.size());
        for (const Value& element : list->v) items.push_back(canonical(Expr(element)));
        c.left = canonical(std::move(c.left));
        c.right = Expr(Expr::Tuple{std::move(items)});
        return true;
    }
    return false;
}

bool is_substring_test(CompareOpKind op) {
    return op == CompareOpKind::Contains || op == CompareOpKind::StartsWith ||
           op == CompareOpKind::EndsWith;
}

// Steps that rewrite the operands and operator of one comparison (IsNull is
// never passed here).
void rewrite_comparison(Comparison& c) {
    const CompareOpKind op = c.op.kind;

    if (is_substring_test(op)) {
        const auto* v = c.right.get_if<Value>();
        if (const auto* text = v ? v->get_if<Value::Text>() : nullptr) {
            Expr pattern(Value(Value::Text{glob_pattern(text->v, op)}));
            Expr subject = std::move(c.left);
            lower_expr(subject);
            c.left = func("glob", exprs(std::move(pattern), std::move(subject)));
            c.op = CompareOpKind::Eq;
            c.right = raw("1");
            return;
        }
    }

    if (op == CompareOpKind::Eq || op == CompareOpKind::Neq) {
        Expr* field = nullptr;
        if (is_nested_field(c.left) && is_json_null_literal(c.right)) field = &c.left;
        else if (is_nested_field(c.right) && is_json_null_literal(c.left)) field = &c.right;
        if (field) {
            Expr test = func("json_type", exprs(std::move(*field)));
            c.left = std::move(test);
            c.right = raw("'null'");
            return;
        }
    }

    if ((is_plain_field(c.left) && json_literal_text(c.right)) ||
        (is_plain_field(c.right) && json_literal_text(c.left))) {
        c.left = jsonb_normalised(std::move(c.left));
        c.right = jsonb_normalised(std::move(c.right));
        return;
    }

    if (is_nested_field(c.left)) adapt_json_param(c.right);
    if (is_nested_field(c.right)) adapt_json_param(c.left);
    // A field compared with a JSON array built in SQL: both sides as jsonb.
    Expr* built_array = nullptr;
    if (op == CompareOpKind::Eq || op == CompareOpKind::Neq) {
        if (c.left.is<Expr::JsonArray>() && c.right.is<FieldRef>()) {
            c.right = jsonb_normalised(std::move(c.right));
            built_array = &c.left;
        } else if (c.left.is<FieldRef>() && c.right.is<Expr::JsonArray>()) {
            c.left = jsonb_normalised(std::move(c.left));
            built_array = &c.right;
        }
    }
    lower_expr(c.left);
    lower_expr(c.right);
    if (built_array) *built_array = jsonb_normalised(std::move(*built_array));
}

void lower_comparison(ConditionNode& node, bool negated_above) {
    Comparison& c = *node.comparison();
    if (compare_canonical_forms(c)) return;
    std::optional<NullGuard> guard = null_guard(c, negated_above != c.negate);
    if (guard && guard->holds && json_in_list(c)) {
        if (!drop_json_nulls(c.right)) {
            // Only nulls in the list: the test is the null test alone.
            c.left = func("json_type", exprs(Expr(std::move(guard->field))));
            c.op = CompareOpKind::Eq;
            c.right = raw("'null'");
            return;
        }
    }
    if (c.op.kind != CompareOpKind::IsNull) rewrite_comparison(c);
    if (!guard) return;

    // The test, or else a stored JSON null (when the test holds for it); the
    // test and no stored JSON null (when it fails for it). The negation moves
    // from the comparison to the whole group, so the null comes out of the
    // negated test the other way round.
    const bool negated = c.negate;
    c.negate = false;
    Conditions group{{}, guard->holds ? Connector::Or : Connector::And, negated};
    group.children.reserve(2);
    group.children.push_back(std::move(node));
    group.children.emplace_back(Comparison{func("json_type", exprs(Expr(std::move(guard->field)))),
                                           guard->holds ? CompareOpKind::Eq : CompareOpKind::Neq,
                                           raw("'null'"), false});
    node = ConditionNode(std::move(group));
}

void lower_conditions_under(Conditions& c, bool negated_above) {
    const bool negated = negated_above != c.negated;
    for (ConditionNode& node : c.children) {
        if (Conditions* group = node.group()) {
            lower_conditions_under(*group, negated);
        } else if (auto* exists = std::get_if<ConditionNode::Exists>(&node.node)) {
            lower_query(**exists);
        } else if (node.comparison()) {
            lower_comparison(node, negated);
        }
    }
}

// ---- queries -------------------------------------------------------------------

void lower_table_source(TableSource& source) {
    if (auto* sub = std::get_if<TableSource::SubQuery>(&source.node)) {
        lower_query(*sub->query);
    } else if (auto* set_op = std::get_if<TableSource::SetOp>(&source.node)) {
        lower_query(*(*set_op)->left);
        lower_query(*(*set_op)->right);
    } else if (auto* lateral = std::get_if<TableSource::Lateral>(&source.node)) {
        lower_table_source((*lateral)->source);
    }
}

void lower_select_column(SelectColumn& column) {
    if (auto* item = std::get_if<SelectColumn::ExprItem>(&column.node)) {
        lower_expr(item->expr);
    } else if (auto* field = std::get_if<SelectColumn::Field>(&column.node);
               field && field->field.field.child) {
        Expr e(std::move(field->field));
        lower_expr(e);
        column = SelectColumn(SelectColumn::ExprItem{std::move(e), std::move(field->alias)});
    }
}

void lower_group_by_item(GroupByItem& item) {
    if (auto* one = std::get_if<GroupByItem::Single>(&item.node)) {
        lower_expr(one->expr);
    } else if (auto* rollup = std::get_if<GroupByItem::Rollup>(&item.node)) {
        for (Expr& e : rollup->exprs) lower_expr(e);
    } else if (auto* cube = std::get_if<GroupByItem::Cube>(&item.node)) {
        for (Expr& e : cube->exprs) lower_expr(e);
    } else if (auto* sets = std::get_if<GroupByItem::GroupingSets>(&item.node)) {
        for (auto& set : sets->sets)
            for (Expr& e : set) lower_expr(e);
    }
}

// ---- schema --------------------------------------------------------------------

bool is_bytea(std::string_view name) {
    static constexpr std::string_view bytea = "bytea";
    if (name.size() != bytea.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != bytea[i]) return false;
    }
    return true;
}

// A list of names in the debug form the refusal message shows:
// Some(["a", "b"]).
std::string debug_names(const std::vector<std::string>& names) {
    std::string out = "Some([";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        for (unsigned char ch : names[i]) {
            switch (ch) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\0': out += "\\0"; break;
                default:
                    if (ch < 0x20 || ch == 0x7f) {
                        char buf[12];
                        std::snprintf(buf, sizeof buf, "\\u{%x}", ch);
                        out += buf;
                    } else {
                        out += static_cast<char>(ch);
                    }
            }
        }
        out += '"';
    }
    out += "])";
    return out;
}

}  // namespace

// ---- public operations -----------------------------------------------------------

Conditions single(Expr left, CompareOp op, Expr right) {
    Conditions c{{}, Connector::And, false};
    // The comparison is built in its box, not moved into it.
    c.children.emplace_back(
        Box<Comparison>(std::in_place, std::move(left), std::move(op), std::move(right), false));
    return c;
}

bool contains_json_path_text(const Expr& e) {
    if (e.is<Expr::JsonPathText>()) return true;
    if (const auto* tuple = e.get_if<Expr::Tuple>()) {
        for (const Expr& item : tuple->items)
            if (contains_json_path_text(item)) return true;
    }
    return false;
}

Expr jsonb_normalised(Expr x) { return func("jsonb", exprs(std::move(x))); }

Expr json_array_item(const Expr& x) {
    if (const auto* v = x.get_if<Value>(); v && is_json_value(*v)) return func("json", exprs(x));
    // Only a column may hold JSON without SQLite knowing it: json_array
    // embeds what JSON functions return (paths read with "->", json(),
    // nested builders) and quotes text, which is what a text item means.
    if (!is_plain_field(x)) return x;
    Expr::Case c;
    c.whens.push_back(WhenClause{single(func("json_valid", exprs(x)), CompareOpKind::Eq, raw("1")),
                                 func("jsonb", exprs(x))});
    c.else_result = Box<Expr>(x);
    return Expr(std::move(c));
}

std::optional<Expr> native_or_normalised(const Value& v) {
    const std::string* text = nullptr;
    if (const auto* j = v.get_if<Value::Json>()) text = &j->v;
    else if (const auto* j = v.get_if<Value::Jsonb>()) text = &j->v;
    if (!text) return std::nullopt;

    TopLevel top;
    if (!parse_json(*text, top)) return std::nullopt;

    if (top.scalar) return Expr(std::move(*top.scalar));
    return func("json", exprs(Expr(v)));
}

void adapt_json_param(Expr& x) {
    auto* v = x.get_if<Value>();
    if (!v) return;
    if (const auto* array = v->get_if<Value::Array>()) {
        std::vector<Expr> mapped;
        mapped.reserve(array->v.size());
        bool all_values = true;
        for (const Value& element : array->v) {
            std::optional<Expr> native = native_or_normalised(element);
            mapped.push_back(native ? std::move(*native) : Expr(element));
            all_values = all_values && mapped.back().is<Value>();
        }
        if (all_values) {
            Value::Array values;
            values.v.reserve(mapped.size());
            for (Expr& m : mapped) values.v.push_back(std::move(*m.get_if<Value>()));
            x = Expr(Value(std::move(values)));
        } else {
            x = Expr(Expr::Tuple{std::move(mapped)});
        }
        return;
    }
    if (std::optional<Expr> native = native_or_normalised(*v)) x = std::move(*native);
}

Expr text_form(Expr t) {
    auto* path = t.get_if<Expr::JsonPathText>();
    const auto* field = path ? path->expr->get_if<FieldRef>() : nullptr;
    if (!field) return t;

    FieldRef deeper = *field;
    append_segment(deeper.field, path->path);
    Expr member(std::move(deeper));

    Expr result(Expr::Case{});
    auto& c = *result.get_if<Expr::Case>();
    c.whens.reserve(2);
    c.whens.emplace_back(single(func("json_type", exprs(member)), CompareOpKind::Eq, raw("'null'")), raw("NULL"));
    c.whens.emplace_back(single(func("json_type", exprs(member)), CompareOpKind::Eq, raw("'text'")), std::move(t));
    c.else_result = Box<Expr>(std::move(member));
    return result;
}

void lower_expr(Expr& e) {
    if (auto* field = e.get_if<FieldRef>()) {
        if (!field->field.child) return;
        FieldRef parent = std::move(*field);
        std::string key = cut_last_segment(parent.field);
        e = Expr(Expr::JsonPathText{Box<Expr>(Expr(std::move(parent))), std::move(key)});
    } else if (auto* binary = e.get_if<Expr::Binary>()) {
        lower_expr(*binary->left);
        lower_expr(*binary->right);
    } else if (auto* unary = e.get_if<Expr::Unary>()) {
        lower_expr(*unary->operand);
    } else if (auto* f = e.get_if<Expr::Func>()) {
        for (Expr& arg : f->args) lower_expr(arg);
    } else if (auto* tuple = e.get_if<Expr::Tuple>()) {
        for (Expr& item : tuple->items) lower_expr(item);
    } else if (auto* cast = e.get_if<Expr::Cast>()) {
        // A typed JSON path keeps "->>": the cast already fixes the type.
        if (!contains_json_path_text(*cast->expr)) lower_expr(*cast->expr);
    } else if (auto* exists = e.get_if<Expr::Exists>()) {
        lower_query(*exists->query);
    } else if (auto* sub = e.get_if<Expr::SubQuery>()) {
        lower_query(*sub->query);
    } else if (auto* array_sub = e.get_if<Expr::ArraySubQuery>()) {
        lower_query(*array_sub->query);
    } else if (auto* array = e.get_if<Expr::JsonArray>()) {
        std::vector<Expr> items;
        items.reserve(array->items.size());
        for (const Expr& item : array->items) items.push_back(json_array_item(item));
        // JSON text, as jsonb_build_array gives it; jsonb_array would give
        // SQLite's binary form, a BLOB.
        e = func("json_array", std::move(items));
    } else if (e.is<Expr::JsonPathText>()) {
        e = text_form(std::move(e));
    }
}

void lower_conditions(Conditions& c) { lower_conditions_under(c, false); }

void lower_query(QueryStmt& q) {
    if (q.ctes)
        for (CteDef& cte : *q.ctes) lower_query(*cte.query);
    if (q.from)
        for (FromItem& item : *q.from) lower_table_source(item.source);
    if (q.joins) {
        for (JoinDef& join : *q.joins) {
            lower_table_source(join.source.source);
            if (join.condition)
                if (auto* on = std::get_if<JoinCondition::On>(&join.condition->node))
                    lower_conditions(on->conditions);
        }
    }
    if (q.where_clause) lower_conditions(*q.where_clause);
    if (q.having) lower_conditions(*q.having);
    if (q.set_op) {
        lower_query(*(*q.set_op)->left);
        lower_query(*(*q.set_op)->right);
    }
    for (SelectColumn& column : q.columns) lower_select_column(column);
    if (q.group_by)
        for (GroupByItem& item : *q.group_by) lower_group_by_item(item);
    if (q.order_by)
        for (OrderByDef& item : *q.order_by) lower_expr(item.expr);
}

void lower_field_type(FieldType& t) {
    FieldType* inner = &t;
    while (auto* element = std::get_if<FieldType::Array>(&inner->node)) inner = element->get();
    if (auto* name = std::get_if<FieldType::Scalar>(&inner->node); name && is_bytea(*name))
        *name = "BLOB";
}

// WITH RECURSIVE walks the document from the root: each node carries its key
// path (the member names as JSON strings and the array indexes, joined with
// commas, so member spelling such as "\u0041" does not count), its JSON text
// (to walk into), its type and its scalar value. Integers and reals are one
// kind, and a real with an integral value is written as the integer, so 5,
// 5.0 and 5e0 agree. The document sits in a sub-query of its own, where none
// of the walk's names can capture the names it refers to.
RenderResult<> JsonCanonical::render(const Renderer& renderer, RenderCtx& ctx) const {
    ctx.paren_open().write(
        "WITH RECURSIVE \"w\"(\"k\", \"j\", \"t\", \"a\") AS ("
        "SELECT '$', \"d\", json_type(\"d\"), \"d\" ->> '$' FROM (SELECT ");
    KESTRO_TRY(renderer.render_expr(doc_, ctx));
    ctx.write(
        " AS \"d\") WHERE \"d\" IS NOT NULL "
        "UNION ALL SELECT \"w\".\"k\" || ',' || json_quote(\"e\".\"key\"), \"e\".\"value\", "
        "\"e\".\"type\", \"e\".\"atom\" FROM \"w\", json_each(\"w\".\"j\") AS \"e\" "
        "WHERE \"w\".\"t\" IN ('object', 'array')) "
        "SELECT group_concat(json_array(\"k\", "
        "CASE WHEN \"t\" IN ('integer', 'real') THEN 'number' ELSE \"t\" END, "
        "CASE WHEN \"t\" IN ('object', 'array') THEN NULL "
        "WHEN \"t\" = 'real' AND \"a\" = CAST(\"a\" AS integer) THEN CAST(\"a\" AS integer) "
        "ELSE \"a\" END), ',' ORDER BY \"k\") FROM \"w\")");
    return {};
}

std::expected<void, std::string> lower_schema(SchemaMutationStmt& s) {
    if (auto* create = std::get_if<SchemaMutationStmt::CreateTable>(&s.node)) {
        for (ColumnDef& column : create->schema.columns) lower_field_type(column.field_type);
    } else if (auto* add = std::get_if<SchemaMutationStmt::AddColumn>(&s.node)) {
        lower_field_type(add->column->field_type);
    } else if (auto* alter = std::get_if<SchemaMutationStmt::AlterColumnType>(&s.node)) {
        lower_field_type(alter->new_type);
    } else if (auto* index = std::get_if<SchemaMutationStmt::CreateIndex>(&s.node)) {
        const IndexDef& def = index->index;
        if (def.include && !def.include->empty())
            return std::unexpected("SQLite has no INCLUDE (covering index) support; index '" +
                                   def.name + "' declares include=" + debug_names(*def.include) +
                                   ", which would be silently dropped instead of rendered");
    }
    return {};
}

}  // namespace sql_core::lower
