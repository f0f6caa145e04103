// Pronunciations in the recognizer's phone set (the 39 phones of the US
// English acoustic model): from the model's own dictionary for English words
// it knows, with espeak-ng's rendering beside it where the two differ,
// otherwise from espeak-ng's phonemizer, whose IPA output is mapped onto the
// nearest English phones. Every French word goes through espeak-ng.
// espeak-ng is not thread-safe: its calls are serialised under one lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vellorin::Phonemizer {

// Every pronunciation the recognizer accepts for one word, the usual one
// first ("paris" -> {"P", "AE", "R", "IH", "S"}): a word the model's
// dictionary does not hold also gets the variants the English phones give
// its foreign sounds. Empty when none could be made. `dictionary` is the
// model's dictionary, read once. `endsText` is false for a word another
// follows, whose last sound then runs into that word's first.
std::vector<std::vector<std::string>> pronunciations(const std::string& word, const std::string& language,
                                                     const std::optional<std::filesystem::path>& dictionary,
                                                     bool endsText = true);

// IPA as espeak-ng writes it, in the model's phones.
std::vector<std::string> fromIPA(const std::string& ipa);

// The IPA of a text in a language, stress and length marks included.
std::string ipa(const std::string& text, const std::string& language);

// Which other renderings a word gets besides its usual one; the benchmark
// sweeps them. `variants` names tables of other English phones for sounds
// English lacks ("r-dropped", "r-as-l", "bare-nasals", "y-as-iy",
// "e-as-eh", "schwa-dropped", "nasals-bare-before-consonants", or several
// joined by "+" in one rendering);
// `voices` are the espeak-ng voices whose phonemizations of a French word
// all count; `dictionaryVariants` takes the model dictionary's other
// pronunciations of an English word too; `spokenEnglish` espeak-ng's
// rendering of an English word the dictionary holds, where it differs (the
// dictionary's "dopamine" ends in M AY N, as few say it).
struct PronunciationSettings {
    std::vector<std::string> variants{"r-dropped", "nasals-bare-before-consonants+r-dropped"};
    std::vector<std::string> voices{"fr"};
    bool dictionaryVariants = false;
    bool spokenEnglish = true;

    bool operator==(const PronunciationSettings&) const = default;
    static PronunciationSettings current();
    static void setCurrent(PronunciationSettings settings);
};

// The words of a text as the recognizer hears them: lower case, split on
// everything that is not a letter, a digit or an inner apostrophe.
std::vector<std::string> words(const std::string& text);

// The phones the acoustic model knows.
const std::vector<std::string>& phoneSet();

} // namespace vellorin::Phonemizer
