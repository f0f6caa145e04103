// Cells as field HTML: escaping, emphasis, dollar math and the HTML detector.
#include "core/csv/InlineMarkup.hpp"

#include "core/csv/CSVFile.hpp"

#include <gtest/gtest.h>

using namespace vellorin;

// The first flag says that the cell already is HTML, the second that its inline markup is to be
// converted. Outer white space is trimmed in the first two calls. Plain text has its special
// characters escaped and its line break turned into <br>, while HTML keeps both as they are.
TEST(CellField, EscapingAndLineBreaks) {
    EXPECT_EQ(CSVImport::field("  a & b < c\n> d \n", false, false), "a &amp; b &lt; c<br>&gt; d");
    EXPECT_EQ(CSVImport::field(" <b>a</b>\nb ", true, false), "<b>a</b>\nb");
    // The ampersand is escaped but the new <b> tags are not, so the conversion must not have its
    // own tags escaped afterwards.
    EXPECT_EQ(CSVImport::field("**a** & b", false, true), "<b>a</b> &amp; b");
}

TEST(InlineMarkupConvert, Cases) {
    struct Case {
        const char* name;
        const char* input;
        const char* expected;
    };
    // About half the rows must come back unchanged, because a wrong conversion would damage
    // ordinary text such as prices, sums and snake_case. Neighbouring runs of the same emphasis
    // merge into one tag pair. In text_command the two spaces are right: one stands inside the
    // braces and one after them. A formula with one part that cannot be converted, such as nested
    // braces, stays whole, dollars included.
    const Case cases[] = {
        {"bold_asterisks", "a **word** b", "a <b>word</b> b"},
        {"italic_asterisks", "a *word* b", "a <i>word</i> b"},
        {"asterisk_then_space", "a * b * c", "a * b * c"},
        {"italic_runs_join", "*one* *two*", "<i>one two</i>"},
        {"bold_runs_join", "**one** **two**", "<b>one two</b>"},
        {"asterisks_inside_word", "un*believ*able", "un<i>believ</i>able"},
        {"snake_case_stays", "snake_case_name", "snake_case_name"},
        {"underscored_word", "a _word_ b", "a <i>word</i> b"},
        {"double_underscores", "a __word__ b", "a <b>word</b> b"},
        {"arithmetic_stays", "2 * 3 * 4", "2 * 3 * 4"},
        {"single_variable", "$x$", "<i>x</i>"},
        {"greek_letter", "$\\alpha$", "α"},
        {"le_is_not_leq", "$a \\leq b \\le c$", "a ≤ b ≤ c"},
        {"superscript", "$x^2$", "x<sup>2</sup>"},
        {"braced_subscript", "$x_{ij}$", "x<sub>ij</sub>"},
        {"fraction", "$\\frac{a}{b}$", "a/b"},
        {"root", "$\\sqrt{x}$", "√x"},
        {"text_command", "$\\text{if } x$", "if  x"},
        {"nested_braces_stay", "$\\frac{a^{2}}{b}$", "$\\frac{a^{2}}{b}$"},
        {"unknown_command_stays", "$\\foo$", "$\\foo$"},
        {"two_prices", "It costs $5 or $6 today", "It costs $5 or $6 today"},
        {"double_dollar", "$$x$$", "$$x$$"},
        {"escaped_dollar", "\\$x$", "\\$x$"},
        {"math_then_bold", "$x$ is **bold**", "<i>x</i> is <b>bold</b>"},
        {"plain", "plain words", "plain words"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InlineMarkup::convert(c.input), c.expected) << c.name;
}

// Underscores in the src value and asterisks in the title value must survive, or the picture's
// file name would change. Text between tags is converted, even inside an existing <i>, where the
// tags simply nest.
TEST(InlineMarkupHTML, TagsAreNotConverted) {
    EXPECT_EQ(InlineMarkup::html("<img src=\"a_b_c.png\"> _word_ <a title=\"*x*\">*y*</a>", true),
              "<img src=\"a_b_c.png\"> <i>word</i> <a title=\"*x*\"><i>y</i></a>");
    EXPECT_EQ(InlineMarkup::html("<i>*a*</i>", false), "<i><i>a</i></i>");
}

// hasMarkup must find emphasis in any row, here the second, without being misled by a product or
// snake_case.
TEST(CSVFileMarkup, HasMarkupAndHTMLDetector) {
    EXPECT_FALSE(CSVFile("plain words\nmore\n", "a.txt").hasMarkup());
    EXPECT_FALSE(CSVFile("2 * 3 * 4,snake_case\n", "a.txt").hasMarkup());
    EXPECT_TRUE(CSVFile("a,b\nc,**d**\n", "a.txt").hasMarkup());

    // The detector takes tags in either case and named, decimal or hexadecimal entities. Angle
    // brackets alone are not enough: a comparison and an unknown tag name are both refused.
    const auto& html = CSVFile::markup();
    EXPECT_TRUE(html.contains("one<BR>two"));
    EXPECT_TRUE(html.contains("a &amp; b"));
    EXPECT_TRUE(html.contains("&#233;t&#xE9;"));
    EXPECT_TRUE(html.contains("<div class=\"x\">"));
    EXPECT_FALSE(html.contains("1 < 2 and 3 > 2"));
    EXPECT_FALSE(html.contains("<bogus>"));
}
