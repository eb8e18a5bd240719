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

// ---- comparisons -------------------------------------------------------------

// The operator seen from the field's side when the nested field is on the
// right; only the operators that may need the null guard are mirrored.
std::optional<CompareOpKind> mirrored(CompareOpKind op) {
    switch (op) {
        case CompareOpKind::Gt: return CompareOpKind::Lt;
        case CompareOpKind::Gte: return CompareOpKind::Lte;
        case CompareOpKind::Neq: return CompareOpKind::Neq;
        default: return std::nullopt;
    }
}

// jsonb orders a JSON null below every other value, so "path <> v", "path < v"
// and "path <= v" hold for a stored null; SQLite's "->>" turns that null into
// SQL NULL and the test would drop the row. Returns the field to guard with
// (as it is before rewriting), or none.
std::optional<FieldRef> null_guard_field(const Comparison& c) {
    const Expr* field;
    const Expr* value;
    std::optional<CompareOpKind> op;
    if (is_nested_field(c.left)) {
        field = &c.left;
        value = &c.right;
        op = c.op.kind;
    } else if (is_nested_field(c.right)) {
        field = &c.right;
        value = &c.left;
        op = mirrored(c.op.kind);
    } else {
        return std::nullopt;
    }
    if (!op || (*op != CompareOpKind::Neq && *op != CompareOpKind::Lt && *op != CompareOpKind::Lte))
        return std::nullopt;
    const std::string* text = json_literal_text(*value);
    if (!text || *text == "null") return std::nullopt;
    return *field->get_if<FieldRef>();
}

// GLOB is case-sensitive like the LIKE-family tests it replaces; its own
// wildcards in the searched text are made literal with one-character classes.
std::string glob_pattern(std::string_view text, CompareOpKind op) {
    std::string out;
    out.reserve(text.size() + 2);
    if (op != CompareOpKind::StartsWith) out += '*';
    for (char ch : text) {
        switch (ch) {
            case '*': out += "[*]"; break;
            case '?': out += "[?]"; break;
            case '[': out += "[[]"; break;
            default: out += ch;
        }
    }
    if (op != CompareOpKind::EndsWith) out += '*';
    return out;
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
    if (op == CompareOpKind::Eq || op == CompareOpKind::Neq) {
        if (c.left.is<Expr::JsonArray>() && c.right.is<FieldRef>())
            c.right = jsonb_normalised(std::move(c.right));
        else if (c.left.is<FieldRef>() && c.right.is<Expr::JsonArray>())
            c.left = jsonb_normalised(std::move(c.left));
    }
    lower_expr(c.left);
    lower_expr(c.right);
}

void lower_comparison(ConditionNode& node) {
    Comparison& c = *node.comparison();
    std::optional<FieldRef> guard = null_guard_field(c);
    if (c.op.kind != CompareOpKind::IsNull) rewrite_comparison(c);
    if (!guard) return;

    // The negation moves from the comparison to the whole group: a stored
    // JSON null satisfies the test, so it must fail the negated test too.
    const bool negated = c.negate;
    c.negate = false;
    Conditions group{{}, Connector::Or, negated};
    group.children.reserve(2);
    group.children.push_back(std::move(node));
    group.children.emplace_back(Comparison{func("json_type", exprs(Expr(std::move(*guard)))),
                                           CompareOpKind::Eq, raw("'null'"), false});
    node = ConditionNode(std::move(group));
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
    c.children.emplace_back(Comparison{std::move(left), std::move(op), std::move(right), false});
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
    // The item is written three times; a placeholder bound by the caller
    // would then take three positions for one value, so such an item is
    // embedded as it is.
    if (x.contains_unbound_param()) return x;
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

    // The reader takes a NUL byte for the end of input, which would accept a
    // document followed by anything; JSON text never holds a raw NUL.
    if (text->find('\0') != std::string::npos ||
        text->size() > std::numeric_limits<rapidjson::SizeType>::max())
        return std::nullopt;
    rapidjson::MemoryStream stream(text->data(), text->size());
    TopLevel top;
    rapidjson::Reader reader;
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
                               rapidjson::kParseValidateEncodingFlag;
    if (reader.Parse<flags>(stream, top).IsError()) return std::nullopt;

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
    const Expr member(std::move(deeper));

    Expr::Case c;
    c.whens.push_back(WhenClause{
        single(func("json_type", exprs(member)), CompareOpKind::Eq, raw("'null'")), raw("NULL")});
    c.whens.push_back(WhenClause{
        single(func("json_type", exprs(member)), CompareOpKind::Eq, raw("'text'")), std::move(t)});
    c.else_result = Box<Expr>(member);
    return Expr(std::move(c));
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
        e = func("jsonb_array", std::move(items));
    } else if (e.is<Expr::JsonPathText>()) {
        e = text_form(std::move(e));
    }
}

void lower_conditions(Conditions& c) {
    for (ConditionNode& node : c.children) {
        if (Conditions* group = node.group()) {
            lower_conditions(*group);
        } else if (auto* exists = std::get_if<ConditionNode::Exists>(&node.node)) {
            lower_query(**exists);
        } else if (node.comparison()) {
            lower_comparison(node);
        }
    }
}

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
