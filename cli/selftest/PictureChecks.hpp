// The content self-test's picture rows, over the card the authoring rows wrote.
#pragma once

#include "cli/selftest/AuthoringChecks.hpp"

#include <filesystem>
#include <ostream>

namespace vellorin {
class SyncManager;
}

namespace vellorin::CLI {

// Rows 19 to 26: a picture attached, seen by memory hooks, put on the card,
// left alone by the phone pack, removed, and pulled back from another device.
// Sets the user-media override to `media`; the caller clears it.
void pictureChecks(Store& store, const WrittenCard& card, const ContentWrite& write, const ContentReload& reload,
                   SyncManager& sync, const std::filesystem::path& media, const std::filesystem::path& cloud,
                   std::ostream& out, const ContentSubjects& subjects = {});

} // namespace vellorin::CLI
