#include "kestro_core/render/render_ctx.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace kestro {

void RenderCtx::write_placeholder_text() {
    ++param_count;
    switch (param_style) {
        case ParamStyle::QMark:
            sql.push_back('?');
            return;
        case ParamStyle::Format:
            sql.append("%s");
            return;
        case ParamStyle::Dollar:
        case ParamStyle::QMarkNumbered: {
            sql.push_back(param_style == ParamStyle::Dollar ? '$' : '?');
            char digits[24];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, param_count);
            (void)ec;  // 24 bytes always hold a 64-bit number
            sql.append(digits, static_cast<std::size_t>(end - digits));
            return;
        }
    }
}

namespace {

// True when one of the eight bytes of `word` equals `byte`.
inline bool word_has_byte(std::uint64_t word, unsigned char byte) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t x = word ^ (kOnes * byte);
    return ((x - kOnes) & ~x & kHighs) != 0;
}

// Appends `text` with `quote` (and "%" when `double_percent`) doubled,
// between two `quote`s when `quoted`. Names and most literals hold nothing to
// double. They are checked and copied in one pass, eight bytes at a time
// (the last up to seven bytes as one more, overlapping, word), into room
// reserved up front that is kept only if nothing needed doubling; text that
// does takes the slow path.
void append_doubled(SqlText& sql, std::string_view text, char quote, bool double_percent, bool quoted) {
    const char* const data = text.data();
    const std::size_t n = text.size();
    const auto q = static_cast<unsigned char>(quote);
    const auto special = [&](std::uint64_t word) {
        return word_has_byte(word, q) || (double_percent && word_has_byte(word, '%'));
    };
    char* const start = sql.reserve_more(n + 2);
    char* const body = quoted ? start + 1 : start;
    bool clean = true;
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            if (special(word)) {
                clean = false;
                break;
            }
            std::memcpy(body + i, &word, 8);
        }
        if (clean && i < n) {
            std::uint64_t word;
            std::memcpy(&word, data + n - 8, 8);
            if (special(word)) clean = false;
            else std::memcpy(body + n - 8, &word, 8);
        }
    } else if (n >= 4) {  // two four-byte words that may overlap
        std::uint32_t low, high;
        std::memcpy(&low, data, 4);
        std::memcpy(&high, data + n - 4, 4);
        if (special(low | (std::uint64_t{high} << 32))) {
            clean = false;
        } else {
            std::memcpy(body, &low, 4);
            std::memcpy(body + n - 4, &high, 4);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == quote || (double_percent && c == '%')) {
                clean = false;
                break;
            }
            body[i] = c;
        }
    }
    if (clean) {
        if (quoted) {
            start[0] = quote;
            body[n] = quote;
        }
        sql.commit(n + (quoted ? 2 : 0));
        return;
    }
    // Nothing of the above was kept.
    if (quoted) sql.push_back(quote);
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != quote && !(double_percent && c == '%')) continue;
        sql.append(data + from, i + 1 - from);
        sql.push_back(c);
        from = i + 1;
    }
    sql.append(data + from, n - from);
    if (quoted) sql.push_back(quote);
}

}  // namespace

// Text inside a quoted name or literal: the quote doubled, and in the Format
// style "%" doubled too, because a driver that fills "%s" placeholders reads
// every "%" in the statement and turns "%%" back into "%".
void RenderCtx::append_quoted(std::string_view text, char quote) {
    append_doubled(sql, text, quote, param_style == ParamStyle::Format, /*quoted=*/true);
}

void RenderCtx::append_escaped(std::string_view text, char quote) {
    append_doubled(sql, text, quote, param_style == ParamStyle::Format, /*quoted=*/false);
}

RenderCtx& RenderCtx::raw_with_params(std::string_view text, const std::vector<Value>& values) {
    auto_space();
    std::size_t next_value = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Copy the run up to the next "%" in one go.
        std::size_t pct = text.find('%', i);
        if (pct == std::string_view::npos) {
            sql.append(text.substr(i));
            break;
        }
        sql.append(text.substr(i, pct - i));
        if (pct + 1 == n) {  // a trailing "%" stays as it is
            sql.push_back('%');
            break;
        }
        const char next = text[pct + 1];
        if (next == 's') {
            if (next_value < values.size()) {
                write_placeholder_text();
                params.push_back(values[next_value]);
                ++next_value;
            }
            i = pct + 2;
        } else if (next == '%') {
            // "%%" stands for one "%"; in the Format style the driver makes
            // that substitution itself, so the pair stays as written.
            sql.append(param_style == ParamStyle::Format ? "%%" : "%");
            i = pct + 2;
        } else {
            sql.push_back('%');
            i = pct + 1;
        }
    }
    return *this;
}

namespace {

// Decodes the code point that starts at `p` (assumed valid UTF-8, as all
// text in the buffer is); returns its length in bytes.
std::size_t decode_at(std::string_view s, std::size_t p, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[p]);
    auto cont = [&](std::size_t k) -> char32_t {
        return p + k < s.size() ? (static_cast<unsigned char>(s[p + k]) & 0x3F) : 0;
    };
    if (b0 < 0x80) { cp = b0; return 1; }
    if ((b0 >> 5) == 0x6) { cp = ((b0 & 0x1F) << 6) | cont(1); return 2; }
    if ((b0 >> 4) == 0xE) { cp = ((b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2); return 3; }
    cp = ((b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    return 4;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string RenderCtx::trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        std::size_t len = decode_at(text, begin, cp);
        if (!is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the first byte of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        decode_at(text, start, cp);
        if (!is_unicode_space(cp)) break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace kestro
