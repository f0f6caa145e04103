// The content self-test's frame: the sandbox, its sync manager and
// overrides, the content writer and reloader the rows share, the rows in
// order and the clean-up on every way out.
#include "cli/selftest/ContentChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/command/LiveCommands.hpp"
#include "cli/selftest/AnswerImageChecks.hpp"
#include "cli/selftest/AuthoringChecks.hpp"
#include "cli/selftest/CSVImportChecks.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "cli/selftest/DeckPresetChecks.hpp"
#include "cli/selftest/EditorFieldChecks.hpp"
#include "cli/selftest/HistorySearchChecks.hpp"
#include "cli/selftest/LocalCollectionChecks.hpp"
#include "cli/selftest/OcclusionModeChecks.hpp"
#include "cli/selftest/PictureChecks.hpp"
#include "cli/selftest/ReviewRowChecks.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/SessionDeleteChecks.hpp"
#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/SyncConfig.hpp"
#include "core/media/UserMedia.hpp"
#include "core/sync/SyncManager.hpp"


namespace vellorin::CLI {

namespace {

namespace fs = std::filesystem;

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
    SelfTest::InterruptCleanup interrupt;
    SelfTest::Sandbox sandbox("contenttest", "Content");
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
            ReviewLog::appendRaw(encodeJsonLine(record) + "\n", config.contentURL);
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
