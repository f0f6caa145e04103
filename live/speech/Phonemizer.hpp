// Pronunciations in the recognizer's phone set (the 39 phones of the US
// English acoustic model): from the model's own dictionary for English words
// it knows, with espeak-ng's rendering beside it where the two differ,
// otherwise from espeak-ng's phonemizer, whose IPA output is mapped onto the
// nearest English phones. Every French word goes through espeak-ng.
// espeak-ng is not thread-safe: its calls are serialised under one lock.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellorin::Phonemizer {

// Every pronunciation the recognizer accepts for one word, the usual one
// first ("paris" -> {"P", "AE", "R", "IH", "S"}): a word the model's
// dictionary does not hold also gets the variants the English phones give
// its foreign sounds. Empty when none could be made. `dictionary` is the
// model's dictionary, read once. `endsText` is false for a word another
// follows, whose last sound then runs into that word's first.
// `command` when the word belongs to a spoken command, which also gets the renderings of
// `PronunciationSettings::commandVariants`.
// `inContext`, where given, is the word's IPA as espeak-ng writes it inside its text (see ipaInContext): its
// renderings are heard too.
std::vector<std::vector<std::string>> pronunciations(const std::string& word, const std::string& language,
                                                     const std::optional<std::filesystem::path>& dictionary,
                                                     bool endsText = true, bool command = false,
                                                     const std::vector<std::string>& inContext = {});

// Each of a text's words (as `words` gives them) as espeak-ng's voices write it inside the whole text, one IPA
// per voice: a word said alone loses what its neighbours do to it, a liaison ("vingt-neuf" is vɛ̃t nœf, "les
// enfants" le-z ɑ̃fɑ̃) or a final consonant fallen silent ("huit cent" is yi sɑ̃). Empty in a language
// PronunciationSettings::inContextIn leaves out, and for a voice whose text does not split into as many words.
std::vector<std::vector<std::string>> ipaInContext(const std::vector<std::string>& words, const std::string& language);

// The pronunciations of a text's words, one list per word, with each word whose first phone the word
// before may end with also said without it: "let's stop" is said with one S, which the two words' own
// S S asked to last twice as long.
void joinAcrossWords(std::vector<std::vector<std::vector<std::string>>>& words);

// The pronunciations of a text said as one word: each way of saying its words strung together, the usual
// ones first; none when there would be more than `limit`.
std::vector<std::vector<std::string>> strungTogether(const std::vector<std::vector<std::vector<std::string>>>& words,
                                                     size_t limit);

// IPA as espeak-ng writes it, in the model's phones.
std::vector<std::string> fromIPA(const std::string& ipa);

// The IPA of a text in a language, stress and length marks included.
std::string ipa(const std::string& text, const std::string& language);

// Which other renderings a word gets besides its usual one; the benchmark
// sweeps them. `variants` names tables of other English phones for sounds
// English lacks ("r-dropped", "r-as-l", "o-as-ao-l", "bare-nasals", "y-as-iy",
// "e-as-eh", "schwa-dropped", "t-dropped", "nasal-a-as-ao" (the French ɑ̃
// as the English model hears espeak-ng's), "zh-as-jh", "zh-as-sh", "zh-dropped" (the
// French ʒ, a sound English speech holds little of), "nasals-bare-before-consonants", or several
// joined by "+" in one rendering);
// `voices` are the espeak-ng voices whose phonemizations of a French word
// all count; `dictionaryVariants` takes the model dictionary's other
// pronunciations of an English word too; `spokenEnglish` espeak-ng's
// rendering of an English word the dictionary holds, where it differs (the
// dictionary's "dopamine" ends in M AY N, as few say it).
struct PronunciationSettings {
    std::vector<std::string> variants{"r-dropped", "nasals-bare-before-consonants+r-dropped"};
    std::vector<std::string> voices{"fr"};
    // More renderings for the words of a command alone (as `variants`). None: on the tuned set "nasal-a-as-ao",
    // "r-as-l" and "r-as-l+t-dropped" together lifted the French "en" of "on en parle" (from -52 to -17 per
    // frame under the loop in white noise) but lowered every French command's margin in a quiet room, each
    // word's new renderings changing the sounds around the others': 27 of 40 commands heard as before, 9 of 12
    // quiet ones rather than 11.
    std::vector<std::string> commandVariants;
    // More renderings for the words of a French answer (not a command's). "o-as-ao-l": to the English model the
    // open o of espeak-ng's French voices sounds like its AO with an L after it (the phone loop heard «Ottawa»,
    // ɔtawa, as AO L T AA W AA, P AH L D AA W AA, B UH L T AA W AA by four voices), and «Ottawa» said by a voice
    // the model hears worst lost to unmatched speech by −5.8 per frame (−3.0 with it).
    std::vector<std::string> frenchAnswerVariants{"o-as-ao-l"};
    // Whether a command's words are joined where one ends with the sound the next begins with (see
    // joinAcrossWords): on the tuned set English heard 38 of 40 commands rather than 37 ("let's stop" in
    // babble), no other speech taken for one more. Answers are left as they were.
    bool commandsJoined = true;
    // The languages whose commands (and answers), in a turn that expects an answer, hear a word one of whose
    // renderings is a single sound as one word with the word after it (the last word with the one before),
    // their renderings strung together: the English model scores a word of one sound, and a word's first and
    // last sounds, with its models for a word's edges, which fit French said in one breath worse than its
    // models for sounds inside a word ("on en parle", whose "en" is one sound, stood at -52 per frame under
    // the loop in white noise). French commands, held also to their lead over the answers from one zero (see
    // DecoderSettings::evenCommandsIn): on the tuned set French commands so heard rose from 27 to 31 of 40, the
    // answers as before, but alone other speech taken for one rose from 3 to 6 of 640 turns (a search's
    // scores are measured per frame from the best sound it has active, so a command of fewer words gains in a
    // room's talk without fitting it better). With a lead over the answers of 8 rather than 5 the tuned set
    // took 2, but held-out French commands fell from 28 to 27 of 48 heard and other speech taken rose from 6 to
    // 9 of 480 turns, in babble at 5 dB mostly; at 9 `tutortest hearing`'s "on arrête" said as an answer among
    // four was lost.
    std::set<std::string> oneSoundCommandsIn{"fr"}, oneSoundAnswersIn;
    // The languages whose replies after a verdict are also heard with such words joined, beside their words apart.
    // None: French «on en parle» said there rose by 1 to 3 per frame over the loop and some keeps of "on en ..."
    // were heard (the walk's phrase voices heard 61 of 108 phrases rather than 56), but other speech said there was
    // taken for a reply 4 times of 80 rather than 2 over a pink floor («le journal» as "on arrête", ending the walk),
    // and 2 of the tuned set's 240 rather than none once "en creuse" was left out.
    std::set<std::string> oneSoundRepliesIn;
    // The same for every word of a text. On the tuned set French commands rose from 27 to 31 of 40 as well,
    // but after a command of one word only silence is active: in a room's talk a French command's margin over
    // the whole turn rose by 8 to 11 per frame, and other speech taken for a command from 0.5 % to 1.9 %
    // (1.4 % with the answers said whole too, whose heard fell from 71.9 % to 66.9 %).
    std::set<std::string> wholeCommandsIn, wholeAnswersIn;
    // The languages whose answers' words are also heard as espeak-ng writes them inside their text (see
    // ipaInContext). French: on the tuned set "mille sept cent quatre-vingt-neuf" rose by about 2 per frame over
    // the loop in most rooms, its "vingt" from -37 to about -15 under it, and one near miss fewer was taken; held-out,
    // one answer more was heard (reverberated). Commands keep the renderings their margins were measured on.
    std::set<std::string> inContextIn{"fr"};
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
