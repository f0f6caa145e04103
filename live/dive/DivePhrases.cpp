/*
 * Recognizes spoken commands and tidies text. isGoodbye and isResume normalize what was said and
 * compare it with fixed French and English phrase tables, to tell whether the speaker wants to
 * stop or go back to the cards. readable strips short bracketed notes and extra spaces, and
 * lastSentence picks the last piece between sentence marks.
 */
#include "live/dive/DivePhrases.hpp"

#include "core/base/Text.hpp"
#include "core/walk/TutorRules.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vellorin {

namespace {

// Entries are compared as they stand with normalized text, so a new one must be written in the
// same form, without capitals, accents or apostrophes, as in "c est bon merci".
constexpr std::array<std::string_view, 33> goodbyePhrases = {
    "on arrete", "on arrete la", "on s arrete la", "on peut arreter", "c est bon merci", "merci c est bon",
    "merci c est tout", "c est tout merci", "c est tout pour moi", "au revoir", "a plus tard", "bonne soiree",
    "bonne journee", "merci pour tout", "merci beaucoup c etait super", "that s all thanks", "thanks that s all",
    "that s it thanks", "goodbye", "bye", "bye bye", "see you", "let s stop", "we can stop", "i m done",
    "i m done thanks", "j ai fini", "je m arrete la", "j arrete la", "on s arrete", "on peut s arreter",
    "ca me suffit", "c est bon pour moi"};

constexpr std::array<std::string_view, 12> goodbyeTails = {
    "", "merci", "merci beaucoup", "et merci", "a demain", "a bientot", "a plus", "merci a demain", "thanks",
    "thank you", "thanks a lot", "see you"};

constexpr std::array<std::string_view, 19> backToCardsPhrases = {
    "on reprend la revision", "on continue la revision", "on reprend les cartes", "on continue les cartes",
    "retour a la revision", "retour aux cartes", "on retourne aux cartes", "on retourne a la revision",
    "on retourne a la balade", "carte suivante", "question suivante", "on passe a la suivante",
    "on passe a la carte suivante", "passons a la suivante", "passons a la suite", "next card", "next question",
    "back to the cards", "back to my cards"};

constexpr std::array<std::string_view, 14> nextPhrases = {
    "suivante", "suivant", "la suivante", "a la suivante", "next", "next one", "on continue", "on reprend",
    "on peut continuer", "on peut reprendre", "on passe a la suite", "on y retourne", "let s continue",
    "let s move on"};

// Single words, because isResume drops them one at a time: "d accord" goes as "d" and then
// "accord".
constexpr std::array<std::string_view, 28> leadingFillers = {
    "bon", "ok", "okay", "allez", "d", "accord", "merci", "super", "parfait", "genial", "tres", "bien", "ah", "oui",
    "ouais", "alors", "great", "thanks", "right", "so", "yes", "yeah", "cool", "top", "nickel", "c", "est", "compris"};

const std::array<std::vector<std::string>, 5> politenessEndings = {{
    {"s", "il", "te", "plait"}, {"merci", "beaucoup"}, {"merci"}, {"thanks"}, {"please"}}};

// n is c, or ends with " " + c.
bool closesWith(std::string_view n, std::string_view c) {
    if (n == c) return true;
    // The space test keeps matches to whole words: "ok bye" closes with "bye", while "goodbye"
    // doesn't, since a "d" stands before it. The length test comes first so that the index can't
    // fall below zero.
    return n.size() > c.size() && n.substr(n.size() - c.size()) == c && n[n.size() - c.size() - 1] == ' ';
}

// Takes in no-break spaces as well; line breaks aren't space separators, so trimming leaves them
// in place.
bool isHorizontalSpace(char32_t scalar) {
    return scalar == U'\t' || text::generalCategory(scalar) == U_SPACE_SEPARATOR;
}

} // namespace

std::string DivePhrases::normalized(std::string_view text) { return TutorRules::normalized(text); }

std::string DivePhrases::trimmedHorizontally(std::string_view utf8) {
    std::u32string scalars = text::toScalars(utf8);
    size_t begin = 0, end = scalars.size();
    while (begin < end && isHorizontalSpace(scalars[begin])) ++begin;
    while (end > begin && isHorizontalSpace(scalars[end - 1])) --end;
    return text::fromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

bool DivePhrases::isGoodbye(std::string_view text) {
    std::string n = normalized(text);
    if (n.empty() || TutorRules::wordsOf(n).size() > 10) return false;
    for (std::string_view g : goodbyePhrases)
        for (std::string_view t : goodbyeTails) {
            // Each phrase is tried with each tail: "ok on arrete merci a demain" matches through
            // "on arrete" and "merci a demain".
            std::string c = t.empty() ? std::string(g) : std::string(g) + " " + std::string(t);
            if (closesWith(n, c)) return true;
        }
    return false;
}

bool DivePhrases::isResume(std::string_view text) {
    std::vector<std::string> w = TutorRules::wordsOf(normalized(text));
    if (w.empty() || w.size() > 12) return false;
    for (const std::vector<std::string>& ending : politenessEndings) {
        // An ending as long as the whole speech stays on, so "merci" alone doesn't become empty.
        // At most one ending is removed.
        if (ending.size() >= w.size()) continue;
        if (std::equal(ending.begin(), ending.end(), w.end() - static_cast<std::ptrdiff_t>(ending.size()))) {
            w.resize(w.size() - ending.size());
            break;
        }
    }
    std::string j = TutorRules::joined(w);
    for (std::string_view phrase : backToCardsPhrases)
        if (closesWith(j, phrase)) return true;
    while (w.size() > 1 && std::find(leadingFillers.begin(), leadingFillers.end(), w.front()) != leadingFillers.end())
        w.erase(w.begin());
    j = TutorRules::joined(w);
    // This match is exact, unlike the one above, because a phrase like "next" can close an
    // ordinary sentence. "ok super on continue s il te plait" loses its ending, then "ok" and
    // "super", and matches "on continue"; "what comes next" matches nothing.
    return std::find(nextPhrases.begin(), nextPhrases.end(), j) != nextPhrases.end();
}

std::string DivePhrases::readable(std::string_view text) {
    static const text::Regex stageDirection("\\[[^\\]\\n]{1,24}\\]");
    static const text::Regex spaceRun(" {2,}");
    // Notes go first, since cutting one out can leave two spaces together, as in "Well [laughs]
    // done"; the second pass then joins them into one.
    return trimmedHorizontally(spaceRun.replaceAll(stageDirection.replaceAll(text, ""), " "));
}

std::string DivePhrases::lastSentence(std::string_view text) {
    std::u32string scalars = text::toScalars(text);
    std::string last;
    bool found = false;
    size_t start = 0;
    // i runs one past the last scalar so that a piece without a closing mark is taken too. "Bravo!
    // On continue ?" gives "On continue": the piece after the final mark is empty and doesn't
    // replace it.
    for (size_t i = 0; i <= scalars.size(); ++i) {
        if (i < scalars.size() && scalars[i] != U'.' && scalars[i] != U'!' && scalars[i] != U'?' &&
            scalars[i] != U'\u2026')
            continue;
        std::string piece = trimmedHorizontally(text::fromScalars(std::u32string_view(scalars).substr(start, i - start)));
        if (!piece.empty()) {
            last = std::move(piece);
            found = true;
        }
        start = i + 1;
    }
    // A text of nothing but marks and spaces comes back unchanged.
    return found ? last : std::string(text);
}

} // namespace vellorin
