// The menu-bar extra: a tray icon whose menu shows the cards ready for a walk
// and the streak, and offers Open, Sync now and Quit. Shown only where the
// desktop offers a tray; the main window serves alone elsewhere. The menu is
// rebuilt from menuBarRows whenever the habit, the collection, the sync state
// or the teacher language changes.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "live/app/LanguageWatch.hpp"

#include <QObject>
#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace vellorin {

class AppModel;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // `open` brings the main window back and to the front.
    TrayIcon(AppModel& model, std::function<void()> open, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop shows the icon (a tray exists).
    bool shown() const;
    QMenu* menu() const { return menu_; }
    void rebuild();

private:
    AppModel& model_;
    std::function<void()> open_;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    std::optional<LanguageWatch> languageWatch_;
};

} // namespace vellorin
