/*
 * Builds the walk screen's texts afresh at each call and keeps no state, so a caller that stores a
 * result also keeps its language. Fixed texts go to inCurrent as a pair, English first and French
 * second; texts with a number inside mostly branch on inEnglish and format a whole sentence per
 * language. Accents and typographic marks are written as escapes, which keeps the literals plain
 * ASCII.
 */
#include "core/walk/WalkScreenText.hpp"

#include "core/base/TeacherLanguage.hpp"

#include <fmt/format.h>

namespace vellorin::WalkScreenText {

// Nothing checks `index` against `total`, so the caller keeps it between 0 and total - 1.
std::string counter(int index, int total) {
    return inEnglish() ? fmt::format("Card {} of {}", index + 1, total)
                     : fmt::format("Carte {} sur {}", index + 1, total);
}

std::string badge(Badge badge) {
    // There is no default case, so a compiler can warn when a new enumerator has no text.
    switch (badge) {
    case Badge::speaking:
        return inCurrent("The teacher is speaking\u2026", "Le professeur parle\u2026");
    case Badge::yourTurn:
        return inCurrent("Your turn \u2014 answer out loud", "\u00C0 toi \u2014 r\u00E9ponds \u00E0 voix haute");
    case Badge::grading:
        return inCurrent("Grading\u2026", "\u00C9valuation\u2026");
    }
    // Reached only by a value outside the three enumerators.
    return {};
}

// The marks are the same in both languages. An empty transcript leaves just two spaces between
// them; noTranscript has separate wording for an answer with no words.
std::string heard(const std::string& transcript) {
    return "\u00AB " + transcript + " \u00BB";
}

std::string fixGrade() {
    // The no-break space keeps the French colon from wrapping onto a line of its own.
    return inCurrent("Fix grade:", "Corriger la note\u00A0:");
}
std::string cappedNote() {
    return inCurrent("(capped: slow answer)", "(plafonn\u00E9\u00A0: r\u00E9ponse lente)");
}
// Only the label follows the language; the answer is appended unchanged. Both labels end in the
// ordinary space that separates them from it.
std::string expected(const std::string& answer) {
    return inCurrent("Expected: ", "R\u00E9ponse attendue\u00A0: ") + answer;
}
std::string talkLabel() {
    return inCurrent("Talk about it", "En parler");
}
std::string talkTooltip() {
    return inCurrent("Deep dive \u2014 talk about this card, then the walk carries on (T)",
                "Approfondir \u2014 discuter de cette carte, puis la balade reprend (T)");
}
// The quoted phrases are what the learner is told to say, so rewording one changes the spoken
// command being promised. Each language has its own phrases, not word-for-word translations, and
// one line break between the two hints.
std::string talkHint() {
    return inCurrent(
        "or say \u201Ctell me more\u201D\n\u201Csave it for later\u201D keeps it for after the last card",
        "ou dis \u00AB\u00A0on creuse\u00A0\u00BB\n\u00AB\u00A0garde-la pour la fin\u00A0\u00BB la met de "
        "c\u00F4t\u00E9 pour apr\u00E8s la derni\u00E8re carte");
}

std::string exitLabel() {
    return inCurrent("Exit", "Quitter");
}
std::string exitTooltip() {
    return inCurrent("End the walk. The cards answered so far stay answered.",
                "Terminer la marche. Les cartes d\u00E9j\u00E0 r\u00E9pondues restent enregistr\u00E9es.");
}
std::string noSound() {
    return inCurrent("No sound can be played on this computer: the tutor's voice is silent. Check the sound "
                "settings, then start the walk again.",
                "Aucun son ne peut \u00EAtre jou\u00E9 sur cet ordinateur\u00A0: la voix du prof reste muette. "
                "V\u00E9rifie les r\u00E9glages du son, puis relance la marche.");
}
std::string diskUnconfirmed() {
    return inCurrent("Your spoken answers are recorded, but the disk did not confirm it keeps them: a power cut "
                "now could lose the latest ones.",
                "Tes r\u00E9ponses \u00E0 voix haute sont enregistr\u00E9es, mais le disque n\u2019a pas "
                "confirm\u00E9 qu\u2019il les garde\u00A0: une coupure de courant maintenant pourrait faire "
                "perdre les derni\u00E8res.");
}
std::string backToCards() {
    return inCurrent("Back to cards", "Retour aux cartes");
}
std::string backToCardsTooltip() {
    return inCurrent("End this conversation and resume the walk.",
                "Terminer cet \u00E9change et reprendre la marche.");
}

std::string reviewed(int count) {
    // The escape for é takes exactly four hex digits, so the "e" that follows it in the French
    // word is ordinary text.
    if (count == 1) return inCurrent("1 card reviewed", "1 carte r\u00E9vis\u00E9e");
    // Each ending starts with the space that parts it from the number. French marks the plural on
    // both noun and participle, so the whole phrase is swapped rather than one letter.
    return std::to_string(count) + inCurrent(" cards reviewed", " cartes r\u00E9vis\u00E9es");
}
std::string stoppedTitle() {
    return inCurrent("Session stopped", "S\u00E9ance interrompue");
}
std::string completeTitle() {
    return inCurrent("Session complete", "S\u00E9ance termin\u00E9e");
}
std::string panelDone() {
    return inCurrent("Done", "Termin\u00E9");
}
std::string undoLast() {
    return inCurrent("Undo last", "Annuler la derni\u00E8re");
}
// Same English as panelDone but different French, "Terminer" against "Terminé", so the two cannot
// be merged.
std::string recapDone() {
    return inCurrent("Done", "Terminer");
}
std::string recapHint() {
    return inCurrent(
        "Click a card to see it whole. Click a grade to correct the tutor.",
        "Clique sur une carte pour la voir en entier. Clique sur une note pour corriger le professeur.");
}
std::string noTranscript() {
    return inCurrent("(nothing heard)", "(rien entendu)");
}
std::string notHeard() {
    return inCurrent("Not heard \u2014 no review recorded, the card is still due",
                "Pas entendue \u2014 aucune r\u00E9vision not\u00E9e, la carte reste \u00E0 revoir");
}
std::string openCardHint() {
    return inCurrent("Opens the card", "Ouvre la carte");
}

// One picture gets wording without a number. Zero takes the plural form and reads "The card's 0
// pictures".
std::string pictures(int count) {
    if (count == 1) return inCurrent("The card's picture", "L\u2019image de la carte");
    return inEnglish() ? fmt::format("The card's {} pictures", count)
                     : fmt::format("Les {} images de la carte", count);
}

// Stays in English whatever the teacher language, being a log line. Card 42 with `answered` true,
// 3 names and 2 decoded gives "walk: card 42's answer has 3 pictures, 2 on this device".
std::string picturesLogLine(int64_t card, bool answered, int names, int decoded) {
    return fmt::format("walk: card {}'s {} has {} picture{}, {} on this device", card,
                       answered ? "answer" : "question", names, names == 1 ? "" : "s", decoded);
}

// A 24-hour clock in both languages: 9 and 5 give "09:05". Values are printed as given, without
// the clamping plannedDays does, so pass an hour of 0-23 and a minute of 0-59.
std::string formattedTime(int64_t hour, int64_t minute) {
    return fmt::format("{:02d}:{:02d}", hour, minute);
}
std::string reminderQuestion() {
    return inCurrent("Walk again tomorrow?", "Marcher \u00E0 nouveau demain\u00A0?");
}
std::string reminderNotNow() {
    return inCurrent("Not now", "Plus tard");
}
// This promise rests on plannedDays leaving out days whose count is zero.
std::string reminderQuiet() {
    return inCurrent("A quiet reminder only on days when cards are ready for your walk.",
                "Un rappel discret uniquement les jours o\u00F9 des cartes t\u2019attendent pour la marche.");
}
std::string reminderTimeLabel() {
    return inCurrent("Reminder time", "Heure du rappel");
}
std::string reminderRemindMe() {
    return inCurrent("Remind me", "Me le rappeler");
}
std::string reminderRefused() {
    return inCurrent(
        "Allow notifications for Veruduva in system settings to receive this reminder.",
        "Autorise les notifications pour Veruduva dans les param\u00E8tres du syst\u00E8me pour recevoir ce "
        "rappel.");
}
// Differs from reminderRefused, where the user can help by granting permission; here no service is
// there to ask.
std::string reminderUndeliverable() {
    return inCurrent(
        "No notification service answers on this computer, so Veruduva cannot remind you.",
        "Aucun service de notifications ne r\u00E9pond sur cet ordinateur\u00A0: Veruduva ne peut pas te "
        "le rappeler.");
}
// The language is tested once, so the words on both sides of the time always match. The full stop
// after the time opens the second literal: 9 and 0 begin "Reminder set for 09:00."
std::string reminderConfirmed(int64_t hour, int64_t minute) {
    if (inEnglish())
        return "Reminder set for " + formattedTime(hour, minute) +
               ". Veruduva will only notify you on days when cards are ready.";
    return "Rappel activ\u00E9 pour " + formattedTime(hour, minute) +
           ". Veruduva te pr\u00E9viendra uniquement les jours o\u00F9 des cartes sont pr\u00EAtes.";
}

std::string starterTitle() {
    return inCurrent("Now make a deck for what you're studying",
                "Cr\u00E9e maintenant un paquet sur ce que tu \u00E9tudies");
}
// Names the same sources as starterButton (topic, notes, PDF, Anki), so a change to one list
// belongs in both, in each language.
std::string starterBody() {
    return inCurrent(
        "Type a study topic, paste your lecture notes, or choose a course PDF or Anki deck (.apkg) to walk "
        "with your own cards.",
        "Tape un sujet d\u2019examen, colle tes notes de cours, ou choisis un PDF ou un paquet Anki (.apkg) "
        "pour marcher avec tes propres cartes.");
}
std::string starterButton() {
    return inCurrent("Create my deck (topic, notes, PDF or Anki)\u2026",
                "Cr\u00E9er mon paquet (sujet, notes, PDF ou Anki)\u2026");
}

} // namespace vellorin::WalkScreenText
