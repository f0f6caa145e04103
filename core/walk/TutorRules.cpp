/*
 * Decides what a learner's spoken words mean during a review, and what the tutor says, grades and
 * shows in return. Speech goes through normalized first, and the phrase tables are compared with
 * that form as whole texts, openings, endings or fragments. intent sorts an utterance into stop,
 * keep, dive or none, with its tests in an order that settles overlaps, while splitAnswer and
 * isBlankAnswer deal with answers to a card. shouldOffer and gradeOutcome turn a verdict and its
 * timing into an offer or a grade. The remaining functions word durations, intervals and fixed
 * lines, and pick the pictures.
 */
#include "core/walk/TutorRules.hpp"

#include "core/base/ModelText.hpp"
#include "core/base/Pieces.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/Renderer.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <unicode/uchar.h>

namespace vellorin {

namespace {

using Table = std::vector<std::string_view>;

// Every table is in normalized form; the order is the order of the checks.
const Table stopNegations = {" arrete pas", " arrete plus", " arretes pas", " arreter pas"};
const Table wakePhrases = {"dis siri", "hey siri", "siri", "veruduva", "veru duva", "ok veruduva"};
// Stems rather than full words, found anywhere in the text: "arret" covers "arrete" and "arreter",
// "termin" covers "termine". They match so loosely that isStopRequest uses them only after a wake
// phrase.
const Table stopKeywords = {"arret", "stop", "termin", "fini", "pause"};
const Table stopPhrases = {
    "on arrete",        "on s arrete",          "arrete la revision", "arrete les revisions",
    "arrete la balade", "arrete la session",    "arrete tout",        "arrete toi",
    "stop la revision", "stop la balade",       "stop tout",          "on stoppe",
    "j arrete",         "je m arrete",          "on peut arreter",    "tu peux arreter",
    "arrete s il te plait", "let s stop",       "stop the review",    "stop the walk",
    "stop the session", "stop reviewing",       "end the review",     "end the session",
    "stop everything"};
// Narrower than stopPhrases: a bare "on arrete" is a stop request but is not listed here, so
// stopsTheWalk answers false to it.
const Table walkStopPhrases = {
    "arrete la revision",     "arrete les revisions",    "arreter la revision", "arrete la balade",
    "arrete la session",      "stop la revision",        "stop la balade",      "on arrete tout",
    "arrete tout",            "stop tout",               "on arrete la revision",
    "on arrete les revisions", "on arrete la balade",    "fin de la revision",  "stop the review",
    "stop the walk",          "stop the session",        "end the review",      "end the session",
    "stop everything"};
const Table keepPhrases = {"garde la",
                           "garde le",
                           "gardes la",
                           "gardes le",
                           "note la",
                           "note le",
                           "mets la de cote",
                           "plus tard",
                           "pour plus tard",
                           "a la fin",
                           "pour la fin",
                           "on en parle a la fin",
                           "on en parle plus tard",
                           "on en parlera a la fin",
                           "on en parlera plus tard",
                           "on en reparle a la fin",
                           "on en reparlera",
                           "on en reparle plus tard",
                           "tout a l heure",
                           "later",
                           "save it",
                           "save it for later",
                           "keep it",
                           "keep it for later",
                           "keep it for the end",
                           "at the end",
                           "for the end",
                           "let s talk about it later"};
// The trailing space ends each opening at a word boundary and requires something after it; isKeep
// then also wants one of keepEndings.
const Table keepOpenings = {"garde la ", "garde le ", "gardes la ", "gardes le ", "note la ", "mets la de cote "};
const Table keepEndings = {"fin", "tard", "soir", "tout a l heure", "apres"};
const Table leadingFillers = {"ok", "okay", "bon", "alors", "ah", "oh", "allez", "euh", "hmm", "so", "well"};
const std::vector<std::vector<std::string_view>> trailingCourtesies = {
    {"s", "il", "te", "plait"}, {"stp"}, {"merci"}, {"please"}, {"thanks"}};
const Table refusalOpenings = {"non ", "pas maintenant ", "no ", "not now "};
const Table refusalWords = {"non", "no", "nope", "pas", "suivante", "next", "nan"};
const Table acceptances = {"oui",          "ouais",        "ouai",          "yes",          "yeah",
                           "yep",          "ok",           "okay",          "d accord",     "vas y",
                           "allez",        "allons y",     "carrement",     "volontiers",   "avec plaisir",
                           "go",           "sure",         "bien sur",      "pourquoi pas", "grave",
                           "je veux bien", "oui vas y",    "oui oui",       "ouais vas y",  "allez vas y",
                           "oui on creuse", "ok vas y",    "why not",       "of course",    "oui volontiers",
                           "oui avec plaisir", "oui carrement"};
const Table yesWords = {"oui", "ouais", "yes", "yeah", "carrement", "volontiers"};
const Table divePhrases = {"on creuse",       "en creuse",
                           "creusons",        "on peut creuser",
                           "creuse",          "raconte",
                           "explique",        "raconte moi",
                           "explique moi",    "dis m en plus",
                           "dis moi en plus", "parle m en",
                           "on en parle",     "en savoir plus",
                           "j aimerais en savoir plus", "je veux en savoir plus",
                           "approfondis",     "on approfondit",
                           "tell me more",    "dig deeper",
                           "dig in",          "explain",
                           "explain it",      "talk about it",
                           "let s talk about it"};
const Table diveOpenings = {"on creuse",    "creusons",      "raconte moi",     "explique moi",
                            "dis m en plus", "dis moi en plus", "parle moi de", "parle m en",
                            "tell me more", "explain",       "j aimerais en savoir plus", "je veux en savoir plus"};
const Table diveEndings = {"on creuse",       "raconte moi",  "explique moi", "dis m en plus",
                           "dis moi en plus", "tell me more", "explain it"};
// isQuestion checks these before the question words, as several begin with one: otherwise
// "pourquoi pas" would count as a question because of its first word.
const Table nonQuestions = {"comment", "quoi",       "pardon",       "hein",    "what",    "sorry",
                            "pourquoi pas", "why not", "quand meme", "comment ca", "comment dire", "qui sait",
                            "ou bien", "qui l eut cru", "et alors",  "what the"};
const Table quelForms = {"quel", "quelle", "quels", "quelles"};
const Table questionWords = {"comment", "qui", "quand", "ou", "combien", "lequel", "laquelle",
                             "how",     "who", "when",  "where", "what", "which"};
const Table fillerOpenings = {"euh ", "heu ", "bah ", "ben ", "alors ", "hmm ", "um ", "uh "};
const Table dontKnowAnswers = {"",
                               "euh",
                               "heu",
                               "hmm",
                               "bah",
                               "attends",
                               "je sais pas",
                               "je ne sais pas",
                               "j sais pas",
                               "sais pas",
                               "je sais plus",
                               "je ne sais plus",
                               "aucune idee",
                               "pas d idee",
                               "je passe",
                               "passe",
                               "joker",
                               "j ai oublie",
                               "je l ai oublie",
                               "je me souviens pas",
                               "je ne me souviens pas",
                               "je me souviens plus",
                               "je ne me souviens plus",
                               "je me rappelle pas",
                               "je ne me rappelle pas",
                               "je me rappelle plus",
                               "je ne me rappelle plus",
                               "aucune idee du tout",
                               "i don t know",
                               "no idea",
                               "no clue",
                               "pass",
                               "i forgot",
                               "i don t remember",
                               "um",
                               "uh"};
// These are looked for at the end of an answer to a card. Words that divePhrases accepts alone,
// such as "explique", "raconte" and "explain", are absent, so an answer that ends in one of them
// stays whole.
const Table answerDivePhrases = {
    "on creuse",       "en creuse",          "creusons",     "on peut creuser", "explique moi",
    "explique le moi", "explique la moi",    "raconte moi",  "dis m en plus",   "dis moi en plus",
    "parle m en",      "on en parle",        "tell me more", "explain it",      "explain it to me",
    "dig deeper",      "let s talk about it"};
const Table answerDiveTails = {"", "stp", "s il te plait", "please"};

bool isIn(const Table& table, std::string_view text) {
    return std::find(table.begin(), table.end(), text) != table.end();
}
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// The length is tested first: without that, the subtraction would wrap for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
bool containsAny(std::string_view text, const Table& table) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view part) { return contains(text, part); });
}

// Whitespace, punctuation and symbols: what is cut off both ends of an answer.
bool isEdgeNoise(char32_t scalar) {
    if (text::isWhitespace(scalar) || text::isPunctuation(scalar)) return true;
    auto category = text::generalCategory(scalar);
    return category == U_MATH_SYMBOL || category == U_CURRENCY_SYMBOL || category == U_MODIFIER_SYMBOL ||
           category == U_OTHER_SYMBOL;
}

// Works on code points and not on bytes, so a multi-byte quote or dash is removed whole. Signs
// inside the answer stay, and a text made of nothing else comes out empty.
std::string trimmedOfNoise(std::string_view utf8) {
    std::u32string scalars = text::toScalars(utf8);
    size_t begin = 0, end = scalars.size();
    while (begin < end && isEdgeNoise(scalars[begin]))
        ++begin;
    while (end > begin && isEdgeNoise(scalars[end - 1]))
        --end;
    return text::fromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

} // namespace

std::vector<std::string> TutorRules::wordsOf(std::string_view normalizedText) {
    return text::nonEmptyPieces(normalizedText);
}

// Joins the words from `from` up to but not including `to`. A `to` past the end is cut back to the
// word count, and a range with nothing in it gives an empty string.
std::string TutorRules::joined(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string out;
    to = std::min(to, words.size());
    for (size_t i = from; i < to; ++i) {
        if (!out.empty()) out += ' ';
        out += words[i];
    }
    return out;
}

std::string WalkIntent::description() const {
    switch (kind) {
    case Kind::dive: return "dive(\"" + asked + "\")";
    case Kind::none: return "none";
    case Kind::keep: return "keep";
    case Kind::stop: return "stop";
    }
    return "none";
}

std::string TutorRules::normalized(std::string_view text) {
    std::u32string scalars = text::toScalars(text::folded(text));
    std::string out;
    // A space is only noted here and written when the next letter or digit arrives, so a run of
    // signs collapses into one space and neither end gets any: " stop, tout ! " becomes "stop
    // tout". The phrase tables depend on this spacing.
    bool pendingSpace = false;
    // A combining mark is kept only right after a letter or digit; after a space or a sign it acts
    // as a separator like any other.
    bool afterLetter = false;
    for (char32_t scalar : scalars) {
        // A mark that survives folding belongs to the letter before it.
        if (text::isLetterOrNumber(scalar) || (afterLetter && text::isMark(scalar))) {
            if (pendingSpace && !out.empty()) out += ' ';
            pendingSpace = false;
            text::appendUtf8(out, scalar);
            afterLetter = true;
        } else {
            pendingSpace = true;
            afterLetter = false;
        }
    }
    return out;
}

// The references point to tables that live as long as the program, so a caller may hold on to
// them.
const std::vector<std::string_view>& TutorRules::phrases(Phrases which) {
    switch (which) {
    case Phrases::stop: return stopPhrases;
    case Phrases::keep: return keepPhrases;
    case Phrases::dive: return divePhrases;
    case Phrases::answerDive: break;
    }
    return answerDivePhrases;
}

// Tests go from what rules a stop out to what shows one: more than 12 words or a negation such as
// "arrete pas" ends the matter before any phrase is looked up.
bool TutorRules::isStopRequest(std::string_view text) {
    std::string n = normalized(text);
    if (wordsOf(n).size() > 12) return false;
    // The space put in front lets a negation at the very start match too, since the entries of
    // stopNegations begin with one.
    if (containsAny(" " + n, stopNegations)) return false;
    for (std::string_view wake : wakePhrases) {
        // Once a wake phrase opens the text, the keywords alone decide and stopPhrases is not
        // consulted. "siri pause" is a stop request, while "pause" without the wake phrase is not.
        if (n == wake || startsWith(n, std::string(wake) + " ")) return containsAny(n, stopKeywords);
    }
    return containsAny(n, stopPhrases);
}

bool TutorRules::stopsTheWalk(std::string_view text) {
    if (!isStopRequest(text)) return false;
    // Spaces at both ends turn the substring search into a search for whole words: " arrete tout "
    // is not found in " arrete toute ". isStopRequest has already applied its length and negation
    // rules by now.
    std::string p = " " + normalized(text) + " ";
    for (std::string_view wake : wakePhrases)
        if (startsWith(p, " " + std::string(wake) + " ")) return true;
    for (std::string_view phrase : walkStopPhrases)
        if (contains(p, " " + std::string(phrase) + " ")) return true;
    return false;
}

// t must already be normalized. It is a keep when it equals a listed phrase, or when it has both
// an opening and an ending: "garde la pour ce soir" passes with "garde la " and "soir", but "garde
// la carte" does not.
bool TutorRules::isKeep(std::string_view t) {
    if (isIn(keepPhrases, t)) return true;
    bool opens = std::any_of(keepOpenings.begin(), keepOpenings.end(),
                             [&](std::string_view opening) { return startsWith(t, opening); });
    return opens && std::any_of(keepEndings.begin(), keepEndings.end(),
                                [&](std::string_view ending) { return endsWith(t, ending); });
}

// Takes the raw text as well as the words because normalized drops the question mark, which is one
// of the signs used here. The words must be the normalized ones.
bool TutorRules::isQuestion(std::string_view text, const std::vector<std::string>& words) {
    std::string j = joined(words);
    size_t count = words.size();
    for (std::string_view nonQuestion : nonQuestions)
        if (j == nonQuestion || startsWith(j, std::string(nonQuestion) + " ")) return false;
    if (count == 0) return false;
    const std::string& first = words.front();
    if (first == "pourquoi" || first == "why") return true;
    bool marked = contains(text, "?");
    bool flagged = marked || contains(j, "est ce");
    // The answer for "quel" and its forms is settled here: they need a question mark or "est ce",
    // and at least one more word. "quelle heure" is not a question, "quelle heure ?" is.
    if (isIn(quelForms, first)) return flagged && count != 1;
    // Words such as "ou" and "qui" also open ordinary sentences, so at least three words are
    // needed before one of them makes a question.
    if (count > 2 && isIn(questionWords, first)) return true;
    if (startsWith(j, "c est quoi ") || startsWith(j, "qu est ce ") || startsWith(j, "est ce qu")) return true;
    return marked && count > 2;
}

// Classifies one utterance; offered tells whether the tutor has just proposed to go deeper, and
// expected is the card's answer. The order carries meaning: a stop beats everything else, a keep
// beats a refusal, and a refusal beats a dive. A dive holds the learner's own words only when they
// form a question.
WalkIntent TutorRules::intent(std::string_view heard, bool offered, std::string_view expected) {
    std::string n = normalized(heard);
    std::vector<std::string> words = wordsOf(n);
    if (words.empty()) return WalkIntent::none();
    if (isStopRequest(heard)) return WalkIntent::stop();
    if (words.size() > 16) return WalkIntent::none();
    std::string e = normalized(expected);
    // Two or more words found inside the expected answer are taken as the answer and not as a
    // command: with "le roi Louis XVI" expected, "Louis XVI" gives none. A single word is let
    // through, and a stop request has already returned above.
    if (!e.empty() && words.size() >= 2 && contains(e, n)) return WalkIntent::none();

    // The last word is kept even if it is a filler, so that "ok" by itself can still accept an
    // offer. "bon alors on creuse" is reduced to "on creuse".
    while (words.size() >= 2 && isIn(leadingFillers, words.front()))
        words.erase(words.begin());
    for (const auto& courtesy : trailingCourtesies) {
        // A courtesy is removed only if a word remains before it: "on creuse merci" loses its last
        // word, while "merci" alone stays.
        if (words.size() <= courtesy.size()) continue;
        if (std::equal(courtesy.begin(), courtesy.end(), words.end() - static_cast<long>(courtesy.size())))
            words.resize(words.size() - courtesy.size());
    }
    std::string t = joined(words);

    // Must run before the refusal test below, which would turn the three words of "non garde la"
    // into none instead of a keep.
    for (std::string_view refusal : refusalOpenings)
        if (startsWith(t, refusal) && isKeep(std::string_view(t).substr(refusal.size()))) return WalkIntent::keep();
    if (isKeep(t)) return WalkIntent::keep();
    // Limited to three words so that a longer sentence can still change course: "non mais on
    // creuse" has four, passes this line and becomes a dive through its ending.
    if (words.size() <= 3 && isIn(refusalWords, words.front())) return WalkIntent::none();

    bool question = isQuestion(heard, words);
    // Taken from the raw speech, so the question that is passed on keeps its accents, case and
    // punctuation.
    std::string asked = text::trimmed(heard);
    if (offered) {
        if (!question && (isIn(acceptances, t) || isIn(acceptances, n))) return WalkIntent::dive();
        // A yes followed by a few words is still a yes. "oui, comment ça marche ?" counts as a
        // question and is carried along; "oui, si tu veux" gives a dive without text.
        if (words.size() <= 6 && isIn(yesWords, words.front()))
            return WalkIntent::dive(question ? asked : std::string());
    }
    // Without an offer there is nothing to accept, so these give none. With one pending they were
    // already taken as a yes through acceptances.
    if (t == "pourquoi pas" || t == "why not") return WalkIntent::none();
    bool dives = isIn(divePhrases, t) ||
                 std::any_of(diveOpenings.begin(), diveOpenings.end(),
                             [&](std::string_view opening) { return startsWith(t, std::string(opening) + " "); }) ||
                 std::any_of(diveEndings.begin(), diveEndings.end(),
                             [&](std::string_view ending) { return endsWith(t, " " + std::string(ending)); });
    if (dives) return WalkIntent::dive(question ? asked : std::string());
    if (question) return WalkIntent::dive(asked);
    return WalkIntent::none();
}

// Each filler is tried once, in table order, and needs a word after it. "euh alors je sais pas"
// loses "euh " and then "alors ", and the rest is in dontKnowAnswers; a bare "euh" is not cut but
// is listed there itself.
bool TutorRules::isBlankAnswer(std::string_view said) {
    std::string b = normalized(said);
    for (std::string_view opening : fillerOpenings)
        if (startsWith(b, opening)) b.erase(0, opening.size());
    return isIn(dontKnowAnswers, b);
}

// Separates a request to go deeper from the answer it follows. "Louis XVI, on creuse ?" is
// compared tail by tail until "on creuse ?" normalizes to "on creuse"; what stands before it is
// trimmed to "Louis XVI" and returned with true. If no tail matches, the speech comes back
// unchanged with false.
TutorRules::SplitAnswer TutorRules::splitAnswer(std::string_view heard, std::string_view expected) {
    std::string e = normalized(expected);
    std::vector<std::string> words;
    {
        // Split on whitespace alone, without normalizing, so that the part kept as the answer has
        // its original spelling.
        std::u32string scalars = text::toScalars(heard);
        std::u32string current;
        for (char32_t scalar : scalars) {
            if (text::isWhitespace(scalar)) {
                if (!current.empty()) words.push_back(text::fromScalars(current));
                current.clear();
            } else {
                current += scalar;
            }
        }
        if (!current.empty()) words.push_back(text::fromScalars(current));
    }
    for (size_t k = std::min<size_t>(words.size(), 6); k >= 1; --k) {
        // The raw words are joined before normalizing because one of them can hold several
        // normalized words: "dis-m'en" counts once in k but compares as "dis m en".
        std::string m = normalized(joined(words, words.size() - k));
        for (std::string_view phrase : answerDivePhrases) {
            for (std::string_view tail : answerDiveTails) {
                std::string candidate = tail.empty() ? std::string(phrase) : std::string(phrase) + " " + std::string(tail);
                if (m != candidate) continue;
                // When the card's own answer contains the phrase, the learner may simply be saying
                // it, so nothing is cut off.
                if (!e.empty() && contains(e, m)) return {std::string(heard), false};
                return {trimmedOfNoise(joined(words, 0, words.size() - k)), true};
            }
        }
    }
    return {std::string(heard), false};
}

// Offers are made only for a card graded again and stop after two. A new card or one with more
// than one lapse gets an offer even after a blank answer; any other card needs an attempt that was
// judged wrong.
bool TutorRules::shouldOffer(Grade grade, std::string_view verdict, bool wasNew, int64_t lapses,
                             std::optional<double> onset, std::string_view said, int offersSoFar) {
    if (grade != Grade::again || offersSoFar >= 2) return false;
    if (wasNew) return true;
    if (lapses > 1) return true;
    if (isBlankAnswer(said)) return false;
    // The attempt must also have started within three seconds. A missing onset counts as no, and
    // onset is tested before it is read.
    return verdict == "wrong" && onset && *onset < 3.0;
}

// Maps the verdict to a base grade, then lets the time before speaking move it. std::min and the >
// comparison rely on the grades being ordered from again through hard and good to easy. Any
// verdict other than "correct" or "partial" ends as again.
GradeOutcome TutorRules::gradeOutcome(const std::string& contentVerdict, std::string_view spokenFeedback,
                                      const std::optional<std::string>& enrichment, double confidence,
                                      std::optional<double> onsetSeconds) {
    const Grade base = contentVerdict == "correct"   ? Grade::good
                       : contentVerdict == "partial" ? Grade::hard
                                                     : Grade::again;
    Grade grade = base;
    bool capped = false;
    // Without an onset the speed is unknown, so the grade cannot exceed hard. capped is set only
    // for a good base, since hard and again are not changed by the limit.
    if (!onsetSeconds) {
        grade = std::min(base, Grade::hard);
        capped = base == Grade::good;
    } else {
        double onset = *onsetSeconds;
        if (contentVerdict == "correct" && onset < 4.0 && confidence >= 0.85) grade = Grade::easy;
        // A correct answer that starts after 30 seconds drops from good to hard and is marked as
        // capped; a partial one is already hard and is not. This cannot undo an easy, which needs
        // an onset under 4 seconds.
        if (onset > 25.0) {
            capped = grade > Grade::hard;
            grade = std::min(grade, Grade::hard);
        }
    }
    GradeOutcome outcome;
    outcome.verdict = contentVerdict;
    outcome.feedback = ModelText::words(spokenFeedback);
    if (enrichment) outcome.enrichment = ModelText::words(*enrichment);
    outcome.confidence = confidence;
    outcome.finalGrade = grade;
    outcome.timingCapped = capped;
    return outcome;
}

std::string TutorRules::spokenDuration(double seconds, bool english) {
    if (seconds < 60) return english ? "under a minute" : "moins d'une minute";
    // Rounding comes before the split into hours, so 3590 seconds become 60 minutes and are said
    // as "one hour", not "60 minutes". 5400 seconds give 90 minutes, or "one hour and 30 minutes".
    auto minutes = static_cast<int64_t>(std::round(seconds / 60.0));
    int64_t hours = minutes / 60, rest = minutes % 60;
    if (english) {
        auto count = [](int64_t k, std::string_view unit) {
            return k == 1 ? fmt::format("one {}", unit) : fmt::format("{} {}s", k, unit);
        };
        if (minutes < 60) return count(minutes, "minute");
        std::string out = count(hours, "hour");
        if (rest != 0) out += " and " + count(rest, "minute");
        return out;
    }
    std::string hourPart = hours == 1 ? "une heure" : fmt::format("{} heures", hours);
    std::string minutePart = rest == 1 ? "une minute" : fmt::format("{} minutes", rest);
    if (hours == 0) return minutePart;
    if (rest == 0) return hourPart;
    return hourPart + " et " + minutePart;
}

std::string TutorRules::closingLine(int reviewed, int correct, double seconds, bool english) {
    std::string opening = english ? "And that's it \u2014 " : "Et voil\u00e0, c'est termin\u00e9 \u2014 ";
    std::string cards = english ? (reviewed == 1 ? "one card" : fmt::format("{} cards", reviewed))
                                : (reviewed == 1 ? "une carte revue" : fmt::format("{} cartes revues", reviewed));
    std::string body = cards + (english ? " in " : " en ") + spokenDuration(seconds, english);
    std::string ending;
    // Tested before the comparison with reviewed, so a session of zero cards does not get the
    // praise for making no mistake.
    if (correct == 0) {
        ending = english ? ". We'll go over them again together. See you next time!"
                         : ". On les reverra ensemble. \u00c0 la prochaine !";
    } else if (correct == reviewed) {
        ending = english ? ", not a single mistake! Well done. See you next time!"
                         : ", sans faute ! Bravo. \u00c0 la prochaine !";
    } else {
        std::string right = english ? (correct == 1 ? "one right answer" : fmt::format("{} right answers", correct))
                                    : (correct == 1 ? "une bonne r\u00e9ponse"
                                                    : fmt::format("{} bonnes r\u00e9ponses", correct));
        ending = ", " + right + (english ? ". Well done. See you next time!" : ". Bravo. \u00c0 la prochaine !");
    }
    return opening + body + ending;
}

// Each known value returns from inside the switch; the empty string at the end is reached only by
// a value outside the cases.
std::string TutorRules::line(WalkLine which, bool english) {
    switch (which) {
    case WalkLine::closingFallback:
        return english ? "And that's it. Well done. See you next time!"
                       : "Et voil\u00e0, c'est termin\u00e9. Bravo. \u00c0 la prochaine !";
    case WalkLine::error:
        return english ? "Oops \u2014 the session stopped on an error. Check the screen for the details."
                       : "Oups \u2014 la session s'est arr\u00eat\u00e9e sur une erreur. Regarde l'\u00e9cran pour "
                         "les d\u00e9tails.";
    case WalkLine::silence:
        return english ? "I can't hear you any more \u2014 let's stop here. See you next time!"
                       : "Je n'entends plus rien \u2014 on s'arr\u00eate l\u00e0. \u00c0 la prochaine !";
    case WalkLine::stop:
        return english ? "All right, let's stop here. See you next time!"
                       : "D'accord, on s'arr\u00eate l\u00e0. \u00c0 la prochaine !";
    case WalkLine::digIn: return english ? "Let's dig in." : "Allez, on creuse.";
    case WalkLine::backToCards: return english ? "Back to the cards." : "On reprend.";
    case WalkLine::keep:
        return english ? "Noted \u2014 we'll talk about it at the end." : "C'est not\u00e9, on en parle \u00e0 la fin.";
    case WalkLine::microphone:
        return english ? "Sorry, I couldn't hear you for a moment. Here's the question again."
                       : "Pardon, je ne t'entendais plus. Je repose la question.";
    case WalkLine::notHeardLater:
        return english ? "I still couldn't make out your answer, so I won't mark this card. We'll come back to it at the end."
                       : "Je n'ai toujours pas compris ta r\u00e9ponse, alors je ne note pas cette carte. On y reviendra \u00e0 la fin.";
    case WalkLine::notHeard:
        return english ? "I still couldn't make out your answer, so I won't mark this card. It stays due for next time."
                       : "Je n'ai toujours pas compris ta r\u00e9ponse, alors je ne note pas cette carte. Elle reste \u00e0 revoir.";
    }
    return {};
}

std::string TutorRules::stopLine() { return line(WalkLine::stop, inEnglish()); }

// A card in the review state does not count, however soon it is due. For the others the limit is
// 1200 past now, and a card that is already overdue counts as well.
bool TutorRules::comesBackToday(const fsrs::FSRSCard& card, double now) {
    if (card.state == fsrs::FSRSState::review) return false;
    return card.due <= now + 1200.0;
}

// Once answered, the pictures found only on the back come first, followed by those it shares with
// the front. With a and b on the front and b and c on the back, the result is c, b; a is no longer
// shown.
std::vector<std::string> TutorRules::pictures(const BundleCard& card, bool answered, const Store& store) {
    std::vector<std::string> front = Renderer::pictures(card, Renderer::Side::front, store);
    if (!answered) return front;
    std::vector<std::string> back = Renderer::pictures(card, Renderer::Side::back, store);
    std::vector<std::string> shown, shared;
    for (auto& name : back)
        (std::find(front.begin(), front.end(), name) == front.end() ? shown : shared).push_back(name);
    shown.insert(shown.end(), shared.begin(), shared.end());
    return shown;
}

std::string IntervalText::format(double seconds) {
    return format(seconds, inEnglish());
}

std::string IntervalText::format(double seconds, bool english) {
    std::string prefix = english ? "in " : "dans ";
    // Up to 90 minutes the value is rounded down, but not below 1, so 30 seconds and even a
    // negative interval read "in 1 min", and 5399 seconds read "in 89 min".
    if (seconds < 5400) {
        auto minutes = std::max<int64_t>(1, static_cast<int64_t>(std::floor(seconds / 60.0)));
        return prefix + fmt::format("{} min", minutes);
    }
    // Hours run up to 36 and days take over from there, both rounded to the nearest. 5400 seconds
    // are 1.5 hours and read "2 h"; 129600 are 1.5 days and read "2 d", so "1 h" and "1 d" do not
    // occur.
    if (seconds < 129600) return prefix + fmt::format("{} h", std::llround(seconds / 3600.0));
    return prefix + fmt::format("{} {}", std::llround(seconds / 86400.0), english ? "d" : "j");
}

} // namespace vellorin
