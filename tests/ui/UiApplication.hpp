// The one QApplication of a widget test executable: on the offscreen platform
// unless QT_QPA_PLATFORM names another (the Xvfb runs set "xcb").
#pragma once

#include <QApplication>
#include <cstdlib>

namespace vellorin::testing_support {

inline void ensureApplication() {
    if (QApplication::instance()) return;
    static int argc = 3;
    static char name[] = "vellorin_ui_tests";
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platform, offscreen, nullptr};
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (chosen && *chosen) argc = 1;
    new QApplication(argc, argv);
}

} // namespace vellorin::testing_support
