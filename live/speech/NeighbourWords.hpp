// Words of a language that sound close to a word of an answer: a learner who says another word for the
// card's answer is most often heard saying a real word one or two sounds away, which a deck of answers holds
// no rival for. The recognizer scores the card's answer against the same answer with such a word in place of
// one of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::NeighbourWords {

// How near a neighbour lies, in sounds changed, dropped or added (of the word's usual pronunciation):
// `shortDistance` for a word of `shortUpTo` sounds or fewer, where two changes leave little of it, else
// `longDistance`; at most `limit` per word, the nearest first, one word for each way of sounding.
struct Settings {
    size_t shortUpTo = 3, shortDistance = 1, longDistance = 2, limit = 60;
    bool operator==(const Settings&) const = default;
    static Settings current();
    static void setCurrent(Settings settings);
};

// The edit distance between two sequences, or `cap` + 1 where it is more than `cap`.
size_t distance(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t cap);
size_t distance(std::u32string_view a, std::u32string_view b, size_t cap);

// Whether a word of `language` ("fr", "en") is an article or a like word, which no near miss changes.
bool isFunctionWord(const std::string& word, const std::string& language);

// The words of `language` near `word` (as Phonemizer::words gives it), the nearest first; none said alike.
// English words and their sounds come from the model's `dictionary`; French ones from the system's word list
// (/usr/share/dict/french), their sounds from espeak-ng, among those spelled at most a few letters otherwise.
// An elided article ("l'", "d'") stays in front of each. Kept per word once found.
std::vector<std::string> of(const std::string& word, const std::string& language,
                            const std::optional<std::filesystem::path>& dictionary);

} // namespace vellorin::NeighbourWords
