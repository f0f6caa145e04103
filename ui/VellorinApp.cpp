// The application's start: the one app model, the main window shown before
// the collection has loaded, the first load off the main thread, then the
// event loop.
#include "ui/VellorinApp.hpp"

#include "core/base/Config.hpp"
#include "core/base/Environment.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/app/WalkReminders.hpp"
#include "ui/AccountView.hpp"
#include "ui/DesktopNotifications.hpp"
#include "ui/FirstPaint.hpp"
#include "ui/HistoryView.hpp"
#include "ui/AppIcon.hpp"
#include "ui/MainWindow.hpp"
#include "ui/TrayIcon.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/study/StudyScreens.hpp"

#include <QApplication>
#include <QTimer>
#include <charconv>
#include <optional>
#include <string>

namespace vellorin {

namespace {

std::optional<int> quitAfterMs() {
    auto text = Environment::value("VELLORIN_QUIT_AFTER_MS");
    if (!text) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
    return value;
}

// The pending walk reminders, in the support folder.
std::filesystem::path reminderPlanFile() {
    try {
        return Config::supportDirectory() / "walk-reminders.json";
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

int VellorinApp::main(int argc, char** argv) {
    CardWebView::prepareApplication();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Veruduva");
    QApplication::setApplicationDisplayName("Veruduva");
    QGuiApplication::setDesktopFileName(QString::fromUtf8(desktopFileName.data(), desktopFileName.size()));

    AppModel model(SyncManager::shared());
    DesktopNotifications notifications;
    WalkReminders reminders(notifications, reminderPlanFile(), WalkReminders::Process::desktopApplication);
    // Every new or changed collection replans the coming week's reminders.
    QObject::connect(&model, &AppModel::storeChanged, &reminders, [&] { reminders.refresh(model.store()); });
    ScreenRegistry& screens = ScreenRegistry::application();
    registerStudyScreens(screens, StudyMode::shared());
    screens.setFactory(Screen::history,
                       [](const ScreenContext& context) -> QWidget* { return new HistoryView(context.model); });
    screens.setFactory(Screen::account, [&reminders](const ScreenContext& context) -> QWidget* {
        return new AccountView(context.model, reminders);
    });

    MainWindow window(model, StudyMode::shared(), screens);
    window.setWindowIcon(appIcon());
    // Open brings the window back; a window put on screen again loads the collection again.
    TrayIcon tray(model, [&window, &model] {
        if (!window.isVisible()) model.load();
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    // Where the desktop has a tray, closing the window leaves the application
    // running there (reminders included); elsewhere the window is the application.
    QApplication::setQuitOnLastWindowClosed(!tray.shown());
    window.show();
    // The window draws once before the load starts reading.
    new FirstPaint(window, [&model] { model.load(); });

    if (auto delay = quitAfterMs()) QTimer::singleShot(*delay, &application, &QCoreApplication::quit);
    return QApplication::exec();
}

} // namespace vellorin
