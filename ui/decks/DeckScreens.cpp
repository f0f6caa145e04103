/*
 * Fills three slots of the screen registry with factories, each building a new widget from the
 * context it is given. The two sheets report back through the context's deckChanged and finished,
 * copied into their own hooks so that they outlast the factory call, and tested for empty before
 * use. The card browser listens to the model instead.
 */
#include "ui/decks/DeckScreens.hpp"

#include "live/app/AppModel.hpp"
#include "ui/decks/CardBrowserView.hpp"
#include "ui/decks/DeckSheets.hpp"
#include "ui/kit/ScreenRegistry.hpp"

#include <memory>

namespace vellorin {

void registerDeckScreens(ScreenRegistry& registry) {
    registry.setFactory(Screen::browse, [](const ScreenContext& context) -> QWidget* {
        auto* browser = new CardBrowserView(context.model, context.deck);
        // A collection loaded again elsewhere (a sync, another sheet) shows at once; its rows show no reviews.
        QObject::connect(&context.model, &AppModel::storeChanged, browser, [browser](const StoreChange& change) {
            if (!change.reviewsOnly()) browser->reloadFromStore();
        });
        return browser;
    });
    registry.setFactory(Screen::deckOptions, [](const ScreenContext& context) -> QWidget* {
        auto* options = new DeckOptionsView(context.model, context.deck.value_or(""));
        options->onSaved = [changed = context.deckChanged](const std::optional<std::string>& name) {
            if (changed) changed(name);
        };
        options->dismiss = [finished = context.finished] {
            if (finished) finished(false);
        };
        return options;
    });
    registry.setFactory(Screen::newDeckSheet, [](const ScreenContext& context) -> QWidget* {
        auto* sheet = new NewDeckView(context.model);
        // Shared by pointer because two separate lambdas need it: onCreated sets it before dismiss
        // reads it, so finished gets true after a creation and false after Cancel.
        auto created = std::make_shared<bool>(false);
        sheet->onCreated = [changed = context.deckChanged, created](const std::string& name) {
            *created = true;
            if (changed) changed(name);
        };
        sheet->dismiss = [finished = context.finished, created] {
            if (finished) finished(*created);
        };
        return sheet;
    });
}

} // namespace vellorin
