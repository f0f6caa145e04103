// The content self-test's frame: the sandbox, its sync manager and
// overrides, the content writer and reloader the rows share, the rows in
// order and the clean-up on every way out.
#include "cli/ContentChecks.hpp"

#include "cli/AnswerImageChecks.hpp"
#include "cli/CLI.hpp"
#include "cli/CSVImportChecks.hpp"
#include "cli/ContentRows.hpp"
#include "cli/DeckPresetChecks.hpp"
#include "cli/EditorFieldChecks.hpp"
#include "cli/HistorySearchChecks.hpp"
#include "cli/LiveCommands.hpp"
#include "cli/LocalCollectionChecks.hpp"
#include "cli/OcclusionModeChecks.hpp"
#include "cli/ReviewRowChecks.hpp"
#include "cli/SelfTest.hpp"
#include "cli/SessionDeleteChecks.hpp"
#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/media/UserMedia.hpp"
#include "core/sync/SyncConfig.hpp"
#include "core/sync/SyncManager.hpp"

#include <atomic>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;

// An interrupt (Ctrl-C) removes the sandbox before the process ends with the
// interrupt's status. The handler only writes to a pipe; a thread of its own
// does the removal, which is not safe inside a handler.
class InterruptCleanup {
public:
    explicit InterruptCleanup(fs::path sandbox) : sandbox(std::move(sandbox)) {
        if (pipe(fds) != 0) return;
        writeEnd.store(fds[1]);
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char interrupted = 1;
            [[maybe_unused]] auto written = ::write(writeEnd.load(), &interrupted, 1);
        };
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous);
        watcher = std::thread([this] {
            char reason = 0;
            if (::read(fds[0], &reason, 1) == 1 && reason == 1) {
                // The run goes on writing meanwhile and would make the folder
                // again: it is moved aside and a file takes its name, so no
                // folder can be made there, until the moved tree is gone.
                std::error_code ignored;
                fs::path aside = this->sandbox;
                aside += ".interrupted";
                fs::rename(this->sandbox, aside, ignored);
                const int holder = ::open(this->sandbox.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                fs::remove_all(aside, ignored);
                fs::remove_all(this->sandbox, ignored);
                if (holder >= 0) ::close(holder);
                _exit(130);
            }
        });
    }
    ~InterruptCleanup() {
        if (!watcher.joinable()) return;
        sigaction(SIGINT, &previous, nullptr);
        const char finished = 0;
        [[maybe_unused]] auto written = ::write(fds[1], &finished, 1);
        watcher.join();
        close(fds[0]);
        close(fds[1]);
        writeEnd.store(-1);
    }
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

private:
    static inline std::atomic<int> writeEnd{-1};
    fs::path sandbox;
    int fds[2] = {-1, -1};
    struct sigaction previous {};
    std::thread watcher;
};

// The overrides the run sets, put back in order however it ends: the
// user-media folder, the shared folder and the diagnostics folder (through
// the sandbox), the sandbox itself, then the teacher language.
struct Overrides {
    Overrides() { TeacherLanguage::setOverride(TeacherLanguage::en); }
    ~Overrides() { TeacherLanguage::setOverride(std::nullopt); }
};

struct MediaOverride {
    ~MediaOverride() { UserMedia::setLocalDirectoryOverride(std::nullopt); }
};

} // namespace

void contentTest(std::ostream& out) { contentTest(out, ContentSubjects()); }

void contentTest(std::ostream& out, const ContentSubjects& subjects) {
    ensureLiveApplication();
    Overrides language;
    SelfTest::Sandbox sandbox("contenttest", "Content");
    InterruptCleanup interrupt(sandbox.folder());
    const fs::path support = sandbox.folder() / "support";
    const fs::path cloud = sandbox.folder() / "cloud";
    const fs::path media = sandbox.folder() / "media-user-local";
    fs::create_directories(support);
    fs::create_directories(cloud / "devices");
    Diag::setDirectoryOverride(support);

    const SyncConfig config = ContentRows::sandboxConfig(support, cloud, "mac-contenttest", "Content Test");
    SyncServices services;
    // Pictures a push pulls in stay in the sandbox whatever the override says.
    services.localAttachmentsDir = [media] { return std::optional(media); };
    SyncManager sync(config, std::move(services));
    SyncConfig::setSyncRootOverride(cloud);
    MediaOverride mediaOverride;

    out << "authoring self-test (sandbox: " << sandbox.name() << ")\n";
    out.flush();

    const ContentWrite write = [&](const std::vector<ContentRecord>& records) {
        for (const ContentRecord& record : records)
            SyncManager::appendRaw(encodeJsonLine(record) + "\n", config.contentURL);
    };
    const ContentReload reload = [&] { return Store::load(sync); };

    Store store = reload();
    const WrittenCard written =
        authoringChecks(store, write, reload, config.contentURL, config.localLogURL, cloud, out, subjects);
    pictureChecks(store, written, write, reload, sync, media, cloud, out, subjects);

    deckPresetChecks(reload(), write, reload, out);
    editorFieldChecks(reload(), static_cast<int64_t>(written.now * 1000), out, subjects.editor);
    answerImageChecks(sync, out);
    csvImportChecks(reload(), write, reload, out, subjects.csv);
    occlusionModeChecks(reload(), write, reload, out);
    sessionDeleteChecks(sync, config.localLogURL, out);
    historySearchChecks(sandbox.folder() / "history", out);
    reviewRowChecks(sandbox.folder() / "rows", out, subjects.rows);
    localCollectionChecks(sandbox.folder(), cloud, sync, out);
    out << "cards can be written, illustrated, corrected and retired; decks can be settled.\n";
    out.flush();
}

} // namespace vellorin::CLI
