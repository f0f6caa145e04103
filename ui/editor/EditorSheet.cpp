/*
 * Runs the card editor in a modal dialog that lives on the stack until exec returns. The editor is
 * built through the screen registry, which needs the application model, so a recorder of another
 * type gets only a Close button.
 */
#include "ui/editor/EditorSheet.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "live/app/AppModel.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/kit/SheetSize.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellorin {

void execCardEditorSheet(QWidget* parent, ReviewRecorder& recorder, int64_t cardID) {
    QDialog sheet(parent);
    sheet.setObjectName("editorSheet");
    sheet.setMinimumSize(520, 400);
    auto* layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    if (auto* app = dynamic_cast<AppModel*>(&recorder)) {
        ScreenContext context{*app, std::nullopt, {}, {}, {}};
        context.card = cardID;
        // The flag is dropped and the sheet accepted either way, so the caller learns nothing of
        // whether a save took place. Capturing the local sheet by reference relies on exec
        // blocking below.
        context.finished = [&sheet](bool) { sheet.accept(); };
        // The card editor brings its own Cancel and Save.
        layout->addWidget(sheetBody(ScreenRegistry::application().make(Screen::cardEditor, context), &sheet), 1);
    } else {
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &sheet);
        buttons->button(QDialogButtonBox::Close)
            ->setText(inEnglish() ? "Close" : "Fermer");
        buttons->setContentsMargins(12, 12, 12, 12);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
        layout->addWidget(buttons);
    }
    fitToScreen(sheet);
    sheet.exec();
}

} // namespace vellorin
