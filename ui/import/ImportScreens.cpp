#include "ui/import/ImportScreens.hpp"

#include "ui/ScreenRegistry.hpp"
#include "ui/import/CSVImportView.hpp"

#include <memory>

namespace vellorin {

void registerImportScreens(ScreenRegistry& registry) {
    registry.setFactory(Screen::addCardsSheet, [](const ScreenContext& context) -> QWidget* {
        // Whether an import or undo went through while the sheet was open.
        auto changed = std::make_shared<bool>(false);
        return new CSVImportView(
            context.model, context.deck, std::nullopt, [changed] { *changed = true; },
            [changed, finished = context.finished] {
                if (finished) finished(*changed);
            });
    });
}

} // namespace vellorin
