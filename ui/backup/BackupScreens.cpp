#include "ui/backup/BackupScreens.hpp"

#include "ui/backup/BackupView.hpp"
#include "ui/kit/ScreenRegistry.hpp"

namespace vellorin {

void registerBackupScreens(ScreenRegistry& registry) {
    registry.setFactory(Screen::backup,
                        [](const ScreenContext& context) -> QWidget* { return new BackupView(context.model); });
}

} // namespace vellorin
