// The tray menu follows the app model: before a collection only Open, a
// disabled Sync now and Quit; with a loaded collection the walk count first.
#include "ui/shell/TrayIcon.hpp"

#include "live/app/AppModel.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;

QStringList texts(QMenu* menu) {
    QStringList shown;
    for (QAction* action : menu->actions())
        shown << (action->isSeparator() ? QString("—") : action->text() + (action->isEnabled() ? "" : " (off)"));
    return shown;
}

TEST(TrayIcon, TheMenuFollowsTheModel) {
    testing_support::ensureApplication();
    StoreSandbox sandbox;
    sandbox.settings->setString("teacherLanguage", "en");
    AppModel model(*sandbox.sync);
    int opened = 0;
    TrayIcon tray(model, [&] { ++opened; });
    EXPECT_EQ(texts(tray.menu()), (QStringList{"Open Veruduva", "Sync now (off)", "—", "Quit Veruduva"}));
    tray.menu()->actions()[0]->trigger();
    EXPECT_EQ(opened, 1);

    sandbox.writeBundle(bundleJson({cardJson(101, "Geo"), cardJson(102, "Geo")}));
    model.reload();
    testing_support::waitFor([&] { return model.habit().has_value(); }, 10'000);
    EXPECT_EQ(texts(tray.menu()),
              (QStringList{"2 cards ready for voice walk (off)", "—", "Open Veruduva", "Sync now", "—", "Quit Veruduva"}));
}

} // namespace
} // namespace vellorin
