/*
 * Derives the menu afresh from its arguments on each call and keeps no state, with the habit
 * projected to the given time before walkCountLine words its count.
 */
#include "ui/shell/MenuBarModel.hpp"

#include <fmt/format.h>

namespace vellorin {

std::string walkCountLine(int64_t walkable, TeacherLanguage language) {
    const bool english = language == TeacherLanguage::en;
    // Zero and negative counts end here, so the plural below sees 1 or more: 1 gives "1 carte
    // prête", 2 gives "2 cartes prêtes".
    if (walkable < 1) return inLanguage(language, "Caught up for the walk", "À jour pour la marche");
    const char* s = walkable == 1 ? "" : "s";
    return english ? fmt::format("{} card{} ready for voice walk", walkable, s)
                   : fmt::format("{} carte{} prête{} pour le prof vocal", walkable, s, s);
}

std::vector<MenuBarRow> menuBarRows(const std::optional<HabitSnapshot>& habit, bool hasCollection, bool syncing,
                                    double now, TeacherLanguage language) {
    using Kind = MenuBarRow::Kind;
    using Action = MenuBarRow::Action;
    std::vector<MenuBarRow> rows;
    if (habit) {
        const HabitSnapshot projected = habit->projected(now);
        rows.push_back({Kind::text, walkCountLine(projected.totalWalkableCount, language)});
        if (projected.hasAnyReviews())
            rows.push_back({Kind::text, projected.streakHeadline() + " · " + projected.todayStatusLine()});
        // Added only with a habit, so without one the menu starts at Open rather than with a
        // divider.
        rows.push_back(MenuBarRow{Kind::divider, {}, Action::none, true});
    }
    rows.push_back({Kind::action, inLanguage(language, "Open Veruduva", "Ouvrir Veruduva"), Action::open});
    // Without a collection, or while a sync runs, the row stays in place but disabled.
    rows.push_back(
        {Kind::action, inLanguage(language, "Sync now", "Synchroniser"), Action::syncNow, hasCollection && !syncing});
    rows.push_back(MenuBarRow{Kind::divider, {}, Action::none, true});
    rows.push_back({Kind::action, inLanguage(language, "Quit Veruduva", "Quitter Veruduva"), Action::quit});
    return rows;
}

} // namespace vellorin
