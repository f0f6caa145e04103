// Where the keys go as Tab is pressed again and again.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <vector>

namespace vellorin::testing_support {

// The widget holding the keys before each of `presses` Tabs, from whichever holds them now; a
// null last entry where the keys went nowhere (no Tab is pressed after it).
inline std::vector<QWidget*> tabStops(int presses) {
    std::vector<QWidget*> stops;
    for (int tab = 0; tab < presses; ++tab) {
        QWidget* focused = QApplication::focusWidget();
        stops.push_back(focused);
        if (!focused) break;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focused, &key);
    }
    return stops;
}

} // namespace vellorin::testing_support
