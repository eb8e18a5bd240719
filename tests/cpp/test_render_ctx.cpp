/*
 * Exercises RenderCtx, the buffer that SQL text is built in. Chained calls append to its sql
 * string, bound values collect in params, and param_count numbers every placeholder whether or not
 * a value is bound. Spaced operations put one blank before their text unless the buffer is empty
 * or already ends in a blank, tab, newline, "(" or ".". Quoting doubles the quote character and,
 * in the Format style, also "%". raw_with_params turns "%s" markers into the style's placeholders,
 * and capture runs a callback on the same context and takes its text back out while keeping its
 * values.
 */
#include <gtest/gtest.h>

#include "kestro_core/render/render_ctx.hpp"

namespace kestro {
namespace {

// Wraps a 64-bit integer as an Int value. The same helper builds both what is bound and what
// params is compared against, so the equality checks compare like with like.
Value int_value(std::int64_t v) { return Value(Value::Int{v}); }

// Trace: "SELECT" lands in an empty buffer with no blank, and each ident after a letter or a quote
// gets one. comma appends "," directly, and the ident after "," gets a blank, giving "\"id\",
// \"name\"". The Dollar param is numbered from param_count, here 1.
TEST(RenderCtx, SpacingFollowsTheLastByte) {
    RenderCtx ctx(ParamStyle::Dollar);
    ctx.keyword("SELECT").ident("id").comma().ident("name").keyword("FROM").ident("t");
    ctx.keyword("WHERE").ident("id").keyword("=").param(int_value(5));
    EXPECT_EQ(ctx.sql, R"(SELECT "id", "name" FROM "t" WHERE "id" = $1)");
    // Only param binds a value, so the one call leaves exactly one entry, equal to what was
    // passed.
    ASSERT_EQ(ctx.params.size(), 1u);
    EXPECT_EQ(ctx.params[0], int_value(5));
}

// Each case writes its prefix raw with write, which adds nothing, then a spaced keyword. The
// expected texts show the blank is left out only after an empty buffer, "(", ".", a blank, a tab
// or a newline, and is added after ")", either quote, "," and a letter.
TEST(RenderCtx, NoBlankAfterOpenParenDotBlankTabNewlineOrAtStart) {
    struct Case {
        const char* before;
        const char* expected;
    };
    const Case cases[] = {
        {"", "X"},       {"(", "(X"},      {".", ".X"},     {" ", " X"},
        {"\t", "\tX"},   {"\n", "\nX"},    {")", ") X"},    {"\"", "\" X"},
        {"'", "' X"},    {",", ", X"},     {"a", "a X"},
    };
    for (const auto& c : cases) {
        // A fresh context per case, so only that case's prefix decides the last byte.
        RenderCtx ctx(ParamStyle::QMark);
        ctx.write(c.before).keyword("X");
        EXPECT_EQ(ctx.sql, c.expected) << "after '" << c.before << "'";
    }
}

TEST(RenderCtx, EverySpacedOperationUsesTheRule) {
    RenderCtx ctx(ParamStyle::QMark);
    // Trace: ident, string_literal, placeholder and param each follow a non-blank byte and so get
    // a blank. paren_open also gets one after "?", and the raw text "r" that follows "(" gets
    // none.
    ctx.write("a").ident("b").string_literal("c").placeholder().param(int_value(1)).paren_open();
    ctx.raw_with_params("r", {});
    EXPECT_EQ(ctx.sql, R"(a "b" 'c' ? ? (r)");
    // write, comma, space and paren_close never add a blank of their own
    RenderCtx plain(ParamStyle::QMark);
    // Trace: ")" and "b" attach directly, and space appends one blank. "," follows it with no
    // extra blank, and the final space leaves two blanks after the comma.
    plain.write("a").paren_close().write("b").space().comma().space();
    EXPECT_EQ(plain.sql, "a)b ,  ");
}

TEST(RenderCtx, QualifiedNameHasNoBlanks) {
    RenderCtx ctx(ParamStyle::Dollar);
    // The written "." suppresses the blank that ident would otherwise add, so the qualified name
    // holds no blank.
    ctx.ident("t").write(".").ident("id");
    EXPECT_EQ(ctx.sql, R"("t"."id")");
    RenderCtx in(ParamStyle::Dollar);
    // Inside the list, the first param follows "(" and gets no blank, while the second follows ","
    // and gets one. paren_close attaches directly.
    in.keyword("IN").paren_open().param(int_value(1)).comma().param(int_value(2)).paren_close();
    EXPECT_EQ(in.sql, "IN ($1, $2)");
}

// ident wraps in double quotes and doubles each double quote; string_literal wraps in single
// quotes and doubles each single quote. Each form leaves the other quote, backslashes and
// non-ASCII bytes as they are, and empty input still gives the two quote characters. The Dollar
// style keeps "%" from being doubled.
TEST(RenderCtx, Quoting) {
    struct Case {
        std::string input;
        std::string ident;
        std::string literal;
    };
    const Case cases[] = {
        {"a\"b", "\"a\"\"b\"", "'a\"b'"},
        {"", "\"\"", "''"},
        {"O'Brien", "\"O'Brien\"", "'O''Brien'"},
        {"back\\slash", "\"back\\slash\"", "'back\\slash'"},
        {"\"\"", "\"\"\"\"\"\"", "'\"\"'"},
        {"''", "\"''\"", "''''''"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "'caf\xc3\xa9'"},
    };
    for (const auto& c : cases) {
        // Separate contexts, so each form is checked without the other's text or spacing.
        RenderCtx a(ParamStyle::Dollar), b(ParamStyle::Dollar);
        a.ident(c.input);
        b.string_literal(c.input);
        EXPECT_EQ(a.sql, c.ident);
        EXPECT_EQ(b.sql, c.literal);
    }
}

TEST(RenderCtx, QuotedTextStaysWholeWhileTheBufferGrows) {
    // Quoted names are copied straight into the grown buffer; the text must
    // come out exactly, whatever the buffer's capacity was when it grew.
    RenderCtx ctx(ParamStyle::Format);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        // Every seventh name (i = 0, 7, 14, ...) gains a '%' and a '"', and the Format style
        // doubles both inside the quoted name. For example, column_0_%"q is written as
        // "column_0_%%""q".
        const std::string name = "column_" + std::to_string(i) + (i % 7 == 0 ? "_%\"q" : "");
        ctx.ident(name).comma();
        std::string quoted = "\"";
        for (const char c : name) {
            quoted += c;
            if (c == '"' || c == '%') quoted += c;
        }
        expected += quoted + "\", ";
    }
    EXPECT_EQ(ctx.sql, expected);
    EXPECT_EQ(ctx.sql.find('\0'), std::string::npos);
}

TEST(RenderCtx, EveryQuoteIsFoundWhateverItsPlaceAndTheTextsLength) {
    // Names are scanned for characters to double several bytes at a time;
    // a quote or "%" must be found at every offset of every length,
    // including the short tails read as one word.
    for (const ParamStyle style : {ParamStyle::Format, ParamStyle::Dollar}) {
        // Every length from 1 to 24 and every position within it, so the special byte sits at each
        // offset of whole words and of short tails.
        for (std::size_t n = 1; n <= 24; ++n) {
            for (std::size_t at = 0; at < n; ++at) {
                for (const char special : {'"', '\'', '%'}) {
                    std::string name(n, 'a');
                    name[at] = special;
                    RenderCtx ctx(style);
                    // write(' ') leaves a blank as the last byte, so string_literal adds none and
                    // exactly one blank separates the two forms.
                    ctx.ident(name).write(' ').string_literal(name);
                    // '"' is doubled only in names and '\'' only in literals, while '%' is doubled
                    // in both but only under Format. Example: n = 3, at = 1, '%', Format turns
                    // name "a%a" into "\"a%%a\"" and literal "'a%%a'".
                    const bool doubles_ident = special == '"' || (special == '%' && style == ParamStyle::Format);
                    const bool doubles_literal = special == '\'' || (special == '%' && style == ParamStyle::Format);
                    std::string ident = name, literal = name;
                    if (doubles_ident) ident.insert(at, 1, special);
                    if (doubles_literal) literal.insert(at, 1, special);
                    EXPECT_EQ(ctx.sql, "\"" + ident + "\" '" + literal + "'")
                        << "length " << n << ", at " << at << ", char " << special;
                }
            }
        }
    }
}

// The same inputs under three styles. Only Format doubles "%", inside names and literals alike,
// while the apostrophes in the literal are doubled under every style.
TEST(RenderCtx, FormatStyleDoublesPercentInsideQuotes) {
    struct Case {
        ParamStyle style;
        const char* ident;
        const char* literal;
    };
    const Case cases[] = {
        {ParamStyle::Format, R"("100%%")", R"('50%%_''off''')"},
        {ParamStyle::Dollar, R"("100%")", R"('50%_''off''')"},
        {ParamStyle::QMark, R"("100%")", R"('50%_''off''')"},
    };
    for (const auto& c : cases) {
        RenderCtx ctx(c.style);
        ctx.ident("100%");
        EXPECT_EQ(ctx.sql, c.ident);
        RenderCtx lit(c.style);
        lit.string_literal("50%_'off'");
        EXPECT_EQ(lit.sql, c.literal);
    }
}

// placeholder writes a marker and advances param_count without binding. Three markers are
// therefore numbered 1 to 3, while params holds only the two bound values, in order. QMark and
// Format write no number at all.
TEST(RenderCtx, PlaceholderStylesNumberBoundAndUnboundTogether) {
    struct Case {
        ParamStyle style;
        const char* expected;
    };
    const Case cases[] = {
        {ParamStyle::Dollar, "$1 $2 $3"},
        {ParamStyle::QMark, "? ? ?"},
        {ParamStyle::Format, "%s %s %s"},
        {ParamStyle::QMarkNumbered, "?1 ?2 ?3"},
    };
    for (const auto& c : cases) {
        RenderCtx ctx(c.style);
        ctx.param(int_value(10)).placeholder().param(int_value(30));
        EXPECT_EQ(ctx.sql, c.expected);
        EXPECT_EQ(ctx.param_count, 3u);
        ASSERT_EQ(ctx.params.size(), 2u);
        EXPECT_EQ(ctx.params[0], int_value(10));
        EXPECT_EQ(ctx.params[1], int_value(30));
    }
}

TEST(RenderCtx, NumbersBeyondNine) {
    RenderCtx ctx(ParamStyle::Dollar);
    // Twelve placeholders, each separated from the previous one by a blank. The last seven
    // characters show that two-digit numbers are written whole.
    for (int i = 0; i < 12; ++i) ctx.placeholder();
    EXPECT_EQ(ctx.sql.substr(ctx.sql.size() - 7), "$11 $12");
}

// values is how many values to offer, filled as 100, 101, and so on. bound is how many markers
// took one, which param_count must also read.
TEST(RenderCtx, RawWithParams) {
    struct Case {
        ParamStyle style;
        std::string text;
        std::size_t values;
        std::string expected;
        std::size_t bound;
    };
    // Each "%s" takes the next value in order, and "%%" becomes "%" except under Format. A "%"
    // before anything else, as in "100%" or "%d", is copied unchanged. Trace "%%%s": "%%" gives
    // "%", then "%s" binds 100 as $1, so the result is "%$1".
    const Case cases[] = {
        {ParamStyle::Dollar, "a = %s AND b LIKE 'x%%'", 1, "a = $1 AND b LIKE 'x%'", 1},
        // the Format style keeps "%%": the driver turns it into "%" itself
        {ParamStyle::Format, "a = %s AND b LIKE 'x%%'", 1, "a = %s AND b LIKE 'x%%'", 1},
        {ParamStyle::QMarkNumbered, "%s,%s", 2, "?1,?2", 2},
        // more markers than values: the extra markers write nothing
        {ParamStyle::Dollar, "f(%s, %s, %s)", 1, "f($1, , )", 1},
        // fewer markers than values: the surplus is ignored
        {ParamStyle::QMark, "g(%s)", 3, "g(?)", 1},
        {ParamStyle::Dollar, "100%", 0, "100%", 0},
        {ParamStyle::Dollar, "%d%", 1, "%d%", 0},
        {ParamStyle::Dollar, "%%s", 1, "%s", 0},
        {ParamStyle::Dollar, "%%%s", 1, "%$1", 1},
        {ParamStyle::Dollar, "caf\xc3\xa9 = %s", 1, "caf\xc3\xa9 = $1", 1},
    };
    for (const auto& c : cases) {
        std::vector<Value> values;
        for (std::size_t i = 0; i < c.values; ++i) values.push_back(int_value(100 + i));
        RenderCtx ctx(c.style);
        ctx.raw_with_params(c.text, values);
        EXPECT_EQ(ctx.sql, c.expected) << c.text;
        ASSERT_EQ(ctx.params.size(), c.bound) << c.text;
        EXPECT_EQ(ctx.param_count, c.bound) << c.text;
        // The values taken are the first ones offered, in the order given.
        for (std::size_t i = 0; i < c.bound; ++i) EXPECT_EQ(ctx.params[i], values[i]);
    }
}

TEST(RenderCtx, RawWithParamsContinuesNumberingAndSpaces) {
    RenderCtx ctx(ParamStyle::Dollar);
    ctx.keyword("x").param(int_value(1)).keyword("=");
    // raw_with_params follows the spacing rule like other spaced operations, so a blank follows
    // "=". Its marker continues the count from the earlier param, giving $2.
    ctx.raw_with_params("%s", {int_value(2)});
    EXPECT_EQ(ctx.sql, "x $1 = $2");

    RenderCtx empty_raw(ParamStyle::Dollar);
    // Even empty raw text adds the separating blank after "SELECT". With no marker in the text,
    // the offered value is not bound.
    empty_raw.keyword("SELECT").raw_with_params("", {int_value(1)});
    EXPECT_EQ(empty_raw.sql, "SELECT ");
    EXPECT_TRUE(empty_raw.params.empty());
}

TEST(RenderCtx, CaptureTakesBackTrimmedTextAndKeepsValues) {
    RenderCtx ctx(ParamStyle::Dollar);
    ctx.keyword("SELECT");
    // capture runs the callback on this same context and cuts the text it wrote back out of sql.
    // It returns that text with leading and trailing white space trimmed, while the values and
    // param_count the callback added stay.
    auto captured = ctx.capture([](RenderCtx& c) -> RenderResult<> {
        c.write("  x + ").param(Value(Value::Int{1})).write(" ");
        return {};
    });
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(*captured, "x + $1");
    // Nothing the callback wrote remains. Since write adds no blank, the buffer ends at "SELECT"
    // exactly.
    EXPECT_EQ(ctx.sql, "SELECT");
    EXPECT_EQ(ctx.params.size(), 1u);
    EXPECT_EQ(ctx.param_count, 1u);
    // the count goes on from the captured placeholder
    ctx.placeholder();
    EXPECT_EQ(ctx.sql, "SELECT $2");
}

TEST(RenderCtx, CaptureTrimsUnicodeWhiteSpace) {
    RenderCtx ctx(ParamStyle::QMark);
    auto captured = ctx.capture([](RenderCtx& c) -> RenderResult<> {
        c.write("\xe3\x80\x80\xc2\xa0 x\xc3\xa9 \xe2\x80\xa8\n");  // ideographic space, nbsp ... line separator
        return {};
    });
    ASSERT_TRUE(captured.has_value());
    // Trimming recognises multi-byte white space at both ends, not only ASCII, while the non-ASCII
    // bytes after "x" are kept.
    EXPECT_EQ(*captured, "x\xc3\xa9");
    EXPECT_EQ(ctx.sql, "");
}

// When the callback fails, capture returns its error unchanged. The text written before the
// failure stays in sql instead of being cut out.
TEST(RenderCtx, CapturePassesTheFailureOnAndKeepsText) {
    RenderCtx ctx(ParamStyle::QMark);
    auto captured = ctx.capture([](RenderCtx& c) -> RenderResult<> {
        c.write("partial");
        return fail(RenderError::unsupported("F", "m"));
    });
    ASSERT_FALSE(captured.has_value());
    EXPECT_EQ(captured.error(), RenderError::unsupported("F", "m"));
    EXPECT_EQ(ctx.sql, "partial");
}

TEST(RenderError, Text) {
    // text() joins the feature and the message with ": ", keeping the separator even when the
    // message is empty. An error built with other is just its message.
    EXPECT_EQ(RenderError::unsupported("CustomMutation", "custom DML must be handled by a wrapping renderer").text(),
              "CustomMutation: custom DML must be handled by a wrapping renderer");
    EXPECT_EQ(RenderError::unsupported("Feature", "").text(), "Feature: ");
    EXPECT_EQ(RenderError::other("just this").text(), "just this");
}

}  // namespace
}  // namespace kestro
