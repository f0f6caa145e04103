// Whether a sheet and the buttons that close it can be seen whole: inside the
// sheet, and the sheet inside the free area of its screen.
#pragma once

#include <QScreen>
#include <QStringList>
#include <QWidget>

namespace vellorin::testing_support {

// The named buttons of `sheet` that are missing, hidden or not whole on the screen, and "sheet" when it is not.
inline QStringList offScreen(const QWidget& sheet, const QStringList& buttons) {
    QStringList off;
    const QRect room = sheet.screen()->availableGeometry();
    if (!room.contains(sheet.frameGeometry())) off << "sheet";
    for (const QString& name : buttons) {
        const auto* button = sheet.findChild<QWidget*>(name);
        const bool whole = button && button->isVisible() &&
                           sheet.rect().contains(QRect(button->mapTo(&sheet, QPoint()), button->size())) &&
                           room.contains(QRect(button->mapToGlobal(QPoint()), button->size()));
        if (!whole) off << name;
    }
    return off;
}

} // namespace vellorin::testing_support
