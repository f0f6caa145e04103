/*
 * Keeps a tray icon and its menu in step with the application model. Signals from the model and
 * the language watch lead to one rebuild that empties the menu and fills it again from computed
 * rows, so no row is ever updated in place. Menu actions call back into the model, the open
 * callback or the application's quit.
 */
#include "ui/shell/TrayIcon.hpp"

#include "live/app/AppModel.hpp"
#include "ui/shell/AppIcon.hpp"
#include "ui/shell/MenuBarModel.hpp"

#include <QApplication>
#include <QMenu>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <chrono>

namespace vellorin {

namespace {

// Wall-clock time in seconds since the epoch, with its fraction, as menuBarRows is given it.
double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

} // namespace

TrayIcon::TrayIcon(AppModel& model, std::function<void()> open, QObject* parent)
    : QObject(parent), model_(model), open_(std::move(open)) {
    // Made without a parent, since a menu takes only a widget as parent and this object is none;
    // the destructor deletes it.
    menu_ = new QMenu;
    icon_ = new QSystemTrayIcon(appIcon(), this);
    icon_->setToolTip("Veruduva");
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click; the context menu is opened by the tray itself.
        if (reason == QSystemTrayIcon::Trigger && open_) open_();
    });
    connect(&model_, &AppModel::habitChanged, this, &TrayIcon::rebuild);
    // The menu tells whether a collection is open, never its reviews (the habit has its own signal).
    connect(&model_, &AppModel::storeChanged, this, [this](const StoreChange& change) {
        if (!change.reviewsOnly()) rebuild();
    });
    connect(&model_, &AppModel::stateChanged, this, &TrayIcon::rebuild);
    languageWatch_.emplace(this, [this] { rebuild(); });
    // Fills the menu before the icon can appear, and also where there is no tray, so menu() has
    // its rows either way.
    rebuild();
    if (QSystemTrayIcon::isSystemTrayAvailable()) icon_->show();
}

TrayIcon::~TrayIcon() {
    // setContextMenu does not take the menu over. The icon, a child of this object, goes later
    // with the base class.
    delete menu_;
}

bool TrayIcon::shown() const { return icon_->isVisible(); }

void TrayIcon::rebuild() {
    // Deletes the actions the menu made itself, and their connections with them, so repeated
    // rebuilds do not pile up handlers.
    menu_->clear();
    for (const MenuBarRow& row :
         menuBarRows(model_.habit(), model_.store() != nullptr, model_.syncing(), nowSeconds(), TeacherLanguage::current())) {
        switch (row.kind) {
        case MenuBarRow::Kind::divider: menu_->addSeparator(); break;
        // Disabled because it only informs: it can be read but not chosen.
        case MenuBarRow::Kind::text: menu_->addAction(QString::fromStdString(row.text))->setEnabled(false); break;
        case MenuBarRow::Kind::action: {
            QAction* action = menu_->addAction(QString::fromStdString(row.text));
            action->setEnabled(row.enabled);
            switch (row.action) {
            case MenuBarRow::Action::open:
                action->setShortcut(QKeySequence::Open);
                connect(action, &QAction::triggered, this, [this] {
                    if (open_) open_();
                });
                break;
            case MenuBarRow::Action::syncNow:
                connect(action, &QAction::triggered, this, [this] { model_.syncNow(); });
                break;
            case MenuBarRow::Action::quit:
                action->setShortcut(QKeySequence::Quit);
                connect(action, &QAction::triggered, qApp, &QApplication::quit);
                break;
            case MenuBarRow::Action::none: break;
            }
            break;
        }
        }
    }
}

} // namespace vellorin
