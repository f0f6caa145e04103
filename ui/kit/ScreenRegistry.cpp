/*
 * Maps sidebar selections to screens and makes each screen through a replaceable factory. The
 * constructor fills every slot with a factory for a labelled placeholder, so make() and makeWalk()
 * work before any real screen is registered. Setting a factory affects only later calls; widgets
 * already made stay as they are. The placeholder factories read the teacher's language when
 * called, so each new widget follows the language of that moment.
 */
#include "ui/kit/ScreenRegistry.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "live/app/AppModel.hpp"
#include "ui/kit/PlaceholderScreen.hpp"
#include "ui/kit/WindowContent.hpp"

namespace vellorin {

Screen screenFor(const std::optional<SidebarSelection>& selection) {
    using Kind = SidebarSelection::Kind;
    if (!selection) return Screen::deck;
    switch (selection->kind) {
    case Kind::history: return Screen::history;
    case Kind::stats: return Screen::stats;
    case Kind::backup: return Screen::backup;
    case Kind::account: return Screen::account;
    // The whole collection and a single deck share one screen; which of them it shows comes from
    // ScreenContext::deck, not from here.
    case Kind::wholeCollection:
    case Kind::deck: return Screen::deck;
    }
    return Screen::deck;
}

namespace {

// Points at string literals, which live as long as the program, so copies need no ownership.
struct PlaceholderText {
    const char* englishTitle;
    const char* frenchTitle;
};

PlaceholderText placeholderText(Screen screen) {
    switch (screen) {
    case Screen::deck: return {"Deck screen", "Écran du paquet"};
    case Screen::history: return {"History", "Historique"};
    case Screen::stats: return {"Stats", "Statistiques"};
    case Screen::backup: return {"Backup & sync", "Sauvegarde et synchro"};
    case Screen::account: return {"Voice tutor", "Prof vocal"};
    case Screen::welcome: return {"Welcome", "Bienvenue"};
    case Screen::newDeckSheet: return {"New deck", "Nouveau paquet"};
    case Screen::addCardsSheet: return {"Add cards", "Ajouter des cartes"};
    case Screen::ankiSheet: return {"Import from Anki", "Importer depuis Anki"};
    case Screen::browse: return {"Browse", "Parcourir"};
    case Screen::deckOptions: return {"Deck options", "Options du paquet"};
    case Screen::cardEditor: return {"Card editor", "Éditeur de carte"};
    }
    return {"", ""};
}

ScreenFactory placeholderFactory(Screen screen) {
    // Captures the screen by value because the factory outlives this call.
    return [screen](const ScreenContext& context) -> QWidget* {
        TeacherLanguage language = TeacherLanguage::current();
        PlaceholderText text = placeholderText(screen);
        QString title = QString::fromUtf8(inLanguage(language, text.englishTitle, text.frenchTitle));
        QString detail = QString::fromUtf8(inLanguage(language, "This screen is not in this build yet.",
                                                      "Cet écran n’est pas encore dans cette version."));
        // The deck placeholder also names what was selected: for a deck "Spanish" the English
        // title is "Deck screen — Spanish", and without a deck it ends in "Whole collection".
        if (screen == Screen::deck)
            title += " — " + (context.deck ? QString::fromStdString(*context.deck)
                                           : QString::fromUtf8(inLanguage(language, "Whole collection",
                                                                          "Toute la collection")));
        // Made without a parent; whoever called the factory takes ownership.
        return new PlaceholderScreen(title, detail);
    };
}

} // namespace

ScreenRegistry::ScreenRegistry() {
    // A new Screen value must be added to this list as well: make() looks factories up with at(),
    // which throws std::out_of_range for a slot that was never filled.
    for (Screen screen : {Screen::deck, Screen::history, Screen::stats, Screen::backup, Screen::account,
                          Screen::welcome, Screen::newDeckSheet, Screen::addCardsSheet, Screen::ankiSheet,
                          Screen::browse, Screen::deckOptions, Screen::cardEditor})
        factories_[screen] = placeholderFactory(screen);
    walkFactory_ = [](const WalkScreenContext&) -> QWidget* {
        const TeacherLanguage language = TeacherLanguage::current();
        return new PlaceholderScreen(QString::fromUtf8(inLanguage(language, "Walk", "Marche")),
                                     QString::fromUtf8(inLanguage(language, "This screen is not in this build yet.",
                                                                  "Cet écran n’est pas encore dans cette version.")));
    };
}

// The factory must not be empty, since makeWalk() calls it unchecked and an empty std::function
// throws when called.
void ScreenRegistry::setWalkFactory(WalkScreenFactory factory) { walkFactory_ = std::move(factory); }

QWidget* ScreenRegistry::makeWalk(const WalkScreenContext& context) const { return walkFactory_(context); }

void ScreenRegistry::setFactory(Screen screen, ScreenFactory factory) { factories_[screen] = std::move(factory); }

QWidget* ScreenRegistry::make(Screen screen, const ScreenContext& context) const {
    return factories_.at(screen)(context);
}

ScreenRegistry& ScreenRegistry::application() {
    // Built on the first call and shared by all later ones, so registering works at any point of
    // start-up.
    static ScreenRegistry registry;
    return registry;
}

} // namespace vellorin
