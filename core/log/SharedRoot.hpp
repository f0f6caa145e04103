// The one decision of where the shared folder is, for every writer and reader
// of it in the process: the root of the process-wide logs (the window's sync
// manager, whose root is fixed for the run once it starts with one), so that
// a setting or a variable changed meanwhile takes the user media, the Anki
// history and the collection setup nowhere the push does not go.
#pragma once

#include <filesystem>
#include <optional>

namespace vellorin {

class DeviceLogs;

// The logs the writers without logs of their own follow; the program sets
// the window's as it starts. A command or a test that sets none resolves the
// root at each use.
void setProcessWideLogs(const DeviceLogs* logs);

// The process-wide logs' currentRoot(), or without them the root resolved now.
std::optional<std::filesystem::path> currentRoot();

} // namespace vellorin
