#include "live/speech/Phonemizer.hpp"

#include "core/base/Pieces.hpp"

#include <espeak-ng/speak_lib.h>

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include <strings.h>

namespace vellorin::Phonemizer {

namespace {

std::mutex espeakLock;
bool espeakReady = false;

// Longest matches first: a nasal vowel or a diphthong before its first letter.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ipaTable() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> table = [] {
        std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
            {"ɑ̃", {"AA", "N"}}, {"ɔ̃", {"OW", "N"}}, {"ɛ̃", {"AE", "N"}}, {"œ̃", {"AH", "N"}},
            {"aɪ", {"AY"}},     {"aʊ", {"AW"}},      {"eɪ", {"EY"}},      {"oʊ", {"OW"}},
            {"əʊ", {"OW"}},     {"ɔɪ", {"OY"}},      {"tʃ", {"CH"}},      {"dʒ", {"JH"}},
            {"ɜː", {"ER"}},     {"ɚ", {"ER"}},       {"ɝ", {"ER"}},       {"iə", {"IY", "AH"}},
            {"eə", {"EH", "R"}}, {"ʊə", {"UH", "R"}}, {"ɪə", {"IH", "R"}},
            {"a", {"AA"}},      {"ɑ", {"AA"}},       {"ɒ", {"AA"}},       {"æ", {"AE"}},
            {"ʌ", {"AH"}},      {"ə", {"AH"}},       {"ɐ", {"AH"}},       {"ɔ", {"AO"}},
            {"e", {"EY"}},      {"ɛ", {"EH"}},       {"ɪ", {"IH"}},       {"ᵻ", {"IH"}},
            {"i", {"IY"}},      {"o", {"OW"}},       {"ʊ", {"UH"}},       {"u", {"UW"}},
            {"y", {"UW"}},      {"ø", {"UH"}},       {"œ", {"AH"}},       {"ɜ", {"ER"}},
            {"b", {"B"}},       {"d", {"D"}},        {"ð", {"DH"}},       {"f", {"F"}},
            {"ɡ", {"G"}},       {"g", {"G"}},        {"h", {"HH"}},       {"x", {"HH"}},
            {"ç", {"HH"}},      {"k", {"K"}},        {"l", {"L"}},        {"ɫ", {"L"}},
            {"m", {"M"}},       {"n", {"N"}},        {"ŋ", {"NG"}},       {"ɲ", {"N", "Y"}},
            {"p", {"P"}},       {"ɹ", {"R"}},        {"r", {"R"}},        {"ʁ", {"R"}},
            {"s", {"S"}},       {"ʃ", {"SH"}},       {"t", {"T"}},        {"ɾ", {"D"}},
            {"θ", {"TH"}},      {"v", {"V"}},        {"w", {"W"}},        {"ɥ", {"W"}},
            {"j", {"Y"}},       {"z", {"Z"}},        {"ʒ", {"ZH"}},
            // Spanish and Russian sounds, each to its nearest English phones.
            {"β", {"B"}},       {"ɣ", {"G"}},        {"ʝ", {"Y"}},        {"ʎ", {"L", "Y"}},
            {"ɭ", {"L"}},       {"ɕ", {"SH"}},       {"ʂ", {"SH"}},       {"ʐ", {"ZH"}},
            {"ɨ", {"IH"}},
        };
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        return rows;
    }();
    return table;
}

// The model's dictionary, read whole and indexed by word; a word's phones are
// split only when it is looked up, for a turn needs a few hundred words of
// the 130,000 and a fresh program cannot wait for all of them.
class Dictionary {
public:
    explicit Dictionary(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + at, end - at);
            if (auto space = line.find(' '); space != std::string_view::npos && space > 0) {
                std::string_view word = line.substr(0, space);
                if (auto variant = word.find('('); variant != std::string_view::npos) word = word.substr(0, variant);
                index.push_back({word, line.substr(space + 1)});
            }
            at = end + 1;
        }
        std::stable_sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // A word's pronunciations, its usual one first; empty when the dictionary lacks it.
    std::vector<std::vector<std::string>> find(const std::string& word) const {
        auto [from, to] = std::equal_range(index.begin(), index.end(), std::pair{std::string_view(word), std::string_view()},
                                           [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::vector<std::string>> found;
        for (auto entry = from; entry != to; ++entry) {
            std::vector<std::string> phones = text::nonEmptyPieces(entry->second, " \r\t");
            if (!phones.empty()) found.push_back(std::move(phones));
        }
        return found;
    }

private:
    std::string text;
    std::vector<std::pair<std::string_view, std::string_view>> index; // word, its phones
};

const Dictionary& dictionaryAt(const std::filesystem::path& path) {
    static std::mutex lock;
    static std::map<std::filesystem::path, std::unique_ptr<Dictionary>> loaded;
    std::lock_guard guard(lock);
    auto& slot = loaded[path];
    if (!slot) slot = std::make_unique<Dictionary>(path);
    return *slot;
}

std::string espeakVoice(const std::string& language) {
    return language == "fr" ? "fr" : language == "en" ? "en-us" : language;
}

// A voice's languages: a priority byte, then a name, for each; a zero ends them.
bool speaks(const espeak_VOICE* voice, const std::string& tag) {
    if (!voice || !voice->languages) return false;
    for (const char* at = voice->languages; *at; at += std::strlen(at + 1) + 2)
        if (strcasecmp(at + 1, tag.c_str()) == 0) return true;
    return false;
}

std::mutex settingsLock;
PronunciationSettings settingsNow;

} // namespace

PronunciationSettings PronunciationSettings::current() {
    std::lock_guard guard(settingsLock);
    return settingsNow;
}

void PronunciationSettings::setCurrent(PronunciationSettings settings) {
    std::lock_guard guard(settingsLock);
    settingsNow = std::move(settings);
}

const std::vector<std::string>& phoneSet() {
    static const std::vector<std::string> phones = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                                    "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                                    "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                                    "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};
    return phones;
}

using IPATable = std::vector<std::pair<std::string, std::vector<std::string>>>;

std::vector<std::string> fromIPA(const std::string& ipa, const IPATable& table);

namespace {

// A French nasal vowel before a consonant, without the N its usual rendering
// gives it, as the vowel alone (the bare-nasals table's phones): the speaker
// makes no closure there, and to the English model the N took the vowel's
// place ("Canberra", kɑ̃bɛʁa, and "non bis" were never heard). Before a vowel
// or a pause the N stays, where the nasal tail sounds like one ("la fin" lost
// its margin without it). `endBeforeConsonant` when another word follows.
std::string nasalsBareBeforeConsonants(const std::string& ipa, bool endBeforeConsonant) {
    static const std::vector<std::pair<std::string, std::string>> nasals = {
        {"ɑ̃", "ɑ"}, {"ɔ̃", "o"}, {"ɛ̃", "æ"}, {"œ̃", "œ"}};
    static const std::vector<std::string> marks = {"ˈ", "ˌ", "ː", " ", "-"};
    static const std::set<std::string> vowels = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                                 "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
    auto consonantAt = [&](size_t at) {
        for (bool skipped = true; skipped;) {
            skipped = false;
            for (const auto& mark : marks)
                if (ipa.compare(at, mark.size(), mark) == 0) at += mark.size(), skipped = true;
        }
        if (at >= ipa.size()) return endBeforeConsonant;
        for (const auto& [symbol, phones] : ipaTable())
            if (ipa.compare(at, symbol.size(), symbol) == 0)
                return !phones.empty() && !vowels.contains(phones.front());
        return false;
    };
    std::string bare;
    size_t at = 0;
    while (at < ipa.size()) {
        auto nasal = std::find_if(nasals.begin(), nasals.end(), [&](const auto& n) {
            return ipa.compare(at, n.first.size(), n.first) == 0;
        });
        if (nasal == nasals.end()) {
            bare += ipa[at++];
            continue;
        }
        at += nasal->first.size();
        bare += consonantAt(at) ? nasal->second : nasal->first;
    }
    return bare;
}

// Other renderings of sounds English lacks, each a table of its own: the
// French r is often no English r at all to the English model, so a word
// with it is also heard without it (measured: more French answers and
// commands heard, no more wrong ones accepted). "a+b" makes both changes in
// one rendering.
struct Variant {
    IPATable table;
    bool bareNasals = false; // nasal vowels bare before a consonant

    std::vector<std::string> phonesOf(const std::string& ipa, bool endsText) const {
        return fromIPA(bareNasals ? nasalsBareBeforeConsonants(ipa, !endsText) : ipa, table);
    }
};

const Variant* variantNamed(const std::string& name) {
    using Changes = std::vector<std::pair<std::string, std::vector<std::string>>>;
    static const std::map<std::string, Changes> changes{
        {"r-dropped", {{"ʁ", {}}}},
        {"r-as-l", {{"ʁ", {"L"}}}},
        {"o-as-ao-l", {{"ɔ", {"AO", "L"}}}},
        {"bare-nasals", {{"ɑ̃", {"AA"}}, {"ɔ̃", {"OW"}}, {"ɛ̃", {"AE"}}, {"œ̃", {"AH"}}}},
        {"y-as-iy", {{"y", {"IY"}}}},
        {"e-as-eh", {{"e", {"EH"}}}},
        {"schwa-dropped", {{"ə", {}}}},
        {"t-dropped", {{"t", {}}}},
        {"nasal-a-as-ao", {{"ɑ̃", {"AO"}}}},
        {"zh-as-sh", {{"ʒ", {"SH"}}}},
        {"zh-as-jh", {{"ʒ", {"JH"}}}},
        {"zh-dropped", {{"ʒ", {}}}},
    };
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<Variant>> made;
    std::lock_guard guard(lock);
    if (auto found = made.find(name); found != made.end()) return found->second.get();
    auto variant = std::make_unique<Variant>(Variant{ipaTable()});
    for (const auto& part : text::nonEmptyPieces(name, "+")) {
        if (part == "nasals-bare-before-consonants") {
            variant->bareNasals = true;
            continue;
        }
        auto change = changes.find(part);
        if (change == changes.end()) return made.emplace(name, nullptr).first->second.get();
        for (auto& [symbol, phones] : variant->table)
            for (const auto& [changed, to] : change->second)
                if (symbol == changed) phones = to;
    }
    return made.emplace(name, std::move(variant)).first->second.get();
}

} // namespace

std::vector<std::string> fromIPA(const std::string& ipa) {
    return fromIPA(ipa, ipaTable());
}

namespace {

// The length of the language switch at `at`, none when there is none:
// espeak-ng says a word it takes for another language's in that language's
// voice and writes "(en)ˈɪn(fr)"; read as IPA, the names would add sounds
// ("in" became EY N IH N F R, and no take of it was heard).
size_t languageSwitchAt(const std::string& ipa, size_t at) {
    if (ipa[at] != '(') return 0;
    const size_t close = ipa.find(')', at + 1);
    if (close == std::string::npos || close == at + 1 || close - at > 12) return 0;
    for (size_t i = at + 1; i < close; ++i)
        if (!(std::islower(static_cast<unsigned char>(ipa[i])) || ipa[i] == '-')) return 0;
    return close - at + 1;
}

} // namespace

std::vector<std::string> fromIPA(const std::string& ipa, const IPATable& table) {
    std::vector<std::string> phones;
    size_t at = 0;
    while (at < ipa.size()) {
        if (auto marker = languageSwitchAt(ipa, at)) {
            at += marker;
            continue;
        }
        bool matched = false;
        for (const auto& [symbol, mapped] : table) {
            if (ipa.compare(at, symbol.size(), symbol) == 0) {
                phones.insert(phones.end(), mapped.begin(), mapped.end());
                at += symbol.size();
                matched = true;
                break;
            }
        }
        if (matched) continue;
        // Stress, length, ties, syllable marks and anything unknown: skip one character.
        unsigned char lead = static_cast<unsigned char>(ipa[at]);
        at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    // Two equal phones in a row are one sound.
    phones.erase(std::unique(phones.begin(), phones.end()), phones.end());
    return phones;
}

std::string ipa(const std::string& text, const std::string& language) {
    std::lock_guard guard(espeakLock);
    if (!espeakReady) {
        if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0) < 0) return {};
        espeakReady = true;
    }
    const std::string voice = espeakVoice(language);
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
        // A voice named by its language tag alone ("en-gb") has no voice file of
        // that name; espeak-ng finds it by the languages it speaks instead, but
        // matches loosely ("no-such" is Norwegian), so the tag must be one of them.
        espeak_VOICE wanted{};
        wanted.languages = voice.c_str();
        if (espeak_SetVoiceByProperties(&wanted) != EE_OK || !speaks(espeak_GetCurrentVoice(), voice)) return {};
    }
    std::string result;
    const void* cursor = text.c_str();
    while (cursor && *static_cast<const char*>(cursor)) {
        const char* piece = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, 0x02);
        if (!piece) break;
        if (!result.empty()) result += ' ';
        result += piece;
    }
    return result;
}

std::vector<std::vector<std::string>> pronunciations(const std::string& word, const std::string& language,
                                                     const std::optional<std::filesystem::path>& dictionary,
                                                     bool endsText, bool command,
                                                     const std::vector<std::string>& inContext) {
    const PronunciationSettings settings = PronunciationSettings::current();
    if (language == "en" && dictionary) {
        if (auto found = dictionaryAt(*dictionary).find(word); !found.empty()) {
            if (!settings.dictionaryVariants) found.resize(1);
            if (settings.spokenEnglish) {
                auto spoken = fromIPA(ipa(word, language));
                if (!spoken.empty() && std::find(found.begin(), found.end(), spoken) == found.end())
                    found.push_back(std::move(spoken));
            }
            return found;
        }
    }
    std::vector<std::string> spoken;
    if (language == "fr") {
        for (const auto& voice : settings.voices) {
            std::string written = ipa(word, voice);
            if (std::find(spoken.begin(), spoken.end(), written) == spoken.end()) spoken.push_back(written);
        }
    } else {
        spoken.push_back(ipa(word, language));
    }
    for (const auto& written : inContext)
        if (!written.empty() && std::find(spoken.begin(), spoken.end(), written) == spoken.end())
            spoken.push_back(written);
    std::vector<std::vector<std::string>> all;
    auto add = [&all](std::vector<std::string> phones) {
        if (!phones.empty() && std::find(all.begin(), all.end(), phones) == all.end()) all.push_back(std::move(phones));
    };
    for (const auto& written : spoken) add(fromIPA(written));
    if (all.empty()) return all;
    auto addVariants = [&](const std::vector<std::string>& names) {
        for (const auto& name : names)
            if (const Variant* variant = variantNamed(name))
                for (const auto& written : spoken) add(variant->phonesOf(written, endsText));
    };
    addVariants(settings.variants);
    if (command) addVariants(settings.commandVariants);
    else if (language == "fr") addVariants(settings.frenchAnswerVariants);
    return all;
}

std::vector<std::vector<std::string>> ipaInContext(const std::vector<std::string>& words, const std::string& language) {
    std::vector<std::vector<std::string>> each(words.size());
    const PronunciationSettings settings = PronunciationSettings::current();
    if (words.size() < 2 || !settings.inContextIn.contains(language)) return each;
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    const std::vector<std::string> voices = language == "fr" ? settings.voices : std::vector<std::string>{language};
    for (const auto& voice : voices) {
        const auto written = text::nonEmptyPieces(ipa(text, voice), " ");
        if (written.size() != words.size()) continue;
        for (size_t at = 0; at < words.size(); ++at)
            if (std::find(each[at].begin(), each[at].end(), written[at]) == each[at].end())
                each[at].push_back(written[at]);
    }
    return each;
}

void joinAcrossWords(std::vector<std::vector<std::vector<std::string>>>& words) {
    for (size_t at = 1; at < words.size(); ++at) {
        const auto& before = words[at - 1];
        auto& spoken = words[at];
        for (size_t variant = 0, was = spoken.size(); variant < was; ++variant) {
            const auto& phones = spoken[variant];
            if (phones.size() < 2 || std::none_of(before.begin(), before.end(), [&](const auto& end) {
                    return !end.empty() && end.back() == phones.front();
                }))
                continue;
            std::vector<std::string> joined(phones.begin() + 1, phones.end());
            if (std::find(spoken.begin(), spoken.end(), joined) == spoken.end()) spoken.push_back(std::move(joined));
        }
    }
}

std::vector<std::vector<std::string>> strungTogether(const std::vector<std::vector<std::vector<std::string>>>& words,
                                                     size_t limit) {
    size_t count = words.empty() ? 0 : 1;
    for (const auto& spoken : words) {
        if (spoken.empty() || count * spoken.size() > limit) return {};
        count *= spoken.size();
    }
    std::vector<std::vector<std::string>> all(count ? 1 : 0);
    for (const auto& spoken : words) {
        std::vector<std::vector<std::string>> longer;
        for (const auto& before : all)
            for (const auto& phones : spoken) {
                auto joined = before;
                joined.insert(joined.end(), phones.begin(), phones.end());
                // Two equal phones where the words meet are one sound, as inside a word.
                joined.erase(std::unique(joined.begin(), joined.end()), joined.end());
                if (std::find(longer.begin(), longer.end(), joined) == longer.end()) longer.push_back(std::move(joined));
            }
        all = std::move(longer);
    }
    return all;
}

std::vector<std::string> words(const std::string& text) {
    QString lower = QString::fromStdString(text).toLower();
    std::vector<std::string> result;
    QString current;
    auto flush = [&] {
        while (current.endsWith('\'')) current.chop(1);
        if (!current.isEmpty()) result.push_back(current.toStdString());
        current.clear();
    };
    for (QChar c : lower) {
        if (c == QChar(0x2019)) c = '\'';
        if (c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing || (c == '\'' && !current.isEmpty())) {
            current += c;
        } else {
            flush();
        }
    }
    flush();
    return result;
}

} // namespace vellorin::Phonemizer
