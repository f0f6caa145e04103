#include "live/speech/SpeechRecognizer.hpp"

#include "core/content/LanguageGuide.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/walk/SpokenNumbers.hpp"

#include <set>

namespace vellorin {

ExpectedSpeech collectionSpeech(const std::vector<BundleCard>& cards, const std::string& language, size_t limit) {
    // A card whose texts leave its language open may be answered in the language heard: what a take is
    // heard as hangs on the take and the cards, never on the language the teacher speaks.
    LanguageGuide guide(cards, language);
    ExpectedSpeech expected;
    std::set<std::string> seen;
    for (const BundleCard& card : cards) {
        if (expected.answers.size() >= limit) break;
        if (!card.voice_eligible || card.suspended || card.deleted) continue;
        if (card.expected_answer.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        if (!LanguageGuide::same(guide.languages(card).answer, language)) continue;
        if (!seen.insert(card.expected_answer).second) continue;
        expected.answers.push_back(card.expected_answer);
        for (std::string& said : SpokenNumbers::sayings(card.expected_answer, language))
            if (seen.insert(said).second) expected.answers.push_back(std::move(said));
    }
    expected.commands = commandWords(language);
    return expected;
}

} // namespace vellorin
