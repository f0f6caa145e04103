// The program entry: the command line when the first argument is a command
// word, the desktop application otherwise.
//
// The choice is made before any Qt object exists, so every command runs
// without a display. The window's libraries are loaded only once the
// application is chosen (app/WindowModule.hpp).
#include "app/WindowModule.hpp"
#include "cli/CLI.hpp"
#include "core/anki/FirstRead.hpp"
#include "core/base/Entry.hpp"
#include "core/base/HugePages.hpp"
#include "core/base/Modules.hpp"
#include "core/log/SharedRoot.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <exception>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace vellorin::Entry {

namespace {

// A heap of huge pages pays back the second start only where a large
// collection is loaded: hundreds of megabytes of fresh heap. `help` loads
// none, and the self-tests below work in sandboxes of their own.
bool loadsALargeCollection(char** argv) {
    constexpr std::uintmax_t largeBundleBytes = std::uintmax_t{32} << 20;
    static constexpr std::string_view withoutCollection[] = {
        "help", "-h", "--help", "synctest", "exporttest", "statstest", "firstruntest", "accounttest", "divetest",
        "contenttest"};
    if (argv[0] && argv[1] && std::ranges::find(withoutCollection, std::string_view(argv[1])) != std::end(withoutCollection))
        return false;
    try {
        const auto bundle = Store::locateBundle();
        std::error_code error;
        return bundle && std::filesystem::file_size(*bundle, error) >= largeBundleBytes && !error;
    } catch (const std::exception&) {
        return false; // the command itself reports what cannot be read
    }
}

} // namespace

int main(int argc, char** argv) {
    startWithHugePageHeap(argv, &loadsALargeCollection);
    // Every push also shares the imported Anki history of this device.
    SyncManager::setDefaultPublisher(&AnkiHistory::publish);
    std::vector<std::string> words = arguments(argc, argv);
    if (isCommandLine(words)) return CLI::main(words);
    // The web engine will not start as root inside its process sandbox. Set here, as the window would set it,
    // because the read below starts threads that read the environment.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Every writer of the shared folder follows the window's sync manager to one root for the run.
    setProcessWideLogs(&SyncManager::shared());
    // The collection is read while the window's libraries load and the window is built.
    FirstRead::begin(SyncManager::shared());
    const WindowModule* window = nullptr;
    try {
        window = &Modules::table<WindowModule>("libvellorin_ui.so", "vellorin_window");
    } catch (const std::exception& failure) {
        std::cerr << "error: " << failure.what() << '\n';
        // The read is waited for: it must not outlive what it reads through.
        FirstRead::take(SyncManager::shared());
        return 1;
    }
    window->main(argc, argv);
    return 0;
}

} // namespace vellorin::Entry

int main(int argc, char** argv) {
    return vellorin::Entry::main(argc, argv);
}
