// The rows of the main window's sidebar and its pull-to-sync rule, as values,
// so the window's decisions are tested without a display.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "core/store/Store.hpp"
#include "ui/kit/SidebarSelection.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct SidebarRow {
    enum class Kind { entry, sectionHeader, action };
    enum class Action { none, newDeck, importNotes, importAnki };

    Kind kind = Kind::entry;
    std::string text;
    // A freedesktop icon name; empty for deck rows and headers.
    std::string icon;
    std::optional<SidebarSelection> selection; // entries only
    Action action = Action::none;              // actions only
    std::optional<Store::StudyCounts> counts;  // deck rows only
    bool warning = false;                      // the backup entry while the sync is unhealthy
};

// Every row top to bottom: the whole collection, the decks with their counts
// and the add actions, then history, statistics, backup and the voice tutor.
std::vector<SidebarRow> sidebarRows(const std::vector<Store::DeckSummary>& summaries, bool collectionMadeHere,
                                    bool syncHealthy, TeacherLanguage language);

// Pulling the deck list down past its top starts one sync per pull: 50 points
// start it, and the list must come back within 4 points before another.
class PullToSync {
public:
    // A new pulled distance; true when a sync is to start now.
    bool update(double pulled, bool syncing);

    double pull() const { return pull_; }
    bool armed() const { return armed_; }
    bool hintVisible(bool syncing) const { return pull_ > 18 && !syncing; }
    double hintOpacity() const { return pull_ / 50 < 1 ? pull_ / 50 : 1; }
    double hintInset() const { return (pull_ - 16) * 0.5; }

private:
    double pull_ = 0;
    bool armed_ = true;
};

} // namespace vellorin
