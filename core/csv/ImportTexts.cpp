/*
 * Turns the state of a CSV import into the sentences a learner reads, in English or French by the
 * current teacher language. Before the commit the texts come from the plan, the file and the
 * settings: how the text was read, what would be added or updated, and why rows are left out.
 * Afterwards they come from the written result, for the report and the undo. Nothing is kept
 * between calls and the language is asked for afresh in each, so a change of language shows in the
 * next text built. Several notes gather optional sentences in a list and glue them at the end.
 */
#include "core/csv/ImportTexts.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/collection/DeckName.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <set>

namespace vellorin::ImportTexts {

namespace {

// French sets a non-breaking space before a colon or semicolon, so the sign cannot wrap alone onto
// the next line. This is a plain char pointer, which can be added to a std::string but not to
// another literal; that is why some French literals below are wrapped in std::string first.
constexpr const char* nbsp = "\u00a0";

// Plain digits with no grouping, so 1200 reads "1200" in both languages.
std::string number(int64_t n) {
    return std::to_string(n);
}
// The plural "s" of a count that is not exactly 1.
const char* plural(int64_t n) {
    return n == 1 ? "" : "s";
}

// The glue goes in only once some text has been written, so {"A", "B"} with ", " gives "A, B", an
// empty list gives "", and empty parts at the front leave no stray separator.
std::string joined(const std::vector<std::string>& parts, const std::string& glue) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += glue;
        out += part;
    }
    return out;
}

} // namespace

// Each entry is one sentence: the cards to add, a warning for each deck that would hold them back,
// what can be asked on a walk, then the updates. The sentences about new cards appear only when
// there is at least one.
std::vector<std::string> summary(const CSVImport::Plan& plan, const Store& store) {
    std::vector<std::string> out;
    const bool fr = !inEnglish();
    const int64_t n = plan.newCards();
    const std::vector<const CSVImport::Plan::Row*> adding = plan.adding();
    if (n >= 1) {
        const std::string decks = joined(plan.decks(), ", ");
        out.push_back(fr ? "Ajoute " + number(n) + " carte" + plural(n) + " dans " + decks + "."
                         : "Adds " + number(n) + " card" + plural(n) + " to " + decks + ".");
        // Many rows can share a deck, so the set makes each deck warn once, and in sorted order
        // rather than file order.
        std::set<std::string> names;
        for (const auto* row : adding)
            names.insert(row->deck);
        for (const std::string& name : names) {
            // New cards come up only if both the deck and its top deck allow some per day. A limit
            // of 0 at either level is enough for the warning; a deck that is its own top deck is
            // simply tested twice.
            if (store.deckLimits(name).newPerDay != 0 &&
                store.deckLimits(std::string(topDeckOf(name))).newPerDay != 0)
                continue;
            out.push_back(
                fr ? name + " ne présente aucune nouvelle carte (nouvelles cartes/jour à 0)" + nbsp +
                         ": elles ne sortiront pas tant que tu n’augmentes pas cette limite dans les "
                         "options du paquet."
                   : name + " introduces no new cards (new cards/day is 0), so these will not come up "
                            "until you raise it in its deck options.");
        }
        // Counts the added rows that are not askable. One such row replaces the walk sentence with
        // the on-screen one, so with 5 new cards and k = 2 only the 2 exceptions are mentioned;
        // with k = 0 the wording depends on whether n is 1.
        const int64_t k =
            std::count_if(adding.begin(), adding.end(), [](const auto* row) { return !row->askable; });
        if (k >= 1)
            out.push_back(fr ? number(k) + " n’" + (k == 1 ? "a" : "ont") +
                                   " pas de réponse écrite et se révise" + (k == 1 ? "" : "nt") +
                                   " uniquement sur écran."
                             : number(k) + " ha" + (k == 1 ? "s" : "ve") + " no answer in words, so " +
                                   (k == 1 ? "it is" : "they are") + " reviewed on screen only.");
        else if (n == 1)
            out.push_back(inCurrent("It can be asked on a walk.", "Elle peut être posée en marchant."));
        else
            out.push_back(
                inCurrent("All of them can be asked on a walk.", "Toutes peuvent être posées en marchant."));
    }
    // Updates stand outside the block above because a plan may change existing cards without
    // adding a single new one.
    const int64_t u = static_cast<int64_t>(plan.updating().size());
    if (u >= 1)
        out.push_back(fr ? "Met à jour " + number(u) + " carte" + plural(u) + "."
                         : "Updates " + number(u) + " card" + plural(u) + ".");
    // Keeps the promise of a result that is never empty: a plan with no new cards and no updates
    // still gets a sentence to show.
    if (out.empty()) out.push_back(inCurrent("Nothing to import.", "Rien à importer."));
    return out;
}

// Builds the footer from sentences in a fixed order. The row count, the HTML or plain text
// sentence and the separator hint are always there; the encoding, control character and markup
// sentences come in only when they apply.
std::string readingNote(const CSVImport::Plan& plan, const CSVFile& file, const CSVImport::Settings& settings,
                        bool hasMarkup) {
    const bool fr = !inEnglish();
    // Counts every row of the plan, including those that will be left out, so this number can be
    // higher than the cards announced by summary().
    const int64_t n = static_cast<int64_t>(plan.rows.size());
    const int64_t w = plan.width;
    std::vector<std::string> sentences;
    sentences.push_back(
        fr ? number(n) + " ligne" + plural(n) + " sur " + number(w) + " colonne" + plural(w) + "."
           : number(n) + " row" + plural(n) + " in " + number(w) + " column" + plural(w) + ".");
    const std::string& encoding = file.encoding;
    // UTF-8 is the expected case and goes unmentioned. Any other name is shown, so that a learner
    // who sees garbled accents can tell which encoding was used.
    if (encoding != "UTF-8")
        sentences.push_back(fr ? "Lu en texte " + encoding + "." : "Read as " + encoding + " text.");
    // The count decides the verb and the final noun as well as the plural "s": 1 gives "is read as
    // a space.", 3 gives "are read as spaces."
    if (const int64_t c = file.replacedControls; c > 0)
        sentences.push_back(
            fr ? number(c) + " caractère" + plural(c) + " de contrôle, qu’un champ ne peut pas garder, " +
                     (c == 1 ? "est lu comme une espace." : "sont lus comme des espaces.")
               : number(c) + " control character" + plural(c) + ", which a field cannot hold, " +
                     (c == 1 ? "is" : "are") + " read as a space" + (c == 1 ? "." : "s."));
    // Exactly one of the two is said, since the same cell "<b>" is either a tag or five visible
    // characters depending on this setting.
    sentences.push_back(settings.html
                            ? inCurrent("Tags such as <b> are kept as formatting.",
                                        "Les balises comme <b> sont conservées comme mise en forme.")
                            : inCurrent("The text is kept exactly as written, < and & included.",
                                        "Le texte est conservé tel quel, < et & compris."));
    // Needs both conditions: a file without markup has nothing to explain, and with formatting off
    // the signs stay as typed, so the sentence would be untrue.
    if (hasMarkup && settings.formatting)
        sentences.push_back(
            fr ? std::string("Les mots entre signes $ ou astérisques simples sont mis en italique, "
                             "comme dans Gemini") +
                     nbsp + "; les doubles astérisques en gras."
               : "Words between $ signs or single asterisks are in italics, as Gemini shows them; "
                 "double asterisks are bold.");
    sentences.push_back(
        inCurrent("If the columns below look cut in the wrong places, try another separator.",
                  "Si les colonnes ci-dessous semblent coupées au mauvais endroit, essaie un autre "
                  "séparateur."));
    return joined(sentences, " ");
}

// Answers nullopt rather than an empty string when neither column is declared, so the caller can
// drop the footer altogether.
std::optional<std::string> columnsNote(const CSVFile& file) {
    const bool fr = !inEnglish();
    std::vector<std::string> sentences;
    // Column positions are counted from 0 in the header and from 1 for the learner, so a
    // deckColumn of 2 is shown as column 3. The tags column below follows the same rule.
    if (const auto c = file.header.deckColumn)
        sentences.push_back(fr ? "Chaque ligne indique son paquet en colonne " + number(*c + 1) + nbsp +
                                     "; le paquet ci-dessus sert aux lignes qui la laissent vide."
                               : "Each row names its deck in column " + number(*c + 1) +
                                     "; the deck above is for rows that leave it empty.");
    if (const auto t = file.header.tagsColumn)
        sentences.push_back(fr ? "La colonne " + number(*t + 1) +
                                     " contient des étiquettes, que Veruduva ne conserve pas."
                               : "Column " + number(*t + 1) + " holds tags, which Veruduva does not keep.");
    if (sentences.empty()) return std::nullopt;
    return joined(sentences, " ");
}

// Explains the matching rule first, then how many rows it caught, then what updating does if that
// choice is selected.
std::string existingNote(const CSVImport::Plan& plan, const CSVImport::Settings& settings) {
    using Kind = CSVImport::Plan::Outcome::Kind;
    const bool fr = !inEnglish();
    const auto& rows = plan.rows;
    // These three outcomes all mean that the collection already has the question, whatever is then
    // done with the row. A repeat is not counted, as it matches another line of the file, and
    // neither is a problem row.
    const int64_t m = std::count_if(rows.begin(), rows.end(), [](const CSVImport::Plan::Row& row) {
        const Kind kind = row.outcome.kind;
        return kind == Kind::update || kind == Kind::unchanged || kind == Kind::exists;
    });
    std::string note =
        inCurrent("A card already asks it when it has the same type and the same first field, ignoring "
                  "case, accents and formatting.",
                  "Une carte pose déjà la question lorsqu’elle a le même type et le même premier champ, "
                  "sans tenir compte des majuscules, des accents ni de la mise en forme.");
    // The literals above have no trailing space, so it is added here; the update sentence further
    // down brings its own leading space instead.
    note += " ";
    if (m >= 1)
        note += fr ? number(m) + " de ces lignes " + (m == 1 ? "y est" : "y sont") + " déjà."
                   : number(m) + " of these rows" + (m == 1 ? " is" : " are") + " already there.";
    else
        note += inCurrent("None of these rows is in your collection yet.",
                          "Aucune de ces lignes n’est encore dans ta collection.");
    // Only the update choice overwrites fields, so only then does the learner need to hear that
    // empty cells leave the card's field alone.
    if (settings.existing == CSVImport::Settings::Existing::update)
        note += fr ? std::string(
                         " La mise à jour remplace les champs de la carte par ceux du fichier, sauf ceux qui "
                         "sont vides") +
                         nbsp + "; ses révisions sont conservées."
                   : " Updating writes this file's fields over the card's, except the empty ones; its "
                     "reviews are "
                     "kept.";
    return note;
}

// Takes the column's name if it has one, else its sample text, and puts "Column N: " in front.
// With neither, or with an index outside both lists, the bare "Column N" is returned.
std::string columnLabel(int index, const CSVImport::Plan& plan) {
    std::string name;
    // The index is tested against names and sample separately because the two lists may differ in
    // length. A name made only of spaces trims to nothing and so falls through to the sample.
    if (plan.names && index >= 0 && index < static_cast<int>(plan.names->size()))
        name = std::string(trimSpacesAndTabs((*plan.names)[index]));
    std::string text = name;
    if (text.empty() && index >= 0 && index < static_cast<int>(plan.sample.size())) text = plan.sample[index];
    // A label is a single line, so breaks become spaces. This runs before the trim, which then
    // also removes a break that stood at either end.
    std::replace(text.begin(), text.end(), '\n', ' ');
    text = std::string(trimSpacesAndTabs(text));
    // Characters as the learner sees them, not bytes.
    if (const std::u32string points = text::toScalars(text); points.size() > 24)
        text = text::fromScalars(std::u32string_view(points).substr(0, 23)) + "…";
    const std::string column = inCurrent("Column ", "Colonne ") + number(index + 1);
    if (text.empty()) return column;
    return column + (!inEnglish() ? std::string(nbsp) + ": " : ": ") + text;
}

// The switch names every kind without a default, so a compiler that warns about unhandled
// enumerators will point here when a kind is added. The last return covers values outside the
// enumeration.
std::string reason(const CSVImport::Plan::Outcome& outcome) {
    using Kind = CSVImport::Plan::Outcome::Kind;
    switch (outcome.kind) {
    case Kind::unchanged:
        return inCurrent("already says exactly this", "dit déjà exactement cela");
    case Kind::exists:
        return inCurrent("already in your collection", "déjà dans ta collection");
    case Kind::repeats:
        return inCurrent("the same question as line ", "même question qu’à la ligne ") + number(outcome.line);
    case Kind::problem:
        return outcome.problem;
    case Kind::update:
    case Kind::add:
        return {};
    }
    return {};
}

std::string leftOutLine(const CSVImport::Plan::Row& row) {
    return !inEnglish() ? "Ligne " + number(row.line) + nbsp + ": " + reason(row.outcome)
                        : "Line " + number(row.line) + ": " + reason(row.outcome);
}

// Without a written result there is nothing to undo and the message is empty. Otherwise up to
// three sentences follow, one each for added cards, updated cards and later edits, and it is also
// empty if none of them applies.
std::string undoMessage(const std::optional<CSVImport::Written>& written, int64_t editedSince) {
    if (!written) return {};
    const bool fr = !inEnglish();
    const int64_t a = static_cast<int64_t>(written->added.size());
    std::vector<std::string> sentences;
    if (a >= 1)
        sentences.push_back(fr ? (a == 1 ? std::string("La carte ajoutée ne reviendra plus.")
                                         : "Les " + number(a) + " cartes ajoutées ne reviendront plus.")
                               : "The " + (a == 1 ? std::string("card") : number(a) + " cards") +
                                     " it added will stop coming up.");
    if (written->notesUpdated >= 1)
        sentences.push_back(inCurrent("The cards it updated go back to what they said.",
                                      "Les cartes modifiées reprendront leur contenu précédent."));
    // Tells the learner in advance that the undo does not touch these cards' later edits, which
    // the sentences above would otherwise seem to contradict.
    if (const int64_t e = editedSince; e >= 1)
        sentences.push_back(
            fr ? (e == 1 ? std::string("La carte modifiée depuis l’import garde ces modifications.")
                         : "Les " + number(e) +
                               " cartes modifiées depuis l’import gardent ces "
                               "modifications.")
               : (e == 1 ? std::string("The card edited since the import keeps those edits.")
                         : "The " + number(e) + " cards edited since the import keep those edits."));
    return joined(sentences, " ");
}

// Each line stays unset when its count is zero, so the report shows only what happened. The plan
// must be the one that was committed, since the deck names and the left-out rows are read from it.
ReportLines reportLines(const CSVImport::Written& written, const CSVImport::Plan& plan) {
    const bool fr = !inEnglish();
    ReportLines lines;
    const int64_t a = static_cast<int64_t>(written.added.size());
    const std::string decks = joined(plan.decks(), ", ");
    // The line appears when notes were added, but the number shown is that of the cards.
    if (written.notesAdded >= 1)
        lines.added = fr ? number(a) + " carte" + plural(a) + " ajoutée" + plural(a) + " dans " + decks
                         : "Added " + number(a) + " card" + plural(a) + " to " + decks;
    if (const int64_t m = written.notesUpdated; m >= 1)
        lines.updated = fr ? number(m) + " carte" + plural(m) + " mise" + plural(m) + " à jour"
                           : "Updated " + number(m) + " card" + plural(m);
    // Rows left out are those already there plus those with a problem: 3 and 2 give "5 rows left
    // out". Updated rows are reported on their own line.
    const int64_t r = static_cast<int64_t>(plan.alreadyThere().size() + plan.problems().size());
    if (r >= 1)
        lines.leftOut =
            fr ? number(r) + " ligne" + plural(r) + " ignorée" + plural(r) + ", comme indiqué avant l’import."
               : number(r) + " row" + plural(r) + " left out, as listed before the import.";
    return lines;
}

// Says both halves of the undo at once. Added cards are only marked as deleted, which is why the
// text tells the learner where to find them again.
std::string undoneText(const CSVImport::Written& written) {
    const int64_t a = static_cast<int64_t>(written.added.size());
    if (!inEnglish())
        return (a == 1 ? std::string("La carte ajoutée est retirée")
                       : "Les " + number(a) + " cartes ajoutées sont retirées") +
               " et ce qui avait été modifié a repris sa valeur d’origine. Elles restent visibles dans "
               "Parcourir, "
               "marquées comme supprimées, si tu veux en rétablir une.";
    return "The " + (a == 1 ? std::string("card it added is") : number(a) + " cards it added are") +
           " retired and whatever it changed is back as it was. They are still in your browser, marked "
           "deleted, if "
           "you want one back.";
}

} // namespace vellorin::ImportTexts
