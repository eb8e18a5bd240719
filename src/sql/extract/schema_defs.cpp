// Table description objects of the host package (schema, properties, types,
// constraints, indexes) to the schema definitions of the tree.
//
// Names and options that DDL writes as bare words (index methods, operator
// classes, custom index types, storage parameters, exclusion operators) are
// validated here, since the renderer writes them unquoted.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/extract/extract.hpp"

namespace sql_core::extract {

using kestro::ColumnDef;
using kestro::ConstraintDef;
using kestro::Expr;
using kestro::FieldType;
using kestro::IndexColumnDef;
using kestro::IndexDef;

namespace {

// Read sites of `name` of their own: the one name is read from each kind of
// definition, many times over for the columns of a table.
constexpr int kPropertySite = 1;
constexpr int kConstraintSite = 2;
constexpr int kIndexSite = 3;
constexpr int kIndexColumnSite = 4;
// And of the enumerations read there.
constexpr int kScalarTypeSite = 5;
constexpr int kReferentialActionSite = 6;
constexpr int kIndexTypeSite = 7;

// with_name("Unsupported FieldType: ", "Foo") gives "Unsupported FieldType: Foo".
std::string with_name(std::string_view prefix, std::string_view name) {
    std::string message(prefix);
    message.append(name);
    return message;
}

// quoted("Invalid index method: ", "foo") gives "Invalid index method: 'foo'".
std::string quoted(std::string_view prefix, std::string_view text) {
    std::string message(prefix);
    message.append("'").append(text).append("'");
    return message;
}

// obj.<attr> as an expression, or nullopt when it is None.
template <Lit L>
Ex<std::optional<Expr>> read_optional_expr(PyObject* obj) {
    return optional_field<L>(obj, extract_expr);
}

// Column name lists may be any sequence (list or tuple), but not a str: a
// str would otherwise be taken apart into one column per character.
Ex<std::vector<std::string>> extract_string_sequence(PyObject* value) {
    // str is tested first because PySequence_Check accepts it. A name list given as "id" is
    // rejected instead of becoming the columns "i" and "d".
    if (PyUnicode_Check(value) || !PySequence_Check(value))
        return conversion_error(value, "PySequence");
    // A list is read in place rather than copied first: converting str items
    // runs no Python code, so the list cannot change while it is read.
    if (PyList_CheckExact(value)) return extract_py_list_into<std::string>(value, assign_string);
    // Tuples and other sequences are first copied into a new list by PySequence_List. A null
    // result means the Python exception is already set.
    PyRef items = PyRef::steal(PySequence_List(value));
    if (!items) return raised();
    return extract_py_list_into<std::string>(items.get(), assign_string);
}

template <Lit L>
Ex<std::vector<std::string>> read_string_sequence(PyObject* obj) {
    return field<L>(obj, extract_string_sequence);
}

template <Lit L>
Ex<std::optional<std::vector<std::string>>> read_optional_string_sequence(PyObject* obj) {
    return optional_field<L>(obj, extract_string_sequence);
}

// The (key, value) items of a dict as a new list, so that code run while the
// items are converted cannot disturb the iteration.
Ex<PyRef> dict_items(PyObject* value) {
    SQL_TRY_ASSIGN(dict, as_dict(value));
    // PyDict_Items returns a new list of (key, value) tuples, owned here through the stolen PyRef.
    PyRef items = PyRef::steal(PyDict_Items(dict));
    if (!items) return raised();
    return items;
}

// ---- identity ------------------------------------------------------------------

// Identity options are optional decoration: anything unreadable or of the
// wrong type counts as not given rather than failing the statement.
template <Lit L>
PyRef lenient_attr(PyObject* obj) {
    Ex<PyRef> value = attr<L>(obj);
    if (!value) {
        // A failed read is cleared, so it leaves no pending exception and the caller sees an empty
        // PyRef, the same as not given.
        PyErr_Clear();
        return {};
    }
    return std::move(*value);
}

template <Lit L>
bool lenient_flag(PyObject* obj) {
    PyRef value = lenient_attr<L>(obj);
    // Only the True singleton counts. A value such as 1 or a non-empty string gives false.
    return value && value.get() == Py_True;
}

template <Lit L>
std::optional<std::int64_t> lenient_i64(PyObject* obj) {
    PyRef value = lenient_attr<L>(obj);
    // Anything that is not an int subclass counts as not given, and so does a conversion that
    // fails; that error is cleared as well.
    if (!value || !PyLong_Check(value.get())) return std::nullopt;
    auto n = to_i64(value.get());
    if (!n) {
        PyErr_Clear();
        return std::nullopt;
    }
    return *n;
}

// ---- types -----------------------------------------------------------------------

// The params dict of a custom type, each value as its str(); ["key"] is
// recorded when a value fails.
Ex<std::vector<std::string>> read_custom_params(PyObject* params) {
    // None gives an empty list, which read_custom_type turns into a plain type name.
    std::vector<std::string> out;
    if (params == Py_None) return out;
    SQL_TRY_ASSIGN(items, dict_items(params));
    out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        // The tuple items are borrowed too. The key is converted only for error reporting; the
        // output keeps just the values, as str(), in dict order.
        PyObject* pair = PyList_GET_ITEM(items.get(), i);  // borrowed from items
        SQL_TRY_ASSIGN(key, to_string(PyTuple_GET_ITEM(pair, 0)));
        // A failure in str() or in converting its result is recorded under the key. For {"length":
        // 255} the output is ["255"].
        PyRef text = PyRef::steal(PyObject_Str(PyTuple_GET_ITEM(pair, 1)));
        if (!text) return failed_at_key(key);
        if (!assign_string(text.get(), out.emplace_back())) return failed_at_key(key);
    }
    return out;
}

Ex<FieldType> read_custom_type(PyObject* obj) {
    SQL_TRY_ASSIGN(type_name, read_string<"name">(obj));
    SQL_TRY_ASSIGN(params, field<"params">(obj, read_custom_params));
    // CustomType "citext" with params None gives FieldType("citext"). With {"n": 3} it gives
    // Parameterized{"citext", ["3"]}.
    if (params.empty()) return FieldType(std::move(type_name));
    return FieldType(FieldType::Parameterized{std::move(type_name), std::move(params)});
}

// ---- constraints -----------------------------------------------------------------

constexpr std::array<std::string_view, 26> kExclusionOperators = {
    "=",      "<",       ">",       "<>",      "!=",      "<=",      ">=",
    "&&",     "&<",      "&>",      "<<",      ">>",      "~=",      "@>",
    "<@",     "-|-",     "WITH =",  "WITH <>", "WITH &&", "WITH @>", "WITH <@",
    "WITH <<", "WITH >>", "WITH &<", "WITH &>", "WITH -|-",
};

template <Lit L>
Ex<kestro::ReferentialAction> read_referential_action(PyObject* obj) {
    return field<L>(obj, extract_referential_action);
}

// Only name and namespace are read for the referenced table; its alias is always nullopt.
Ex<kestro::SchemaRef> read_reference_schema(PyObject* obj) {
    return field<"reference_schema">(obj, [](PyObject* ref) -> Ex<kestro::SchemaRef> {
        SQL_TRY_ASSIGN(table, read_string<"name">(ref));
        SQL_TRY_ASSIGN(namespace_, read_optional_string<"namespace">(ref));
        return kestro::SchemaRef{std::move(table), std::nullopt, std::move(namespace_)};
    });
}

// Each reader turns `out` into its kind of constraint and reads the name
// and the rest into place.
template <class Kind>
Ex<Kind*> start_constraint(PyObject* obj, ConstraintDef& out) {
    // emplace replaces whatever alternative `out` held with a default Kind. If a later read fails,
    // `out` is left partly filled, and extract_constraint_def replaces it with the error.
    Kind& kind = out.node.emplace<Kind>();
    // The extra parentheses keep the comma inside the template argument list from splitting the
    // macro argument.
    SQL_TRY((read_string_into<"name", kConstraintSite>(obj, kind.name.emplace())));
    return &kind;
}

Ex<void> read_primary_key(PyObject* obj, ConstraintDef& out) {
    SQL_TRY_ASSIGN(pk, start_constraint<ConstraintDef::PrimaryKey>(obj, out));
    SQL_TRY_ASSIGN(columns, read_string_sequence<"fields">(obj));
    pk->columns = std::move(columns);
    return {};
}

Ex<void> read_foreign_key(PyObject* obj, ConstraintDef& out) {
    SQL_TRY_ASSIGN(fk, start_constraint<ConstraintDef::ForeignKey>(obj, out));
    SQL_TRY_ASSIGN(columns, read_string_sequence<"fields">(obj));
    fk->columns = std::move(columns);
    SQL_TRY_ASSIGN(ref_table, read_reference_schema(obj));
    fk->ref_table = std::move(ref_table);
    SQL_TRY_ASSIGN(ref_columns, read_string_sequence<"reference_fields">(obj));
    fk->ref_columns = std::move(ref_columns);
    // Both referential actions go through field rather than optional_field, so each must read as a
    // known action.
    SQL_TRY_ASSIGN(on_delete, read_referential_action<"on_delete">(obj));
    fk->on_delete = std::move(on_delete);
    SQL_TRY_ASSIGN(on_update, read_referential_action<"on_update">(obj));
    fk->on_update = std::move(on_update);
    return {};
}

Ex<void> read_unique(PyObject* obj, ConstraintDef& out) {
    SQL_TRY_ASSIGN(unique, start_constraint<ConstraintDef::Unique>(obj, out));
    SQL_TRY_ASSIGN(columns, read_string_sequence<"fields">(obj));
    unique->columns = std::move(columns);
    // The condition is optional here, giving a partial UNIQUE, whereas read_check requires one.
    SQL_TRY_ASSIGN(condition, extract_optional_conditions<"condition">(obj));
    unique->condition = std::move(condition);
    return {};
}

Ex<void> read_check(PyObject* obj, ConstraintDef& out) {
    SQL_TRY_ASSIGN(check, start_constraint<ConstraintDef::Check>(obj, out));
    SQL_TRY_ASSIGN(condition, field<"condition">(obj, extract_conditions));
    check->condition = std::move(condition);
    return {};
}

Ex<void> read_exclusion(PyObject* obj, ConstraintDef& out) {
    SQL_TRY_ASSIGN(exclusion, start_constraint<ConstraintDef::Exclusion>(obj, out));
    SQL_TRY_ASSIGN(elements, field<"elements">(obj, [](PyObject* list) {
        return extract_py_list(list, extract_exclusion_element);
    }));
    exclusion->elements = std::move(elements);
    // The method is validated after it is read and compared case-insensitively, so "GIST" passes.
    // A rejected method is recorded under "index_method".
    SQL_TRY(read_string_into<"index_method">(obj, exclusion->index_method));
    SQL_TRY_AT("index_method", validate_index_method(exclusion->index_method));
    SQL_TRY_ASSIGN(condition, extract_optional_conditions<"condition">(obj));
    exclusion->condition = std::move(condition);
    return {};
}

using ConstraintReader = Ex<void> (*)(PyObject*, ConstraintDef&);

// read_constraint_into picks the reader by exact class name.
constexpr NamedEntry<ConstraintReader> kConstraintReaders[] = {
    {"PrimaryKeyConstraint", read_primary_key},
    {"ForeignKeyConstraint", read_foreign_key},
    {"UniqueConstraint", read_unique},
    {"CheckConstraint", read_check},
    {"ExclusionConstraint", read_exclusion},
};

// ---- indexes ---------------------------------------------------------------------

// The storage parameters dict of an index; ["key"] is recorded when an
// entry fails.
Ex<std::optional<std::vector<std::pair<std::string, std::string>>>> read_parameter_pairs(
    PyObject* params) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    if (params == Py_None) return std::optional<Pairs>{};
    SQL_TRY_ASSIGN(items, dict_items(params));
    // "WITH ()" is a syntax error; no parameters means no WITH clause.
    if (PyList_GET_SIZE(items.get()) == 0) return std::optional<Pairs>{};
    Pairs pairs;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);  // borrowed from items
        SQL_TRY_ASSIGN(key, to_string(PyTuple_GET_ITEM(pair, 0)));
        // The value is not unwrapped at once, so a failed conversion, a key that is not a valid
        // identifier, or a bad value all end at failed_at_key(key). The checks run in that order
        // and stop at the first failure.
        auto value = to_string(PyTuple_GET_ITEM(pair, 1));
        if (!value || !validate_identifier(key, "index parameter key") ||
            !validate_parameter_value(*value)) [[unlikely]] {
            return failed_at_key(key);
        }
        pairs.emplace_back(std::move(key), std::move(*value));
    }
    return std::optional<Pairs>(std::move(pairs));
}

Ex<std::optional<std::vector<std::pair<std::string, std::string>>>> read_index_parameters(
    PyObject* obj) {
    return field<"parameters">(obj, read_parameter_pairs);
}

// The direction of an index column, spelled as in ORDER BY.
Ex<kestro::OrderDir> read_index_direction(PyObject* obj) {
    static constexpr NamedEntry<kestro::OrderDir> kDirections[] = {
        {"ASC", kestro::OrderDir::Asc},
        {"DESC", kestro::OrderDir::Desc},
    };
    // read_enum gives the value text of the direction member, which must be "ASC" or "DESC".
    SQL_TRY_ASSIGN(value, read_enum<"direction">(obj));
    const auto direction = find_named(kDirections, value);
    if (!direction) {
        // The ValueError is raised first, then "direction" is recorded as where it happened.
        raise_value_error(with_name("Unknown OrderDirection: ", value));
        return failed_at("direction");
    }
    return *direction;
}

}  // namespace

// Only A to Z are changed, so bytes at or above 0x80 pass through and UTF-8 text is left intact.
// The unsigned char parameter keeps those bytes from arriving as negative values. "BTree" gives
// "btree".
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// ---- schema and properties ---------------------------------------------------------

Ex<kestro::SchemaDef> extract_schema_def(PyObject* obj) {
    // The schema is built in place. Name and properties are required; constraints and indexes may
    // be None.
    Ex<kestro::SchemaDef> schema(std::in_place);
    SQL_TRY(read_string_into<"name">(obj, schema->name));
    SQL_TRY(read_optional_string_into<"namespace">(obj, schema->namespace_));
    SQL_TRY_ASSIGN(columns, field<"properties">(obj, [](PyObject* list) {
        return extract_py_list_into<ColumnDef>(list, read_property_into);
    }));
    schema->columns = std::move(columns);
    SQL_TRY_ASSIGN(constraints, optional_field<"constraints">(obj, [](PyObject* list) {
        return extract_py_list_into<ConstraintDef>(list, read_constraint_into);
    }));
    schema->constraints = std::move(constraints);
    SQL_TRY_ASSIGN(indexes, optional_field<"indexes">(obj, [](PyObject* list) {
        return extract_py_list_into<IndexDef>(list, read_index_def_into);
    }));
    schema->indexes = std::move(indexes);
    return schema;
}

Ex<void> read_property_into(PyObject* obj, ColumnDef& column) {
    // A failing column name is recorded at its own read site, kPropertySite.
    SQL_TRY((read_string_into<"name", kPropertySite>(obj, column.name)));
    SQL_TRY_ASSIGN(type, field<"type">(obj, extract_field_type));
    column.field_type = std::move(type);
    SQL_TRY_ASSIGN(required, read_bool<"required">(obj));
    // The property's required flag is what makes the column NOT NULL.
    column.not_null = required;
    SQL_TRY_ASSIGN(default_, read_optional_expr<"default">(obj));
    column.default_ = std::move(default_);
    SQL_TRY_ASSIGN(generated, read_optional_expr<"generated">(obj));
    // Only a given generated expression creates a GeneratedColumn.
    if (generated) column.generated = kestro::GeneratedColumn{std::move(*generated), true};
    SQL_TRY(read_optional_string_into<"db_collation">(obj, column.collation));
    // Identity is read leniently, so it is the one part of a property that never fails the read.
    column.identity = extract_identity_info(obj);
    return {};
}

Ex<ColumnDef> extract_property(PyObject* obj) {
    Ex<ColumnDef> column(std::in_place);
    // On failure the partly read column is replaced by the error.
    if (!read_property_into(obj, *column)) column = raised();
    return column;  // one return: built where the caller wants it
}

namespace {

// The commonest type by far: its name is read straight into place, and the
// one return lets the result be built where the caller wants it.
Ex<FieldType> read_scalar_type(PyObject* member) {
    // This relies on FieldType(std::string) holding the Scalar alternative; otherwise the std::get
    // below would throw. The enum member is read at its own site, kScalarTypeSite.
    Ex<FieldType> type(std::in_place, std::string());
    const Ex<PyRef> value = enum_member_value<kScalarTypeSite>(member);
    if (!value || !assign_string(value->get(), std::get<FieldType::Scalar>(type->node))) type = raised();
    return type;
}

}  // namespace

Ex<FieldType> extract_field_type(PyObject* obj) {
    const std::string_view type = type_qualname(obj);
    if (type == "ScalarType") return read_scalar_type(obj);
    if (type == "ArrayType") {
        // Nested arrays each take one guard level. Array of Array of ScalarType enters two levels
        // before the scalar is read.
        DepthGuard guard;  // only arrays nest
        if (!guard.ok()) return raised();
        SQL_TRY_ASSIGN(item, field<"item_type">(obj, extract_field_type));
        return FieldType(FieldType::Array(std::move(item)));
    }
    if (type == "VectorType") {
        SQL_TRY_ASSIGN(dimensions, read_i64<"dimensions">(obj));
        return FieldType(FieldType::Vector{dimensions});
    }
    if (type == "DecimalType") {
        // Precision and scale are read independently, so either may be absent.
        SQL_TRY_ASSIGN(precision, read_optional_u32<"precision">(obj));
        SQL_TRY_ASSIGN(scale, read_optional_u32<"scale">(obj));
        return FieldType(FieldType::Decimal{precision, scale});
    }
    if (type == "CustomType") return read_custom_type(obj);
    // Nested and dict properties are stored as JSON documents.
    if (type == "NestedType" || type == "DictType") return FieldType(std::string("jsonb"));
    return raise_value_error(with_name("Unsupported FieldType: ", type));
}

std::optional<kestro::IdentityDef> extract_identity_info(PyObject* obj) {
    PyRef value = lenient_attr<"identity">(obj);
    // A missing or unreadable identity attribute is treated like None.
    if (!value || value.get() == Py_None) return std::nullopt;
    // True gives an IdentityDef with default options; False gives none.
    if (PyBool_Check(value.get())) {
        if (value.get() == Py_False) return std::nullopt;
        return kestro::IdentityDef{};
    }
    // Any other object is read as an options holder. With always=True, start=100 and nothing else,
    // always is true, start is 100, cycle is false and the other numbers stay nullopt.
    PyObject* options = value.get();
    kestro::IdentityDef identity;
    identity.always = lenient_flag<"always">(options);
    identity.start = lenient_i64<"start">(options);
    identity.increment = lenient_i64<"increment">(options);
    identity.min_value = lenient_i64<"min_value">(options);
    identity.max_value = lenient_i64<"max_value">(options);
    identity.cycle = lenient_flag<"cycle">(options);
    identity.cache = lenient_i64<"cache">(options);
    return identity;
}

// ---- constraints -----------------------------------------------------------------

Ex<void> read_constraint_into(PyObject* obj, ConstraintDef& out) {
    const std::string_view type = type_qualname(obj);
    const auto reader = find_named(kConstraintReaders, type);
    // A class with no reader raises ValueError "Unsupported constraint type: " followed by its
    // name.
    if (!reader) return raise_value_error(with_name("Unsupported constraint type: ", type));
    return (*reader)(obj, out);
}

Ex<ConstraintDef> extract_constraint_def(PyObject* obj) {
    Ex<ConstraintDef> constraint(std::in_place);
    if (!read_constraint_into(obj, *constraint)) constraint = raised();
    return constraint;  // one return: built where the caller wants it
}

Ex<kestro::ExclusionElement> extract_exclusion_element(PyObject* obj) {
    SQL_TRY_ASSIGN(column, read_string<"field">(obj));
    SQL_TRY_ASSIGN(op, read_string<"operator">(obj));
    // The match is an exact string compare against the listed spellings, so "with =" in lower case
    // is rejected and recorded under "operator".
    if (std::ranges::find(kExclusionOperators, op) == kExclusionOperators.end()) {
        raise_sql_error(SqlGenError::invalid_value(quoted("Invalid exclusion operator: ", op)));
        return failed_at("operator");
    }
    // The renderer writes WITH itself; a prefixed operator would come out
    // as "WITH WITH =".
    constexpr std::string_view kWithPrefix = "WITH ";
    // "WITH &&" is stored as "&&", while a plain "&&" is stored unchanged.
    if (op.starts_with(kWithPrefix)) op.erase(0, kWithPrefix.size());
    return kestro::ExclusionElement{std::move(column), std::move(op)};
}

Ex<kestro::ReferentialAction> extract_referential_action(PyObject* member) {
    using Kind = kestro::ReferentialAction::Kind;
    static constexpr NamedEntry<Kind> kActions[] = {
        {"no_action", Kind::NoAction}, {"restrict", Kind::Restrict}, {"cascade", Kind::Cascade},
        {"set_null", Kind::SetNull},   {"set_default", Kind::SetDefault},
    };
    // The member's value text is read at its own site, kReferentialActionSite.
    SQL_TRY_ASSIGN(value, extract_enum_value<kReferentialActionSite>(member));
    const auto kind = find_named(kActions, value);
    if (!kind) return raise_value_error(with_name("Unknown ReferentialAction: ", value));
    // The second member of ReferentialAction is always nullopt here.
    return kestro::ReferentialAction{*kind, std::nullopt};
}

Ex<void> validate_index_method(std::string_view method) {
    static constexpr std::string_view kMethods[] = {"btree", "hash", "gist", "spgist", "gin", "brin"};
    // Only the lowered copy is compared, so "GiST" is accepted, but an error message quotes the
    // method as it was given.
    if (std::ranges::find(kMethods, ascii_lower(method)) != std::ranges::end(kMethods)) return {};
    return raise_sql_error(SqlGenError::invalid_value(quoted("Invalid index method: ", method)));
}

// ---- indexes ---------------------------------------------------------------------

Ex<void> read_index_def_into(PyObject* obj, IndexDef& index) {
    // Fields are read in order: name, columns, unique, index type, include, condition, parameters.
    // The first failure stops the read.
    SQL_TRY((read_string_into<"name", kIndexSite>(obj, index.name)));
    SQL_TRY_ASSIGN(columns, field<"fields">(obj, [](PyObject* list) {
        return extract_py_list_into<IndexColumnDef>(list, read_index_column_into);
    }));
    index.columns = std::move(columns);
    SQL_TRY_ASSIGN(unique, read_bool<"unique">(obj));
    index.unique = unique;
    SQL_TRY_ASSIGN(index_type, field<"index_type">(obj, extract_index_type_str));
    index.index_type = std::move(index_type);
    SQL_TRY_ASSIGN(include, read_optional_string_sequence<"include">(obj));
    if (include && include->empty()) include.reset();  // "INCLUDE ()" is a syntax error
    index.include = std::move(include);
    SQL_TRY_ASSIGN(condition, extract_optional_conditions<"condition">(obj));
    index.condition = std::move(condition);
    SQL_TRY_ASSIGN(parameters, read_index_parameters(obj));
    index.parameters = std::move(parameters);
    return {};
}

Ex<IndexDef> extract_index_def(PyObject* obj) {
    Ex<IndexDef> index(std::in_place);
    // On failure the partly read index is replaced by the error.
    if (!read_index_def_into(obj, *index)) index = raised();
    return index;  // one return: built where the caller wants it
}

Ex<void> read_index_column_into(PyObject* obj, IndexColumnDef& column) {
    // This relies on a default-constructed IndexColumnDef holding the Column alternative; std::get
    // throws otherwise.
    SQL_TRY((read_string_into<"name", kIndexColumnSite>(obj, std::get<kestro::IndexExpr::Column>(column.expr.node))));
    SQL_TRY_ASSIGN(direction, read_index_direction(obj));
    column.direction = direction;
    SQL_TRY(read_optional_string_into<"op_class">(obj, column.opclass));
    // An operator class is validated as an identifier only when given, and a failure is recorded
    // under "op_class".
    if (column.opclass) SQL_TRY_AT("op_class", validate_identifier(*column.opclass, "op_class"));
    return {};
}

Ex<std::optional<std::string>> extract_index_type_str(PyObject* obj) {
    const std::string_view type = type_qualname(obj);
    // A None index type gives a result holding nullopt, meaning no index type, and not an error.
    if (type == "NoneType") return std::optional<std::string>{};
    if (type == "BuiltinIndexType") {
        // The builtin enum's value text is used as read, without identifier validation; custom
        // names, by contrast, are validated.
        SQL_TRY_ASSIGN(value, extract_enum_value<kIndexTypeSite>(obj));
        return std::optional<std::string>(std::move(value));
    }
    if (type == "CustomIndexType") {
        SQL_TRY_ASSIGN(method, read_string<"name">(obj));
        SQL_TRY_AT("name", validate_identifier(method, "custom index type name"));
        return std::optional<std::string>(std::move(method));
    }
    // Any other class raises "Unknown index type: " followed by its quoted name.
    return raise_value_error(quoted("Unknown index type: ", type));
}

}  // namespace sql_core::extract
