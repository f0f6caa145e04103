// The application's start: the one app model, the first load off the main
// thread, the main window shown before the collection has loaded, then the
// event loop.
#include "ui/shell/VellorinApp.hpp"

#include "ui/editor/EditorScreens.hpp"
#include "ui/shell/QuitOnSignals.hpp"

#include "core/anki/FirstRead.hpp"
#include "core/base/Config.hpp"
#include "core/base/Environment.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/app/WalkReminders.hpp"
#include "live/app/WindowWalks.hpp"
#include "live/cards/ReleaseOnPool.hpp"
#include "ui/backup/BackupScreens.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/decks/DeckScreens.hpp"
#include "ui/editor/EditorScreens.hpp"
#include "ui/history/HistoryView.hpp"
#include "ui/import/ImportScreens.hpp"
#include "ui/kit/FocusMark.hpp"
#include "ui/shell/AccountView.hpp"
#include "ui/shell/AppIcon.hpp"
#include "ui/shell/DesktopEntry.hpp"
#include "ui/shell/DesktopNotifications.hpp"
#include "ui/shell/MainWindow.hpp"
#include "ui/shell/SingleInstance.hpp"
#include "ui/shell/TrayIcon.hpp"
#include "ui/stats/StatsView.hpp"
#include "ui/study/StudyScreens.hpp"
#include "ui/walk/TutorReviewView.hpp"
#include "ui/walk/WalkOffers.hpp"

#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vellorin {

namespace {

constexpr int replanDelayMs = 2000;

std::optional<int> wholeNumber(const char* variable) {
    auto text = Environment::value(variable);
    if (!text) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
    return value;
}

// Tells the start benchmark the moment the deck list first paints its decks,
// kept by the last start or loaded.
class DrawnDeckList : public QObject {
public:
    DrawnDeckList(MainWindow& window, int descriptor) : window_(window), descriptor_(descriptor) {
        // Not handed on to the processes the application starts.
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
        window.deckList()->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        const WindowContent shown = window_.content();
        if (descriptor_ >= 0 && event->type() == QEvent::Paint &&
            (shown == WindowContent::collection || shown == WindowContent::keptDeckList) &&
            window_.deckList()->count() > 0) {
            [[maybe_unused]] const auto written = ::write(descriptor_, "d", 1);
            ::close(std::exchange(descriptor_, -1));
        }
        return false;
    }

private:
    MainWindow& window_;
    int descriptor_;
};

// The pending walk reminders, in the support folder.
std::filesystem::path reminderPlanFile() {
    try {
        return Config::supportDirectory() / "walk-reminders.json";
    } catch (const std::exception&) {
        return {};
    }
}

// The walk recap's reminder offer over the application's scheduler: without a
// notification centre to use (scratch mode) the setting is kept without effect,
// as on the voice-tutor page; without a notification server nothing can be shown.
// The plan is made from the collection as it is once the answer came.
WalkReminderDelivery reminderDelivery(WalkReminders& reminders, AppModel& model) {
    using Outcome = WalkReminderDelivery::Outcome;
    WalkReminders* scheduler = &reminders;
    AppModel* app = &model;
    return {
        [scheduler, app](const Store*) -> QCoro::Task<Outcome> {
            if (!scheduler->canUseNotificationCenter()) co_return Outcome::planned;
            const bool answering = co_await scheduler->requestAuthorization();
            if (!answering) co_return Outcome::undeliverable;
            scheduler->refresh(app->store());
            co_return Outcome::planned;
        },
        [scheduler]() -> QCoro::Task<> { co_await scheduler->clearPending(); },
        [scheduler](const Store* store) { scheduler->refresh(store); },
    };
}

int runApplication(int argc, char** argv) {
    CardWebView::prepareApplication();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Veruduva");
    QApplication::setApplicationDisplayName("Veruduva");
    QGuiApplication::setDesktopFileName(QString::fromUtf8(desktopFileName.data(), desktopFileName.size()));
    FocusMark::install();
    // A start on a collection already open brings that window forward instead
    // of opening a second window and a second writer on the same files.
    SingleInstance instance(SingleInstance::socketForThisHome());
    if (instance.handOffOrListen(QCoreApplication::arguments().mid(1))) {
        // The read begun at the start is waited for: it must not outlive what it reads through.
        FirstRead::take(SyncManager::shared());
        return 0;
    }

    AppModel model(SyncManager::shared());
    // Every new or changed collection replans the coming week's reminders.
    // Reviews come in quick runs and each plan counts seven days of walks, so
    // the plan follows the collection once it has been still for a moment.
    QTimer replan;
    replan.setSingleShot(true);
    replan.setInterval(replanDelayMs);
    QObject::connect(&model, &AppModel::storeChanged, &replan, qOverload<>(&QTimer::start));
    // The collection is read off the main thread while the reminders, the
    // screens and the window are made: the window shows "Loading collection…"
    // meanwhile, and one made after the publication starts from the
    // collection. An activation of the application finds this load running
    // and starts none.
    model.load();
    DesktopNotifications notifications;
    WalkReminders reminders(notifications, reminderPlanFile(), WalkReminders::Process::desktopApplication);
    QObject::connect(&replan, &QTimer::timeout, &reminders, [&] { reminders.refresh(model.store()); });
    ScreenRegistry& screens = ScreenRegistry::application();
    registerStudyScreens(screens, StudyMode::shared());
    registerEditorScreens(screens);
    registerDeckScreens(screens);
    registerImportScreens(screens);
    registerBackupScreens(screens);
    registerStatsScreen(screens);
    registerWalkScreen(screens);
    // Walks from the deck screen: the service's credentials decide, the live microphone hears.
    screens.setWalkSetup({&WindowWalks::tutorSetUp, &WindowWalks::parts});
    // The recap's reminder offer plans through the same scheduler as the voice-tutor page.
    WalkReminderDelivery::application() = reminderDelivery(reminders, model);
    screens.setFactory(Screen::history,
                       [](const ScreenContext& context) -> QWidget* { return new HistoryView(context.model); });
    screens.setFactory(Screen::account, [&reminders](const ScreenContext& context) -> QWidget* {
        return new AccountView(context.model, reminders);
    });

    MainWindow window(model, StudyMode::shared(), screens);
    window.setWindowIcon(appIcon());
    // Open brings the window back; a window put on screen again loads the collection again.
    const auto bringForward = [&window, &model] {
        if (!window.isVisible()) model.load();
        window.showNormal();
        window.raise();
        window.activateWindow();
    };
    TrayIcon tray(model, bringForward);
    QObject::connect(&instance, &SingleInstance::activated, &window, bringForward);
    // Where the desktop has a tray, closing the window leaves the application
    // running there (reminders included); elsewhere the window is the application.
    QApplication::setQuitOnLastWindowClosed(!tray.shown());
    std::optional<DrawnDeckList> drawn;
    // Only a pipe handed down for it: a number left over from elsewhere would name a file the program itself opened.
    if (auto descriptor = wholeNumber("VELLORIN_DRAWN_FD")) {
        struct stat status {};
        if (*descriptor > 2 && ::fstat(*descriptor, &status) == 0 && S_ISFIFO(status.st_mode))
            drawn.emplace(window, *descriptor);
    }
    window.show();

    if (auto delay = wholeNumber("VELLORIN_QUIT_AFTER_MS")) QTimer::singleShot(*delay, &application, &QCoreApplication::quit);
    // A logout or a terminal's Ctrl+C ends the application as Quit does, its conversation and backups saved.
    const QuitOnSignals quitOnSignals;
    return QApplication::exec();
}

} // namespace

int VellorinApp::main(int argc, char** argv) {
    const int code = runApplication(argc, argv);
    waitForLastingPools();
    return code;
}

} // namespace vellorin
