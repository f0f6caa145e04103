// The backup and sync pane over a sandboxed support folder and shared folder:
// its sentence for each sync state, the devices of a two-device shared
// folder, an export for Anki read back by the importer, a stopped export, and
// a restore that asks first and keeps the old log aside.
#include "ui/backup/BackupView.hpp"

#include "core/anki/AnkiImport.hpp"
#include "core/base/Files.hpp"
#include "core/csv/CSVImportPlan.hpp"
#include "core/csv/CSVImportSettings.hpp"
#include "core/csv/CSVImportWritten.hpp"
#include "core/log/DeviceRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/Await.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/kit/Palette.hpp"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing_support::StoreSandbox;
using testing_support::review;
using testing_support::waitFor;

// The outer pair of braces around the template makes it an array of one object. With a single
// template, each line of the imported text yields one card, which the card counts below rest on.
nlohmann::json basicNotetype() {
    return {{"name", "Basic"},
            {"css", ""},
            {"fields", {"Front", "Back"}},
            {"templates", {{{"ord", 0}, {"name", "Card 1"}, {"qfmt", "{{Front}}"}, {"afmt", "{{FrontSide}}<hr>{{Back}}"}}}}};
}

// The pane is built over a reference to the model, so the destructor deletes it in its body, while
// the model and the sandbox still stand; members go only after that body has run. Each test gets a
// fixture of its own, so what one records or removes is not seen by the next.
struct PaneTest : ::testing::Test {
    PaneTest() {
        // The shared folder is the learner's to make; a push never does.
        fs::create_directories(sandbox.shared());
        // The expected sentences are written in English. Tests of another language set this again
        // before they build a pane.
        sandbox.settings->setString("teacherLanguage", "en");
        // A collection started here: no imported cards, three made by content lines.
        nlohmann::json bundle = testing_support::bundleJson(nlohmann::json::array());
        bundle["notetypes"] = {{"10", basicNotetype()}};
        sandbox.writeBundle(bundle);
        // The import below is planned against the model's store, so the bundle has to be on disk
        // and loaded first. The plan needs the store three times: for the suggested settings, for
        // the plan itself and for the index of duplicates.
        model.reload();
        const CSVFile file("Paris\tcapital of France\nLima\tcapital of Peru\nOslo\tcapital of Norway\n", "capitals.txt");
        const CSVImport::Settings settings = CSVImport::Settings::suggested(file, *model.store(), "Geography");
        const CSVImport::Plan plan = CSVImport::plan(file, file.rows(settings.separator), settings, *model.store(),
                                                     CSVImport::duplicateIndex(*model.store()));
        // The records go straight into the content file, behind the model's back. Their time lies
        // 100,000 seconds before the first reviews the tests record.
        CSVImport::append(CSVImport::write(plan, *model.store(), 1'767'300'000, std::nullopt).records,
                          sandbox.sync->config.contentURL);
        // Loaded a second time so that the store takes in the three appended cards; without it the
        // cards would still be empty and at(0) on the next line would throw.
        model.reload();
        card = model.store()->cards.at(0).cid;
    }
    ~PaneTest() override { delete pane; }

    // Overwrites the pointer without deleting what it held, so a test that shows a second pane
    // must delete the first one itself. The pane has no parent and belongs to the fixture.
    BackupView& show() {
        pane = new BackupView(model);
        pane->resize(760, 900);
        pane->show();
        settle();
        return *pane;
    }
    // Lets the status computations and redraws finish.
    void settle() const {
        // Events run for a short while unconditionally, so that work which is queued but not yet
        // begun can start and make the pane busy. The two limits add up to 20,000. A null pane
        // counts as not busy.
        testing_support::runEventsFor(150);
        testing_support::waitFor([&] { return !(pane && pane->busy()); }, 19'850);
        // waitForDone blocks without running events, so results that pool threads post to this
        // thread are still queued when it returns. The first processEvents delivers them, and the
        // second handles what that delivery posted in turn, such as layout and repainting.
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // The status is computed to its end before the pane is given time to show it. Tests that
    // change files directly need this, since the comparison with the shared folder is otherwise
    // out of date.
    void refresh() {
        blockingWait(model.refreshSyncStatus());
        settle();
    }
    // A missing label and a hidden one both give an empty text, so a check against "" means that
    // the learner sees nothing there, whichever way the pane achieves it.
    QString text(const char* name) const {
        auto* label = pane->findChild<QLabel*>(name);
        return label && label->isVisible() ? label->text() : QString();
    }
    // Null when no such button exists. Buttons of the folded troubleshooting group are absent
    // until openDetails has run, so check the result before using it.
    QPushButton* button(const char* name) const { return pane->findChild<QPushButton*>(name); }
    // ASSERT_TRUE needs a function returning void, and a failure leaves this helper but not the
    // test that called it. It is to be called once on each new pane, whose group starts folded.
    void openDetails() const {
        auto* disclosure = pane->findChild<QToolButton*>("troubleshooting");
        ASSERT_TRUE(disclosure);
        disclosure->click();
        settle();
    }
    fs::path sharedDevices() const { return sandbox.shared() / "devices"; }

    // Declared first because members are initialised in the order of their declaration: the
    // application must exist before the model, and before any widget. The comma expression runs
    // the call and yields true.
    bool ready = (testing_support::ensureApplication(), true);
    StoreSandbox sandbox;
    // The function given to the model returns one fixed moment, the same as the time of the first
    // review in most tests, so results do not depend on when the tests run.
    AppModel model{*sandbox.sync, [] { return 1'767'400'000.0; }};
    BackupView* pane = nullptr;
    int64_t card = 0;
};

TEST_F(PaneTest, EachSyncStateHasItsSentence) {
    BackupView& pane = show();
    // An empty headline means that the sentence is not spelled out here: the pane is then compared
    // with what the model itself says.
    struct Case {
        std::function<void()> arrange;
        std::string headline;
        bool healthy;
        bool offersRestore = false;
    };
    // The cases build on one another and must stay in this order. Two reviews are recorded, then
    // pushed, then lost here while the shared copy keeps them; the phone's files are added to that
    // state, and at last the shared folder goes altogether.
    const std::vector<Case> cases = {
        {[] {}, "Up to date. All 0 reviews are on this computer and in the shared folder.", true},
        {[this] {
             model.record(review().voice().card(card).grade(3).at(1'767'400'000));
             model.record(review().voice().card(card).grade(3).at(1'767'400'100));
         },
         "2 reviews from this computer aren't in the shared folder yet.", false},
        {[this] { blockingWait(model.flushBackup(true)); },
         "Up to date. All 2 reviews are on this computer and in the shared folder.", true},
        {[this] {
             // With the local log gone and the model reloaded, the two pushed reviews exist only
             // in the shared folder, which is why a restore is offered from here on, until that
             // folder is removed.
             fs::remove(sandbox.sync->config.localLogURL);
             model.reload();
         },
         "The shared folder holds 2 reviews from this computer that are no longer here.", false, true},
        {[this] {
             // The phone's log has three lines while its record claims five reviews, so 5 - 3 = 2
             // are reported as not yet arrived. This computer's own reviews are still missing, so
             // the restore stays on offer.
             std::string lines;
             for (int i = 0; i < 3; ++i)
                 lines += encodeJsonLine(review().voice().card(card).grade(3).at(1'767'000'000 + i)) + "\n";
             writeFileAtomically(sharedDevices() / "PHONE-B.jsonl", lines);
             writeFileAtomically(sharedDevices() / "PHONE-B.json",
                                 encodeJson(DeviceRecord{"PHONE-B", "Phone B", "iOS", 1'767'000'010, 5, {}, {}}));
             // Written after the log, the record would be as new or newer. Setting it 60 seconds
             // behind the log fixes their order in time, whatever the resolution of the file
             // system's clock.
             fs::last_write_time(sharedDevices() / "PHONE-B.json",
                                 fs::last_write_time(sharedDevices() / "PHONE-B.jsonl") - std::chrono::seconds(60));
         },
         "Catching up: 2 reviews from Phone B haven't arrived here yet.", false, true},
        {[this] { fs::remove_all(sandbox.shared()); }, "", false},
    };
    for (const Case& state : cases) {
        state.arrange();
        refresh();
        const std::string expected = state.headline.empty() ? model.sync().headline() : state.headline;
        EXPECT_EQ(text("sync-headline").toStdString(), expected);
        EXPECT_EQ(model.sync().isHealthy(), state.healthy) << expected;
        EXPECT_EQ(text("sync-icon"), state.healthy ? "✔" : "⟳") << expected;
        const std::optional<std::string> advice = model.sync().advice();
        EXPECT_EQ(text("sync-advice").toStdString(), advice.value_or("")) << expected;
        // The button may not exist in states without a restore. The chain of conditions then gives
        // false, which is what such a case expects, and the null pointer is never followed.
        QPushButton* restore = button("restore-from-status");
        EXPECT_EQ(restore && restore->isVisible() && restore->isEnabled(), state.offersRestore) << expected;
    }
    // By now the shared folder has been removed, and the learner must still be able to ask for
    // another try.
    EXPECT_TRUE(button("sync-now")->isEnabled());
    (void)pane;
}

TEST_F(PaneTest, ATwoDeviceFolderListsBothWithTheirCounts) {
    model.record(review().voice().card(card).grade(3).at(1'767'400'000));
    blockingWait(model.flushBackup(true));
    writeFileAtomically(sharedDevices() / "PHONE-B.jsonl",
                        encodeJsonLine(review().voice().card(card).grade(2).at(1'767'000'000)) + "\n" +
                            encodeJsonLine(review().voice().card(card).grade(3).at(1'767'000'500)) + "\n");
    // The record claims 1,234 reviews but the log beside it has two lines, hence "2 of 1,234
    // here". This computer's single review has been pushed, so its row shows a tick and a plain
    // count.
    writeFileAtomically(sharedDevices() / "PHONE-B.json",
                        encodeJson(DeviceRecord{"PHONE-B", "Phone B", "iOS", 1'767'000'600, 1234, {}, {}}));
    // Counts are grouped as the locale writes them.
    const icu::Locale before = icu::Locale::getDefault();
    // ICU functions do nothing when handed a status that already holds an error, so it must start
    // at zero.
    UErrorCode error = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), error);
    BackupView& pane = show();
    refresh();
    // Put back once the texts have been made and before the checks, because the default locale
    // belongs to the whole process and would carry over into later tests.
    icu::Locale::setDefault(before, error);
    QStringList rows;
    for (QWidget* row : pane.findChildren<QWidget*>("device-row")) {
        QStringList parts;
        for (const char* part : {"device-name", "device-count"})
            parts << row->findChild<QLabel*>(part)->text();
        rows << parts.join(" | ");
    }
    EXPECT_EQ(rows, QStringList({"test computer (this computer) | ✓ 1 review", "Phone B | 2 of 1,234 here"}));
}

TEST_F(PaneTest, AnExportForAnkiIsReadBackByTheImporter) {
    model.record(review().voice().card(card).grade(3).at(1'767'400'000));
    BackupView& pane = show();
    const fs::path chosen = sandbox.folder.path() / "out" / "veruduva.colpkg";
    fs::create_directories(chosen.parent_path());
    QString proposed;
    // Stands in for the file dialog. It keeps references to the test's locals, so it may be called
    // only while this test's body runs.
    pane.setSaveChooser([&](const QString& name) -> std::optional<fs::path> {
        proposed = name;
        return chosen;
    });
    button("export-for-anki")->click();
    // Checked before any event runs: the click itself must mark the pane as busy, with the export
    // still going on when it returns.
    EXPECT_TRUE(pane.busy());
    EXPECT_FALSE(button("restore-backup")) << "the troubleshooting group starts folded";
    ASSERT_TRUE(waitFor([&] { return !pane.busy(); }));
    settle();
    EXPECT_EQ(proposed, BackupView::proposedName("veruduva-", "colpkg"));
    ASSERT_TRUE(pane.notice());
    // rfind with position 0 can match only at the very start, so this tests for a prefix. The
    // counts after it are left open and are checked through the importer instead.
    EXPECT_EQ(pane.notice()->rfind("Wrote veruduva.colpkg: ", 0), 0u) << *pane.notice();
    EXPECT_EQ(text("pane-notice").toStdString(), *pane.notice());
    EXPECT_FALSE(pane.exportProgress());

    const PreparedCollection back = AnkiImport::prepare(chosen, sandbox.folder.path() / "reimport");
    // The three capitals come back as three cards, and the one review recorded above comes back
    // with them.
    EXPECT_EQ(back.cards, 3);
    EXPECT_EQ(back.reviews, 1);
}

TEST_F(PaneTest, AStoppedExportLeavesNoFile) {
    BackupView& pane = show();
    const fs::path chosen = sandbox.folder.path() / "stopped.apkg";
    pane.setSaveChooser([&](const QString&) -> std::optional<fs::path> { return chosen; });
    button("export-for-anki")->click();
    // Called straight after the click, with no events run in between, so the stop reaches an
    // export that the pane still counts as running.
    pane.stop();
    ASSERT_TRUE(waitFor([&] { return !pane.busy(); }));
    settle();
    EXPECT_EQ(*pane.notice(), "The export was stopped; nothing was written.");
    EXPECT_FALSE(fs::exists(chosen));
    EXPECT_TRUE(button("export-for-anki")->isEnabled());
}

TEST_F(PaneTest, TheSnapshotCountsLabelKeepsToOneLineWhereThereIsRoom) {
    for (const char* language : {"en", "fr"}) {
        sandbox.settings->setString("teacherLanguage", language);
        // exchange clears the member before the old pane is deleted, so the destructor cannot
        // delete it twice if the test ends early. A new pane is built because the language has
        // just changed.
        delete std::exchange(pane, nullptr);
        show();
        openDetails();
        auto* label = pane->findChild<QLabel*>("snapshot-label");
        ASSERT_TRUE(label) << language;
        // Under two line spacings means one line: at a spacing of 16, a label 20 high passes and
        // one 32 high fails. The width check after it catches a text that stays on one line but is
        // cut off.
        EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << label->text().toStdString();
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << language;
    }
}

TEST_F(PaneTest, TheLastExchangeAndTheFolderPathKeepToOneLineWhereThereIsRoom) {
    // An exchange with the shared folder has to have taken place for the pane to have a last one
    // to tell of.
    blockingWait(model.flushBackup(true));
    for (const char* language : {"en", "fr"}) {
        sandbox.settings->setString("teacherLanguage", language);
        delete std::exchange(pane, nullptr);
        show();
        openDetails();
        for (const char* name : {"last-exchange", "folder-path"}) {
            auto* label = pane->findChild<QLabel*>(name);
            ASSERT_TRUE(label) << name;
            EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << label->text().toStdString();
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
        }
    }
}

// Notes how the export's progress is laid out each time it is, while the export runs.
struct ProgressWatch : QObject {
    struct Seen {
        std::string text;
        int height, width, needed, line;
    };
    std::vector<Seen> seen;
    // Installed on the application, so it is asked about events for every object of this thread
    // and must pick out the label by type and name. Returning false lets each event go on to its
    // receiver, so watching does not alter the layout.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched->objectName() == "export-progress")
            if (auto* label = qobject_cast<QLabel*>(watched); label && !label->text().isEmpty()) {
                const QSize size = static_cast<QResizeEvent*>(event)->size();
                // Its text's height at the width it got: the row is as tall as its buttons.
                seen.push_back({label->text().toStdString(), label->heightForWidth(size.width()),
                                size.width(), label->fontMetrics().horizontalAdvance(label->text()),
                                label->fontMetrics().lineSpacing()});
            }
        return false;
    }
};

TEST_F(PaneTest, TheExportProgressKeepsToOneLineWhereThereIsRoom) {
    for (const char* language : {"en", "fr"}) {
        sandbox.settings->setString("teacherLanguage", language);
        delete std::exchange(pane, nullptr);
        show();
        pane->setSaveChooser([&](const QString&) -> std::optional<fs::path> {
            return sandbox.folder.path() / (std::string("progress-") + language + ".apkg");
        });
        ProgressWatch watch;
        QApplication::instance()->installEventFilter(&watch);
        button("export-for-anki")->click();
        // The outcome is kept rather than asserted at once, because a failed assertion returns
        // from the test, and the filter is to be taken off first.
        const bool ended = waitFor([&] { return !pane->busy(); });
        QApplication::instance()->removeEventFilter(&watch);
        ASSERT_TRUE(ended);
        settle();
        // Without this the loop below would pass with nothing measured, for instance if the label
        // were given another object name.
        ASSERT_FALSE(watch.seen.empty()) << language;
        for (const ProgressWatch::Seen& each : watch.seen) {
            EXPECT_LT(each.height, 2 * each.line) << each.text;
            EXPECT_GE(each.width, each.needed) << each.text;
        }
    }
}

TEST_F(PaneTest, AFrenchLearnerReadsWhyNothingWasBackedUpInFrench) {
    sandbox.settings->setString("teacherLanguage", "fr");
    // A push does not create the shared folder, so removing it makes the flush below end in a
    // refusal, whose French wording is then compared to the letter, with its curly apostrophes and
    // no-break spaces.
    fs::remove_all(sandbox.shared());
    model.record(review().voice().card(card).grade(3).at(1'767'400'000));
    blockingWait(model.flushBackup(true));
    ASSERT_TRUE(model.backup().refused());
    show();
    EXPECT_EQ(
        text("backup-refusal").toStdString(),
        "Le dossier partagé n’est pas disponible, donc tes révisions n’existent que sur cet ordinateur. "
        "Choisis le dossier partagé dans Sauvegarde et synchro, ou indique-le dans le réglage «\u00a0syncDir\u00a0» ou VERUDUVA_SYNC_DIR.");
}

// The pane names the window, offers to choose the shared folder, and keeps the choice in "syncDir".
TEST_F(PaneTest, ThePaneTitlesTheWindowAndTheSharedFolderIsChosenThere) {
    BackupView& pane = show();
    EXPECT_EQ(pane.windowTitle(), "Backup & sync");
    const fs::path chosen = sandbox.folder.path() / "Sync" / "Veruduva";
    std::vector<std::optional<fs::path>> startedAt;
    pane.setFolderChooser([&](const std::optional<fs::path>& from) -> std::optional<fs::path> {
        startedAt.push_back(from);
        // The call has already been added to the list, so a size of 1 means the first one, which
        // is answered as a cancelled dialog. The second gets the new folder.
        return startedAt.size() == 1 ? std::nullopt : std::optional<fs::path>(chosen);
    });
    button("choose-shared-folder")->click(); // cancelled
    EXPECT_FALSE(sandbox.settings->string("syncDir"));
    button("choose-shared-folder")->click();
    settle();
    // Both dialogs start from the folder in use at the time. The second does so as well, since the
    // cancelled one changed nothing.
    EXPECT_EQ(startedAt, (std::vector<std::optional<fs::path>>{sandbox.shared(), sandbox.shared()}));
    EXPECT_EQ(sandbox.settings->string("syncDir"), chosen.string());
    ASSERT_TRUE(pane.notice());
    EXPECT_NE(pane.notice()->find("Shared folder set to " + chosen.string()), std::string::npos) << *pane.notice();
}

// The report is saved where the learner is told, and with a support address a message is started too.
TEST_F(PaneTest, AProblemReportIsSavedAndSentOnlyWhereThereIsAnAddress) {
    BackupView& pane = show();
    std::vector<QUrl> opened;
    pane.setOpener([&](const QUrl& url) { opened.push_back(url); });
    const auto savedReport = [&]() -> fs::path {
        // value_or returns a temporary, and binding it to a const reference keeps it alive to the
        // end of the lambda.
        const std::string& notice = pane.notice().value_or("");
        const size_t at = notice.find(sandbox.support().string());
        if (at == std::string::npos) return {};
        const size_t end = notice.find(".txt", at);
        // Cuts the path out of the sentence with its ending included: with the path starting at 10
        // and ".txt" found at 40, the length is 40 + 4 - 10 = 34. An empty path means that the
        // notice names no saved report.
        return end == std::string::npos ? fs::path() : fs::path(notice.substr(at, end + 4 - at));
    };
    pane.reportProblem();
    const fs::path first = savedReport();
    ASSERT_FALSE(first.empty()) << pane.notice().value_or("");
    EXPECT_TRUE(readFile(first).starts_with("What happened:")) << first;
    EXPECT_TRUE(opened.empty());

    sandbox.settings->setString("supportEmail", "help@example.org");
    pane.reportProblem();
    EXPECT_TRUE(fs::exists(savedReport()));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].toString().startsWith("mailto:help@example.org?subject=")) << opened[0].toString().toStdString();
    EXPECT_NE(pane.notice()->find("help@example.org"), std::string::npos);
}

TEST_F(PaneTest, ARestoreAsksThenBringsTheReviewsBackAndKeepsTheOldLogAside) {
    model.record(review().voice().card(card).grade(3).at(1'767'400'000));
    model.record(review().voice().card(card).grade(4).at(1'767'400'300));
    blockingWait(model.flushBackup(true));
    // This computer's log lost its second line.
    const fs::path log = sandbox.sync->config.localLogURL;
    // Keeps the first review and drops the second. With the third recorded below, the local log
    // holds reviews one and three and the shared copy one and two: two each, yet neither contains
    // the other.
    writeFileAtomically(log, encodeJsonLine(review().voice().card(card).grade(3).at(1'767'400'000)) + "\n");
    model.reload();
    // A review made since: a push now leaves the fuller shared copy alone, and the pane says so beside
    // counts that look settled.
    model.record(review().voice().card(card).grade(3).at(1'767'400'600));
    blockingWait(model.flushBackup(true));
    ASSERT_TRUE(model.backup().refused());
    BackupView& pane = show();
    EXPECT_NE(text("backup-refusal").toStdString().find("so it was left untouched"), std::string::npos)
        << text("backup-refusal").toStdString();
    // Said in a callout's place, it shows in the warning colour rather than the callout's grey.
    auto* refusal = pane.findChild<QLabel*>("backup-refusal");
    EXPECT_EQ(refusal->palette().color(refusal->foregroundRole()), Palette::warning());
    EXPECT_EQ(pane.findChild<QLabel*>("sync-icon")->text(), QString::fromUtf8("⟳"));
    openDetails();
    ASSERT_TRUE(button("restore-backup"));
    EXPECT_TRUE(button("restore-backup")->isEnabled());

    button("restore-backup")->click();
    // Found right after the click, so the question must be opened without a loop of its own; a
    // blocking dialog would hold the test inside click.
    auto* box = pane.findChild<QMessageBox*>("restore-confirmation");
    ASSERT_TRUE(box);
    box->button(QMessageBox::Cancel)->click();
    settle();
    EXPECT_FALSE(pane.notice()) << "cancelled: nothing happens";
    EXPECT_EQ(ReviewLog::readLog(log).entries.size(), 2u);

    button("restore-backup")->click();
    box = pane.findChild<QMessageBox*>("restore-confirmation");
    ASSERT_TRUE(box);
    box->findChild<QPushButton*>("confirm-restore")->click();
    // Both conditions are needed: a notice may appear while work goes on, and a pane that is not
    // busy may not have begun.
    ASSERT_TRUE(waitFor([&] { return pane.notice().has_value() && !pane.busy(); }));
    settle();
    EXPECT_EQ(pane.notice()->rfind("Restored 1 review(s) from the backup. The review log as it was is kept in set-aside/", 0), 0u)
        << *pane.notice();
    // Two entries were here and one came from the backup, giving three. The copy set aside must
    // still have the two from before.
    EXPECT_EQ(ReviewLog::readLog(log).entries.size(), 3u);
    EXPECT_EQ(model.store()->appReviews.at(card), 3);
    // The restored log, the review made since included, is shared before the pane counts it.
    EXPECT_TRUE(text("backup-refusal").isEmpty()) << "the restore's push is healthy again";
    EXPECT_TRUE(text("sync-headline").startsWith("Up to date")) << text("sync-headline").toStdString();
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(sandbox.support() / "set-aside"))
        kept.push_back(entry.path() / "review_log.jsonl");
    // One folder for the one restore that was confirmed; the cancelled one must not have set
    // anything aside.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReviewLog::readLog(kept[0]).entries.size(), 2u);
}

} // namespace
} // namespace vellorin

namespace vellorin {
namespace {

// The pane all safe, pending with an error, with two devices, and after an
// export; VELLORIN_SCREENSHOTS names a folder to keep the pictures in.
TEST_F(PaneTest, EachStateIsDrawn) {
    const char* folder = std::getenv("VELLORIN_SCREENSHOTS");
    auto shot = [&](const char* name) {
        settle();
        const QImage image = pane->grab().toImage();
        EXPECT_TRUE(testing_support::drawn(image).looksDrawn()) << name;
        if (folder) image.save(QString::fromUtf8(folder) + "/" + name + ".png");
    };
    model.record(review().voice().card(card).grade(3).at(1'767'400'000));
    blockingWait(model.flushBackup(true));
    BackupView& pane = show();
    refresh();
    shot("pane-safe");

    writeFileAtomically(sharedDevices() / "PHONE-B.jsonl", encodeJsonLine(review().voice().card(card).grade(2).at(1'767'000'000)) + "\n");
    writeFileAtomically(sharedDevices() / "PHONE-B.json",
                        encodeJson(DeviceRecord{"PHONE-B", "Phone B", "iOS", 1'767'000'600, 1, {}, {}}));
    refresh();
    shot("pane-two-devices");

    // This computer's log lost: the backup holds what only Restore brings back.
    const std::string kept = readFile(sandbox.sync->config.localLogURL);
    fs::remove(sandbox.sync->config.localLogURL);
    model.reload();
    refresh();
    shot("pane-only-in-backup");
    writeFileAtomically(sandbox.sync->config.localLogURL, kept);
    model.reload();
    refresh();

    const fs::path chosen = sandbox.folder.path() / "veruduva.apkg";
    pane.setSaveChooser([&](const QString&) -> std::optional<fs::path> { return chosen; });
    button("export-for-anki")->click();
    ASSERT_TRUE(waitFor([&] { return !pane.busy(); }));
    shot("pane-export-report");

    model.record(review().voice().card(card).grade(1).at(1'767'400'500));
    // A plain file takes the place of the devices folder, so nothing can be written inside it and
    // the push fails. The folder must be removed first, as a file cannot replace a directory that
    // has contents. The review recorded just before is what stays pending.
    fs::remove_all(sharedDevices());
    writeFileAtomically(sharedDevices(), "not a folder");
    blockingWait(model.flushBackup(true));
    refresh();
    openDetails();
    shot("pane-pending-error");
}

} // namespace
} // namespace vellorin
