// Schema mutation objects of the host package to schema statements. Most
// objects give one statement; registering a table also creates its indexes,
// and updating a property changes type, nullability and default in turn.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/extract/extract.hpp"

namespace sql_core::extract {

using kestro::SchemaMutationStmt;
using kestro::SchemaRef;

namespace {

using Stmts = std::vector<SchemaMutationStmt>;

// Wraps a single statement in a vector, so readers that yield one statement share the return type
// of the multi-statement readers and fit the same table of function pointers.
Stmts one(SchemaMutationStmt stmt) {
    Stmts stmts;
    stmts.push_back(std::move(stmt));
    return stmts;
}

// Reads the target table from the object's "schema_ref" field through extract_schema_ref; most
// readers call it first.
Ex<SchemaRef> read_table(PyObject* obj) {
    return field<"schema_ref">(obj, extract_schema_ref);
}

Ex<Stmts> read_register_schema(PyObject* obj) {
    SQL_TRY_ASSIGN(schema, field<"schema">(obj, extract_schema_def));
    SQL_TRY_ASSIGN(if_not_exists, read_bool<"if_not_exists">(obj));

    // CREATE TABLE does not write indexes, so each becomes its own CREATE
    // INDEX; the table statement keeps the full schema all the same.
    using CreateTable = SchemaMutationStmt::CreateTable;
    Stmts stmts;
    // The capacity must cover the table and every index before anything is added, because `create`
    // is a reference into the vector's first element and a reallocation during the loop would
    // leave it dangling. With three indexes the capacity is 4: one CreateTable and three
    // CreateIndex.
    stmts.reserve(1 + (schema.indexes ? schema.indexes->size() : 0));  // `create` stays in place
    // The schema is moved into the CreateTable alternative of the new statement's node, so
    // everything after this line reads the schema through `create`, not through the moved-from
    // local.
    auto& create = std::get<CreateTable>(stmts.emplace_back(std::in_place_type<CreateTable>, std::move(schema)).node);
    create.if_not_exists = if_not_exists;
    if (create.schema.indexes) {
        for (const kestro::IndexDef& index : *create.schema.indexes) {
            // Each index statement names its table by the schema's name and namespace, leaves the
            // middle SchemaRef member empty, reuses the table's if_not_exists, and is never
            // concurrent. The index definition is copied, since the table statement keeps the full
            // schema.
            stmts.emplace_back(std::in_place_type<SchemaMutationStmt::CreateIndex>,
                               SchemaRef{create.schema.name, std::nullopt, create.schema.namespace_}, index,
                               if_not_exists, false);
        }
    }
    return stmts;
}

Ex<Stmts> read_delete_schema(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(if_exists, read_bool<"if_exists">(obj));
    SQL_TRY_ASSIGN(cascade, read_bool<"cascade">(obj));
    // The drop carries both flags exactly as read; nothing is derived here.
    return one(SchemaMutationStmt::DropTable{std::move(table), if_exists, cascade});
}

Ex<Stmts> read_rename_schema(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(new_name, read_string<"new_name">(obj));
    return one(SchemaMutationStmt::RenameTable{std::move(table), std::move(new_name)});
}

Ex<Stmts> read_truncate_schema(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(restart_identity, read_bool<"restart_identity">(obj));
    SQL_TRY_ASSIGN(cascade, read_bool<"cascade">(obj));
    return one(SchemaMutationStmt::TruncateTable{std::move(table), restart_identity, cascade});
}

// Reads the full column definition from the "property" field through extract_property; the add and
// update readers share it.
Ex<kestro::ColumnDef> read_property(PyObject* obj) {
    return field<"property">(obj, extract_property);
}

Ex<Stmts> read_add_property(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(column, read_property(obj));
    // The column is boxed into the statement; the trailing flag is fixed to false, not read from
    // the object.
    return one(SchemaMutationStmt::AddColumn{
        std::move(table), kestro::Box<kestro::ColumnDef>(std::move(column)), false});
}

Ex<Stmts> read_delete_property(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(column, read_string<"property_name">(obj));
    // The two trailing flags of the drop are fixed to false rather than read from the object.
    return one(SchemaMutationStmt::DropColumn{std::move(table), std::move(column), false, false});
}

Ex<Stmts> read_rename_property(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(old_name, read_string<"old_name">(obj));
    SQL_TRY_ASSIGN(new_name, read_string<"new_name">(obj));
    return one(SchemaMutationStmt::RenameColumn{std::move(table), std::move(old_name),
                                                std::move(new_name)});
}

// Generated expression, collation and identity cannot be changed this way;
// they are read with the property but not used.
Ex<Stmts> read_update_property(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(info, read_property(obj));
    // The type is moved out of `info`, so `info.field_type` must not be read after this line.
    kestro::FieldType new_type = std::move(info.field_type);

    std::optional<kestro::Expr> using_;
    // Only numeric target types get a USING clause. Whatever text numeric_alter_cast_type returns
    // becomes the cast of the column, referenced by its own name, to that text. For a target
    // "bigint" the clause casts the column to "bigint". For a text type `using_` stays empty.
    if (std::optional<std::string> cast = numeric_alter_cast_type(new_type)) {
        kestro::FieldRef column{kestro::FieldDef{info.name, std::nullopt}, std::string(), std::nullopt};
        using_ = kestro::Expr(kestro::Expr::Cast{kestro::Box<kestro::Expr>(kestro::Expr(std::move(column))),
                                                 std::move(*cast)});
    }

    // Three statements always come out, in a fixed order: type, then nullability, then default.
    // `table` and `info.name` are copied into the first two and moved only into the last. Moving
    // them earlier would leave the later statements with empty values.
    Stmts stmts;
    stmts.push_back(SchemaMutationStmt::AlterColumnType{table, info.name, std::move(new_type),
                                                        std::move(using_)});
    stmts.push_back(SchemaMutationStmt::AlterColumnNullability{table, info.name, info.not_null});
    stmts.push_back(SchemaMutationStmt::AlterColumnDefault{std::move(table), std::move(info.name),
                                                           std::move(info.default_)});
    return stmts;
}

Ex<Stmts> read_add_constraint(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    // The constraint definition is read through extract_constraint_def, and not_valid is passed
    // through unchanged.
    SQL_TRY_ASSIGN(constraint, field<"constraint">(obj, extract_constraint_def));
    SQL_TRY_ASSIGN(not_valid, read_bool<"not_valid">(obj));
    return one(SchemaMutationStmt::AddConstraint{std::move(table), std::move(constraint), not_valid});
}

Ex<Stmts> read_delete_constraint(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(constraint_name, read_string<"constraint_name">(obj));
    // The two trailing flags of the drop are fixed to false rather than read from the object.
    return one(SchemaMutationStmt::DropConstraint{std::move(table), std::move(constraint_name),
                                                  false, false});
}

Ex<Stmts> read_validate_constraint(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(constraint_name, read_string<"constraint_name">(obj));
    return one(SchemaMutationStmt::ValidateConstraint{std::move(table), std::move(constraint_name)});
}

Ex<Stmts> read_add_index(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(index, field<"index">(obj, extract_index_def));
    SQL_TRY_ASSIGN(if_not_exists, read_bool<"if_not_exists">(obj));
    SQL_TRY_ASSIGN(concurrent, read_bool<"concurrent">(obj));
    // Both if_not_exists and concurrent come from the object, unlike the index statements that
    // read_register_schema builds, which are never concurrent.
    return one(SchemaMutationStmt::CreateIndex{std::move(table), std::move(index), if_not_exists,
                                               concurrent});
}

Ex<Stmts> read_delete_index(PyObject* obj) {
    SQL_TRY_ASSIGN(table, read_table(obj));
    SQL_TRY_ASSIGN(index_name, read_string<"index_name">(obj));
    SQL_TRY_ASSIGN(if_exists, read_bool<"if_exists">(obj));
    SQL_TRY_ASSIGN(concurrent, read_bool<"concurrent">(obj));
    return one(SchemaMutationStmt::DropIndex{std::move(table), std::move(index_name), if_exists,
                                             concurrent, false});
}

Ex<Stmts> read_create_extension(PyObject* obj) {
    SQL_TRY_ASSIGN(extension, read_string<"extension_name">(obj));
    SQL_TRY_ASSIGN(if_not_exists, read_bool<"if_not_exists">(obj));
    SQL_TRY_ASSIGN(schema, read_optional_string<"schema_name">(obj));
    SQL_TRY_ASSIGN(version, read_optional_string<"version">(obj));
    SQL_TRY_ASSIGN(cascade, read_bool<"cascade">(obj));
    // The optional schema and version stay empty when the object gives none.
    return one(SchemaMutationStmt::CreateExtension{std::move(extension), std::move(schema),
                                                   std::move(version), if_not_exists, cascade});
}

Ex<Stmts> read_drop_extension(PyObject* obj) {
    SQL_TRY_ASSIGN(extension, read_string<"extension_name">(obj));
    SQL_TRY_ASSIGN(if_exists, read_bool<"if_exists">(obj));
    SQL_TRY_ASSIGN(cascade, read_bool<"cascade">(obj));
    return one(SchemaMutationStmt::DropExtension{std::move(extension), if_exists, cascade});
}

// The provider is written as a bare word, so only the known ones pass.
Ex<void> validate_collation_provider(std::string_view provider) {
    // The provider is matched case-insensitively, but the error quotes it as given. "ICU" passes,
    // while "icu4x" fails with "Invalid collation provider: 'icu4x'".
    const std::string lower = ascii_lower(provider);
    if (lower == "builtin" || lower == "libc" || lower == "icu") return {};
    std::string message = "Invalid collation provider: '";
    message.append(provider).append("'");
    return raise_sql_error(SqlGenError::invalid_value(std::move(message)));
}

Ex<Stmts> read_create_collation(PyObject* obj) {
    SQL_TRY_ASSIGN(collation, read_string<"collation_name">(obj));
    SQL_TRY_ASSIGN(provider, read_string<"provider">(obj));
    // Validation runs right after the provider is read, so a bad provider fails before locale and
    // deterministic are read.
    SQL_TRY_AT("provider", validate_collation_provider(provider));
    SQL_TRY_ASSIGN(locale, read_string<"locale">(obj));
    SQL_TRY_ASSIGN(deterministic, read_bool<"deterministic">(obj));
    // The collation is built from its name and a fixed `true`; locale, provider and deterministic
    // are set afterwards from the values read.
    SchemaMutationStmt::CreateCollation create{std::move(collation), true};
    create.locale = std::move(locale);
    create.provider = std::move(provider);
    create.deterministic = deterministic;
    return one(std::move(create));
}

Ex<Stmts> read_remove_collation(PyObject* obj) {
    SQL_TRY_ASSIGN(collation, read_string<"collation_name">(obj));
    SQL_TRY_ASSIGN(if_exists, read_bool<"if_exists">(obj));
    // The trailing flag is fixed to false; only if_exists comes from the object.
    return one(SchemaMutationStmt::DropCollation{std::move(collation), if_exists, false});
}

using MutationReader = Ex<Stmts> (*)(PyObject*);

// Keys are matched against the object's type_qualname in extract_schema_mutation. A host type
// whose name is not listed here is rejected there, even if it has the right fields.
constexpr NamedEntry<MutationReader> kMutationReaders[] = {
    {"RegisterSchema", read_register_schema},
    {"DeleteSchema", read_delete_schema},
    {"RenameSchema", read_rename_schema},
    {"TruncateSchema", read_truncate_schema},
    {"AddProperty", read_add_property},
    {"DeleteProperty", read_delete_property},
    {"RenameProperty", read_rename_property},
    {"UpdateProperty", read_update_property},
    {"AddConstraint", read_add_constraint},
    {"DeleteConstraint", read_delete_constraint},
    {"ValidateConstraint", read_validate_constraint},
    {"AddIndex", read_add_index},
    {"DeleteIndex", read_delete_index},
    {"CreateExtension", read_create_extension},
    {"DropExtension", read_drop_extension},
    {"CreateCollation", read_create_collation},
    {"RemoveCollation", read_remove_collation},
};

}  // namespace

// Dispatches on the type's qualified name alone. An unknown name raises through raise_value_error
// with that name appended to the message. A known name returns whatever its reader returns, errors
// included.
Ex<std::vector<SchemaMutationStmt>> extract_schema_mutation(PyObject* obj) {
    const std::string_view type = type_qualname(obj);
    const auto reader = find_named(kMutationReaders, type);
    if (!reader) {
        std::string message = "Unsupported schema mutation type: ";
        message.append(type);
        return raise_value_error(message);
    }
    return (*reader)(obj);
}

// Returns the cast target for an ALTER COLUMN TYPE, or nullopt when no cast is wanted. Only scalar
// and decimal types can yield a cast, and any other node kind gives nullopt.
std::optional<std::string> numeric_alter_cast_type(const kestro::FieldType& type) {
    if (const auto* scalar = std::get_if<kestro::FieldType::Scalar>(&type.node)) {
        static constexpr std::string_view kNumeric[] = {
            "int",  "integer", "bigint",           "smallint", "real",
            "float", "double precision", "numeric", "decimal",
        };
        const std::string lower = ascii_lower(*scalar);
        // The comparison is case-insensitive, but the scalar is returned as written: "BigInt"
        // gives "BigInt", while "text" gives nullopt.
        for (std::string_view name : kNumeric)
            if (lower == name) return *scalar;
        return std::nullopt;
    }
    if (const auto* decimal = std::get_if<kestro::FieldType::Decimal>(&type.node)) {
        // With neither precision nor scale the result is "NUMERIC". A scale without a precision
        // gives no cast at all.
        if (!decimal->precision) {
            if (decimal->scale) return std::nullopt;
            return std::string("NUMERIC");
        }
        // The precision is always written and the scale only when present: 10 and 2 give
        // "NUMERIC(10, 2)", and 5 alone gives "NUMERIC(5)".
        std::string text = "NUMERIC(" + std::to_string(*decimal->precision);
        if (decimal->scale) text.append(", ").append(std::to_string(*decimal->scale));
        return text.append(")");
    }
    return std::nullopt;
}

}  // namespace sql_core::extract
