/*
 * Registers a factory that builds a DeckScreen from the context passed to it, carrying the
 * context's fields over into the screen's actions. The mode is captured by reference, so the
 * screens made share one.
 */
#include "ui/study/StudyScreens.hpp"

#include "live/app/AppModel.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/study/DeckScreen.hpp"

namespace vellorin {

void registerStudyScreens(ScreenRegistry& registry, StudyMode& mode) {
    registry.setFactory(Screen::deck, [&mode](const ScreenContext& context) -> QWidget* {
        DeckScreen::Actions actions;
        actions.needsTutor = context.tutorNeeded;
        actions.deckChanged = context.deckChanged;
        actions.tutorSetUp = context.tutorSetUp;
        actions.walkParts = context.walkParts;
        return new DeckScreen(context.model, mode, context.deck, std::move(actions));
    });
}

} // namespace vellorin
