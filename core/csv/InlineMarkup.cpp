// Markdown-style emphasis and dollar-sign math in CSV cells.
#include "core/csv/InlineMarkup.hpp"

#include "core/base/Text.hpp"

#include <utility>
#include <vector>

namespace vellorin {

namespace {

using text::Regex;

// A template's $1 stands for the text of the pattern's first group, $2 for the second.
struct Replacement {
    Regex pattern;
    std::string replacement; // an ICU template
};

// Matches from "<" to the nearest ">", across line breaks too, so a tag is taken whole with its
// attributes.
const Regex& tagRE() {
    static const Regex re("<[^>]*>");
    return re;
}

// The rule tells math from prices. The inside may not begin or end with a space, and the closing
// sign may not be followed by a digit, so "$5 and $10" and "$5-$10" stay as typed while "$x$"
// matches with "x" as group 1. An escaped sign does not open a span, and a span never crosses a
// line break or touches another dollar sign.
const Regex& dollarRE() {
    static const Regex re(R"((?<![\\$])\$(?=[^\s$])([^$\n]*?[^\s\\$])\$(?![\d$]))");
    return re;
}

// A marker must touch the text it encloses, so "2 * 3 * 4" stays as typed. Underscores must also
// stand clear of word characters, which protects "snake_case_name"; asterisks have no such guard,
// so "5*3*2" becomes "5<i>3</i>2". The dot does not match a line break, so a run ends within its
// line.
const std::vector<Replacement>& emphasis() {
    static const std::vector<Replacement> rules{
        {Regex(R"((?<!\*)\*\*(?=[^\s*])(.+?)(?<=[^\s*])\*\*(?!\*))"), "<b>$1</b>"},
        {Regex(R"((?<![\w_])__(?=[^\s_])(.+?)(?<=[^\s_])__(?![\w_]))"), "<b>$1</b>"},
        {Regex(R"((?<!\*)\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?!\*))"), "<i>$1</i>"},
        {Regex(R"((?<![\w_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![\w_]))"), "<i>$1</i>"},
    };
    return rules;
}

// Two runs of one style with only spaces between them become one run.
const std::vector<Replacement>& joins() {
    static const std::vector<Replacement> rules{
        {Regex("</i>([ \u00A0]*)<i>"), "$1"},
        {Regex("</b>([ \u00A0]*)<b>"), "$1"},
    };
    return rules;
}

// The TeX commands, in the order they are applied.
const std::vector<Replacement>& texRules() {
    static const std::vector<Replacement> rules = [] {
        std::vector<Replacement> out;
        // The argument may hold no braces, so only an innermost group matches. Text commands come
        // first in the list so that their braces are gone when a fraction is tried:
        // "\frac{1}{\text{m}}" becomes "\frac{1}{m}", then "1/m".
        const auto braced = [&](std::string_view name, std::string replacement) {
            out.push_back({Regex("\\\\" + std::string(name) + R"(\{([^{}]*)\})"), std::move(replacement)});
        };
        for (auto name : {"text", "textrm", "mathrm", "operatorname", "mbox"})
            braced(name, "$1");
        for (auto name : {"textbf", "mathbf"})
            braced(name, "<b>$1</b>");
        for (auto name : {"textit", "mathit", "emph"})
            braced(name, "<i>$1</i>");
        out.push_back({Regex(R"(\\frac\{([^{}]*)\}\{([^{}]*)\})"), "$1/$2"});
        out.push_back({Regex(R"(\\sqrt\{([^{}]*)\})"), "\u221A$1"});
        static constexpr std::pair<const char*, const char*> symbols[] = {
            {"times", "\u00D7"},      {"cdot", "\u00B7"},           {"div", "\u00F7"},
            {"pm", "\u00B1"},         {"leq", "\u2264"},            {"le", "\u2264"},
            {"geq", "\u2265"},        {"ge", "\u2265"},             {"neq", "\u2260"},
            {"ne", "\u2260"},         {"approx", "\u2248"},         {"infty", "\u221E"},
            {"rightarrow", "\u2192"}, {"to", "\u2192"},             {"leftarrow", "\u2190"},
            {"Rightarrow", "\u21D2"}, {"Leftrightarrow", "\u21D4"}, {"degree", "\u00B0"},
            {"circ", "\u00B0"},       {"%", "%"},                   {",", "\u2009"},
            {";", " "},               {"ldots", "\u2026"},          {"dots", "\u2026"},
            {"alpha", "α"},           {"beta", "β"},                {"gamma", "γ"},
            {"delta", "δ"},           {"epsilon", "ε"},             {"theta", "θ"},
            {"lambda", "λ"},          {"mu", "μ"},                  {"pi", "π"},
            {"rho", "ρ"},             {"sigma", "σ"},               {"tau", "τ"},
            {"phi", "φ"},             {"chi", "χ"},                 {"psi", "ψ"},
            {"omega", "ω"},           {"Gamma", "Γ"},               {"Delta", "Δ"},
            {"Theta", "Θ"},           {"Lambda", "Λ"},              {"Pi", "Π"},
            {"Sigma", "Σ"},           {"Phi", "Φ"},                 {"Psi", "Ψ"},
            {"Omega", "Ω"},
        };
        for (const auto& [name, character] : symbols) {
            std::string pattern = "\\\\" + Regex::escaped(name);
            const char first = name[0];
            // A command made of letters must end where its letters end, or "\le" would also match
            // the start of "\left". Names such as "%" and "," need no such limit.
            if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) pattern += "(?![A-Za-z])";
            out.push_back({Regex(pattern), Regex::escapedTemplate(character)});
        }
        // Scripts come after the symbols because the one-character rules refuse a backslash:
        // "90^\circ" has to be "90^°" before it can become "90<sup>°</sup>". They refuse "<" as
        // well, so a tag made by an earlier rule is not cut open.
        out.push_back({Regex(R"(\^\{([^{}]*)\})"), "<sup>$1</sup>"});
        out.push_back({Regex(R"(_\{([^{}]*)\})"), "<sub>$1</sub>"});
        out.push_back({Regex(R"(\^([^\s{}\\<]))"), "<sup>$1</sup>"});
        out.push_back({Regex(R"(_([^\s{}\\<]))"), "<sub>$1</sub>"});
        return out;
    }();
    return rules;
}

// Each rule works on the result of the one before and runs once, so the order of a list is part of
// its meaning.
std::string applyAll(std::string text, const std::vector<Replacement>& rules) {
    for (const Replacement& rule : rules)
        text = rule.pattern.replaceAll(text, rule.replacement);
    return text;
}

// UTF-16 offsets of the matches, turned back into pieces of the UTF-8 text.
struct Utf16Text {
    // Match offsets count UTF-16 units, while the input is UTF-8: "é" is one unit but two bytes.
    // Offsets must therefore index this copy and never the input itself.
    icu::UnicodeString units;
    explicit Utf16Text(std::string_view utf8) : units(text::toUnicode(utf8)) {}
    std::string slice(int32_t from, int32_t to) const {
        return text::toUtf8(units.tempSubStringBetween(from, to));
    }
};

} // namespace

std::optional<std::string> InlineMarkup::detail::tex(std::string_view inside) {
    // Without any TeX sign the span is a plain variable and goes italic whole: "x" gives
    // "<i>x</i>". With one, the rules decide, and "x^2" gives "x<sup>2</sup>" without italics.
    if (inside.find_first_of("\\^_{}") == std::string_view::npos) return "<i>" + std::string(inside) + "</i>";
    std::string out = applyAll(std::string(inside), texRules());
    // A leftover sign means some command or group was not understood, so the whole span is refused
    // instead of shown half converted. For example "\frac{a^{2}}{b}" fails: its inner braces block
    // the fraction rule, which has already run when they are resolved.
    if (out.find_first_of("\\{}^") != std::string::npos) return std::nullopt;
    return out;
}

std::string InlineMarkup::convert(std::string_view input) {
    if (input.find_first_of("$*_") == std::string_view::npos) return std::string(input);
    std::string out;
    if (input.find('$') == std::string_view::npos) {
        out.assign(input);
    } else {
        const Utf16Text source(input);
        int32_t copied = 0;
        // Copies the text between matches unchanged and replaces each span by its conversion, or
        // by its own text, dollar signs included, when tex() refuses it.
        for (const text::RegexMatch& match : dollarRE().allMatches(input)) {
            out += source.slice(copied, match.start());
            if (auto converted = detail::tex(match.groups[1].text)) out += *converted;
            else out += match.text();
            copied = match.end();
        }
        out += source.slice(copied, source.units.length());
    }
    // Emphasis follows the math so that it can wrap it: "**$x$**" becomes "<b><i>x</i></b>". The
    // joins come last, once all tags exist, and turn "<i>x</i> <i>y</i>" into "<i>x y</i>".
    out = applyAll(std::move(out), emphasis());
    return applyAll(std::move(out), joins());
}

std::string InlineMarkup::html(std::string_view input, bool isHTML) {
    if (!isHTML) return convert(input);
    if (input.find_first_of("$*_") == std::string_view::npos) return std::string(input);
    const Utf16Text source(input);
    std::string out;
    int32_t copied = 0;
    // Converting piece by piece keeps underscores in an attribute such as a file name intact. It
    // also means that markers cannot pair up across a tag: "*a <b>b</b>*" stays as typed.
    for (const text::RegexMatch& match : tagRE().allMatches(input)) {
        out += convert(source.slice(copied, match.start()));
        out += match.text();
        copied = match.end();
    }
    out += convert(source.slice(copied, source.units.length()));
    return out;
}

// The order matters. Escaping comes before the markup, or the tags the markup creates would be
// escaped too. Line breaks become "<br>" last, because the markup rules rely on them to stop at
// the end of a line. As plain text with formatting, "a < b", a break and "*c*" give "a &lt;
// b<br><i>c</i>".
std::string CSVImport::field(std::string_view cell, bool html, bool formatting) {
    std::string value = text::trimmed(cell);
    if (!html) {
        std::string escaped;
        escaped.reserve(value.size());
        for (char c : value) {
            if (c == '&') escaped += "&amp;";
            else if (c == '<') escaped += "&lt;";
            else if (c == '>') escaped += "&gt;";
            else escaped += c;
        }
        value = std::move(escaped);
    }
    if (formatting) value = InlineMarkup::html(value, html);
    if (!html) {
        std::string broken;
        broken.reserve(value.size());
        for (char c : value) {
            if (c == '\n') broken += "<br>";
            else broken += c;
        }
        value = std::move(broken);
    }
    return value;
}

} // namespace vellorin
