// The one QApplication of a widget test executable: on the offscreen platform
// unless QT_QPA_PLATFORM names another (the Xvfb runs set "xcb"), ready for
// card web views.
#pragma once

#include "tests/core/base/WaitFor.hpp"
#include "ui/card/CardWebView.hpp"

#include <QApplication>
#include <QStringList>
#include <cstdlib>
#include <ostream>
#include <vector>

// Failed expectations on Qt texts print the texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& texts, std::ostream* out) { *out << '[' << texts.join("; ").toStdString() << ']'; }
QT_END_NAMESPACE

namespace vellorin::testing_support {

inline void ensureApplication() {
    if (QApplication::instance()) return;
    static char name[] = "vellorin_ui_tests";
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static std::vector<char*> argv = {name};
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    if (!chosen || !*chosen) argv.insert(argv.end(), {platform, offscreen});
    static int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    CardWebView::prepareApplication();
    new QApplication(argc, argv.data());
}

} // namespace vellorin::testing_support
