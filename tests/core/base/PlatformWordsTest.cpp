// The platform words of texts written for another desktop, in both languages.
#include "core/base/PlatformWords.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

struct Case {
    const char* name;
    TeacherLanguage language;
    const char* text;
    const char* expected;
};

TEST(PlatformWords, ReplacesThePlatformsWordsAndKeepsTheSentence) {
    const auto en = TeacherLanguage::en;
    const auto fr = TeacherLanguage::fr;
    const Case cases[] = {
        {"thisMac", en, "Nothing to restore — this Mac already has every review in the backup.",
         "Nothing to restore — this computer already has every review in the backup."},
        {"thisMacOpensSentence", en, "This Mac's review log could not be read; nothing was changed.",
         "This computer's review log could not be read; nothing was changed."},
        {"aMac", en, "For a Mac that has lost its own copy.", "For a computer that has lost its own copy."},
        {"ceMac", fr, "Rien à restaurer — ce Mac a déjà toutes les révisions de la sauvegarde.",
         "Rien à restaurer — cet ordinateur a déjà toutes les révisions de la sauvegarde."},
        {"unMac", fr, "Pour un Mac qui aurait perdu sa copie locale.",
         "Pour un ordinateur qui aurait perdu sa copie locale."},
        // No system setting turns a shared folder on here: the advice names where it is set.
        {"driveAndSettings", en,
         "iCloud Drive isn't available, so your reviews exist only on this Mac. Turn on iCloud Drive in "
         "System Settings, or pick another folder.",
         "The shared folder isn't available, so your reviews exist only on this computer. Choose the shared "
         "folder in Backup & sync, or name it in the setting \"syncDir\" or VERUDUVA_SYNC_DIR."},
        {"driveAdvice", en, "Turn on iCloud Drive, or point Veruduva at another synced folder.",
         "Choose the shared folder in Backup & sync, or name it in the setting \"syncDir\" or "
         "VERUDUVA_SYNC_DIR."},
        {"driveAndSettingsFrench", fr,
         "iCloud Drive n’est pas disponible, donc tes révisions n’existent que sur ce Mac. Active iCloud Drive "
         "dans les Réglages système, ou choisis un autre dossier.",
         "Le dossier partagé n’est pas disponible, donc tes révisions n’existent que sur cet ordinateur. "
         "Choisis le dossier partagé dans Sauvegarde et synchro, ou indique-le dans le réglage "
         "«\u00a0syncDir\u00a0» ou VERUDUVA_SYNC_DIR."},
        {"driveAdviceFrench", fr, "Active iCloud Drive, ou choisis un autre dossier synchronisé.",
         "Choisis le dossier partagé dans Sauvegarde et synchro, ou indique-le dans le réglage "
         "«\u00a0syncDir\u00a0» ou VERUDUVA_SYNC_DIR."},
        {"cloudNamesThePlace", en, "still downloading from iCloud",
         "still downloading from the shared folder"},
        {"finder", en, "Reveal Diagnostic Log in Finder", "Reveal Diagnostic Log in the file manager"},
        {"filesOrFinder", en, "Check iCloud Drive in Files or Finder for its upload status.",
         "Check the shared folder in Files or the file manager for its upload status."},
        {"leFinder", fr, "Vérifie l’état d’iCloud Drive dans Fichiers ou le Finder.",
         "Vérifie l’état du dossier partagé dans Fichiers ou le gestionnaire de fichiers."},
        {"frenchCloudOpensSentence", fr, "iCloud récupère encore 3 révisions.",
         "Le dossier partagé récupère encore 3 révisions."},
        {"danslesReglages", fr, "Autorise les notifications pour Veruduva dans les Réglages système.",
         "Autorise les notifications pour Veruduva dans les paramètres du système."},
        {"reglagesCapitalised", fr, "Autorise les notifications pour Veruduva dans les Réglages Système.",
         "Autorise les notifications pour Veruduva dans les paramètres du système."},
        {"shortcut", en, "Undo the last answer (⌘Z)", "Undo the last answer (Ctrl+Z)"},
        {"shortcutFrench", fr, "Carte supprimée — ⌘Z la rétablit", "Carte supprimée — Ctrl+Z la rétablit"},
        {"chord", en, "Hide the selection: a new blank (⇧⌘C). Hold ⌥ for the same blank again (⌥⇧⌘C).",
         "Hide the selection: a new blank (Shift+Ctrl+C). Hold Alt for the same blank again "
         "(Alt+Shift+Ctrl+C)."},
        {"deleteKey", en, "Delete this card — ⌘⌫ deletes without asking",
         "Delete this card — Ctrl+⌫ deletes without asking"},
        {"phone", en, "On a real iPhone it installs on first use.",
         "On a real phone it installs on first use."},
        {"anIphone", en, "Pair an iPhone first.", "Pair a phone first."},
        {"lIphone", fr, "L’iPhone n’a pas encore d’images.", "Le téléphone n’a pas encore d’images."},
        {"pourLIphone", fr, "Préparer les images pour l’iPhone", "Préparer les images pour le téléphone"},
        {"aLIphone", fr, "une copie adaptée à l’iPhone", "une copie adaptée au téléphone"},
        {"wholeWordsOnly", en, "MacBook, iMacs and Finders stay; Machine too.",
         "MacBook, iMacs and Finders stay; Machine too."},
        {"nothingToDo", fr, "Tes révisions sont enregistrées.", "Tes révisions sont enregistrées."},
        {"empty", en, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlatformWords::apply(c.text, c.language), c.expected) << c.name;
    }
}

} // namespace
} // namespace vellorin
