// The program entry: the command line when the first argument is a command
// word, the desktop application otherwise.
//
// The choice is made before any Qt object exists, so every command runs
// without a display.
#include "cli/CLI.hpp"
#include "core/base/Entry.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/sync/SyncManager.hpp"
#include "ui/VellorinApp.hpp"

namespace vellorin::Entry {

int main(int argc, char** argv) {
    // Every push also shares the imported Anki history of this device.
    SyncManager::setDefaultPublisher(&AnkiHistory::publish);
    std::vector<std::string> words = arguments(argc, argv);
    if (isCommandLine(words)) return CLI::main(words);
    VellorinApp::main(argc, argv);
    return 0;
}

} // namespace vellorin::Entry

int main(int argc, char** argv) {
    return vellorin::Entry::main(argc, argv);
}
