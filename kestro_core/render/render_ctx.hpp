#pragma once
// RenderCtx: the single write target of every renderer. It owns the SQL text
// of one statement and, in step, the values bound to its placeholders. Only
// this class decides how placeholders look, how names and string literals are
// quoted, and where a separating blank goes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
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

// The text buffer of a statement being written. Statements are written in
// many small pieces (keywords, names, punctuation), so appending is inline
// and checks capacity once per piece; std::string's append goes through the
// library for each one.
class SqlText {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    // Most statements fit the first block, which stays within the sizes
    // that malloc serves from its per-thread cache.
    explicit SqlText(std::size_t capacity = 1000) { reserve_total(capacity); }
    SqlText(const SqlText& other) : SqlText(other.len_ + 1) { append(other.view()); }
    SqlText& operator=(const SqlText& other) {
        if (this != &other) {
            len_ = 0;
            append(other.view());
        }
        return *this;
    }
    ~SqlText() { std::free(buf_); }

    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    char back() const { return buf_[len_ - 1]; }
    const char* data() const { return buf_; }
    std::string_view view() const { return {buf_, len_}; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(buf_, len_); }
    std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
    std::string_view substr(std::size_t from, std::size_t n = npos) const { return view().substr(from, n); }

    void push_back(char c) {
        if (len_ == cap_) grow(1);
        buf_[len_++] = c;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void append(const char* text, std::size_t n) {
        if (cap_ - len_ < n) grow(n);
        if (n != 0) std::memcpy(buf_ + len_, text, n);
        len_ += n;
    }
    // Room for `n` more bytes, written by the caller and then kept with
    // commit(n).
    char* reserve_more(std::size_t n) {
        if (cap_ - len_ < n) grow(n);
        return buf_ + len_;
    }
    void commit(std::size_t n) { len_ += n; }
    // Cuts the text back to its first `n` bytes (n <= size()).
    void truncate(std::size_t n) { len_ = n < len_ ? n : len_; }

    friend bool operator==(const SqlText& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SqlText& text) { return out << text.view(); }

private:
    void grow(std::size_t more) { reserve_total(len_ + more > 2 * cap_ ? len_ + more : 2 * cap_); }
    void reserve_total(std::size_t capacity) {
        void* grown = std::realloc(buf_, capacity);
        if (!grown) throw std::bad_alloc();
        buf_ = static_cast<char*>(grown);
        cap_ = capacity;
    }

    char* buf_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

class RenderCtx {
public:
    SqlText sql;
    std::vector<Value> params;
    std::uint64_t param_count = 0;
    bool parameterize = false;
    ParamStyle param_style;

    explicit RenderCtx(ParamStyle style) : param_style(style) {}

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
        // Room for a few at once rather than regrowing at 1, 2 and 4.
        if (params.capacity() == 0) params.reserve(8);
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
        std::string text = trim_unicode_space(sql.substr(start));
        sql.truncate(start);
        return text;
    }

    // Hands over the finished statement.
    RenderedSql finish() && { return RenderedSql{sql.str(), std::move(params)}; }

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
