// SQLite lowering over hand-built trees. Results are compared through a
// compact printer of the tree (`show`), so every expected value states the
// whole rewritten shape.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro_core/ast/ast.hpp"
#include "sql/lower.hpp"

namespace {

using namespace kestro;
using namespace sql_core::lower;

// ---- printer -------------------------------------------------------------------
//
// Fields print as column->key->key (table:column when qualified), JSON paths
// as path(expr, key), values by kind (5, f:2.5, 'text', jsonb:..., json:...),
// comparisons as {left Op right} with "!" when negated, groups as and[...] or
// or[...] with "not " when negated.

std::string show(const Expr& e);
// The three show overloads recurse into each other through sub-queries, filters and CASE
// conditions, so they are declared before any is defined.
std::string show(const Conditions& c);
std::string show(const QueryStmt& q);

// show(ConditionNode) indexes this by int(op.kind). The names must therefore stay in the enum's
// order for strings like "Eq" and "Neq" in the expectations to match.
constexpr std::array<const char*, 38> kOpNames = {
    "Eq", "Neq", "Gt", "Gte", "Lt", "Lte", "In", "Like", "ILike", "Contains", "StartsWith",
    "EndsWith", "IContains", "IStartsWith", "IEndsWith", "Between", "IsNull", "SimilarTo", "Regex",
    "IRegex", "JsonbContains", "JsonbContainedBy", "JsonbHasKey", "JsonbHasAnyKey",
    "JsonbHasAllKeys", "FtsMatch", "TrigramSimilar", "TrigramWordSimilar",
    "TrigramStrictWordSimilar", "RangeContains", "RangeContainedBy", "RangeOverlap",
    "RangeStrictlyLeft", "RangeStrictlyRight", "RangeNotLeft", "RangeNotRight", "RangeAdjacent",
    "Custom"};

// Applies each to every item and puts sep between items only, so an empty vector gives "" and one
// item gives just that item.
template <class T, class F>
std::string join(const std::vector<T>& items, F&& each, const char* sep = ", ") {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += each(items[i]);
    }
    return out;
}

std::string show_exprs(const std::vector<Expr>& items) {
    // Expression lists print comma-separated with no brackets; callers add their own.
    return join(items, [](const Expr& e) { return show(e); });
}

// Ints print bare and floats carry "f:", so 5.0 after lowering shows as "f:5", never "5".
// Seventeen significant digits keep a double whole, e.g. 9223372036854775808 prints as
// 9.2233720368547758e+18. Unknown kinds fall back to "value#" and the variant index.
std::string show_value(const Value& v) {
    if (v.is<Value::Null>()) return "NULL";
    if (auto* b = v.get_if<Value::Bool>()) return b->v ? "true" : "false";
    if (auto* i = v.get_if<Value::Int>()) return std::to_string(i->v);
    if (auto* f = v.get_if<Value::Float>()) {
        std::ostringstream s;
        s.precision(17);
        s << "f:" << f->v;
        return s.str();
    }
    if (auto* t = v.get_if<Value::Text>()) return "'" + t->v + "'";
    if (auto* j = v.get_if<Value::Json>()) return "json:" + j->v;
    if (auto* j = v.get_if<Value::Jsonb>()) return "jsonb:" + j->v;
    if (auto* a = v.get_if<Value::Array>())
        return "[" + join(a->v, [](const Value& x) { return show_value(x); }) + "]";
    return "value#" + std::to_string(v.index());
}

std::string show_field(const FieldRef& f) {
    // The table prefix and its ':' appear only when a table name is set. The child chain is then
    // walked to its end, so fld("t:data.a.b") prints as t:data->a->b.
    std::string out = f.table_name.empty() ? "" : f.table_name + ":";
    out += f.field.name;
    for (const FieldDef* d = f.field.child ? f.field.child->get() : nullptr; d;
         d = d->child ? d->child->get() : nullptr)
        out += "->" + d->name;
    return out;
}

std::string show_order(const std::optional<std::vector<OrderByDef>>& items) {
    if (!items) return "";
    // Only each item's expression prints; direction is not shown.
    return join(*items, [](const OrderByDef& o) { return show(o.expr); });
}

// Binary operators print as their numeric kind: "op0" is Add in these tests. A Custom node prints
// only when it is a JsonCanonical; any other custom node or unlisted variant falls to "expr#" and
// its index.
std::string show(const Expr& e) {
    if (auto* v = e.get_if<Value>()) return show_value(*v);
    if (auto* f = e.get_if<FieldRef>()) return show_field(*f);
    if (auto* b = e.get_if<Expr::Binary>())
        return "(" + show(*b->left) + " op" + std::to_string(int(b->op.kind)) + " " + show(*b->right) + ")";
    if (auto* u = e.get_if<Expr::Unary>()) return "unary" + std::to_string(int(u->op)) + "(" + show(*u->operand) + ")";
    if (auto* f = e.get_if<Expr::Func>()) return f->name + "(" + show_exprs(f->args) + ")";
    if (auto* a = e.get_if<Expr::Aggregate>()) {
        // A missing expr prints "*"; args, filter and order appear only when present.
        std::string out = "agg " + a->name + "(" + (a->expr ? show(**a->expr) : "*");
        if (a->args) out += "; args: " + show_exprs(*a->args);
        if (a->filter) out += "; filter: " + show(*a->filter);
        if (a->order_by) out += "; order: " + show_order(a->order_by);
        return out + ")";
    }
    if (auto* c = e.get_if<Expr::Cast>()) return "cast(" + show(*c->expr) + " as " + c->to_type + ")";
    if (auto* c = e.get_if<Expr::Case>()) {
        std::string out = "case(";
        for (const auto& w : c->whens) out += "when " + show(w.condition) + " then " + show(w.result) + "; ";
        // A CASE with no else prints "else -".
        return out + "else " + (c->else_result ? show(**c->else_result) : "-") + ")";
    }
    if (auto* w = e.get_if<Expr::Window>()) {
        std::string out = "window(" + show(*w->expr);
        if (w->partition_by) out += "; partition: " + show_exprs(*w->partition_by);
        if (w->order_by) out += "; order: " + show_order(w->order_by);
        return out + ")";
    }
    if (auto* x = e.get_if<Expr::Exists>()) return "exists{" + show(*x->query) + "}";
    if (auto* x = e.get_if<Expr::SubQuery>()) return "subquery{" + show(*x->query) + "}";
    if (auto* x = e.get_if<Expr::ArraySubQuery>()) return "array{" + show(*x->query) + "}";
    if (auto* c = e.get_if<Expr::Collate>()) return "collate(" + show(*c->expr) + ", " + c->collation + ")";
    if (auto* a = e.get_if<Expr::JsonArray>()) return "json_array[" + show_exprs(a->items) + "]";
    if (auto* o = e.get_if<Expr::JsonObject>())
        return "json_object(" + join(o->pairs, [](const auto& p) { return p.first + ": " + show(p.second); }) + ")";
    if (auto* a = e.get_if<Expr::JsonAgg>())
        return "json_agg(" + show(*a->expr) + (a->filter ? "; filter: " + show(*a->filter) : "") + ")";
    if (auto* a = e.get_if<Expr::StringAgg>())
        return "string_agg(" + show(*a->expr) + (a->filter ? "; filter: " + show(*a->filter) : "") + ")";
    if (auto* p = e.get_if<Expr::JsonPathText>()) return "path(" + show(*p->expr) + ", " + p->path + ")";
    if (auto* t = e.get_if<Expr::Tuple>()) return "tuple(" + show_exprs(t->items) + ")";
    if (e.is<Expr::Param>()) return "param";
    if (auto* r = e.get_if<Expr::Raw>()) return "raw(" + r->sql + ")";
    if (auto* x = e.get_if<Expr::Custom>())
        if (auto* canonical = (*x)->as_any<JsonCanonical>()) return "canonical(" + show(canonical->doc()) + ")";
    return "expr#" + std::to_string(e.index());
}

std::string show(const ConditionNode& n) {
    if (auto* c = n.comparison())
        return std::string(c->negate ? "!" : "") + "{" + show(c->left) + " " + kOpNames[int(c->op.kind)] + " " +
               show(c->right) + "}";
    if (auto* g = n.group()) return show(*g);
    if (auto* q = n.exists()) return "exists{" + show(*q) + "}";
    // Custom condition nodes print only as "custom", so a test can see that they were kept.
    return "custom";
}

std::string show(const Conditions& c) {
    // A negated group prints "not " before and[ or or[.
    return std::string(c.negated ? "not " : "") + (c.connector == Connector::And ? "and[" : "or[") +
           join(c.children, [](const ConditionNode& n) { return show(n); }) + "]";
}

// Prints every source kind lowering reaches: set ops as both sides, laterals as their inner
// source, functions with their arguments and VALUES row by row.
std::string show_source(const TableSource& s) {
    if (auto* t = std::get_if<TableSource::Table>(&s.node)) return t->name;
    if (auto* q = std::get_if<TableSource::SubQuery>(&s.node)) return "{" + show(*q->query) + "} as " + q->alias;
    if (auto* o = std::get_if<TableSource::SetOp>(&s.node))
        return "setop{" + show(*(*o)->left) + " | " + show(*(*o)->right) + "}";
    if (auto* l = std::get_if<TableSource::Lateral>(&s.node)) return "lateral " + show_source((*l)->source);
    if (auto* f = std::get_if<TableSource::Function>(&s.node)) return "fn " + f->name + "(" + show_exprs(f->args) + ")";
    if (auto* v = std::get_if<TableSource::Values>(&s.node))
        return "values[" + join(v->rows, [](const std::vector<Expr>& r) { return "(" + show_exprs(r) + ")"; }) + "]";
    return "custom";
}

std::string show_column(const SelectColumn& c) {
    // Star prints as "*" even when qualified by a table. Field columns print as "field" and
    // expression columns as "expr", so a column lowering turns into an expression shows by that
    // word.
    if (std::holds_alternative<SelectColumn::Star>(c.node)) return "*";
    if (auto* x = std::get_if<SelectColumn::ExprItem>(&c.node))
        return "expr " + show(x->expr) + (x->alias ? " as " + *x->alias : "");
    const auto& f = std::get<SelectColumn::Field>(c.node);
    return "field " + show_field(f.field) + (f.alias ? " as " + *f.alias : "");
}

std::string show_group(const GroupByItem& g) {
    if (auto* s = std::get_if<GroupByItem::Single>(&g.node)) return show(s->expr);
    if (auto* r = std::get_if<GroupByItem::Rollup>(&g.node)) return "rollup(" + show_exprs(r->exprs) + ")";
    if (auto* c = std::get_if<GroupByItem::Cube>(&g.node)) return "cube(" + show_exprs(c->exprs) + ")";
    // Grouping sets print each set in its own parentheses.
    const auto& sets = std::get<GroupByItem::GroupingSets>(g.node).sets;
    return "sets(" + join(sets, [](const std::vector<Expr>& s) { return "(" + show_exprs(s) + ")"; }) + ")";
}

// Only the parts these tests set are printed. DISTINCT shows only in its ON form, and a join
// condition only when it is ON, so a USING join prints just its source. With no columns the text
// is "select " and nothing, which gives the double space in SetOperationSides.
std::string show(const QueryStmt& q) {
    std::string out;
    if (q.ctes)
        out += "with " + join(*q.ctes, [](const CteDef& c) { return c.name + " as {" + show(*c.query) + "}"; }) + " ";
    out += "select ";
    if (q.distinct)
        if (auto* on = std::get_if<DistinctDef::DistinctOn>(&q.distinct->node))
            out += "distinct on(" + show_exprs(on->exprs) + ") ";
    out += join(q.columns, show_column);
    if (q.from) out += " from " + join(*q.from, [](const FromItem& f) { return show_source(f.source); });
    if (q.joins)
        for (const auto& j : *q.joins) {
            out += " join " + show_source(j.source.source);
            if (j.condition)
                if (auto* on = std::get_if<JoinCondition::On>(&j.condition->node)) out += " on " + show(on->conditions);
        }
    if (q.where_clause) out += " where " + show(*q.where_clause);
    if (q.group_by) out += " group by " + join(*q.group_by, show_group);
    if (q.having) out += " having " + show(*q.having);
    if (q.window)
        out += " window " + join(*q.window, [](const WindowNameDef& w) {
                   return w.name + "(" + (w.partition_by ? show_exprs(*w.partition_by) : "") + "; " +
                          show_order(w.order_by) + ")";
               });
    if (q.order_by) out += " order by " + show_order(q.order_by);
    if (q.set_op) out += " setop{" + show(*(*q.set_op)->left) + " | " + show(*(*q.set_op)->right) + "}";
    return out;
}

// ---- builders ------------------------------------------------------------------

// "data.a.b": column data with the JSON path a, b; "t:data" qualifies.
Expr fld(std::string dotted) {
    std::string table;
    // Everything before the first ':' becomes the table name.
    if (auto colon = dotted.find(':'); colon != std::string::npos) {
        table = dotted.substr(0, colon);
        dotted = dotted.substr(colon + 1);
    }
    std::vector<std::string> parts;
    std::stringstream in(dotted);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
    std::optional<Box<FieldDef>> child;
    // Builds the chain from the last key backward so each FieldDef owns the next. "data.a.b" gives
    // data with child a with child b; a single part leaves no child.
    for (std::size_t i = parts.size() - 1; i > 0; --i) child = Box<FieldDef>(FieldDef{parts[i], std::move(child)});
    return Expr(FieldRef{FieldDef{parts[0], std::move(child)}, table, std::nullopt});
}
// fld always wraps a FieldRef, so the get_if result is non-null here.
FieldRef ref(std::string dotted) { return *fld(std::move(dotted)).get_if<FieldRef>(); }

Expr val(Value v) { return Expr(std::move(v)); }
Expr num(std::int64_t v) { return val(Value::Int{v}); }
Expr txt(std::string v) { return val(Value::Text{std::move(v)}); }
Expr jsonb(std::string v) { return val(Value::Jsonb{std::move(v)}); }
Expr json(std::string v) { return val(Value::Json{std::move(v)}); }
Expr param() { return Expr(Expr::Param{}); }
Expr raw_sql(std::string s) { return Expr(Expr::Raw{std::move(s), {}}); }
Expr call(std::string name, std::vector<Expr> args) { return Expr(Expr::Func{std::move(name), std::move(args)}); }
Expr path(Expr of, std::string key) { return Expr(Expr::JsonPathText{Box<Expr>(std::move(of)), std::move(key)}); }
Expr cast(Expr e, std::string type) { return Expr(Expr::Cast{Box<Expr>(std::move(e)), std::move(type)}); }
Expr tuple(std::vector<Expr> items) { return Expr(Expr::Tuple{std::move(items)}); }
Expr json_array(std::vector<Expr> items) { return Expr(Expr::JsonArray{std::move(items)}); }
Expr add(Expr a, Expr b) {
    return Expr(Expr::Binary{Box<Expr>(std::move(a)), BinaryOp(BinaryOpKind::Add), Box<Expr>(std::move(b))});
}
// One Value::Array literal, used as the list of In and the bounds of Between.
Expr values_array(std::vector<Value> items) { return val(Value::Array{std::move(items)}); }

ConditionNode cmp(Expr l, CompareOpKind op, Expr r, bool negate = false) {
    return ConditionNode(Comparison{std::move(l), CompareOp(op), std::move(r), negate});
}
// Relies on Conditions' defaults, which show prints as a non-negated and[.
Conditions all_of(std::vector<ConditionNode> nodes) {
    Conditions c;
    for (auto& n : nodes) c.children.push_back(std::move(n));
    return c;
}
Conditions where(Expr l, CompareOpKind op, Expr r, bool negate = false) {
    std::vector<ConditionNode> nodes;
    nodes.push_back(cmp(std::move(l), op, std::move(r), negate));
    return all_of(std::move(nodes));
}

// SELECT * FROM t WHERE data.a = jsonb 1, lowered as a marker of reach.
QueryStmt marked_query(std::string table) {
    // The jsonb 1 in the WHERE lowers to a native 1 read through a path. Finding that shape in a
    // result proves lowering reached the query.
    QueryStmt q;
    q.columns.push_back(SelectColumn(SelectColumn::Star{}));
    q.from = std::vector<FromItem>{FromItem{TableSource(SchemaRef{std::move(table), std::nullopt, std::nullopt})}};
    q.where_clause = where(fld("data.a"), CompareOpKind::Eq, jsonb("1"));
    return q;
}
Box<QueryStmt> marked(std::string table) { return Box<QueryStmt>(marked_query(std::move(table))); }
std::string marked_lowered(const std::string& table) {
    // The text marked_query must show as once lowered.
    return "select * from " + table + " where and[{path(data, a) Eq 1}]";
}

// Its render writes nothing. The tests need only a custom node that lowering has to carry through
// unchanged.
class CustomCond : public CustomCondition {
public:
    std::string debug_text() const override { return "CustomCond"; }
    std::unique_ptr<CustomCondition> clone_box() const override { return std::make_unique<CustomCond>(*this); }
    RenderResult<> render(const Renderer&, RenderCtx&) const override { return {}; }
};

// ---- expressions ----------------------------------------------------------------

struct ExprCase {
    const char* name;
    Expr input;
    std::string expected;
};

// Reading F->'a'->>'b' for a nested field, and the three-way CASE of a text read.
const std::string kCaseDataAB =
    "case(when and[{json_type(data->a->b) Eq raw('null')}] then raw(NULL); "
    "when and[{json_type(data->a->b) Eq raw('text')}] then path(data->a, b); else data->a->b)";

TEST(LowerExpr, RewritesByVariant) {
    std::vector<ExprCase> cases;
    // The last key becomes the path key and the rest stays as the field's chain: data.a.b →
    // path(data->a, b).
    cases.push_back({"nested field", fld("data.a.b"), "path(data->a, b)"});
    cases.push_back({"one key", fld("data.a"), "path(data, a)"});
    cases.push_back({"qualified", fld("t:data.a"), "path(t:data, a)"});
    cases.push_back({"plain field", fld("name"), "name"});
    // Both sides are rewritten on their own; a one-key field becomes path(column, key).
    cases.push_back({"binary", add(fld("data.a"), fld("j.x")), "(path(data, a) op0 path(j, x))"});
    cases.push_back({"unary", Expr(Expr::Unary{UnaryOp::Neg, Box<Expr>(fld("data.a"))}), "unary0(path(data, a))"});
    cases.push_back({"func", call("lower", {fld("data.a"), num(1)}), "lower(path(data, a), 1)"});
    cases.push_back({"tuple", tuple({fld("data.a"), tuple({fld("j.k")})}), "tuple(path(data, a), tuple(path(j, k)))"});
    // Under a Cast, a path over a field stays a plain path read instead of the three-way CASE the
    // bare path gets below.
    cases.push_back({"cast of path", cast(path(fld("data.a"), "b"), "integer"), "cast(path(data->a, b) as integer)"});
    // Under the cast of a tuple, nothing is rewritten: the nested field data.x stays data->x and
    // the path stays plain.
    cases.push_back({"cast of tuple with path", cast(tuple({fld("data.x"), tuple({path(fld("data"), "a")})}), "t"),
                     "cast(tuple(data->x, tuple(path(data, a))) as t)"});
    cases.push_back({"cast of nested field", cast(fld("data.a"), "integer"), "cast(path(data, a) as integer)"});
    // A bare path over a field becomes a CASE on json_type: a stored JSON null reads as SQL NULL,
    // JSON text reads through the path, and any other kind yields the field itself.
    cases.push_back({"bare path", path(fld("data.a"), "b"), kCaseDataAB});
    cases.push_back({"path over one-key field", path(fld("data"), "a"),
                     "case(when and[{json_type(data->a) Eq raw('null')}] then raw(NULL); "
                     "when and[{json_type(data->a) Eq raw('text')}] then path(data, a); else data->a)"});
    // A path over a non-field subject is not turned into a CASE.
    cases.push_back({"path over non-field", path(call("f", {}), "a"), "path(f(), a)"});
    // Each item of a JSON array is treated by kind. Text stays. A nested field stays a JSON
    // reference (data->a), not a path read. A plain column goes through a json_valid CASE, so
    // valid JSON text is embedded as JSON rather than as a string. A jsonb literal is wrapped in
    // json(...).
    cases.push_back({"json array", json_array({txt("x"), fld("data.a"), fld("a"), jsonb("[1]")}),
                     "json_array('x', data->a, case(when and[{json_valid(a) Eq raw(1)}] then jsonb(a); else a), "
                     "json(jsonb:[1]))"});
    // Placeholders, and expressions over them, are not wrapped.
    cases.push_back({"json array with placeholder", json_array({param(), add(param(), num(1))}),
                     "json_array(param, (param op0 1))"});
    cases.push_back({"empty json array", json_array({}), "json_array()"});

    for (auto& c : cases) {
        lower_expr(c.input);
        EXPECT_EQ(show(c.input), c.expected) << c.name;
    }
}

TEST(LowerExpr, LeavesOtherVariantsAlone) {
    // Each input hides nested fields in a place lower_expr does not enter: aggregate parts, CASE
    // branches, window parts, a collation, a JSON object and a JSON aggregate.
    Expr::Aggregate agg{"sum", Box<Expr>(fld("data.a")), false, where(fld("data.b"), CompareOpKind::Eq, jsonb("1")),
                        std::vector<Expr>{fld("data.c")}, std::nullopt};
    Expr::Case case_expr;
    case_expr.whens.push_back(WhenClause{where(fld("data.a"), CompareOpKind::Eq, jsonb("1")), fld("data.b")});
    case_expr.else_result = Box<Expr>(path(fld("data"), "c"));
    Expr::Window window{Box<Expr>(fld("data.a")), std::vector<Expr>{fld("data.b")}, std::nullopt, std::nullopt};
    Expr::JsonObject object;
    object.pairs.emplace_back("k", fld("data.a"));

    std::vector<Expr> inputs;
    inputs.push_back(Expr(std::move(agg)));
    inputs.push_back(Expr(std::move(case_expr)));
    inputs.push_back(Expr(std::move(window)));
    inputs.push_back(Expr(Expr::Collate{Box<Expr>(fld("data.a")), "NOCASE"}));
    inputs.push_back(Expr(std::move(object)));
    inputs.push_back(Expr(Expr::JsonAgg{Box<Expr>(fld("data.a")), false, std::nullopt, std::nullopt}));
    inputs.push_back(jsonb("{\"a\":1}"));
    inputs.push_back(raw_sql("x->'a'"));
    inputs.push_back(param());
    inputs.push_back(Expr(Expr::Now{}));
    // Comparing each result with its own earlier text makes any rewrite, anywhere in the tree,
    // fail the check.
    for (auto& e : inputs) {
        const std::string before = show(e);
        lower_expr(e);
        EXPECT_EQ(show(e), before);
    }
}

TEST(LowerExpr, SubQueriesAreLowered) {
    std::vector<Expr> inputs;
    inputs.push_back(Expr(Expr::Exists{marked("t")}));
    inputs.push_back(Expr(Expr::SubQuery{marked("t")}));
    inputs.push_back(Expr(Expr::ArraySubQuery{marked("t")}));
    inputs.push_back(add(num(1), Expr(Expr::SubQuery{marked("t")})));
    // Exists, scalar and array sub-queries, even under a Binary, are lowered whole, their WHERE
    // included.
    const std::string inner = marked_lowered("t");
    const std::vector<std::string> expected = {"exists{" + inner + "}", "subquery{" + inner + "}",
                                               "array{" + inner + "}", "(1 op0 subquery{" + inner + "})"};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        lower_expr(inputs[i]);
        EXPECT_EQ(show(inputs[i]), expected[i]);
    }
}

// ---- helpers of the rewrites -------------------------------------------------

TEST(LowerHelpers, NativeOrNormalised) {
    // native_or_normalised turns JSON text into a native value where one exists. Integers within
    // 64 bits become Int, larger ones Float, and decimals and exponents Float even when integral.
    // Strings become Text with escapes resolved, and booleans become Bool. Null, arrays and
    // objects become json(...) over the original value. Invalid text, empty text, trailing
    // content, an embedded NUL byte, a rejected byte in a string, 1e400, non-JSON kinds and arrays
    // of JSON all give no result.
    struct Case {
        Value input;
        std::string expected;  // "none" when there is no result
    };
    // 100000 opening then 100000 closing brackets: 200000 levels of nesting in one valid document.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    const std::vector<Case> cases = {
        {Value::Jsonb{"5"}, "5"},
        {Value::Jsonb{"-7"}, "-7"},
        {Value::Json{" 12 "}, "12"},
        {Value::Jsonb{"9223372036854775807"}, "9223372036854775807"},
        {Value::Jsonb{"-9223372036854775808"}, "-9223372036854775808"},
        {Value::Jsonb{"9223372036854775808"}, "f:9.2233720368547758e+18"},
        {Value::Jsonb{"123456789012345678901234567890"}, "f:1.2345678901234568e+29"},
        {Value::Jsonb{"2.5"}, "f:2.5"},
        {Value::Jsonb{"5.0"}, "f:5"},
        {Value::Jsonb{"1e2"}, "f:100"},
        {Value::Jsonb{"1e400"}, "none"},
        {Value::Jsonb{"true"}, "true"},
        {Value::Json{"false"}, "false"},
        {Value::Jsonb{"\"x\""}, "'x'"},
        {Value::Jsonb{"\"a\\\"b\\u00e9\""}, "'a\"b\xc3\xa9'"},
        {Value::Jsonb{"\"\""}, "''"},
        {Value::Jsonb{"null"}, "json(jsonb:null)"},
        {Value::Json{"[1,\"a\"]"}, "json(json:[1,\"a\"])"},
        {Value::Jsonb{"{\"a\":{\"b\":[1]}}"}, "json(jsonb:{\"a\":{\"b\":[1]}})"},
        {Value::Jsonb{"not json"}, "none"},
        {Value::Jsonb{""}, "none"},
        {Value::Jsonb{"5 6"}, "none"},
        {Value::Jsonb{"[1,"}, "none"},
        {Value::Jsonb{std::string("5\0x", 3)}, "none"},
        {Value::Jsonb{"\"\xff\""}, "none"},
        {Value::Text{"5"}, "none"},
        {Value::Int{5}, "none"},
        {Value::Array{{Value::Jsonb{"5"}}}, "none"},
    };
    for (const auto& c : cases) {
        auto got = native_or_normalised(c.input);
        EXPECT_EQ(got ? show(*got) : "none", c.expected) << show_value(c.input);
    }
    // Deep nesting is parsed without recursion and keeps the document whole.
    auto got = native_or_normalised(Value::Jsonb{deep});
    ASSERT_TRUE(got);
    const auto* f = got->get_if<Expr::Func>();
    ASSERT_TRUE(f && f->name == "json" && f->args.size() == 1);
    EXPECT_EQ(f->args[0].get_if<Value>()->get_if<Value::Jsonb>()->v, deep);
}

TEST(LowerHelpers, AdaptJsonParam) {
    // adapt_json_param gives a JSON literal its native form where one exists and leaves invalid
    // JSON as its jsonb literal. Text, fields and function arguments are not touched. Array items
    // are adapted one by one: the array stays a Value array while every item is native or
    // unchanged, but becomes a Tuple of expressions once any item needs json(...).
    const std::vector<std::pair<Expr, std::string>> cases = {
        {jsonb("5"), "5"},
        {json("\"x\""), "'x'"},
        {jsonb("{\"k\":1}"), "json(jsonb:{\"k\":1})"},
        {jsonb("oops"), "jsonb:oops"},
        {txt("5"), "'5'"},
        {fld("data.a"), "data->a"},
        {call("f", {jsonb("5")}), "f(jsonb:5)"},
        {values_array({Value::Jsonb{"1"}, Value::Jsonb{"\"x\""}, Value::Int{3}, Value::Jsonb{"bad"}}),
         "[1, 'x', 3, jsonb:bad]"},
        {values_array({Value::Jsonb{"1"}, Value::Jsonb{"{\"k\":1}"}, Value::Jsonb{"null"}}),
         "tuple(1, json(jsonb:{\"k\":1}), json(jsonb:null))"},
        {values_array({}), "[]"},
    };
    // cases is const, so the binding by value copies each pair and adapt_json_param mutates only
    // the copy.
    for (auto [input, expected] : cases) {
        adapt_json_param(input);
        EXPECT_EQ(show(input), expected);
    }
}

TEST(LowerHelpers, SmallBuilders) {
    EXPECT_EQ(show(jsonb_normalised(fld("doc"))), "jsonb(doc)");
    // single builds a one-leaf, non-negated And group.
    EXPECT_EQ(show(single(fld("a"), CompareOpKind::Gt, num(1))), "and[{a Gt 1}]");
    // A column item in a JSON array gets the json_valid CASE. A json literal gets json(...). Text,
    // an integer and a cast pass through unchanged.
    EXPECT_EQ(show(json_array_item(fld("t:n"))),
              "case(when and[{json_valid(t:n) Eq raw(1)}] then jsonb(t:n); else t:n)");
    EXPECT_EQ(show(json_array_item(json("7"))), "json(json:7)");
    EXPECT_EQ(show(json_array_item(txt("7"))), "'7'");
    EXPECT_EQ(show(json_array_item(num(7))), "7");
    EXPECT_EQ(show(json_array_item(cast(fld("n"), "text"))), "cast(n as text)");
    // text_form of a path over a field gives the same CASE a bare path lowers to.
    EXPECT_EQ(show(text_form(path(fld("data.a"), "b"))), kCaseDataAB);

    // The search looks inside nested tuples but not into function arguments. A field with a JSON
    // child is not a path node and does not count.
    EXPECT_TRUE(contains_json_path_text(path(fld("d"), "k")));
    EXPECT_TRUE(contains_json_path_text(tuple({num(1), tuple({path(fld("d"), "k")})})));
    EXPECT_FALSE(contains_json_path_text(tuple({fld("d.k")})));
    EXPECT_FALSE(contains_json_path_text(call("f", {path(fld("d"), "k")})));
}

// ---- conditions -------------------------------------------------------------------

struct CondCase {
    const char* name;
    Conditions input;
    std::string expected;
};

// The leaf that holds when data->a stores a JSON null. The next constant is its converse, used to
// make a negated test fail on such rows.
const std::string kGuardDataA = "{json_type(data->a) Eq raw('null')}";
const std::string kNoNullDataA = "{json_type(data->a) Neq raw('null')}";

std::vector<CondCase> json_comparison_cases() {
    using enum CompareOpKind;
    std::vector<CondCase> c;
    // Eq against a JSON number compares with the native value and gets no guard.
    c.push_back({"eq native int", where(fld("data.a.b"), Eq, jsonb("5")), "and[{path(data->a, b) Eq 5}]"});
    // Neq, Lt and Lte against a JSON literal are ORed with the null guard, so a row whose data->a
    // is a stored JSON null also passes. A json-kind literal is handled as jsonb is.
    c.push_back({"neq text is guarded", where(fld("data.a"), Neq, jsonb("\"x\"")),
                 "and[or[{path(data, a) Neq 'x'}, " + kGuardDataA + "]]"});
    c.push_back({"json kind counts as literal", where(fld("data.a"), Lt, json("3")),
                 "and[or[{path(data, a) Lt 3}, " + kGuardDataA + "]]"});
    c.push_back({"lte guarded", where(fld("data.a"), Lte, jsonb("2.5")),
                 "and[or[{path(data, a) Lte f:2.5}, " + kGuardDataA + "]]"});
    // Gt and Gte get no guard.
    c.push_back({"gt not guarded", where(fld("data.a"), Gt, jsonb("5")), "and[{path(data, a) Gt 5}]"});
    c.push_back({"gte not guarded", where(fld("data.a"), Gte, jsonb("5")), "and[{path(data, a) Gte 5}]"});
    // With the literal on the left, the guard follows the mirrored operator. 5 > x means x < 5 and
    // is guarded like Lt, while 5 < x means x > 5 and stays unguarded.
    c.push_back({"literal left, gt mirrors to lt", where(jsonb("5"), Gt, fld("data.a")),
                 "and[or[{5 Gt path(data, a)}, " + kGuardDataA + "]]"});
    c.push_back({"literal left, gte mirrors to lte", where(jsonb("5"), Gte, fld("data.a")),
                 "and[or[{5 Gte path(data, a)}, " + kGuardDataA + "]]"});
    c.push_back({"literal left, neq", where(jsonb("5"), Neq, fld("data.a")),
                 "and[or[{5 Neq path(data, a)}, " + kGuardDataA + "]]"});
    c.push_back({"literal left, lt not guarded", where(jsonb("5"), Lt, fld("data.a")), "and[{5 Lt path(data, a)}]"});
    // The guard is built from the whole original field, t:data->a->b, not from the path read it
    // becomes.
    c.push_back({"guard keeps the field before rewriting", where(fld("t:data.a.b"), Neq, jsonb("1")),
                 "and[or[{path(t:data->a, b) Neq 1}, {json_type(t:data->a->b) Eq raw('null')}]]"});
    // A negated guarded leaf moves its negation onto the OR group, so the guard is negated with
    // it.
    c.push_back({"negated guard negates the group", where(fld("data.a"), Neq, jsonb("\"x\""), true),
                 "and[not or[{path(data, a) Neq 'x'}, " + kGuardDataA + "]]"});
    // A non-JSON value, or nested fields on both sides, gets no guard.
    c.push_back({"non-json value not guarded", where(fld("data.a"), Neq, num(5)), "and[{path(data, a) Neq 5}]"});
    c.push_back({"both nested not guarded", where(fld("data.a"), Lt, fld("data.b")),
                 "and[{path(data, a) Lt path(data, b)}]"});
    // Ordering against JSON null keeps the null as a json(...) literal and adds no guard.
    c.push_back({"lt json null not guarded", where(fld("data.a"), Lt, jsonb("null")),
                 "and[{path(data, a) Lt json(jsonb:null)}]"});
    // Eq and Neq against JSON null become a json_type test on the whole field, whichever side the
    // null is on. The leaf's negation flag is kept as "!".
    c.push_back({"eq json null", where(fld("data.a.b"), Eq, jsonb("null")),
                 "and[{json_type(data->a->b) Eq raw('null')}]"});
    c.push_back({"neq json null", where(fld("data.a"), Neq, json("null")), "and[{json_type(data->a) Neq raw('null')}]"});
    c.push_back({"json null on the left", where(jsonb("null"), Eq, fld("data.a"), true),
                 "and[!{json_type(data->a) Eq raw('null')}]"});
    // An object anywhere in the literal, even inside an array, puts canonical(...) around both
    // sides in their original order.
    c.push_back({"eq object", where(fld("data.a"), Eq, jsonb("{\"k\":[1]}")),
                 "and[{canonical(data->a) Eq canonical(jsonb:{\"k\":[1]})}]"});
    c.push_back({"neq object inside an array, literal left", where(json("[1,{}]"), Neq, fld("t:data.a"), true),
                 "and[!{canonical(json:[1,{}]) Neq canonical(t:data->a)}]"});
    // Braces only inside a JSON string do not count as an object.
    c.push_back({"object in a string only", where(fld("data.a"), Eq, jsonb("[\"{}\"]")),
                 "and[{path(data, a) Eq json(jsonb:[\"{}\"])}]"});
    // An ordering operator with an object gives a json(...) literal, not canonical forms.
    c.push_back({"ordering with an object", where(fld("data.a"), Gt, jsonb("{}")),
                 "and[{path(data, a) Gt json(jsonb:{})}]"});
    // For negated Eq, negated Gte and a mirrored negated Lt, the leaf is ANDed with the not-null
    // test and the group negated, so the whole test fails for a stored JSON null.
    c.push_back({"negated eq fails for a stored null", where(fld("data.a"), Eq, jsonb("5"), true),
                 "and[not and[{path(data, a) Eq 5}, " + kNoNullDataA + "]]"});
    c.push_back({"negated gte fails for a stored null", where(fld("data.a"), Gte, jsonb("5"), true),
                 "and[not and[{path(data, a) Gte 5}, " + kNoNullDataA + "]]"});
    c.push_back({"negated, literal left, lt mirrors to gt", where(jsonb("5"), Lt, fld("data.a"), true),
                 "and[not and[{5 Lt path(data, a)}, " + kNoNullDataA + "]]"});
    // Negated Lte keeps the OR guard and negates that group instead.
    c.push_back({"negated lte keeps the holding guard", where(fld("data.a"), Lte, jsonb("5"), true),
                 "and[not or[{path(data, a) Lte 5}, " + kGuardDataA + "]]"});
    // Against a non-JSON value, the negation stays on the leaf.
    c.push_back({"negated eq of a non-json value", where(fld("data.a"), Eq, num(5), true),
                 "and[!{path(data, a) Eq 5}]"});
    // Invalid JSON is left as its jsonb literal.
    c.push_back({"eq invalid json kept", where(fld("data.a"), Eq, jsonb("nope")), "and[{path(data, a) Eq jsonb:nope}]"});
    // In-list items are adapted like parameters; a JSON array item turns the list into a tuple
    // holding json(...).
    c.push_back({"in array", where(fld("data.a"), In, values_array({Value::Jsonb{"1"}, Value::Jsonb{"\"x\""}})),
                 "and[{path(data, a) In [1, 'x']}]"});
    c.push_back({"in array with array",
                 where(fld("data.a"), In, values_array({Value::Jsonb{"1"}, Value::Jsonb{"[2]"}})),
                 "and[{path(data, a) In tuple(1, json(jsonb:[2]))}]"});
    // Null items leave the list, and the null guard is ORed in. With only nulls, the test becomes
    // the json_type null check with the leaf's "!" kept.
    c.push_back({"in array with null", where(fld("data.a"), In, values_array({Value::Jsonb{"null"}, Value::Json{"1"}})),
                 "and[or[{path(data, a) In [1]}, " + kGuardDataA + "]]"});
    c.push_back({"in nulls only", where(fld("data.a"), In, values_array({Value::Jsonb{"null"}}), true),
                 "and[!{json_type(data->a) Eq raw('null')}]"});
    // A negated In takes the same not-null AND form as a negated Eq.
    c.push_back({"negated in", where(fld("data.a"), In, values_array({Value::Jsonb{"1"}}), true),
                 "and[not and[{path(data, a) In [1]}, " + kNoNullDataA + "]]"});
    // Plain values are not touched, and the negation stays on the leaf.
    c.push_back({"in plain values", where(fld("data.a"), In, values_array({Value::Int{1}, Value::Null{}}), true),
                 "and[!{path(data, a) In [1, NULL]}]"});
    // An object item puts canonical(...) on the subject and on every item, the null one included.
    c.push_back({"in array with object",
                 where(fld("doc"), In, values_array({Value::Jsonb{"null"}, Value::Jsonb{"{\"k\":1}"}})),
                 "and[{canonical(doc) In tuple(canonical(jsonb:null), canonical(jsonb:{\"k\":1}))}]"});
    // Between bounds are adapted, and no guard is added.
    c.push_back({"between", where(fld("data.a"), Between, values_array({Value::Jsonb{"1"}, Value::Jsonb{"9"}})),
                 "and[{path(data, a) Between [1, 9]}]"});
    // A plain, non-nested field against JSON: an object gives canonical forms, while an array or
    // null wraps both sides in jsonb(). With the literal on the left this happens for any
    // operator, Lt included.
    c.push_back({"plain field vs json object", where(fld("doc"), Eq, jsonb("{\"a\":1}")),
                 "and[{canonical(doc) Eq canonical(jsonb:{\"a\":1})}]"});
    c.push_back({"plain field vs json array", where(fld("doc"), Neq, jsonb("[1]")),
                 "and[{jsonb(doc) Neq jsonb(jsonb:[1])}]"});
    c.push_back({"json literal vs plain field, any operator", where(json("[1]"), Lt, fld("doc")),
                 "and[{jsonb(json:[1]) Lt jsonb(doc)}]"});
    c.push_back({"plain field vs json null", where(fld("doc"), Eq, jsonb("null")),
                 "and[{jsonb(doc) Eq jsonb(jsonb:null)}]"});
    // A json_array expression counts as a JSON array, so both sides get jsonb(); a nested field
    // keeps its path read inside jsonb().
    c.push_back({"json array vs plain field",
                 where(json_array({num(1)}), Eq, fld("tags")),
                 "and[{jsonb(json_array(1)) Eq jsonb(tags)}]"});
    c.push_back({"nested field vs json array", where(fld("data.tags"), Neq, json_array({})),
                 "and[{jsonb(path(data, tags)) Neq jsonb(json_array())}]"});
    // With an ordering operator nothing is normalised, and the plain field stays as it is.
    c.push_back({"json array, ordering op: no normalising", where(fld("tags"), Gt, json_array({})),
                 "and[{tags Gt json_array()}]"});
    // IsNull leaves its operands alone, so the nested field stays data->a.
    c.push_back({"is null untouched", where(fld("data.a"), IsNull, val(Value::Bool{true})),
                 "and[{data->a IsNull true}]"});
    c.push_back({"plain operands", where(fld("age"), Gte, num(18)), "and[{age Gte 18}]"});
    // An operator SQLite cannot render still has its operands lowered.
    c.push_back({"postgres-only operator still lowers operands", where(fld("data.a"), JsonbContains, jsonb("5")),
                 "and[{path(data, a) JsonbContains 5}]"});
    return c;
}

std::vector<CondCase> substring_cases() {
    using enum CompareOpKind;
    std::vector<CondCase> c;
    // Contains, StartsWith and EndsWith against a text literal become glob(pattern, subject) = 1.
    // Star is added on the open side or sides. *, ? and [ are escaped by bracketing ([*], [?],
    // [[]), while ], % and _ are kept, since GLOB treats them literally: "50%_[x]*" becomes
    // '*50%_[[]x][*]*'.
    c.push_back({"contains with wildcards", where(cast(fld("name"), "text"), Contains, txt("50%_[x]*")),
                 "and[{glob('*50%_[[]x][*]*', cast(name as text)) Eq raw(1)}]"});
    c.push_back({"starts with question mark", where(fld("name"), StartsWith, txt("a?b")),
                 "and[{glob('a[?]b*', name) Eq raw(1)}]"});
    c.push_back({"ends with", where(fld("name"), EndsWith, txt("]z")), "and[{glob('*]z', name) Eq raw(1)}]"});
    // Empty text gives '**', which matches any text.
    c.push_back({"empty text", where(fld("name"), Contains, txt("")), "and[{glob('**', name) Eq raw(1)}]"});
    c.push_back({"negation kept", where(fld("name"), Contains, txt("x"), true), "and[!{glob('*x*', name) Eq raw(1)}]"});
    // A path subject becomes the three-way CASE before glob is applied.
    c.push_back({"json path subject is lowered", where(path(fld("data.a"), "b"), StartsWith, txt("x")),
                 "and[{glob('x*', " + kCaseDataAB + ") Eq raw(1)}]"});
    // Case-insensitive kinds, a placeholder, a column operand and a non-text value are left as
    // comparisons. A path subject is still lowered, though, as the column case shows.
    c.push_back({"case-insensitive not rewritten", where(fld("name"), IContains, txt("x*")),
                 "and[{name IContains 'x*'}]"});
    c.push_back({"parameter operand not rewritten", where(fld("name"), StartsWith, param()),
                 "and[{name StartsWith param}]"});
    c.push_back({"column operand not rewritten", where(path(fld("data"), "a"), EndsWith, fld("suffix")),
                 "and[{case(when and[{json_type(data->a) Eq raw('null')}] then raw(NULL); "
                 "when and[{json_type(data->a) Eq raw('text')}] then path(data, a); else data->a) EndsWith suffix}]"});
    c.push_back({"non-text value not rewritten", where(fld("name"), Contains, num(5)), "and[{name Contains 5}]"});
    return c;
}

TEST(LowerConditions, JsonComparisons) {
    // The cases are returned by value, and auto& lets lower_conditions rewrite each one in place.
    for (auto& c : json_comparison_cases()) {
        lower_conditions(c.input);
        EXPECT_EQ(show(c.input), c.expected) << c.name;
    }
}

TEST(LowerConditions, SubstringTestsBecomeGlob) {
    for (auto& c : substring_cases()) {
        lower_conditions(c.input);
        EXPECT_EQ(show(c.input), c.expected) << c.name;
    }
}

TEST(LowerConditions, WalksGroupsExistsAndKeepsCustomNodes) {
    using enum CompareOpKind;
    // inner is a negated OR of data.a < 1 and data.b = 2. The Lt leaf gets the same OR guard under
    // negation, while the Eq leaf changes form because of it.
    Conditions inner = where(fld("data.a"), Lt, jsonb("1"));
    inner.connector = Connector::Or;
    inner.negated = true;
    inner.children.push_back(cmp(fld("data.b"), Eq, jsonb("2")));

    Conditions c;
    c.children.push_back(ConditionNode(std::move(inner)));
    c.children.push_back(ConditionNode(marked("t")));
    c.children.push_back(ConditionNode(ConditionNode::Custom(CustomCond{})));
    c.children.push_back(cmp(fld("data.c"), Eq, jsonb("3")));

    lower_conditions(c);
    // Under the negated group, = must fail for a stored JSON null; outside
    // it, it is left alone.
    EXPECT_EQ(show(c), "and[not or[or[{path(data, a) Lt 1}, " + kGuardDataA + "], and[{path(data, b) Eq 2}, "
                       "{json_type(data->b) Neq raw('null')}]], exists{" +
                           marked_lowered("t") + "}, custom, {path(data, c) Eq 3}]");
}

// ---- queries --------------------------------------------------------------------

TEST(LowerQuery, ReachesEveryLoweredPlace) {
    using enum CompareOpKind;
    // One query puts a marked sub-query or a nested field in each place lowering reaches: the CTE
    // body, select columns, FROM sub-queries, both sides of a set op, a lateral, a join source and
    // its ON condition, WHERE, HAVING, each kind of GROUP BY item, and ORDER BY.
    QueryStmt q;
    CteDef cte{"c", marked("in_cte")};
    q.ctes = std::vector<CteDef>{};
    q.ctes->push_back(std::move(cte));

    q.columns.push_back(SelectColumn(SelectColumn::Star{}));
    // An expression column's bare path becomes the CASE; its alias is kept.
    q.columns.push_back(SelectColumn(SelectColumn::ExprItem{path(fld("data"), "k"), std::string("k")}));
    // A Field column with a JSON path becomes an expression column reading the path, with or
    // without an alias. A plain Field column stays a field.
    q.columns.push_back(SelectColumn(SelectColumn::Field{ref("data.a.b"), std::string("ab")}));
    q.columns.push_back(SelectColumn(SelectColumn::Field{ref("data.x"), std::nullopt}));
    q.columns.push_back(SelectColumn(SelectColumn::Field{ref("plain"), std::string("p")}));

    q.from = std::vector<FromItem>{};
    q.from->push_back(FromItem{TableSource(SchemaRef{"base", std::nullopt, std::nullopt})});
    q.from->push_back(FromItem{TableSource(SubQueryDef{marked("in_from"), "s"})});
    q.from->push_back(FromItem{TableSource(Box<SetOpDef>(SetOpDef{marked("l"), marked("r"), SetOperation::Union}))});
    q.from->push_back(FromItem{TableSource(Box<FromItem>(FromItem{TableSource(SubQueryDef{marked("lat"), "x"})}))});

    q.joins = std::vector<JoinDef>{};
    q.joins->push_back(JoinDef{FromItem{TableSource(SubQueryDef{marked("in_join"), "j"})},
                               JoinCondition(JoinCondition::On{where(fld("j:data.a"), Neq, jsonb("1"))})});
    // A USING join has nothing to lower, and show prints only its source.
    q.joins->push_back(JoinDef{FromItem{TableSource(SchemaRef{"u", std::nullopt, std::nullopt})},
                               JoinCondition(JoinCondition::Using{{"id"}})});

    // jsonb true lowers to a native Bool, and the HAVING text "h" to Text 'h'.
    q.where_clause = where(fld("data.w"), Eq, jsonb("true"));
    q.having = where(fld("data.h"), Eq, jsonb("\"h\""));

    q.group_by = std::vector<GroupByItem>{};
    q.group_by->push_back(GroupByItem(GroupByItem::Single{fld("data.g")}));
    q.group_by->push_back(GroupByItem(GroupByItem::Rollup{{fld("data.r"), fld("p")}}));
    q.group_by->push_back(GroupByItem(GroupByItem::Cube{{fld("data.c")}}));
    q.group_by->push_back(GroupByItem(GroupByItem::GroupingSets{{{fld("data.s1")}, {fld("data.s2"), fld("q")}}}));

    q.order_by = std::vector<OrderByDef>{};
    q.order_by->push_back(OrderByDef{fld("data.o")});

    lower_query(q);
    EXPECT_EQ(show(q),
              "with c as {" + marked_lowered("in_cte") + "} select *, expr " +
                  "case(when and[{json_type(data->k) Eq raw('null')}] then raw(NULL); "
                  "when and[{json_type(data->k) Eq raw('text')}] then path(data, k); else data->k) as k, "
                  "expr path(data->a, b) as ab, expr path(data, x), field plain as p"
                  " from base, {" + marked_lowered("in_from") + "} as s, setop{" + marked_lowered("l") + " | " +
                  marked_lowered("r") + "}, lateral {" + marked_lowered("lat") + "} as x"
                  " join {" + marked_lowered("in_join") + "} as j on and[or[{path(j:data, a) Neq 1}, "
                  "{json_type(j:data->a) Eq raw('null')}]] join u"
                  " where and[{path(data, w) Eq true}]"
                  " group by path(data, g), rollup(path(data, r), p), cube(path(data, c)), "
                  "sets((path(data, s1)), (path(data, s2), q))"
                  " having and[{path(data, h) Eq 'h'}]"
                  " order by path(data, o)");
}

TEST(LowerQuery, SetOperationSides) {
    // A query with only a set op: both sides are lowered, and the empty column list prints as the
    // double space.
    QueryStmt q;
    q.set_op = Box<SetOpDef>(SetOpDef{marked("l"), marked("r"), SetOperation::UnionAll});
    lower_query(q);
    EXPECT_EQ(show(q), "select  setop{" + marked_lowered("l") + " | " + marked_lowered("r") + "}");
}

TEST(LowerQuery, LeavesUnloweredPlacesAlone) {
    // Places lowering does not enter: DISTINCT ON, table function arguments, VALUES rows, and
    // named window partitions and orders. Their nested fields keep showing as data->x.
    QueryStmt q;
    q.distinct = DistinctDef(DistinctDef::DistinctOn{{fld("data.d")}});
    q.columns.push_back(SelectColumn(SelectColumn::Star{std::string("t")}));
    q.from = std::vector<FromItem>{};
    q.from->push_back(FromItem{TableSource(TableSource::Function{"json_each", {fld("data.f")}, std::nullopt})});
    q.from->push_back(FromItem{TableSource(TableSource::Values{{{fld("data.v"), jsonb("1")}}, "v", {}})});
    q.window = std::vector<WindowNameDef>{};
    q.window->push_back(WindowNameDef{"w", std::nullopt, std::vector<Expr>{fld("data.p")}, std::nullopt, std::nullopt});
    q.window->back().order_by = std::vector<OrderByDef>{};
    q.window->back().order_by->push_back(OrderByDef{fld("data.o")});

    const std::string before = show(q);
    lower_query(q);
    EXPECT_EQ(show(q), before);
    // Pinning the text before lowering keeps the equality check from passing on an empty printout.
    EXPECT_EQ(before,
              "select distinct on(data->d) * from fn json_each(data->f), values[(data->v, jsonb:1)]"
              " window w(data->p; data->o)");
}

// ---- schema -----------------------------------------------------------------------

FieldType array_of(FieldType t) { return FieldType(Box<FieldType>(std::move(t))); }

// Arrays print recursively with a [] suffix; parameterized types print their name only.
std::string show_type(const FieldType& t) {
    if (auto* s = std::get_if<FieldType::Scalar>(&t.node)) return *s;
    if (auto* a = std::get_if<FieldType::Array>(&t.node)) return show_type(**a) + "[]";
    if (auto* p = std::get_if<FieldType::Parameterized>(&t.node)) return p->name + "(...)";
    return "other";
}

TEST(LowerSchema, FieldTypes) {
    // lower_field_type maps bytea, in any letter case, to BLOB. Only the exact name matches, so
    // byteas and byte stay. The mapping recurses through arrays of any depth, while a
    // parameterized bytea and a vector type are left alone.
    const std::vector<std::pair<FieldType, std::string>> cases = {
        {FieldType(std::string("bytea")), "BLOB"},
        {FieldType(std::string("BYTEA")), "BLOB"},
        {FieldType(std::string("ByTeA")), "BLOB"},
        {FieldType(std::string("byteas")), "byteas"},
        {FieldType(std::string("byte")), "byte"},
        {FieldType(std::string("text")), "text"},
        {array_of(FieldType(std::string("BYTEA"))), "BLOB[]"},
        {array_of(array_of(FieldType(std::string("bytea")))), "BLOB[][]"},
        {array_of(FieldType(std::string("int"))), "int[]"},
        {FieldType(FieldType::Parameterized{"bytea", {"1"}}), "bytea(...)"},
        {FieldType(FieldType::Vector{3}), "other"},
    };
    // The binding copies each const pair, so the type can be lowered in place.
    for (auto [type, expected] : cases) {
        lower_field_type(type);
        EXPECT_EQ(show_type(type), expected);
    }
}

ColumnDef column(std::string name, FieldType type) { return ColumnDef{std::move(name), std::move(type)}; }
SchemaRef table_t() { return SchemaRef{"t", std::nullopt, std::nullopt}; }

TEST(LowerSchema, ColumnTypesOfTableAndColumnStatements) {
    // lower_schema returns success and rewrites column types in CREATE TABLE; an array of bytea
    // becomes BLOB[].
    SchemaMutationStmt::CreateTable create;
    create.schema.name = "t";
    create.schema.columns.push_back(column("a", FieldType(std::string("bytea"))));
    create.schema.columns.push_back(column("b", FieldType(std::string("text"))));
    create.schema.columns.push_back(column("c", array_of(FieldType(std::string("Bytea")))));
    SchemaMutationStmt s1(std::move(create));
    ASSERT_TRUE(lower_schema(s1));
    const auto& cols = std::get<SchemaMutationStmt::CreateTable>(s1.node).schema.columns;
    EXPECT_EQ(show_type(cols[0].field_type) + " " + show_type(cols[1].field_type) + " " + show_type(cols[2].field_type),
              "BLOB text BLOB[]");

    // ADD COLUMN and ALTER COLUMN TYPE get the same type mapping.
    SchemaMutationStmt s2(SchemaMutationStmt::AddColumn{table_t(), Box<ColumnDef>(column("d", FieldType(std::string("BYTEA"))))});
    ASSERT_TRUE(lower_schema(s2));
    EXPECT_EQ(show_type(std::get<SchemaMutationStmt::AddColumn>(s2.node).column->field_type), "BLOB");

    SchemaMutationStmt s3(SchemaMutationStmt::AlterColumnType{table_t(), "d", FieldType(std::string("bytea")), std::nullopt});
    ASSERT_TRUE(lower_schema(s3));
    EXPECT_EQ(show_type(std::get<SchemaMutationStmt::AlterColumnType>(s3.node).new_type), "BLOB");

    // Other statements are not touched, expressions in them included.
    SchemaMutationStmt s4(SchemaMutationStmt::AlterColumnDefault{table_t(), "d", fld("data.a")});
    ASSERT_TRUE(lower_schema(s4));
    EXPECT_EQ(show(*std::get<SchemaMutationStmt::AlterColumnDefault>(s4.node).default_), "data->a");
}

// A one-column index on "a", with the include list passed through as given.
SchemaMutationStmt create_index(std::string name, std::optional<std::vector<std::string>> include) {
    IndexDef index;
    index.name = std::move(name);
    index.columns.push_back(IndexColumnDef{IndexExpr(std::string("a"))});
    index.include = std::move(include);
    return SchemaMutationStmt(SchemaMutationStmt::CreateIndex{table_t(), std::move(index)});
}

TEST(LowerSchema, IndexIncludeIsRefused) {
    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> include;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"ix", std::nullopt, std::nullopt},
        {"ix", std::vector<std::string>{}, std::nullopt},
        {"ix_ab", std::vector<std::string>{"a", "b"},
         "SQLite has no INCLUDE (covering index) support; index 'ix_ab' declares include=Some([\"a\", \"b\"]), "
         "which would be silently dropped instead of rendered"},
        {"odd", std::vector<std::string>{"q\"t", "b\\s", "n\nl\x01"},
         "SQLite has no INCLUDE (covering index) support; index 'odd' declares "
         "include=Some([\"q\\\"t\", \"b\\\\s\", \"n\\nl\\u{1}\"]), which would be silently dropped instead of rendered"},
    };
    for (const auto& c : cases) {
        SchemaMutationStmt s = create_index(c.name, c.include);
        auto result = lower_schema(s);
        // When an error is expected, the result must fail before its error() is read.
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result) << c.name;
        }
    }
}

}  // namespace
