// The statement tree is plain value data: copies are deep, custom nodes are
// copied through clone_box, and nothing is shared with the source.

#include <gtest/gtest.h>

#include "kestro_core/ast/ast.hpp"
#include "kestro_core/render/render_ctx.hpp"

namespace kestro {
namespace {

// A custom node that counts its live instances, so tests can see copies and
// destruction happen.
template <class Interface>
class Probe : public Interface {
public:
    // Every constructor, copy included, adds to live and the destructor subtracts, so live equals
    // the number of Probe objects of this Interface that exist.
    explicit Probe(std::string tag) : tag(std::move(tag)) { ++live; }
    Probe(const Probe& o) : Interface(o), tag(o.tag) { ++live; }
    ~Probe() override { --live; }
    std::string debug_text() const override { return "Probe(" + tag + ")"; }
    // Going through the copy constructor means each clone is counted in live.
    std::unique_ptr<Interface> clone_box() const override { return std::make_unique<Probe>(*this); }
    RenderResult<> render(const Renderer&, RenderCtx& ctx) const override {
        ctx.keyword(tag);
        return {};
    }
    std::string tag;
    // Each template instantiation has its own counter, so tests reset the one for each interface
    // they use, because the value carries over between tests.
    static inline int live = 0;
};

// Has no counter; its tag is changed on a copy to show that the source keeps its own operator. Its
// render takes only the context, unlike the Probe nodes.
class ProbeOp : public CustomBinaryOp {
public:
    explicit ProbeOp(std::string t) : tag(std::move(t)) {}
    std::string debug_text() const override { return tag; }
    std::unique_ptr<CustomBinaryOp> clone_box() const override { return std::make_unique<ProbeOp>(*this); }
    RenderResult<> render(RenderCtx& ctx) const override {
        ctx.write(tag);
        return {};
    }
    std::string tag;
};

// Builds a field reference that carries only a name.
Expr field(std::string name) { return Expr(FieldRef{FieldDef{std::move(name), std::nullopt}, "", std::nullopt}); }
Expr text(std::string v) { return Expr(Value(Value::Text{std::move(v)})); }

// Builds SELECT * FROM table, giving the tests a sub-query whose table name can be read back and
// changed.
QueryStmt select_from(std::string table) {
    QueryStmt q;
    q.columns.push_back(SelectColumn(SelectColumn::Star{}));
    q.from = std::vector<FromItem>{FromItem{TableSource(SchemaRef{std::move(table), std::nullopt, std::nullopt})}};
    return q;
}

// Assumes from is set, has at least one item, and that the first source holds a SchemaRef;
// otherwise at or std::get throws.
const std::string& table_of(const QueryStmt& q) {
    return std::get<SchemaRef>(q.from->at(0).source.node).name;
}

// The indexes pin the order of Value's alternatives: the default value is at 0, Inet at 14 and
// Interval at 17. Inserting or moving an alternative fails these checks.
TEST(Value, KindOrderAndDeepCopy) {
    EXPECT_EQ(Value().index(), 0u);
    EXPECT_EQ(Value(Value::Interval{}).index(), 17u);
    EXPECT_EQ(Value(Value::Inet{"x"}).index(), 14u);

    Value inner(Value::Array{{Value(Value::Text{"a"}), Value(Value::Bytes{{1, 2}})}});
    Value outer(Value::Array{{inner, Value(Value::Vector{{1.5f}})}});
    Value copy = outer;
    auto& copy_inner = copy.get_if<Value::Array>()->v[0].get_if<Value::Array>()->v;
    // Changing the copy's nested text and bytes must leave outer's nested array still equal to
    // inner, which proves the copy owns every level.
    copy_inner[0].get_if<Value::Text>()->v = "changed";
    copy_inner[1].get_if<Value::Bytes>()->v.push_back(3);
    EXPECT_EQ(outer.get_if<Value::Array>()->v[0], inner);
    EXPECT_NE(copy, outer);

    // Json and Jsonb with the same text stay different kinds
    EXPECT_NE(Value(Value::Json{"1"}), Value(Value::Jsonb{"1"}));
    Value empties[] = {Value(Value::Bytes{}), Value(Value::Array{}), Value(Value::Vector{})};
    // Empty bytes, arrays and vectors survive a copy and compare equal to themselves.
    for (const auto& e : empties) EXPECT_EQ(Value(e), e);
}

// text() yields index 0 because it wraps a Value, field() yields 1 for FieldRef, and the other
// kinds sit at fixed positions up to Custom at 25.
TEST(Expr, VariantOrderMatchesTheKindNumbers) {
    EXPECT_EQ(text("x").index(), 0u);
    EXPECT_EQ(field("x").index(), 1u);
    EXPECT_EQ(Expr(Expr::Now{}).index(), 18u);
    EXPECT_EQ(Expr(Expr::Param{}).index(), 23u);
    EXPECT_EQ(Expr(Expr::Custom(Probe<CustomExpr>("c"))).index(), 25u);
    EXPECT_EQ(Expr(Expr::Exists{Box<QueryStmt>(select_from("t"))}).index(), 9u);
}

TEST(Expr, DeepCopyOfNestedBoxesSubQueriesAndCustomNodes) {
    // Resets the shared counter so that counts left by earlier tests do not leak in.
    Probe<CustomExpr>::live = 0;
    Expr sum(Expr::Binary{Box<Expr>(field("a")), BinaryOp(CustomBox<CustomBinaryOp>(ProbeOp(" <-> "))),
                          Box<Expr>(Expr(Expr::Custom(Probe<CustomExpr>("c1"))))});
    // Passing sum by value copies it into the Cast, cloning its probe, which is why two probes are
    // live.
    Expr tree(Expr::Func{"f", {Expr(Expr::Cast{Box<Expr>(sum), "text"}),
                               Expr(Expr::SubQuery{Box<QueryStmt>(select_from("t"))})}});
    EXPECT_EQ(Probe<CustomExpr>::live, 2);  // one inside `sum`, one inside `tree`

    {
        Expr copy = tree;
        // Copying the whole tree cloned exactly one more probe, the one reached through the Cast.
        EXPECT_EQ(Probe<CustomExpr>::live, 3);
        auto& args = copy.get_if<Expr::Func>()->args;
        auto& bin = *args[0].get_if<Expr::Cast>()->expr->get_if<Expr::Binary>();
        bin.left->get_if<FieldRef>()->field.name = "z";
        // The casts hold because these nodes were built as ProbeOp and Probe. Each change below
        // goes through a different owning wrapper: Box, the operator's custom box, the custom
        // expression and the sub-query.
        static_cast<ProbeOp&>(**bin.op.custom).tag = " <#> ";
        static_cast<Probe<CustomExpr>&>(**bin.right->get_if<Expr::Custom>()).tag = "c2";
        std::get<SchemaRef>(args[1].get_if<Expr::SubQuery>()->query->from->at(0).source.node).name = "u";

        const auto& src_args = tree.get_if<Expr::Func>()->args;
        const auto& src_bin = *src_args[0].get_if<Expr::Cast>()->expr->get_if<Expr::Binary>();
        // Each check reads the same path in the source and finds the original value, so no part is
        // shared with the copy.
        EXPECT_EQ(src_bin.left->get_if<FieldRef>()->field.name, "a");
        EXPECT_EQ(src_bin.op.custom->get()->debug_text(), " <-> ");
        EXPECT_EQ((*src_bin.right->get_if<Expr::Custom>())->debug_text(), "Probe(c1)");
        EXPECT_EQ(table_of(*src_args[1].get_if<Expr::SubQuery>()->query), "t");
    }
    EXPECT_EQ(Probe<CustomExpr>::live, 2);  // the copy's custom node was destroyed with it
}

// as_any returns non-null only when the node's dynamic type is exactly the requested one; a Probe
// asked for ProbeOp gives nullptr.
TEST(Expr, AsAnyRecognisesTheConcreteType) {
    BinaryOp op(CustomBox<CustomBinaryOp>(ProbeOp("x")));
    EXPECT_NE(op.custom->get()->as_any<ProbeOp>(), nullptr);
    Expr::Custom c(Probe<CustomExpr>("p"));
    EXPECT_EQ(c->as_any<ProbeOp>(), nullptr);
    EXPECT_NE(c->as_any<Probe<CustomExpr>>(), nullptr);
}

TEST(Conditions, DeepCopyKeepsGroupsAndExists) {
    // The fields are children, connector and negation flag, so inner is a negated OR group of one
    // comparison.
    Conditions inner{{ConditionNode(Comparison{field("a"), CompareOp(CompareOpKind::Eq), text("x"), false})},
                     Connector::Or, true};
    // outer mixes the three child forms: a nested group, an EXISTS sub-query and a custom
    // condition.
    Conditions outer{{ConditionNode(inner), ConditionNode(Box<QueryStmt>(select_from("t"))),
                      ConditionNode(ConditionNode::Custom(Probe<CustomCondition>("cc")))},
                     Connector::And, false};
    Conditions copy = outer;
    copy.children[0].group()->connector = Connector::And;
    copy.children[0].group()->children[0].comparison()->right = text("y");
    EXPECT_EQ(outer.children[0].group()->connector, Connector::Or);
    EXPECT_TRUE(outer.children[0].group()->negated);
    EXPECT_EQ(*outer.children[0].group()->children[0].comparison()->right.get_if<Value>(), Value(Value::Text{"x"}));
    // The copy's EXISTS sub-query and custom node are distinct objects from the source's, while
    // the custom node still reports the same tag.
    EXPECT_NE(copy.children[1].exists(), outer.children[1].exists());
    EXPECT_NE(copy.children[2].custom(), outer.children[2].custom());
    EXPECT_EQ(copy.children[2].custom()->debug_text(), "Probe(cc)");
}

TEST(Statements, DeepCopyOfMutationSchemaAndTransactionTrees) {
    InsertStmt ins{.table = SchemaRef{"t", std::nullopt, std::nullopt},
                   .source = InsertSource(InsertSource::Select(select_from("src")))};
    MutationStmt m(ins);
    MutationStmt m2 = m;
    // Renames the table inside the copy's INSERT … SELECT source, four variant levels down.
    std::get<SchemaRef>(std::get<InsertSource::Select>(std::get<InsertStmt>(m2.node).source.node)->from->at(0).source.node)
        .name = "other";
    EXPECT_EQ(table_of(*std::get<InsertSource::Select>(std::get<InsertStmt>(m.node).source.node)), "src");

    ColumnDef col{.name = "id",
                  .field_type = FieldType(FieldType::Array(FieldType(FieldType::Scalar("int")))),
                  .default_ = Expr(Value(Value::Int{1}))};
    SchemaDef schema{.name = "t", .columns = {col},
                     .indexes = std::vector<IndexDef>{IndexDef{.name = "ix", .columns = {IndexColumnDef{.expr = IndexExpr(std::string("id"))}}}}};
    SchemaMutationStmt create(SchemaMutationStmt::CreateTable{.schema = schema});
    SchemaMutationStmt copy = create;
    auto& cschema = std::get<SchemaMutationStmt::CreateTable>(copy.node).schema;
    *std::get<FieldType::Array>(cschema.columns[0].field_type.node) = FieldType(FieldType::Scalar("text"));
    cschema.columns[0].default_ = Expr(Value(Value::Int{2}));
    cschema.indexes->at(0).name = "changed";
    const auto& sschema = std::get<SchemaMutationStmt::CreateTable>(create.node).schema;
    EXPECT_EQ(std::get<FieldType::Scalar>(std::get<FieldType::Array>(sschema.columns[0].field_type.node)->node), "int");
    EXPECT_EQ(*sschema.columns[0].default_->get_if<Value>(), Value(Value::Int{1}));
    EXPECT_EQ(sschema.indexes->at(0).name, "ix");

    Probe<CustomTransaction>::live = 0;
    TransactionStmt lock(TransactionStmt::Lock{{LockTableDef{SchemaRef{"a", std::nullopt, "s"}, false, LockMode::Share}}, true});
    TransactionStmt lock2 = lock;
    std::get<TransactionStmt::Lock>(lock2.node).tables[0].table.namespace_ = "other";
    EXPECT_EQ(std::get<TransactionStmt::Lock>(lock.node).tables[0].table.namespace_, "s");
    {
        TransactionStmt custom(TransactionStmt::Custom(Probe<CustomTransaction>("t")));
        TransactionStmt custom2 = custom;
        // The copy cloned the custom node, so two exist; both are destroyed at the end of the
        // block, bringing live back to 0.
        EXPECT_EQ(Probe<CustomTransaction>::live, 2);
    }
    EXPECT_EQ(Probe<CustomTransaction>::live, 0);
}

TEST(Statements, EveryExtensionPointCopiesThroughCloneBox) {
    // Chained assignment resets the counters for all six extension points in one statement.
    Probe<CustomTableSource>::live = Probe<CustomConstraint>::live = Probe<CustomFieldType>::live = 0;
    Probe<CustomMutation>::live = Probe<CustomSchemaMutation>::live = Probe<CustomCompareOp>::live = 0;
    {
        TableSource ts(TableSource::Custom(Probe<CustomTableSource>("ts")));
        ConstraintDef cd(ConstraintDef::Custom(Probe<CustomConstraint>("cd")));
        FieldType ft(FieldType::Custom(Probe<CustomFieldType>("ft")));
        MutationStmt ms(MutationStmt::Custom(Probe<CustomMutation>("ms")));
        SchemaMutationStmt ss(SchemaMutationStmt::Custom(Probe<CustomSchemaMutation>("ss")));
        CompareOp co(CustomBox<CustomCompareOp>(Probe<CustomCompareOp>("co")));
        // make_tuple copies each node once, so every counter reads 2: the original plus its clone.
        auto copies = std::make_tuple(ts, cd, ft, ms, ss, co);
        for (int live : {Probe<CustomTableSource>::live, Probe<CustomConstraint>::live, Probe<CustomFieldType>::live,
                         Probe<CustomMutation>::live, Probe<CustomSchemaMutation>::live, Probe<CustomCompareOp>::live})
            EXPECT_EQ(live, 2);
    }
    // Leaving the block destroys the originals and the tuple's copies alike, so every counter
    // returns to 0.
    for (int live : {Probe<CustomTableSource>::live, Probe<CustomConstraint>::live, Probe<CustomFieldType>::live,
                     Probe<CustomMutation>::live, Probe<CustomSchemaMutation>::live, Probe<CustomCompareOp>::live})
        EXPECT_EQ(live, 0);
}

// Pins the variant positions and enumerator values. Reordering any of these alternatives or
// enumerators changes the numbers and fails the test.
TEST(Statements, VariantOrder) {
    EXPECT_EQ(SchemaMutationStmt(SchemaMutationStmt::DropCollation{}).node.index(), 19u);
    EXPECT_EQ(TransactionStmt(TransactionStmt::RollbackPrepared{}).node.index(), 9u);
    EXPECT_EQ(MutationStmt(DeleteStmt{}).node.index(), 2u);
    EXPECT_EQ(TableSource(TableSource::Values{}).node.index(), 5u);
    EXPECT_EQ(static_cast<int>(CompareOpKind::RangeAdjacent), 36);
    EXPECT_EQ(static_cast<int>(BinaryOpKind::Concat), 11);
}

}  // namespace
}  // namespace kestro
