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

std::string WalkSpeech::asWritten(const BundleCard& card, const std::string& language, const std::string& heard) {
    const std::string said = TutorRules::normalized(heard);
    if (said.empty()) return heard;
    for (const std::string& form : answerForms(card, language))
        if (TutorRules::normalized(form) == said) return card.expected_answer;
    return heard;
}

ExpectedSpeech WalkSpeech::answer(const BundleCard& card, const std::string& language) const {
    ExpectedSpeech expected;
    expected.answers = answerForms(card, language);
    std::string code = languageKey(language);
    if (auto found = deckAnswers.find({std::string(card.topDeck()), code}); found != deckAnswers.end()) {
        for (const auto& other : found->second) {
            if (other == card.expected_answer) continue;
            expected.competitors.push_back(other);
            // Another card's year, said as people say it, is heard as that card's rather than this one's.
            for (std::string& said : SpokenNumbers::sayings(other, code, 2)) expected.competitors.push_back(std::move(said));
        }
    }
    expected.commands = commandWords(home);
    if (code != home) expected.commandLanguage = home;
    return expected;
}

ExpectedSpeech WalkSpeech::reply(const BundleCard& card, const std::string& answerLanguage) const {
    ExpectedSpeech expected;
    expected.commands = replyWords(home);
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

} // namespace vellorin
