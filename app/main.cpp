// The program entry: the command line when the first argument is a command
// word, the desktop application otherwise.
//
// The choice is made before any Qt object exists, so every command runs
// without a display. The window's libraries are loaded only once the
// application is chosen (app/WindowModule.hpp).
#include "app/WindowModule.hpp"
#include "cli/CLI.hpp"
#include "core/base/Entry.hpp"
#include "core/base/HugePages.hpp"
#include "core/base/Modules.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/sync/SyncManager.hpp"

#include <exception>
#include <iostream>

namespace vellorin::Entry {

int main(int argc, char** argv) {
    startWithHugePageHeap(argv);
    // Every push also shares the imported Anki history of this device.
    SyncManager::setDefaultPublisher(&AnkiHistory::publish);
    std::vector<std::string> words = arguments(argc, argv);
    if (isCommandLine(words)) return CLI::main(words);
    const WindowModule* window = nullptr;
    try {
        window = &Modules::table<WindowModule>("libvellorin_ui.so", "vellorin_window");
    } catch (const std::exception& failure) {
        std::cerr << "error: " << failure.what() << '\n';
        return 1;
    }
    window->main(argc, argv);
    return 0;
}

} // namespace vellorin::Entry

int main(int argc, char** argv) {
    return vellorin::Entry::main(argc, argv);
}
