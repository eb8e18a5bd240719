#pragma once
// RenderCtx: the single write target of every renderer. It owns the SQL text
// of one statement and, in step, the values bound to its placeholders. Only
// this class decides how placeholders look, how names and string literals are
// quoted, and where a separating blank goes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestro_core/ast/value.hpp"
#include "kestro_core/error.hpp"

namespace kestro {

enum class ParamStyle : std::uint8_t {
    Dollar,         // $1, $2, ...
    QMark,          // ?
    Format,         // %s
    QMarkNumbered,  // ?1, ?2, ...
};

// One finished SQL statement and the values bound to its placeholders.
struct RenderedSql {
    std::string sql;
    std::vector<Value> params;
};

class RenderCtx {
public:
    std::string sql;
    std::vector<Value> params;
    std::uint64_t param_count = 0;
    bool parameterize = false;
    ParamStyle param_style;

    explicit RenderCtx(ParamStyle style) : param_style(style) { sql.reserve(256); }

    // Verbatim text, no spacing.
    RenderCtx& write(std::string_view text) {
        sql.append(text);
        return *this;
    }
    RenderCtx& write(char c) {
        sql.push_back(c);
        return *this;
    }
    // Verbatim text after the automatic blank.
    RenderCtx& keyword(std::string_view text) {
        auto_space();
        sql.append(text);
        return *this;
    }
    RenderCtx& space() {
        sql.push_back(' ');
        return *this;
    }
    RenderCtx& comma() {
        sql.append(", ");
        return *this;
    }
    RenderCtx& paren_open() {
        auto_space();
        sql.push_back('(');
        return *this;
    }
    RenderCtx& paren_close() {
        sql.push_back(')');
        return *this;
    }
    // "name" with inner double quotes doubled; every identifier is quoted.
    RenderCtx& ident(std::string_view name) {
        auto_space();
        append_quoted(name, '"');
        return *this;
    }
    // 'text' with inner single quotes doubled; nothing else is escaped.
    RenderCtx& string_literal(std::string_view text) {
        auto_space();
        append_quoted(text, '\'');
        return *this;
    }
    // An unbound placeholder: counts, but binds nothing.
    RenderCtx& placeholder() {
        auto_space();
        write_placeholder_text();
        return *this;
    }
    // A bound placeholder: the value joins the parameter list.
    RenderCtx& param(Value value) {
        placeholder();
        params.push_back(std::move(value));
        return *this;
    }
    // Caller-written SQL whose "%s" markers bind `values` in order and whose
    // "%%" stands for a single "%".
    RenderCtx& raw_with_params(std::string_view text, const std::vector<Value>& values);

    // Runs `render` against this context and takes back the text it wrote,
    // trimmed of surrounding white space. Bound values stay bound.
    template <class F>
    RenderResult<std::string> capture(F&& render) {
        const std::size_t start = sql.size();
        RenderResult<> done = std::forward<F>(render)(*this);
        if (!done) return std::unexpected(std::move(done.error()));
        std::string text = trim_unicode_space(std::string_view(sql).substr(start));
        sql.resize(start);
        return text;
    }

    // Hands over the finished statement.
    RenderedSql finish() && { return RenderedSql{std::move(sql), std::move(params)}; }

    // The blank the spacing rule puts before a token, if any.
    void auto_space() {
        if (sql.empty()) return;
        switch (sql.back()) {
            case '\t': case '\n': case ' ': case '(': case '.':
                return;
            default:
                sql.push_back(' ');
        }
    }

    static std::string trim_unicode_space(std::string_view text);

    // The body of a quoted name or literal, without the enclosing quotes:
    // `quote` doubled, and "%" doubled in the Format style.
    void append_escaped(std::string_view text, char quote);

private:
    void write_placeholder_text();
    void append_quoted(std::string_view text, char quote);
};

}  // namespace kestro
