#include "ui/study/StudyScreens.hpp"

#include "ui/ScreenRegistry.hpp"
#include "ui/study/DeckScreen.hpp"

namespace vellorin {

void registerStudyScreens(ScreenRegistry& registry, StudyMode& mode) {
    registry.setFactory(Screen::deck, [&mode](const ScreenContext& context) -> QWidget* {
        return new DeckScreen(context.model, mode, context.deck, {context.tutorNeeded, {}});
    });
}

} // namespace vellorin
