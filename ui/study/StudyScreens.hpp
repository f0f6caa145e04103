// Puts the deck screen, with the study screens it hosts, in the window's
// deck slot.
#pragma once

namespace vellorin {

class ScreenRegistry;
class StudyMode;

// `mode` outlives every screen the registry makes.
void registerStudyScreens(ScreenRegistry& registry, StudyMode& mode);

} // namespace vellorin
