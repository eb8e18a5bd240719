#pragma once
// Extension points of the statement tree. Each extension object is owned by
// exactly one node (through CustomBox), describes itself for debugging,
// exposes its concrete type (as_any), copies itself (clone_box) and renders
// itself. The built-in renderers know only PgVectorOp among them; every other
// custom node needs a renderer of the user's own that wraps a built-in one.

#include <memory>
#include <string>

#include "kestro_core/error.hpp"

namespace kestro {

class RenderCtx;
class Renderer;

// The part every extension interface shares: the debug text and access to
// the concrete type (the renderer-side counterpart of a downcast).
class CustomNode {
public:
    virtual ~CustomNode() = default;
    virtual std::string debug_text() const = 0;

    template <class T>
    const T* as_any() const {
        return dynamic_cast<const T*>(this);
    }

protected:
    CustomNode() = default;
    CustomNode(const CustomNode&) = default;
    CustomNode& operator=(const CustomNode&) = default;
};

// A dialect operator between two operands. It writes only its own text; the
// renderer writes the operands.
class CustomBinaryOp : public CustomNode {
public:
    virtual std::unique_ptr<CustomBinaryOp> clone_box() const = 0;
    virtual RenderResult<> render(RenderCtx& ctx) const = 0;
};

// A whole expression of the user's own.
class CustomExpr : public CustomNode {
public:
    virtual std::unique_ptr<CustomExpr> clone_box() const = 0;
    virtual RenderResult<> render(const Renderer& renderer, RenderCtx& ctx) const = 0;
    // Whether the expression must be bracketed when it is the operand of an
    // operator. Bracketing is never wrong, so that is the default.
    virtual bool needs_operand_parens() const { return true; }
};

#define KESTRO_CUSTOM_INTERFACE(Name)                                                     \
    class Name : public CustomNode {                                                      \
    public:                                                                               \
        virtual std::unique_ptr<Name> clone_box() const = 0;                              \
        virtual RenderResult<> render(const Renderer& renderer, RenderCtx& ctx) const = 0; \
    };

KESTRO_CUSTOM_INTERFACE(CustomCondition)
KESTRO_CUSTOM_INTERFACE(CustomCompareOp)
KESTRO_CUSTOM_INTERFACE(CustomTableSource)
KESTRO_CUSTOM_INTERFACE(CustomConstraint)
KESTRO_CUSTOM_INTERFACE(CustomFieldType)
KESTRO_CUSTOM_INTERFACE(CustomMutation)
KESTRO_CUSTOM_INTERFACE(CustomSchemaMutation)
KESTRO_CUSTOM_INTERFACE(CustomTransaction)

#undef KESTRO_CUSTOM_INTERFACE

}  // namespace kestro
