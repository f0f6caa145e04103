// The sync status: its computation from the files and its sentences.
#include "core/sync/SyncStatus.hpp"

#include "core/base/PlatformWords.hpp"

namespace vellorin {

namespace {

// Turns the counts and flags of a sync status into a verdict on its health and into two texts for
// the learner, a headline and an optional piece of advice. Both texts test the conditions one
// after another and return at the first that holds, so the order of the tests decides which
// problem is reported when several exist. The transit check feeds both, choosing between wording
// for reviews on their way and for reviews merely missing. Sentences are French for `fr` and
// English for every other language; those that mention the platform also pass through a word
// replacement. Nothing here changes the status.
bool french(TeacherLanguage language) {
    return language == TeacherLanguage::fr;
}

std::string words(const std::string& text, TeacherLanguage language) {
    return PlatformWords::apply(text, language);
}

} // namespace

// A status not yet checked counts as healthy, so no trouble is reported before anything is known.
// Once checked, a missing folder is unhealthy whatever the counts say, and an upload merely
// pending is enough to make the answer false.
bool SyncStatus::isHealthy() const {
    if (!checked) return true;
    if (!folder) return false;
    return awaiting == 0 && notShared == 0 && onlyInBackup == 0 && !uploadPending && !uploadError;
}

// While settling, the answer is true without looking at the devices. Otherwise another device must
// both lack reviews here and be downloading: 120 announced with 100 here leaves 20 and counts, but
// with 120 here its downloading flag is ignored.
bool SyncStatus::inTransit() const {
    if (settling) return true;
    for (const Device& device : devices)
        if (!device.isThisDevice && device.reviews - device.here > 0 && device.downloading) return true;
    return false;
}

std::string SyncStatus::headline(TeacherLanguage language) const {
    const bool fr = french(language);
    if (!checked) return fr ? "Vérification…" : "Checking…";
    if (!folder)
        return words(fr ? "Tes révisions n’existent que sur ce Mac. Rien n’est sauvegardé."
                        : "Your reviews exist only on this Mac. Nothing is backed up.",
                     language);
    // Gives "s" for every number but 1. It is called only in branches where the count is at least
    // 1, so zero never reaches it.
    auto plural = [](int64_t n) { return std::string(n == 1 ? "" : "s"); };
    if (awaiting >= 1) {
        // Stays in use when no device in the list shows a gap of its own, so the sentence still
        // has a name.
        std::string name = fr ? "un autre appareil" : "another device";
        // The first device in list order with a gap gives the name; the search stops there and
        // later ones are not mentioned.
        for (const Device& device : devices) {
            if (!device.isThisDevice && device.reviews - device.here > 0) {
                name = device.name;
                break;
            }
        }
        const std::string n = language.integer(awaiting);
        const std::string s = plural(awaiting);
        if (inTransit()) {
            // The device's name is the learner's, never a platform word to replace.
            return (fr ? words("iCloud récupère encore ", language) + n + " révision" + s + " depuis "
                       : words("iCloud is still delivering ", language) + n + " review" + s + " from ") +
                   name + ".";
        }
        // These sentences name no platform, so they skip the word replacement, which also leaves
        // the device's name as it is.
        if (fr)
            return "Synchronisation\u00a0: " + n + " révision" + s + " de " + name + " " +
                   (awaiting == 1 ? "n’est pas encore arrivée" : "ne sont pas encore arrivées") + " ici.";
        return "Catching up: " + n + " review" + s + " from " + name + " " +
               (awaiting == 1 ? "hasn't" : "haven't") + " arrived here yet.";
    }
    if (notShared >= 1) {
        const std::string n = language.integer(notShared);
        const std::string s = plural(notShared);
        if (fr)
            return words(n + " révision" + s + " de ce Mac " +
                             (notShared == 1 ? "n’est pas encore" : "ne sont pas encore") + " sur iCloud.",
                         language);
        return words(n + " review" + s + " from this Mac " + (notShared == 1 ? "isn't" : "aren't") +
                         " in iCloud yet.",
                     language);
    }
    if (onlyInBackup >= 1) {
        const std::string n = language.integer(onlyInBackup);
        const std::string s = plural(onlyInBackup);
        if (fr)
            return "Le dossier partagé garde " + n + " révision" + s + " de cet ordinateur " +
                   (onlyInBackup == 1 ? "qui n’est plus ici." : "qui ne sont plus ici.");
        return "The shared folder holds " + n + " review" + s + " from this computer that " +
               (onlyInBackup == 1 ? "is" : "are") + " no longer here.";
    }
    // Tested before the pending upload, so the error is shown when both are set. Its text is
    // appended after the replacement and appears unaltered.
    if (uploadError) {
        return words(fr ? "Tes révisions sont enregistrées sur ce Mac, mais iCloud n’a pas pu les envoyer\u00a0: "
                        : "Your reviews are saved on this Mac, but iCloud couldn't upload them: ",
                     language) +
               *uploadError;
    }
    if (uploadPending)
        return words(fr ? "Tes révisions sont enregistrées sur ce Mac. iCloud est encore en train de les envoyer."
                        : "Your reviews are saved on this Mac. iCloud is still uploading them.",
                     language);
    // Reached only with a folder present, none of the three counts at 1 or more, and no upload
    // pending or failed.
    const std::string n = language.integer(totalHere);
    return words(fr ? "À jour. Les " + n + " révisions sont sur ce Mac et sur iCloud."
                    : "Up to date. All " + n + " reviews are on this Mac and in iCloud.",
                 language);
}

// Returns nothing in two different cases: before the first check, and when there is nothing to act
// on.
std::optional<std::string> SyncStatus::advice(TeacherLanguage language) const {
    const bool fr = french(language);
    if (!checked) return std::nullopt;
    if (!folder)
        return words(fr ? "Active iCloud Drive, ou choisis un autre dossier synchronisé."
                        : "Turn on iCloud Drive, or point Veruduva at another synced folder.",
                     language);
    // Must come before the next test: inTransit() is also true while settling, so in the other
    // order this sentence would never be chosen.
    if (awaiting >= 1 && settling)
        return fr ? "Récupération en cours — ce nombre va baisser."
                  : "They're being fetched right now — this number should fall.";
    // With settling ruled out above, inTransit() here means that some other device's missing
    // reviews are downloading.
    if (awaiting >= 1 && inTransit())
        return words(fr ? "iCloud n’a pas fini le transfert. Vérifie l’envoi sur l’autre appareil si cela ne se "
                          "résout pas d’ici une minute ou deux."
                        : "iCloud hasn't finished transferring them. Check the other device's upload status if "
                          "this doesn't clear within a minute or two.",
                     language);
    if (awaiting >= 1)
        return fr ? "Les compteurs de cartes peuvent être décalés d’ici là. Appuie sur Synchroniser — si rien ne "
                    "bouge, ouvre Veruduva sur l’autre appareil et synchronise là-bas."
                  : "Card counts here may be out of date until those arrive. Press Sync now — if it doesn't "
                    "clear, open Veruduva on the other device and press Sync there.";
    if (onlyInBackup >= 1) {
        const bool one = onlyInBackup == 1;
        // The std::string around the first part is needed because two plain literals chosen at run
        // time cannot be joined with +.
        return fr ? std::string(one ? "Appuie sur Restaurer pour la ramener ici."
                                    : "Appuie sur Restaurer pour les ramener ici.") +
                        " Cela ne fait qu’ajouter des révisions."
                  : std::string(one ? "Press Restore to bring it back here."
                                    : "Press Restore to bring them back here.") +
                        " It only ever adds reviews.";
    }
    if (notShared >= 1) return fr ? "Appuie sur Synchroniser pour les envoyer." : "Press Sync now to copy them across.";
    if (uploadPending || uploadError)
        return words(fr ? "L’autre appareil sera à jour dès la fin de l’envoi. Vérifie l’état d’iCloud Drive dans "
                          "Fichiers ou le Finder."
                        : "The other device will catch up after the upload finishes. Check iCloud Drive in Files "
                          "or Finder for its upload status.",
                     language);
    return std::nullopt;
}

} // namespace vellorin
