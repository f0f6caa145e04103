#include "ui/import/ImportScreens.hpp"

#include "ui/import/CSVImportView.hpp"
#include "ui/import/WelcomeView.hpp"
#include "ui/kit/ScreenRegistry.hpp"

#include <memory>
#include <utility>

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
    // The welcome flow, for a first collection in the window and for an Anki
    // export in place of a collection made here in its sheet; either way the
    // window goes on once the collection is in place (it loads it, or starts
    // a fresh instance of the application after a replacement).
    for (auto [screen, purpose] : {std::pair{Screen::welcome, WelcomeView::Purpose::firstCollection},
                                   std::pair{Screen::ankiSheet, WelcomeView::Purpose::replacing}}) {
        registry.setFactory(screen, [purpose](const ScreenContext& context) -> QWidget* {
            return new WelcomeView(purpose, std::nullopt, [finished = context.finished]() -> QCoro::Task<void> {
                if (finished) finished(true);
                co_return;
            });
        });
    }
}

} // namespace vellorin
