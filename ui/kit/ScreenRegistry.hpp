// The screens the main window hosts, each made by a factory that later
// screens replace: the detail screen of each sidebar selection, the welcome
// flow, and the three sheets. Until a real screen is registered, each slot
// shows a labelled placeholder (PlaceholderScreen) saying which screen will
// stand there.
//
// To plug a screen in, replace its factory before the window is built:
//     registry.setFactory(Screen::deck, [](const ScreenContext& context) {
//         return new DeckScreen(context.model, context.deck, ...);
//     });
// A factory is called again whenever the window needs a fresh screen (every
// change of the sidebar selection builds a new detail screen); the window owns
// the widget it returns.
#pragma once

#include "live/walk/TutorEngine.hpp"
#include "ui/kit/SidebarSelection.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

class QWidget;

namespace vellorin {

class AppModel;

enum class Screen {
    deck,          // the deck screen (whole collection or one top-level deck)
    history,       // the history list
    stats,         // the statistics of the whole collection
    backup,        // the backup and sync pane
    account,       // the voice-tutor page
    welcome,       // the welcome flow for a first collection
    newDeckSheet,  // the new-deck sheet
    addCardsSheet, // the add-cards sheet (CSV, PDF or notes)
    ankiSheet,     // bringing an Anki collection in, replacing this one
    browse,        // the card browser of a deck (shown inside the deck screen)
    deckOptions,   // the deck options sheet
    cardEditor,    // the card editor sheet: a new card in `deck`, or `card` edited
};

// The screen that shows a sidebar selection (none: the whole collection).
Screen screenFor(const std::optional<SidebarSelection>& selection);

// What a screen is given. The callbacks are the window's; each may be called
// from the screen's own event handlers, on the main thread.
struct ScreenContext {
    AppModel& model;
    // The deck screen's deck (none: the whole collection); the add-cards
    // sheet's deck when the sidebar shows one of the collection's decks.
    std::optional<std::string> deck;
    // A deck was created or saved under a full name, or deleted (none): the
    // sidebar recounts and selects the name's top-level deck, or the whole collection.
    std::function<void(const std::optional<std::string>& fullName)> deckChanged;
    // The tutor service is not set up: the sidebar opens the voice-tutor page.
    std::function<void()> tutorNeeded;
    // The sheet is done (it closes) or the welcome flow installed a collection
    // (the window loads it). `changed` says whether the collection changed.
    std::function<void(bool changed)> finished;
    // The card editor's card; none: a new card.
    std::optional<int64_t> card = {};
    // Whether the tutor service is set up on this computer; empty: it is not.
    std::function<bool()> tutorSetUp = {};
    // The seams of a walk started here (its microphone above all); empty: the engine's defaults.
    std::function<TutorEngine::Parts()> walkParts = {};
};

using ScreenFactory = std::function<QWidget*(const ScreenContext& context)>;

// The walk screen, which the deck screen shows in its own place over the walk
// it built; `exit` takes it away again.
struct WalkScreenContext {
    AppModel& model;
    TutorEngine& engine;
    std::function<void()> exit;
};
using WalkScreenFactory = std::function<QWidget*(const WalkScreenContext& context)>;

// How the window's walks start: the tutor service's set-up test and the
// walk's seams, handed to every screen the window makes.
struct WalkSetup {
    std::function<bool()> tutorSetUp;
    std::function<TutorEngine::Parts()> parts;
};

class ScreenRegistry {
public:
    // Every screen starts as its placeholder.
    ScreenRegistry();

    void setFactory(Screen screen, ScreenFactory factory);
    QWidget* make(Screen screen, const ScreenContext& context) const;
    // The walk screen; the walk folder registers the real one (registerWalkScreen).
    void setWalkFactory(WalkScreenFactory factory);
    QWidget* makeWalk(const WalkScreenContext& context) const;
    // Until set, the tutor service counts as not set up and a walk gets the engine's defaults.
    void setWalkSetup(WalkSetup setup) { walkSetup_ = std::move(setup); }
    const WalkSetup& walkSetup() const { return walkSetup_; }

    // The registry the application's window uses; screens register here at start-up.
    static ScreenRegistry& application();

private:
    std::map<Screen, ScreenFactory> factories_;
    WalkScreenFactory walkFactory_;
    WalkSetup walkSetup_;
};

} // namespace vellorin
