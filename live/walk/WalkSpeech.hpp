// What the recognizer is told to expect in each listening turn of a walk.
//
// The recognizer verifies expected speech rather than taking dictation, so a
// turn hears well only what it was told to expect: an answer turn expects the
// card's answer in the card's answer language, the other answers of its deck
// in that language as competitors, and the command words in the learner's
// own language; the reply after a verdict expects the walk's replies in the
// learner's language. Plain values, built once per walk.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/LanguageGuide.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/speech/SpeechRecognizer.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vellorin {

struct Store;

class WalkSpeech {
public:
    WalkSpeech() = default;
    // Reads the answers of the top decks of `queue` from the collection.
    WalkSpeech(const Store& store, const std::vector<BundleCard>& queue, const LanguageGuide& guide);

    // The answer to `card`, spoken in `language`.
    ExpectedSpeech answer(const BundleCard& card, const std::string& language) const;
    // The same for a card among the answers of its deck in its answer language, commands said in `home`;
    // where the two are one language, also each way of saying the answer followed by a request to talk
    // (`withRequests`).
    static ExpectedSpeech answerAmong(const BundleCard& card, const std::vector<std::string>& deck,
                                      const std::string& language, const std::string& home);
    // The ways the answer to `card` is said in `language`: as written, without its remarks in
    // parentheses, and with its numbers spelled as people say them.
    static std::vector<std::string> answerForms(const BundleCard& card, const std::string& language);
    // Whether `heard` is one of those ways.
    static bool saysAnswer(const BundleCard& card, const std::string& language, const std::string& heard);
    // The card's answer as written where `heard` is one of those ways, else `heard`: the grader
    // compares what was said with the card's text, on which "seventeen eighty-nine" is not "1789".
    static std::string asWritten(const BundleCard& card, const std::string& language, const std::string& heard);
    // A take with no card behind it: every spoken card answered in `language` (as `guide` tells; a card
    // whose texts leave its language open counts as answered in it when the guide's home is `language`)
    // said as an answer turn expects it, in collection order up to `limit` texts so the grammar stays
    // small, and the answer turn's commands in that language.
    static ExpectedSpeech anyAnswer(const std::vector<BundleCard>& cards, const LanguageGuide& guide,
                                    const std::string& language, size_t limit = 300);
    // The first of those cards that `heard` says the answer of, or none.
    static const BundleCard* cardAnswered(const std::vector<BundleCard>& cards, const LanguageGuide& guide,
                                          const std::string& language, const std::string& heard);
    // The reply after the verdict on `card`, whose answer is in `answerLanguage`.
    ExpectedSpeech reply(const BundleCard& card, const std::string& answerLanguage) const;
    // The same where the learner's own language is `home`.
    static ExpectedSpeech replyAfter(const BundleCard& card, const std::string& answerLanguage,
                                     const std::string& home);

    // The replies to the verdict's offer and the commands the walk acts on after a verdict, as spoken.
    static const std::vector<std::string>& replyWords(const std::string& language);
    // What an answer turn expects beside the answers, in the learner's language: the command
    // words, and every phrase of the rules' tables said in place of an answer (a stop, a
    // request to talk about the card).
    static const std::vector<std::string>& answerCommands(const std::string& language);
    // The requests to talk about the card an answer turn expects at the end of an answer, in the
    // learner's language: the rules' phrases said so, those left out there excepted (see leftOut).
    static const std::vector<std::string>& answerEndRequests(const std::string& language);
    // What the moment after a verdict expects: the replies, and every stop, keep and dive phrase.
    static const std::vector<std::string>& afterVerdict(const std::string& language);
    // A table's phrase, normalized, as written and said: "mets la de cote" is "mets-la de côté".
    static std::string spelled(std::string_view normalizedPhrase);
    // The phrases of a rules' table said in `language`, as written and said.
    static std::vector<std::string> tablePhrases(TutorRules::Phrases table, const std::string& language);
    // The turns of a walk the rules read phrases in: an answer turn said alone or at the end of an answer.
    enum class Turn { answer, afterVerdict, answerEnd };
    // Whether a phrase is left out of what a turn expects: other speech said there was heard as it.
    static bool leftOut(std::string_view normalizedPhrase, Turn turn);

private:
    std::string home = "fr";
    // (top deck, answer language) -> the distinct answers, in collection order.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> deckAnswers;
};

} // namespace vellorin
