// Puts the deck screen, with the study screens it hosts, in the window's
// deck slot, and keeps the one memory-hook coach of the application.
#pragma once

namespace vellorin {

class AppModel;
class MnemonicCoach;
class ScreenRegistry;
class StudyMode;

// `mode` outlives every screen the registry makes.
void registerStudyScreens(ScreenRegistry& registry, StudyMode& mode);

// The coach of `model`, made on first use and kept while the model lives: its
// hooks are read again after every load of the collection, and each stored
// hook asks for a backup soon.
MnemonicCoach& studyCoach(AppModel& model);

} // namespace vellorin
