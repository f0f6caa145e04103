// The local copy (mirror) of the shared folder's collection file: where it
// lives and the process-wide switch that makes the collection load prefer it.
//
// Both settings are plain process-wide values that self-tests set before the
// mirror is used; nothing in the application's own start-up turns the switch on.
#pragma once

#include <filesystem>
#include <optional>

namespace vellorin::LocalCollection {

// Off unless a self-test turns it on; when on, the collection load tries
// bundleURL() first.
bool preferMirror();
void setPreferMirror(bool on);

// When set, the mirror lives in this folder instead of the support folder.
std::optional<std::filesystem::path> directoryOverride();
void setDirectoryOverride(std::optional<std::filesystem::path> folder);

// With an override: "bundle.json" in it. Otherwise, in the support folder:
// "data/bundle.json" when that file exists, else "bundle.json". None when
// the support folder cannot be had.
std::optional<std::filesystem::path> bundleURL();

} // namespace vellorin::LocalCollection
