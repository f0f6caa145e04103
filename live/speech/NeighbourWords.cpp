/*
 * Finds listed words that sound nearly like a given French or English word, nearest first. of()
 * gets the word's own sounds from Phonemizer, measures candidates by edit distance over whole
 * phones and keeps one word for each way of sounding, up to the limit in Settings. English
 * candidates bring their pronunciations from the dictionary file; French ones come from the
 * system's word list and are narrowed by spelling before their sounds are made. Word lists, French
 * sounds and finished results stay in memory for the life of the process.
 */
#include "live/speech/NeighbourWords.hpp"

#include "live/speech/Phonemizer.hpp"

#include <QString>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace vellorin::NeighbourWords {

namespace {

std::mutex settingsLock;
Settings settingsNow;

// A word list's words, as read and lower-cased.
struct Listed {
    std::string word;
    std::u32string letters;
};

// UTF-32 makes an accented letter such as "é" one element; in UTF-8 its two bytes could count as
// two edits.
std::u32string lettersOf(const std::string& word) {
    return QString::fromStdString(word).toLower().toStdU32String();
}

// The system's French words, lower-cased, each once.
const std::vector<Listed>& frenchWords() {
    // Read once, by the first caller, while other threads wait. If the file cannot be opened, the
    // list stays empty until the process ends.
    static const std::vector<Listed> words = [] {
        std::vector<Listed> all;
        std::set<std::string> seen;
        std::ifstream in("/usr/share/dict/french");
        for (std::string line; std::getline(in, line);) {
            const QString lower = QString::fromStdString(line).trimmed().toLower();
            if (lower.isEmpty() || lower.contains(' ')) continue;
            std::string word = lower.toStdString();
            if (seen.insert(word).second) all.push_back({std::move(word), lower.toStdU32String()});
        }
        return all;
    }();
    return words;
}

// The model's dictionary, each word with its pronunciations; words with other than letters left out.
using Pronounced = std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>;
// The reference outlives the lock: a std::map does not move its elements, and a list is not
// changed once it is loaded. A file that cannot be read leaves an empty list, which is kept as
// well.
const Pronounced& dictionaryWords(const std::filesystem::path& path) {
    static std::mutex lock;
    static std::map<std::filesystem::path, Pronounced> loaded;
    std::lock_guard guard(lock);
    if (auto found = loaded.find(path); found != loaded.end()) return found->second;
    Pronounced& words = loaded[path];
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space == std::string::npos || space == 0) continue;
        std::string word = line.substr(0, space);
        // A variant such as "read(2)" is cut to "read" and joins the entry before it.
        if (auto variant = word.find('('); variant != std::string::npos) word.resize(variant);
        if (!std::all_of(word.begin(), word.end(), [](unsigned char c) { return c >= 'a' && c <= 'z'; })) continue;
        std::vector<std::string> phones;
        for (size_t at = space + 1; at < line.size();) {
            const size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
            // Two separators in a row give end == at, and no empty phone is stored.
            if (end > at) phones.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        if (phones.empty()) continue;
        // Only neighbouring lines are grouped; a variant further down the file would start a
        // second entry for its word.
        if (words.empty() || words.back().first != word) words.push_back({word, {}});
        words.back().second.push_back(std::move(phones));
    }
    return words;
}

// A French word's sounds as espeak-ng says it, kept once made: the neighbours of several words share words.
std::vector<std::string> frenchSounds(const std::string& word) {
    static std::mutex lock;
    static std::map<std::string, std::vector<std::string>> made;
    {
        std::lock_guard guard(lock);
        if (auto found = made.find(word); found != made.end()) return found->second;
    }
    // Made with no lock held, so two threads may both make the same word's sounds; emplace keeps
    // the first and both return that one.
    auto sounds = Phonemizer::fromIPA(Phonemizer::ipa(word, "fr"));
    std::lock_guard guard(lock);
    return made.emplace(word, std::move(sounds)).first->second;
}

template <typename Sequence>
size_t editDistance(const Sequence& a, const Sequence& b, size_t cap) {
    // The lengths alone need this many edits: 3 against 6 elements with a cap of 2 returns 3
    // without filling a table.
    const size_t apart = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (apart > cap) return cap + 1;
    // Two rows are enough: row holds the distances from the first i - 1 elements of a to each
    // prefix of b, and next is filled from it for i elements.
    std::vector<size_t> row(b.size() + 1), next(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        next[0] = i;
        size_t best = next[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            best = std::min(best, next[j]);
        }
        // The smallest value of a row never falls in later rows, so the final distance is over the
        // cap too.
        if (best > cap) return cap + 1;
        std::swap(row, next);
    }
    // Every distance over the cap comes back as cap + 1, so callers may only test whether it is
    // greater.
    return std::min(row[b.size()], cap + 1);
}

} // namespace

Settings Settings::current() {
    std::lock_guard guard(settingsLock);
    return settingsNow;
}

void Settings::setCurrent(Settings settings) {
    std::lock_guard guard(settingsLock);
    settingsNow = settings;
}

size_t distance(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t cap) {
    return editDistance(a, b, cap);
}

size_t distance(std::u32string_view a, std::u32string_view b, size_t cap) {
    return editDistance(a, b, cap);
}

// Compares the exact lower-case form, with the apostrophe for elided words: "l'" matches, "l" does
// not. Any language other than "fr" is looked up in the English list.
bool isFunctionWord(const std::string& word, const std::string& language) {
    static const std::set<std::string> french{"le", "la", "les", "l'", "un", "une", "des", "de", "du", "d'",
                                              "au", "aux", "et", "en", "à"};
    static const std::set<std::string> english{"the", "a", "an", "of", "and", "to", "in", "on"};
    return (language == "fr" ? french : english).contains(word);
}

std::vector<std::string> of(const std::string& word, const std::string& language,
                            const std::optional<std::filesystem::path>& dictionary) {
    // One copy serves the whole call, so a change of settings meanwhile cannot mix two sets of
    // limits.
    const Settings settings = Settings::current();
    static std::mutex lock;
    static std::map<std::tuple<std::string, std::string, std::optional<std::filesystem::path>, size_t, size_t, size_t,
                               size_t>,
                    std::vector<std::string>>
        found;
    // Every setting is part of the key, so results made under other settings are not returned.
    const auto key = std::tuple{word, language, dictionary, settings.shortUpTo, settings.shortDistance,
                                settings.longDistance, settings.limit};
    {
        std::lock_guard guard(lock);
        if (auto known = found.find(key); known != found.end()) return known->second;
    }
    // "l'hydrogène": its neighbours are "hydrogène"'s, said after the same "l'".
    std::string elided, rest = word;
    // Up to two bytes may stand before the apostrophe: "l'" and "qu'" are split off, while
    // "aujourd'hui" stays whole.
    if (const auto apostrophe = word.find('\''); apostrophe != std::string::npos && apostrophe <= 2) {
        elided = word.substr(0, apostrophe + 1);
        rest = word.substr(apostrophe + 1);
    }
    std::vector<std::string> neighbours;
    const auto own = Phonemizer::pronunciations(rest, language, dictionary);
    const bool listed = (language == "en" && dictionary) || language == "fr";
    if (!own.empty() && listed) {
        const auto& usual = own.front();
        // The first pronunciation alone sets the cap and is what distances are measured from; the
        // others serve only to recognise words said alike.
        const size_t cap = usual.size() <= settings.shortUpTo ? settings.shortDistance : settings.longDistance;
        auto near = [&](const std::vector<std::string>& sounds) {
            if (std::find(own.begin(), own.end(), sounds) != own.end()) return cap + 1; // said alike
            const size_t d = distance(usual, sounds, cap);
            return d == 0 ? cap + 1 : d;
        };
        // distance, sounds apart in number, the sounds, the word
        std::vector<std::tuple<size_t, size_t, std::vector<std::string>, std::string>> kept;
        auto keep = [&](const std::string& candidate, size_t d, const std::vector<std::string>& sounds) {
            if (d > cap || candidate == rest) return;
            const size_t apart = sounds.size() > usual.size() ? sounds.size() - usual.size() : usual.size() - sounds.size();
            kept.emplace_back(d, apart, sounds, candidate);
        };
        if (language == "en") {
            for (const auto& [candidate, spoken] : dictionaryWords(*dictionary)) {
                size_t best = cap + 1;
                // front() relies on dictionaryWords() storing at least one pronunciation with each
                // word.
                const std::vector<std::string>* nearest = &spoken.front();
                bool alike = false;
                for (const auto& sounds : spoken) {
                    alike = alike || std::find(own.begin(), own.end(), sounds) != own.end();
                    if (const size_t d = near(sounds); d < best) best = d, nearest = &sounds;
                }
                // One shared pronunciation is enough to leave a word out, however different its
                // other ones are.
                if (!alike) keep(candidate, best, *nearest);
            }
        } else {
            // Spelled a letter or so further than they sound: espeak-ng is asked only about those.
            const std::u32string letters = lettersOf(rest);
            for (const auto& candidate : frenchWords()) {
                // With a cap of 1, "verre" passes for "vert": two edits in spelling, within cap +
                // 1. The sounds then decide.
                if (distance(letters, candidate.letters, cap + 1) > cap + 1) continue;
                const auto sounds = frenchSounds(candidate.word);
                if (!sounds.empty()) keep(candidate.word, near(sounds), sounds);
            }
        }
        // One word for each way of sounding: the rivals differ by their sounds alone.
        std::sort(kept.begin(), kept.end());
        std::set<std::vector<std::string>> sounded;
        for (const auto& [d, apart, sounds, candidate] : kept) {
            // Tested before adding, so a limit of 0 gives no neighbours.
            if (neighbours.size() == settings.limit) break;
            if (sounded.insert(sounds).second) neighbours.push_back(elided + candidate);
        }
    }
    std::lock_guard guard(lock);
    // An empty result is stored too, so a word without neighbours is not searched for again. If
    // another thread stored the same key first, its entry is returned.
    return found.emplace(key, std::move(neighbours)).first->second;
}

} // namespace vellorin::NeighbourWords
