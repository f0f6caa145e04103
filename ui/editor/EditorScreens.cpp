/*
 * Registers a factory that builds the card editor, on an existing card when the context's id is
 * found in the store, and otherwise on a new note.
 */
#include "ui/editor/EditorScreens.hpp"

#include "live/app/AppModel.hpp"
#include "ui/editor/CardEditorView.hpp"
#include "ui/kit/ScreenRegistry.hpp"

#include <memory>

namespace vellorin {

void registerEditorScreens(ScreenRegistry& registry) {
    registry.setFactory(Screen::cardEditor, [](const ScreenContext& context) -> QWidget* {
        const Store* store = context.model.store();
        const BundleCard* card = store && context.card ? store->card(*context.card) : nullptr;
        auto* editor = new CardEditorView(context.model, card ? CardEditorView::Mode::edit(*card)
                                                              : CardEditorView::Mode::create(context.deck));
        // Both callbacks outlive this call, so they share the flag on the heap; it stays true once
        // set, even if the editor is later cancelled.
        auto saved = std::make_shared<bool>(false);
        editor->onSaved = [saved] { *saved = true; };
        editor->dismiss = [finished = context.finished, saved] {
            if (finished) finished(*saved);
        };
        return editor;
    });
}

} // namespace vellorin
