// Finding flashcards in free-form notes, line by line: cloze lines, Markdown
// table rows, labelled questions and answers, term lines, questions followed
// by their answer, and as a last resort definitional sentences.
#include "core/csv/NotesDeckImport.hpp"

#include "core/base/Text.hpp"
#include "core/content/CardText.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

namespace vellorin::NotesDeckImport {

namespace {

using text::Regex;
using detail::listPrefix;

// Needs text after the label, so a bare "Q:" is not a question. "Q2. Why?" matches with the number
// dropped and captures "Why?".
const Regex& questionLabel() {
    static const Regex re(R"((?i)^(?:Q|Question)\s*(?:\d+\s*)?[:.\-]\s*(.+)$)");
    return re;
}
// Unlike the question label, this accepts nothing after the punctuation: "A:" on its own line
// still marks where the answer starts, and the lines below supply its text.
const Regex& answerLabel() {
    static const Regex re(R"((?i)^(?:A|R|Answer|Réponse|Reponse)\s*(?:\d+\s*)?[:.\-]\s*(.*)$)");
    return re;
}

// Counts code points rather than bytes, so the length limits treat "é" as one character although
// it takes two bytes.
size_t characters(std::string_view text) {
    return text::toScalars(text).size();
}

size_t words(std::string_view text) {
    size_t count = 0;
    bool inWord = false;
    for (char32_t c : text::toScalars(text)) {
        const bool space = text::isWhitespace(c);
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

// Double asterisks are unwrapped before single ones, and the italic pattern refuses an asterisk
// that touches another, so it cannot eat half of a bold marker.
std::string stripEmphasis(std::string_view text) {
    static const Regex bold(R"(\*\*(.+?)\*\*)");
    static const Regex underline(R"(__(.+?)__)");
    static const Regex italic(R"((?<!\*)\*(?!\*)(.+?)(?<!\*)\*(?!\*))");
    std::string out = bold.replaceAll(text, "$1");
    out = underline.replaceAll(out, "$1");
    out = italic.replaceAll(out, "$1");
    return text::trimmed(out);
}

std::string stripListPrefix(const std::string& line) {
    if (auto match = listPrefix().firstMatch(line)) {
        // The match offset is applied to UTF-16 text, not to the UTF-8 bytes: the prefix "• " is 2
        // units long but 4 bytes, so cutting `line` at that offset would split the bullet.
        const icu::UnicodeString units = text::toUnicode(line);
        return text::trimmed(text::toUtf8(units.tempSubString(match->end())));
    }
    return line;
}

bool endsWithQuestionMark(std::string_view text) {
    return !text.empty() && text.back() == '?';
}

std::optional<std::string> parseHeading(std::string_view line) {
    if (!line.starts_with('#')) return std::nullopt;
    const size_t start = line.find_first_not_of("# ");
    const std::string rest = start == std::string_view::npos ? std::string() : text::trimmed(line.substr(start));
    if (rest.empty()) return std::nullopt;
    // A colon without "# " anywhere in the line marks a tag or directive, not a heading:
    // "#tag:biology" is refused, while "## Terms: basics" is a heading.
    if (rest.find(':') != std::string::npos && line.find("# ") == std::string_view::npos) return std::nullopt;
    return stripEmphasis(rest);
}

bool isTableLine(std::string_view line) {
    return line.size() >= 2 && line.starts_with('|') && line.ends_with('|');
}

// None when the line is no table row; an empty pair for a row that yields nothing.
std::optional<std::optional<std::pair<std::string, std::string>>> parseMarkdownTableRow(std::string_view line) {
    if (!isTableLine(line)) return std::nullopt;
    std::vector<std::string> pieces;
    std::string_view inner = line.substr(1, line.size() - 2);
    for (;;) {
        const size_t bar = inner.find('|');
        pieces.push_back(text::trimmed(inner.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        inner.remove_prefix(bar + 1);
    }
    // Typed as the inner optional on purpose: returning it gives a filled outer value holding an
    // empty pair, meaning "a table row, but no card". A plain nullopt would mean "not a table row"
    // and send the line on to the other rules.
    const std::optional<std::pair<std::string, std::string>> nothing;
    if (pieces.size() < 2) return nothing;
    // Blank cells pass this test too, so a row of empty cells is dropped along with rows such as
    // |---|:--:|.
    const bool separatorRow = std::all_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
        return piece.find_first_not_of("-: ") == std::string::npos;
    });
    if (separatorRow) return nothing;
    std::vector<std::string> filled;
    // Empty cells are skipped before the first two are taken: "| | cell | unit of life |" gives
    // "cell" and "unit of life". Cells after those two are ignored.
    for (auto& piece : pieces)
        if (!piece.empty()) filled.push_back(piece);
    if (filled.size() < 2) return nothing;
    if (CSVFile::namesColumns({filled[0], filled[1]}, {"Front", "Back"})) return nothing;
    return std::optional<std::pair<std::string, std::string>>({stripEmphasis(filled[0]), filled[1]});
}

// The term is measured without its emphasis markers: 2 to 140 characters and at most 22 words. The
// definition needs 2 to 600 characters. These bounds keep single letters and whole paragraphs from
// becoming cards.
bool isValidPair(std::string_view left, std::string_view right) {
    const std::string term = stripEmphasis(left);
    const size_t termLength = characters(term), definitionLength = characters(right);
    return termLength >= 2 && termLength <= 140 && words(term) <= 22 && definitionLength >= 2 &&
           definitionLength <= 600;
}

// Tries a tab, then the spaced arrows and dashes, then a colon. A tab or arrow split that fails
// isValidPair is not final; the next separator gets its turn.
std::optional<std::pair<std::string, std::string>> parseKeyValueLine(std::string_view item) {
    if (const size_t tab = item.find('\t'); tab != std::string_view::npos) {
        const std::string_view term = trimSpacesAndTabs(item.substr(0, tab));
        const std::string_view definition = trimSpacesAndTabs(item.substr(tab + 1));
        if (isValidPair(term, definition)) return std::pair{stripEmphasis(term), std::string(definition)};
    }
    // The order of this list decides, not the position in the line: "a - b -> c d" splits at the
    // arrow into "a - b" and "c d". The surrounding spaces keep hyphenated words whole.
    for (std::string_view arrow : {" \u2192 ", " -> ", " => ", " \u2014 ", " \u2013 ", " - "}) {
        const size_t at = item.find(arrow);
        if (at == std::string_view::npos) continue;
        const std::string_view term = trimSpacesAndTabs(item.substr(0, at));
        const std::string_view definition = trimSpacesAndTabs(item.substr(at + arrow.size()));
        if (isValidPair(term, definition)) return std::pair{std::string(term), std::string(definition)};
    }
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view after = item.substr(colon + 1);
    // Requires a space or no-break space after the colon, which turns away times such as "10:30"
    // and addresses with a scheme.
    if (!after.empty() && !after.starts_with(' ') && !after.starts_with("\u00A0")) return std::nullopt;
    std::string term(item.substr(0, colon));
    // A no-break space is two bytes in UTF-8, hence the length of 2; making it a plain space lets
    // the trim below remove it, as in French text that puts one before the colon.
    for (size_t at; (at = term.find("\u00A0")) != std::string::npos;)
        term.replace(at, 2, " ");
    term = std::string(trimSpacesAndTabs(term));
    const std::string definition = text::trimmed(after);
    static const std::set<std::string> keyWords{"http", "https", "note", "exemple", "example"};
    if (keyWords.contains(text::lowercased(term))) return std::nullopt;
    if (!isValidPair(term, definition)) return std::nullopt;
    return std::pair{term, definition};
}

// Joins the lines, so a sentence may run over several of them, then cuts at sentence ends and
// tests each sentence of 20 to 320 characters against the French and English patterns. The lazy
// subject group stops at the earliest verb that lets the whole pattern match.
std::vector<ExtractedCard> extractProseCards(const std::vector<std::string>& lines) {
    static const std::vector<Regex> definitions = [] {
        std::vector<Regex> out;
        for (const char* pattern :
             {R"(^([A-ZÀ-ÖØ-Ý][^\n.;?!]{2,75}?)\s+(?:est|sont|désigne|désignent|correspond à|représente|consiste en|se définit comme)\s+([^\n]{10,240}?)[.]?$)",
              R"(^([A-Z][^\n.;?!]{2,75}?)\s+(?:is|are|was|were|refers to|means|consists of|describes)\s+([^\n]{10,240}?)[.]?$)"}) {
            try {
                out.emplace_back(pattern);
            } catch (const text::TextError&) {
            }
        }
        return out;
    }();
    static const Regex sentenceEnd(R"(([.?!])\s+)");
    static const std::set<std::string> pronouns{"il",   "elle", "ils",   "elles", "ce",    "cela",  "cette", "cet",
                                                "ces",  "on",   "nous",  "vous",  "it",    "this",  "that",  "these",
                                                "those", "they", "we",   "you",   "he",    "she",   "there", "here"};
    std::string joined;
    for (const std::string& line : lines) {
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    const std::string broken = sentenceEnd.replaceAll(joined, "$1\n");
    std::vector<ExtractedCard> cards;
    size_t start = 0;
    while (start <= broken.size()) {
        size_t end = broken.find('\n', start);
        if (end == std::string::npos) end = broken.size();
        const std::string sentence = text::trimmed(std::string_view(broken).substr(start, end - start));
        start = end + 1;
        const size_t length = characters(sentence);
        if (length < 20 || length > 320) continue;
        for (const Regex& pattern : definitions) {
            const auto match = pattern.firstMatch(sentence);
            if (!match) continue;
            const std::string subject = stripEmphasis(match->groups[1].text);
            const std::string definition = text::trimmed(match->groups[2].text);
            const std::string firstWord = text::lowercased(subject.substr(0, subject.find(' ')));
            // "It is" or "This method is" would make a question that means nothing away from its
            // context, so subjects opening with such a word are refused.
            if (pronouns.contains(firstWord)) continue;
            if (words(subject) <= 10 && !definition.empty()) {
                cards.push_back({false, subject, definition});
                break;
            }
        }
    }
    return cards;
}

// Compares the plain, folded front, so fronts that differ only in markup count as the same. The
// first card wins even if the answers differ, and a cloze card never displaces a plain one.
std::vector<ExtractedCard> deduplicate(std::vector<ExtractedCard> cards) {
    std::unordered_set<std::string> seen;
    std::vector<ExtractedCard> out;
    for (ExtractedCard& card : cards) {
        std::string key = card.isCloze ? "true|" : "false|";
        key += text::trimmed(text::folded(CardText::plain(card.front)));
        if (seen.insert(std::move(key)).second) out.push_back(std::move(card));
    }
    return out;
}

bool hasCloze(std::string_view text) {
    return !CardText::clozeOrdinals(text).empty();
}

} // namespace

// Each line goes to the first rule that accepts it, so the order of the tests is part of the
// behaviour. A rule that takes a line moves `i` past everything it used; lines nobody takes
// collect in `prose`.
std::vector<ExtractedCard> extractCards(std::string_view input) {
    std::string normalised;
    normalised.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        // Both "\r\n" and a lone "\r" become one "\n", so Windows line ends do not produce extra
        // blank lines, which could end an answer early.
        if (input[i] == '\r') {
            normalised += '\n';
            if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
        } else {
            normalised += input[i];
        }
    }
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        const size_t end = normalised.find('\n', start);
        lines.push_back(text::trimmed(std::string_view(normalised).substr(start, end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }

    std::vector<ExtractedCard> cards;
    std::vector<std::string> prose;
    const size_t count = lines.size();
    size_t i = 0;
    while (i < count) {
        const std::string& line = lines[i];
        if (line.empty() || parseHeading(line)) {
            ++i;
            continue;
        }
        const std::string item = stripListPrefix(line);
        // Comes before the table test, so a table row containing a deletion becomes one cloze card
        // with the whole row as its front.
        if (hasCloze(item)) {
            cards.push_back({true, item, ""});
            ++i;
            continue;
        }
        if (auto table = parseMarkdownTableRow(line)) {
            if (*table) cards.push_back({false, (*table)->first, (*table)->second});
            ++i;
            continue;
        }
        // Reads ahead with `j`: lines before an answer label extend the question, and lines after
        // it extend the answer. Several labelled answers to one question are gathered, one per
        // line.
        if (auto question = questionLabel().firstMatch(item)) {
            std::vector<std::string> questionParts{text::trimmed(question->groups[1].text)};
            std::vector<std::string> answerParts;
            bool answerSeen = false;
            size_t j = i + 1;
            while (j < count) {
                // A blank line ends the block once an answer has begun; before that it is skipped,
                // so a gap between question and answer does no harm.
                if (lines[j].empty()) {
                    if (answerSeen) break;
                    while (j < count && lines[j].empty())
                        ++j;
                    if (j == count) break;
                }
                const std::string& next = lines[j];
                const std::string nextItem = stripListPrefix(next);
                if (questionLabel().contains(nextItem) || parseHeading(next) || isTableLine(next) ||
                    hasCloze(nextItem))
                    break;
                if (auto answer = answerLabel().firstMatch(nextItem)) {
                    std::string part = text::trimmed(answer->groups[1].text);
                    if (!part.empty()) answerParts.push_back(std::move(part));
                    answerSeen = true;
                } else if (answerSeen) {
                    // After the answer has begun, a list item, a term line or another question is
                    // taken as new material and left for the main loop.
                    if (listPrefix().contains(next) || parseKeyValueLine(nextItem) ||
                        endsWithQuestionMark(nextItem))
                        break;
                    answerParts.push_back(nextItem);
                } else {
                    questionParts.push_back(nextItem);
                }
                ++j;
            }
            std::string questionText, answerText;
            for (const auto& part : questionParts)
                questionText += (questionText.empty() ? "" : " ") + part;
            for (const auto& part : answerParts)
                answerText += (answerText.empty() ? "" : "\n") + part;
            questionText = text::trimmed(questionText);
            answerText = text::trimmed(answerText);
            // With no answer found, `i` has not moved, so the same line is offered to the rules
            // below and the lines read ahead are not lost.
            if (!questionText.empty() && !answerText.empty()) {
                cards.push_back({false, questionText, answerText});
                i = j;
                continue;
            }
        }
        if (auto pair = parseKeyValueLine(item)) {
            cards.push_back({false, text::trimmed(pair->first), pair->second});
            ++i;
            continue;
        }
        const size_t length = characters(item);
        if (endsWithQuestionMark(item) && length >= 6 && length <= 240) {
            size_t j = i + 1;
            while (j < count && lines[j].empty())
                ++j;
            if (j < count) {
                const std::string reply = stripListPrefix(lines[j]);
                // The next non-blank line counts as the answer only if it does not look like a
                // card or heading of its own; otherwise the question goes to the prose lines.
                if (!reply.empty() && !endsWithQuestionMark(reply) && !parseHeading(lines[j]) &&
                    !questionLabel().contains(reply) && !parseKeyValueLine(reply)) {
                    // "A: Paris" passes the term line test above because a one-letter term is too
                    // short for isValidPair; the label is removed here, leaving "Paris".
                    const auto labelled = answerLabel().firstMatch(reply);
                    const std::string answer = labelled ? text::trimmed(labelled->groups[1].text) : reply;
                    if (!answer.empty()) {
                        cards.push_back({false, item, answer});
                        i = j + 1;
                        continue;
                    }
                }
            }
        }
        prose.push_back(item);
        ++i;
    }
    // Sentences are mined only when no other rule produced a card, so one structured card is
    // enough to leave the prose unused.
    if (cards.empty() && !prose.empty()) cards = extractProseCards(prose);
    return deduplicate(std::move(cards));
}

const text::Regex& detail::listPrefix() {
    // The marker must be followed by whitespace, so "-5" and "*word*" stay whole while "- word"
    // and "3) word" lose their prefix.
    static const Regex re("^(?:[-*\u2022\u2013\u2014]|\\d+[.)])\\s+");
    return re;
}

} // namespace vellorin::NotesDeckImport
