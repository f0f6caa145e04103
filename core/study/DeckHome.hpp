// What the home of the deck screen shows, worked out from the collection
// alone: the counts, the rest line under them, the notes, the captions and
// states of the study and walk buttons, the tiles, and what the screen does by
// itself when a walk was asked for on arrival. The screen only draws this.
//
// Every text is made in the language given; numbers shown alone are
// formatted with the locale's digit grouping, numbers inside captions are
// plain digits.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/store/Store.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

// The sentence under the counts when nothing is left to study now; none otherwise.
namespace DeckRest {
std::optional<std::string> line(const std::optional<std::string>& deck, const Store::DeckSummary& summary,
                                const Store& store, double now, StudyScope scope, TeacherLanguage language);
} // namespace DeckRest

struct DeckHome {
    enum class Tile { add, browse, stats, options };
    struct TileLabel {
        Tile tile;
        std::string title;
        std::string systemImage;
    };
    // One of the three large numbers under the title.
    struct Count {
        std::string number; // grouped digits
        std::string label;
    };

    // What the home is drawn from besides the collection.
    struct Context {
        std::optional<std::string> deck; // none: the whole collection
        double now = 0;
        StudyScope scope = StudyScope::all;
        bool tutorSetUp = false;
        // Reviews other devices announced that have not arrived; none while the status is unknown.
        std::optional<int64_t> awaiting;
        bool habitHasReviews = false;
    };

    std::string title;
    std::optional<std::string> staleNote;
    Store::StudyCounts counts;
    Store::DeckSummary summary;
    std::vector<Count> hero; // new, learning, review
    std::optional<std::string> restLine;
    // The cards kept for the walk in the visual-only scope, and the button putting them back.
    std::optional<std::string> heldForWalk;
    std::string studyLabel;
    bool studyEnabled = false;
    std::string tutorLabel;
    bool tutorEnabled = false;
    int64_t walkCount = 0;
    // Askable new cards that walks do not introduce, shown when nothing else is to walk.
    int64_t lockedNew = 0;
    std::optional<std::string> newOnWalkLink;
    std::vector<TileLabel> tiles;
    bool showsHabit = false;

    static DeckHome make(const Store& store, const Context& context, TeacherLanguage language);

    // The walk settings lines that let walks introduce the held-back new cards
    // of the deck's top-level decks; `clock` is read afresh for each line.
    static std::vector<ContentRecord> walkNewLines(const Store& store, const std::optional<std::string>& deck,
                                                   double at, const std::function<double()>& clock);
    // The deck settings line that lets walks introduce the new cards of the top-level deck `name`.
    static ContentRecord walkNewLine(const std::string& name, double at);

    // What the home does as it comes on screen after a walk was asked for.
    struct Arrival {
        bool beginWalk = false;
        int64_t prompt = 0; // above 0: ask whether walks may introduce this many new cards
    };
    static Arrival arrival(const Store& store, const std::optional<std::string>& deck, bool tutorSetUp,
                           const std::function<double()>& clock);
    // The walk count: askable cards due now and new cards a walk may introduce.
    static int64_t walkable(const Store& store, const std::optional<std::string>& deck, double now);

    // The texts of the prompt shown on arrival.
    static std::string promptTitle(TeacherLanguage language);
    static std::string promptMessage(TeacherLanguage language);
    static std::string promptAccept(int64_t count, TeacherLanguage language);
    static std::string promptDecline(TeacherLanguage language);
};

} // namespace vellorin
