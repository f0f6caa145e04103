// Puts the card browser, the deck options and the new-deck sheet in the
// window's slots.
#pragma once

namespace vellorin {

class ScreenRegistry;

void registerDeckScreens(ScreenRegistry& registry);

} // namespace vellorin
