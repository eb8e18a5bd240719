// The mutation entry of the Renderer interface: one statement kind each.

#include "kestro_core/render/shared_expressions.hpp"
#include "kestro_sqlite/sqlite_renderer.hpp"

namespace kestro {

RenderResult<> SqliteRenderer::render_mutation(const MutationStmt& stmt, RenderCtx& ctx) const {
    return render_mutation_dispatch(*this, stmt, ctx);
}

}  // namespace kestro
