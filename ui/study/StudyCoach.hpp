// The one memory-hook coach of the application, which the visual review and
// the walks of the deck screen share.
#pragma once

namespace vellorin {

class AppModel;
class MnemonicCoach;

// The coach of `model`, made on first use and kept while the model lives: its
// hooks are read again after every load of the collection, and each stored
// hook asks for a backup soon.
MnemonicCoach& studyCoach(AppModel& model);

} // namespace vellorin
