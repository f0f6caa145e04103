#include "ui/kit/SheetSize.hpp"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>

namespace vellorin {

namespace {

class SheetBody : public QScrollArea {
public:
    SheetBody(QWidget* body, QWidget* parent) : QScrollArea(parent) {
        setObjectName("sheetBody");
        // Only a frame for the body: focus and keys belong to what is in it.
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setWidget(body);
    }

    // A scroll area's own hint is a few lines of text.
    QSize sizeHint() const override { return widget()->sizeHint().expandedTo(widget()->minimumSize()); }
};

} // namespace

QWidget* sheetBody(QWidget* body, QWidget* parent) {
    auto* wrapped = new SheetBody(body, parent);
    // A default button made before its sheet was in a dialog is not that dialog's: set again here, or
    // Return would press the first button the dialog finds, often Cancel.
    for (QPushButton* button : body->findChildren<QPushButton*>()) {
        if (!button->isDefault()) continue;
        button->setDefault(false);
        button->setDefault(true);
    }
    return wrapped;
}

void fitToScreen(QWidget& sheet, QSize preferred) {
    QWidget* over = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    QScreen* screen = over ? over->screen() : sheet.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The window manager frames the sheet as it frames the window under it.
    QMargins frame;
    if (over && over->isVisible()) {
        const QRect outer = over->frameGeometry(), inner = over->geometry();
        frame = {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                 outer.bottom() - inner.bottom()};
    }
    const QRect room = screen->availableGeometry().marginsRemoved(frame);
    if (!preferred.isValid()) preferred = sheet.sizeHint();
    sheet.setMinimumSize(sheet.minimumSize().boundedTo(room.size()));
    QRect placed({}, preferred.expandedTo(sheet.minimumSizeHint()).boundedTo(room.size()));
    // Centred over the window, yet whole on the screen, which the dialog's own placement misses by a frame.
    placed.moveCenter(over && over->isVisible() ? over->geometry().center() : room.center());
    placed.moveLeft(std::clamp(placed.left(), room.left(), room.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), room.top(), room.bottom() + 1 - placed.height()));
    sheet.setGeometry(placed);
}

} // namespace vellorin
