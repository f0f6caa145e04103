#include "live/walk/WalkSpeech.hpp"

#include "core/store/Store.hpp"
#include "core/walk/SpokenNumbers.hpp"
#include "core/walk/TutorRules.hpp"

#include <algorithm>
#include <set>

namespace vellorin {

namespace {

bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool spokenCard(const BundleCard& card) {
    return card.voice_eligible && !card.suspended && !card.deleted && !blank(card.expected_answer);
}

std::string languageKey(const std::string& code) {
    return code.substr(0, code.find('-'));
}

// "Paris (France)" is also said as "Paris".
std::string withoutRemarks(const std::string& text) {
    std::string kept;
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        else if (c == ')' && depth > 0) --depth;
        else if (depth == 0) kept += c;
    }
    auto first = kept.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = kept.find_last_not_of(" \t,;:");
    return kept.substr(first, last - first + 1);
}

} // namespace

WalkSpeech::WalkSpeech(const Store& store, const std::vector<BundleCard>& queue, const LanguageGuide& guide)
    : home(languageKey(guide.home)) {
    std::set<std::string> decks;
    for (const BundleCard& card : queue) decks.insert(std::string(card.topDeck()));
    std::set<std::pair<std::pair<std::string, std::string>, std::string>> seen;
    for (const BundleCard& card : store.cards) {
        if (!spokenCard(card)) continue;
        std::string deck(card.topDeck());
        if (!decks.contains(deck)) continue;
        std::pair key{deck, languageKey(guide.languages(card).answer)};
        if (seen.insert({key, card.expected_answer}).second) deckAnswers[key].push_back(card.expected_answer);
    }
}

std::vector<std::string> WalkSpeech::answerForms(const BundleCard& card, const std::string& language) {
    std::vector<std::string> forms{card.expected_answer};
    std::string plain = withoutRemarks(card.expected_answer);
    if (!plain.empty() && plain != card.expected_answer) forms.push_back(plain);
    // Digits are expected as the learner says them, not as the synthesizer happens to read them.
    for (size_t i = 0, written = forms.size(); i < written; ++i)
        for (std::string& said : SpokenNumbers::sayings(forms[i], languageKey(language)))
            if (std::find(forms.begin(), forms.end(), said) == forms.end()) forms.push_back(std::move(said));
    return forms;
}

bool WalkSpeech::saysAnswer(const BundleCard& card, const std::string& language, const std::string& heard) {
    const std::string said = TutorRules::normalized(heard);
    if (said.empty()) return false;
    const auto forms = answerForms(card, language);
    return std::any_of(forms.begin(), forms.end(),
                       [&](const std::string& form) { return TutorRules::normalized(form) == said; });
}

std::string WalkSpeech::asWritten(const BundleCard& card, const std::string& language, const std::string& heard) {
    return saysAnswer(card, language, heard) ? card.expected_answer : heard;
}

const BundleCard* WalkSpeech::cardAnswered(const std::vector<BundleCard>& cards, const LanguageGuide& guide,
                                          const std::string& language, const std::string& heard) {
    for (const BundleCard& card : cards)
        if (spokenCard(card) && LanguageGuide::same(guide.languages(card).answer, language) &&
            saysAnswer(card, language, heard))
            return &card;
    return nullptr;
}

ExpectedSpeech WalkSpeech::anyAnswer(const std::vector<BundleCard>& cards, const LanguageGuide& guide,
                                     const std::string& language, size_t limit) {
    ExpectedSpeech expected;
    std::set<std::string> seen;
    for (const BundleCard& card : cards) {
        if (expected.answers.size() >= limit) break;
        if (!spokenCard(card) || !LanguageGuide::same(guide.languages(card).answer, language)) continue;
        for (std::string& form : answerForms(card, language))
            if (seen.insert(form).second) expected.answers.push_back(std::move(form));
    }
    expected.commands = answerCommands(languageKey(language));
    return expected;
}

ExpectedSpeech WalkSpeech::answer(const BundleCard& card, const std::string& language) const {
    static const std::vector<std::string> none;
    auto found = deckAnswers.find({std::string(card.topDeck()), languageKey(language)});
    return answerAmong(card, found == deckAnswers.end() ? none : found->second, language, home);
}

ExpectedSpeech WalkSpeech::answerAmong(const BundleCard& card, const std::vector<std::string>& deck,
                                       const std::string& language, const std::string& home) {
    ExpectedSpeech expected;
    expected.answers = answerForms(card, language);
    const std::string code = languageKey(language), commandsIn = languageKey(home);
    for (const auto& other : deck) {
        if (other == card.expected_answer) continue;
        expected.competitors.push_back(other);
        // Another card's year, said as people say it, is heard as that card's rather than this one's.
        for (std::string& said : SpokenNumbers::sayings(other, code, 2)) expected.competitors.push_back(std::move(said));
    }
    // A number said a little off must not be heard as the card's, whose digits the grader would be sent.
    for (std::string& near : SpokenNumbers::nearSayings(card.expected_answer, code))
        if (std::find(expected.answers.begin(), expected.answers.end(), near) == expected.answers.end())
            expected.nearAnswers.push_back(std::move(near));
    // A request to talk about the card said at the end of its answer: the answer is graded and the
    // conversation opened. Said in the answer's language only, as its words are spoken in it; not after a
    // number, whose near answers would not be searched against the request's words.
    if (code == commandsIn && expected.nearAnswers.empty())
        for (const std::string& request : answerEndRequests(code))
            for (const std::string& form : expected.answers) expected.withRequests.push_back(form + " " + request);
    expected.commands = answerCommands(commandsIn);
    // A stop said as the answer, searched again among the phrases a reply after a verdict is told apart from.
    const ExpectedSpeech replies = replyAfter(card, language, home);
    for (const std::string& phrase : replies.commands) {
        const auto asks = replies.commandAsks.find(phrase);
        expected.askedIfUnmatched[phrase] = asks == replies.commandAsks.end() ? phrase : asks->second;
    }
    if (code != commandsIn) expected.commandLanguage = commandsIn;
    return expected;
}

ExpectedSpeech WalkSpeech::reply(const BundleCard& card, const std::string& answerLanguage) const {
    return replyAfter(card, answerLanguage, home);
}

ExpectedSpeech WalkSpeech::replyAfter(const BundleCard& card, const std::string& answerLanguage,
                                      const std::string& home) {
    ExpectedSpeech expected;
    expected.commands = afterVerdict(home);
    using Kind = WalkIntent::Kind;
    for (const std::string& command : expected.commands)
        switch (TutorRules::intent(command, false, {}).kind) {
        case Kind::stop: expected.commandAsks[command] = "stop"; break;
        case Kind::keep: expected.commandAsks[command] = "keep"; break;
        case Kind::dive: expected.commandAsks[command] = "dive"; break;
        case Kind::none: break;
        }
    // Repeating the answer is no command; expecting it keeps it from being heard as one.
    if (languageKey(answerLanguage) == home && !blank(card.expected_answer))
        expected.competitors.push_back(card.expected_answer);
    return expected;
}

// Phrases much other speech resembles ("plus tard") are left out: a reply
// would take a remark for a request to keep the card.
const std::vector<std::string>& WalkSpeech::replyWords(const std::string& language) {
    static const std::vector<std::string> french = [] {
        std::vector<std::string> words = commandWords("fr");
        for (const char* more : {"oui", "non", "non merci", "on creuse", "explique-moi", "raconte-moi", "garde-la",
                                 "vas-y", "suivante", "arrête la révision"})
            words.push_back(more);
        return words;
    }();
    static const std::vector<std::string> english = [] {
        std::vector<std::string> words = commandWords("en");
        // "save it for later" is the phrase the verdict's hint names.
        for (const char* more : {"yes", "no", "no thanks", "tell me more", "explain it", "keep it", "later",
                                 "save it for later", "okay", "sure", "next", "stop the walk"})
            words.push_back(more);
        return words;
    }();
    return language.starts_with("en") ? english : french;
}

namespace {

// The words of the phrase tables that are English; a phrase of such words alone is said in English.
bool englishPhrase(std::string_view phrase) {
    static const std::set<std::string, std::less<>> english{
        "about", "at",   "deeper", "dig",     "end",  "everything", "explain", "for",     "in",   "it",
        "keep",  "later", "let",   "me",      "more", "review",     "reviewing", "s",     "save", "session",
        "stop",  "talk", "tell",   "the",     "to",   "walk"};
    for (const std::string& word : TutorRules::wordsOf(phrase))
        if (!english.contains(word)) return false;
    return true;
}

// `phrases` spelled, those of `language` alone, after `first` and without repeating a phrase said alike.
std::vector<std::string> withPhrases(std::vector<std::string> first, const std::string& language,
                                     WalkSpeech::Turn turn, std::initializer_list<TutorRules::Phrases> tables) {
    std::set<std::string> said;
    for (const std::string& text : first) said.insert(TutorRules::normalized(text));
    const bool english = language.starts_with("en");
    for (TutorRules::Phrases table : tables)
        for (std::string_view phrase : TutorRules::phrases(table))
            if (englishPhrase(phrase) == english && !WalkSpeech::leftOut(phrase, turn) &&
                said.insert(std::string(phrase)).second)
                first.push_back(WalkSpeech::spelled(phrase));
    return first;
}

} // namespace

std::string WalkSpeech::spelled(std::string_view phrase) {
    // Accents, apostrophes and hyphens the normalized tables drop, which the synthesizer's pronunciations need:
    // "j arrete" read as written is a letter and a word.
    static const std::vector<std::pair<std::string_view, std::string_view>> spellings{
        {"explique le moi", "explique-le-moi"}, {"explique la moi", "explique-la-moi"}, {"s il te plait", "s'il te plaît"},
        {"arrete toi", "arrête-toi"}, {"j arrete", "j'arrête"}, {"s arrete", "s'arrête"}, {"m arrete", "m'arrête"},
        {"mets la", "mets-la"}, {"garde la", "garde-la"}, {"garde le", "garde-le"}, {"gardes la", "gardes-la"},
        {"gardes le", "gardes-le"}, {"note la", "note-la"}, {"note le", "note-le"}, {"raconte moi", "raconte-moi"},
        {"explique moi", "explique-moi"}, {"dis m en", "dis-m'en"}, {"dis moi", "dis-moi"}, {"parle m en", "parle-m'en"},
        {"j aimerais", "j'aimerais"}, {"l heure", "l'heure"}, {"let s", "let's"}, {"arrete", "arrête"},
        {"arreter", "arrêter"}, {"arretes", "arrêtes"}, {"revision", "révision"}, {"revisions", "révisions"},
        {"cote", "côté"}, {"a", "à"}};
    const std::vector<std::string> words = TutorRules::wordsOf(phrase);
    std::string out;
    for (size_t at = 0; at < words.size();) {
        size_t taken = 1;
        std::string piece = words[at];
        for (const auto& [from, to] : spellings) {
            const std::vector<std::string> match = TutorRules::wordsOf(from);
            if (at + match.size() <= words.size() && std::equal(match.begin(), match.end(), words.begin() + at)) {
                taken = match.size();
                piece = to;
                break;
            }
        }
        out += (out.empty() ? "" : " ") + piece;
        at += taken;
    }
    return out;
}

std::vector<std::string> WalkSpeech::tablePhrases(TutorRules::Phrases table, const std::string& language) {
    std::vector<std::string> said;
    for (std::string_view phrase : TutorRules::phrases(table))
        if (englishPhrase(phrase) == language.starts_with("en")) said.push_back(spelled(phrase));
    return said;
}

bool WalkSpeech::leftOut(std::string_view phrase, Turn turn) {
    if (englishPhrase(phrase)) {
        // Measured on the speech benchmark: wrong answers said in noise were heard as these requests to
        // talk, which would cut the answer off and grade nothing.
        static const std::set<std::string, std::less<>> fromAnswers{"dig deeper", "tell me more"};
        return turn != Turn::afterVerdict && fromAnswers.contains(phrase);
    }
    // Said after a French answer, babble in the room was heard as "on en parle" behind right answers alone
    // (speech benchmark: other speech taken for a command 1.4 % before, 3.2 % with it), which would open a
    // conversation nobody asked for; the words of the request scored over the loop no better than the babble.
    if (turn == Turn::answerEnd) return true;
    // After a verdict, whose turn scores every sound so that a phrase scores alike however many the turn
    // expects, every phrase but two that answers said there were taken for on the speech benchmark's tuned set:
    // "plus tard" («le chat», «le Danube», «le château de Versailles») and "pour plus tard" («le château de
    // Versailles» and «le dictionnaire» twice each, «une étoile filante»). Nor "en creuse", a spelling of "on
    // creuse" (which is expected and asks the same): its lone nasal fitted «garde-le» and «gardes-le» better than
    // they fitted themselves, so a keep was heard as a request to talk or crowded out by it.
    if (turn == Turn::afterVerdict) return phrase == "plus tard" || phrase == "pour plus tard" || phrase == "en creuse";
    // An answer turn expects few phrases: every phrase more lowers what each scores over unmatched speech, a
    // text's margin being measured from its own search's zero (the best of the sounds that search keeps
    // active), which a larger grammar raises while the loop's stays; the margins were chosen on the small
    // grammars. With every stop expected as an answer, voices of neither set heard 19 of 34 stops said so
    // rather than 3, but the held-out commands did what they say in 27 of 56 turns rather than 38, "on
    // arrête" twice heard as an answer and graded.
    const auto& own = commandWords("fr");
    return std::none_of(own.begin(), own.end(), [&](const std::string& word) { return TutorRules::normalized(word) == phrase; });
}

const std::vector<std::string>& WalkSpeech::answerCommands(const std::string& language) {
    using enum TutorRules::Phrases;
    static const std::vector<std::string> french = withPhrases(commandWords("fr"), "fr", Turn::answer, {stop, answerDive}),
                                          english = withPhrases(commandWords("en"), "en", Turn::answer, {stop, answerDive});
    return language.starts_with("en") ? english : french;
}

const std::vector<std::string>& WalkSpeech::answerEndRequests(const std::string& language) {
    static const auto requestsIn = [](const std::string& code) {
        std::vector<std::string> requests;
        for (std::string_view phrase : TutorRules::phrases(TutorRules::Phrases::answerDive))
            if (englishPhrase(phrase) == code.starts_with("en") && !leftOut(phrase, Turn::answerEnd))
                requests.push_back(spelled(phrase));
        return requests;
    };
    static const std::vector<std::string> french = requestsIn("fr"), english = requestsIn("en");
    return language.starts_with("en") ? english : french;
}

const std::vector<std::string>& WalkSpeech::afterVerdict(const std::string& language) {
    using enum TutorRules::Phrases;
    static const std::vector<std::string> french = withPhrases(replyWords("fr"), "fr", Turn::afterVerdict, {stop, keep, dive}),
                                          english = withPhrases(replyWords("en"), "en", Turn::afterVerdict, {stop, keep, dive});
    return language.starts_with("en") ? english : french;
}

} // namespace vellorin
