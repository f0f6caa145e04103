// The platform-word tables and the one pass that applies them.
#include "core/base/PlatformWords.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <span>

namespace vellorin::PlatformWords {

namespace {

enum class Match { wholeWord, keyGlyph };

struct Replacement {
    std::string_view from;
    std::string_view to;
    Match match = Match::wholeWord;
};

// Longer phrases come before the words they contain; the first match wins.
constexpr Replacement keyGlyphs[] = {
    {"⌘", "Ctrl", Match::keyGlyph},
    {"⌥", "Alt", Match::keyGlyph},
    {"⇧", "Shift", Match::keyGlyph},
};

// Here the shared folder is no system service to turn on: the learner chooses it in the backup pane or
// names it in the setting or the environment.
constexpr std::string_view chooseSharedFolder =
    "Choose the shared folder in Backup & sync, or name it in the setting \"syncDir\" or VERUDUVA_SYNC_DIR";
constexpr std::string_view choisirDossierPartage =
    "Choisis le dossier partagé dans Sauvegarde et synchro, ou indique-le dans le réglage "
    "«\u00a0syncDir\u00a0» ou VERUDUVA_SYNC_DIR";

constexpr Replacement english[] = {
    {"Turn on iCloud Drive in System Settings, or pick another folder", chooseSharedFolder},
    {"Turn on iCloud Drive, or point Veruduva at another synced folder", chooseSharedFolder},
    {"this Mac", "this computer"},
    {"This Mac", "This computer"},
    {"Mac", "computer"},
    {"the iCloud Drive", "the shared folder"},
    {"iCloud Drive", "the shared folder"},
    {"the iCloud", "the shared folder"},
    {"iCloud", "the shared folder"},
    {"the Finder", "the file manager"},
    {"Finder", "the file manager"},
    {"System Settings", "system settings"},
    {"an iPhone", "a phone"},
    {"iPhone", "phone"},
};

constexpr Replacement french[] = {
    {"Active iCloud Drive dans les Réglages système, ou choisis un autre dossier", choisirDossierPartage},
    {"Active iCloud Drive, ou choisis un autre dossier synchronisé", choisirDossierPartage},
    {"ce Mac", "cet ordinateur"},
    {"Ce Mac", "Cet ordinateur"},
    {"du Mac", "de l’ordinateur"},
    {"le Mac", "l’ordinateur"},
    {"Mac", "ordinateur"},
    {"d’iCloud Drive", "du dossier partagé"},
    {"d'iCloud Drive", "du dossier partagé"},
    {"d’iCloud", "du dossier partagé"},
    {"d'iCloud", "du dossier partagé"},
    {"à iCloud Drive", "au dossier partagé"},
    {"à iCloud", "au dossier partagé"},
    {"iCloud Drive", "le dossier partagé"},
    {"iCloud", "le dossier partagé"},
    {"le Finder", "le gestionnaire de fichiers"},
    {"du Finder", "du gestionnaire de fichiers"},
    {"au Finder", "au gestionnaire de fichiers"},
    {"Finder", "le gestionnaire de fichiers"},
    {"les Réglages système", "les paramètres du système"},
    {"les Réglages Système", "les paramètres du système"},
    {"des Réglages système", "des paramètres du système"},
    {"des Réglages Système", "des paramètres du système"},
    {"aux Réglages système", "aux paramètres du système"},
    {"aux Réglages Système", "aux paramètres du système"},
    {"Réglages système", "les paramètres du système"},
    {"Réglages Système", "les paramètres du système"},
    {"à l’iPhone", "au téléphone"},
    {"à l'iPhone", "au téléphone"},
    {"de l’iPhone", "du téléphone"},
    {"de l'iPhone", "du téléphone"},
    {"l’iPhone", "le téléphone"},
    {"l'iPhone", "le téléphone"},
    {"L’iPhone", "Le téléphone"},
    {"L'iPhone", "Le téléphone"},
    {"d’iPhone", "de téléphone"},
    {"d'iPhone", "de téléphone"},
    {"iPhone", "téléphone"},
};

UChar32 codePointBefore(std::string_view text, size_t at) {
    if (at == 0) return U_SENTINEL;
    int32_t offset = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, offset, c);
    return c;
}

UChar32 codePointAt(std::string_view text, size_t at) {
    if (at >= text.size()) return U_SENTINEL;
    int32_t offset = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()), c);
    return c;
}

bool isWordCharacter(UChar32 c) {
    return c >= 0 && u_isalnum(c);
}

// A sentence opens at the start of the text or after ". ", "! ", "? " or a line break.
bool opensSentence(std::string_view out) {
    size_t end = out.size();
    while (end > 0 && out[end - 1] == ' ')
        --end;
    if (end == 0) return true;
    char last = out[end - 1];
    if (last == '\n') return true;
    return end < out.size() && (last == '.' || last == '!' || last == '?');
}

const Replacement* matchAt(std::string_view text, size_t at, std::span<const Replacement> table) {
    std::string_view rest = text.substr(at);
    for (const auto& entry : table) {
        if (!rest.starts_with(entry.from)) continue;
        if (entry.match == Match::wholeWord && (isWordCharacter(codePointBefore(text, at)) ||
                                                isWordCharacter(codePointAt(text, at + entry.from.size())))) {
            continue;
        }
        return &entry;
    }
    return nullptr;
}

} // namespace

std::string apply(std::string_view text, TeacherLanguage language) {
    std::span<const Replacement> words = language == TeacherLanguage::en
                                             ? std::span<const Replacement>(english)
                                             : std::span<const Replacement>(french);
    std::string out;
    out.reserve(text.size() + 16);
    size_t at = 0;
    while (at < text.size()) {
        const Replacement* found = matchAt(text, at, keyGlyphs);
        if (found == nullptr) found = matchAt(text, at, words);
        if (found == nullptr) {
            out += text[at++];
            continue;
        }
        size_t after = at + found->from.size();
        if (found->match == Match::keyGlyph) {
            out += found->to;
            UChar32 next = codePointAt(text, after);
            if (next >= 0 && !u_isUWhiteSpace(next) && !u_ispunct(next)) out += '+';
        } else {
            std::string replacement(found->to);
            if (opensSentence(out) && replacement[0] >= 'a' && replacement[0] <= 'z') {
                replacement[0] = static_cast<char>(replacement[0] - 'a' + 'A');
            }
            out += replacement;
        }
        at = after;
    }
    return out;
}

std::string inCurrent(const char* english, const char* french) {
    const TeacherLanguage language = TeacherLanguage::current();
    return apply(inLanguage(language, english, french), language);
}

std::string inEnglish(std::string_view text) {
    return apply(text, TeacherLanguage::en);
}

} // namespace vellorin::PlatformWords
