// Puts the card editor in the window's card editor slot.
#pragma once

namespace vellorin {

class ScreenRegistry;

void registerEditorScreens(ScreenRegistry& registry);

} // namespace vellorin
