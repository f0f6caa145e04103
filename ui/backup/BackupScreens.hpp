// Puts the backup and sync pane in its place among the window's screens.
#pragma once

namespace vellorin {

class ScreenRegistry;

void registerBackupScreens(ScreenRegistry& registry);

} // namespace vellorin
