// The rows of the menu-bar extra (the tray icon's menu) as values, so the
// menu's decisions are tested without a tray: the walk count and streak while
// a habit snapshot exists, then Open, Sync now and Quit.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "core/stats/HabitSnapshot.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct MenuBarRow {
    enum class Kind { text, divider, action };
    enum class Action { none, open, syncNow, quit };

    Kind kind = Kind::text;
    std::string text;
    Action action = Action::none;
    bool enabled = true;

    bool operator==(const MenuBarRow&) const = default;
};

// "Caught up for the walk", or n "card(s) ready for voice walk" and its French form.
std::string walkCountLine(int64_t walkable, TeacherLanguage language);

// The menu top to bottom; the habit is projected to `now` first.
std::vector<MenuBarRow> menuBarRows(const std::optional<HabitSnapshot>& habit, bool hasCollection, bool syncing,
                                    double now, TeacherLanguage language);

} // namespace vellorin
