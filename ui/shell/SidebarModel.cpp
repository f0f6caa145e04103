/*
 * Turns the state of the collection into the list of sidebar rows, and a stream of pulled
 * distances into single decisions to sync. The rows are rebuilt from scratch on each call and hold
 * no link to the store. The pull rule does keep state between calls, so one object has to see the
 * successive distances of a gesture in order.
 */
#include "ui/shell/SidebarModel.hpp"

#include "ui/kit/WindowContent.hpp"

#include <cmath>

namespace vellorin {

std::vector<SidebarRow> sidebarRows(const std::vector<Store::DeckSummary>& summaries, bool collectionMadeHere,
                                    bool syncHealthy, TeacherLanguage language) {
    using Kind = SidebarSelection::Kind;
    auto text = [language](const char* english, const char* french) { return inLanguage(language, english, french); };
    auto entry = [](std::string label, std::string icon, SidebarSelection selection) {
        SidebarRow row;
        row.text = std::move(label);
        row.icon = std::move(icon);
        row.selection = std::move(selection);
        return row;
    };
    auto action = [](std::string label, std::string icon, SidebarRow::Action what) {
        SidebarRow row;
        row.kind = SidebarRow::Kind::action;
        row.text = std::move(label);
        row.icon = std::move(icon);
        row.action = what;
        return row;
    };

    std::vector<SidebarRow> rows;
    rows.push_back(entry(text("Whole collection", "Toute la collection"), "view-list-details",
                         SidebarSelection::whole()));
    SidebarRow header;
    header.kind = SidebarRow::Kind::sectionHeader;
    header.text = text("Decks", "Paquets");
    rows.push_back(header);
    for (const Store::DeckSummary& summary : summaries) {
        std::string label = summary.label(language);
        // The label depends on the language, the name does not: the selection uses the name and
        // falls back on the label only for a deck that has none.
        SidebarRow row = entry(label, "", SidebarSelection::deck(summary.name.value_or(label)));
        row.counts = Store::StudyCounts{summary.new_, summary.learning, summary.review};
        rows.push_back(std::move(row));
    }
    rows.push_back(action(text("New deck…", "Nouveau paquet…"), "list-add", SidebarRow::Action::newDeck));
    rows.push_back(action(text("Import CSV, PDF or notes…", "Importer CSV, PDF ou notes…"), "document-import",
                          SidebarRow::Action::importNotes));
    if (collectionMadeHere)
        rows.push_back(action(text("Import from Anki…", "Importer depuis Anki…"), "document-open",
                              SidebarRow::Action::importAnki));
    // A header without text: it separates the fixed entries below from the deck actions above.
    SidebarRow gap;
    gap.kind = SidebarRow::Kind::sectionHeader;
    rows.push_back(gap);
    rows.push_back(entry(text("History", "Historique"), "document-open-recent", SidebarSelection::fixed(Kind::history)));
    rows.push_back(entry(text("Stats", "Statistiques"), "office-chart-bar", SidebarSelection::fixed(Kind::stats)));
    SidebarRow backup =
        entry(text("Backup & sync", "Sauvegarde et synchro"), "security-high", SidebarSelection::fixed(Kind::backup));
    backup.warning = !syncHealthy;
    rows.push_back(std::move(backup));
    rows.push_back(
        entry(text("Voice tutor", "Prof vocal"), "audio-input-microphone", SidebarSelection::fixed(Kind::account)));
    return rows;
}

// Distances of 10, 55, 60, 3 and 52 with no sync running give false, true, false, false, true: 55
// disarms, 3 arms again. During a sync nothing starts, but the pull stays armed, so a list still
// held past 50 starts one at the first update after the sync ends.
bool PullToSync::update(double pulled, bool syncing) {
    // NaN is tested by name because it is not less than 0 and would otherwise be stored and reach
    // the hint's opacity and inset.
    pull_ = std::isnan(pulled) || pulled < 0 ? 0 : pulled;
    if (pull_ < 4) armed_ = true;
    if (armed_ && pull_ >= 50 && !syncing) {
        armed_ = false;
        return true;
    }
    return false;
}

} // namespace vellorin
