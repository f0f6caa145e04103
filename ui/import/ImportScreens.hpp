// Puts the add-cards sheet in its place among the window's screens.
#pragma once

namespace vellorin {

class ScreenRegistry;

void registerImportScreens(ScreenRegistry& registry);

} // namespace vellorin
