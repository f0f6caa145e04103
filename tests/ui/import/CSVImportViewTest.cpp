// The add-cards sheet driven through its widgets, from each source to the
// report: a text export of Anki's, pasted notes with a duplicate, a deck the
// loopback tutor drafts; files the readers refuse; a write that fails and is
// retried; and nothing written before Import or after closing mid-read.
#include "ui/import/CSVImportView.hpp"

#include "core/base/Environment.hpp"
#include "core/content/ContentStore.hpp"
#include "live/app/AppModel.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/client/LoopbackService.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/UiApplication.hpp"
#include "tests/ui/Wheel.hpp"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <fstream>
#include <QDialog>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing_support::StoreSandbox;
using testing_support::turnWheel;
using testing_support::waitFor;

// VELLORIN_SHARED_DIR is fixed when the tests are built. The folder may be absent at run time, so
// tests that use it check first: one skips itself, another pastes notes instead.
const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";

// The single template has ord 0, which is the ord sheetBundle gives its card. The order of the
// fields is kept, and qfmt alone decides what the card asks.
nlohmann::json notetypeJson(const std::string& name, std::vector<std::string> fields, const std::string& qfmt) {
    return {{"name", name},
            {"css", ""},
            {"fields", fields},
            {"templates", {{{"ord", 0}, {"name", "Card 1"}, {"qfmt", qfmt}, {"afmt", "{{FrontSide}}<hr>"}}}}};
}

// A collection with Basic and Cloze, holding one card that asks "chien".
nlohmann::json sheetBundle() {
    // The id 500 is used again outside this function: the undo test writes an edit for card 500,
    // and the long-name test copies this card under 501. Change them together.
    nlohmann::json card = testing_support::cardJson(500, "Biology");
    // This must match the key "10" in the notetypes map below, which is how the card gets its
    // Front and Back fields.
    card["notetype_id"] = 10;
    card["ord"] = 0;
    card["fields"] = {{"Front", "chien"}, {"Back", "a dog"}};
    nlohmann::json bundle = testing_support::bundleJson({card});
    bundle["notetypes"] = {{"10", notetypeJson("Basic", {"Front", "Back"}, "{{Front}}")},
                           {"20", notetypeJson("Cloze", {"Text", "Back Extra"}, "{{cloze:Text}}")}};
    return bundle;
}

// Each test gets its own store, its own model and at most one live sheet held in view. Tests drive
// the sheet through widgets found by object name, wait with settled(), then read the results from
// the content log on disk and from the model.
struct SheetTest : ::testing::Test {
    // The model is already built when this body runs, before there is a bundle on disk, so
    // reload() is what brings the card into it. Writing the bundle must come first.
    SheetTest() {
        sandbox.settings->setString("teacherLanguage", "en");
        sandbox.writeBundle(sheetBundle());
        model.reload();
    }
    // The sheet refers to the model and calls back into this fixture, so it goes before the
    // members are destroyed. A test that deletes the sheet itself must set view to null, or this
    // would delete it twice.
    ~SheetTest() override { delete view; }

    // Each call builds a new sheet and overwrites view without deleting the last one, so a test
    // that needs several must delete each before asking for the next. The third argument is left
    // empty, and the two callbacks only count.
    CSVImportView& sheet(std::optional<std::string> deck = std::nullopt) {
        view = new CSVImportView(model, std::move(deck), std::nullopt, [this] { ++imported; }, [this] { ++closed; });
        view->resize(620, 700);
        view->show();
        return *view;
    }
    // Gives the first descendant with that object name, or null. Tests look a widget up again
    // after a setting changes, because the page may have been drawn anew and an earlier pointer
    // may be stale.
    template <typename T> T* child(const char* name) const { return view->findChild<T*>(name); }
    // Waits until the sheet is no longer busy, then runs one more round of events so that what was
    // queued at the end of the work is delivered before a test looks. The comma makes that second
    // half true, so the result is that of the wait.
    bool settled() const {
        return waitFor([this] { return !view->busy(); }) && (QApplication::processEvents(), true);
    }
    // Decodes the file afresh on each call, so it shows what was really written and not what the
    // model holds. A log that does not exist yet counts as empty, which is what the "nothing
    // written" checks rely on.
    std::vector<ContentRecord> contentLog() const {
        return fs::exists(sandbox.sync->config.contentURL) ? ContentStore::decode(sandbox.sync->config.contentURL)
                                                            : std::vector<ContentRecord>{};
    }
    // A disabled button ignores the mouse, so the state is checked first and a click that could do
    // nothing fails here by name. ASSERT returns from this helper only; the calling test carries
    // on.
    void click(const char* name) const {
        QPushButton* button = child<QPushButton>(name);
        ASSERT_TRUE(button) << name;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Labels on hidden pages are passed over, so the result is what the learner can read now.
    // Order follows the widget tree, and tests compare whole lists, so the order in which labels
    // are added matters.
    QStringList texts(const char* name) const {
        QStringList out;
        for (QLabel* label : view->findChildren<QLabel*>(name))
            if (label->isVisible()) out << label->text();
        return out;
    }
    // A report line may be one label or a row holding several. findChildren leaves out the widget
    // itself, so a line that is itself a label is added separately. A missing or hidden line gives
    // an empty string.
    QString reportText(const char* name) const {
        QWidget* line = child<QWidget>(name);
        if (!line || !line->isVisible()) return {};
        QStringList parts;
        for (QLabel* label : line->findChildren<QLabel*>())
            if (!label->text().isEmpty()) parts << label->text();
        if (auto* label = qobject_cast<QLabel*>(line)) parts << label->text();
        return parts.join(" ");
    }
    // Needs the undo button to have been clicked just before: the click returns with the box still
    // open as a child of the sheet, which is why it can be found and answered here.
    void confirmUndo() const {
        auto* box = view->findChild<QMessageBox*>("undo-confirmation");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Undo this import?");
        QTest::mouseClick(box->findChild<QPushButton*>("confirm-undo"), Qt::LeftButton);
    }
    // The count comes before at(), which would throw for a card without a Front, such as one of
    // the Cloze notetype. The pointer leads into the model's store, so tests ask again after an
    // import or undo instead of keeping it.
    const BundleCard* cardAsking(const std::string& front) const {
        for (const BundleCard& card : model.store()->cards)
            if (card.fields.count("Front") && card.fields.at("Front") == front) return &card;
        return nullptr;
    }

    // Members are built in the order they are declared. This one comes first so that the
    // application exists before the model and any widget, and the sandbox precedes the model,
    // which is given its sync.
    bool ready = (testing_support::ensureApplication(), true);
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    CSVImportView* view = nullptr;
    // Goes up after an import and again after its undo: the first test expects 1, then 2. A failed
    // write leaves it alone.
    int imported = 0;
    int closed = 0;
};

TEST_F(SheetTest, AnAnkiTextExportGoesFromTheFileToTheReportAndBack) {
    const fs::path text = fixtures / "anki_text-2fields.txt";
    if (!fs::exists(text)) GTEST_SKIP() << "no Anki fixtures";
    CSVImportView& sheet = this->sheet("Biology");
    EXPECT_EQ(child<QLineEdit>("import-deck-name")->text(), "Biology");
    sheet.open(text);
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::options);
    EXPECT_TRUE(contentLog().empty()) << "nothing before Import";
    auto* front = child<QComboBox>("column-Front");
    ASSERT_TRUE(front);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same form is used for the error texts below.
    EXPECT_EQ(front->currentText().toStdString().rfind("Column 1", 0), 0u);
    EXPECT_EQ(child<QComboBox>("column-Back")->itemText(0), "Nothing");
    const QStringList summary = texts("import-summary");
    ASSERT_FALSE(summary.isEmpty());
    EXPECT_TRUE(summary[0].startsWith("Adds ")) << summary[0].toStdString();
    // Taken before the import, from the plan itself, so that the log can be measured against what
    // was promised.
    const size_t adding = sheet.session()->plan().adding().size();
    ASSERT_GT(adding, 0u);

    click("commit-import");
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::report);
    EXPECT_EQ(imported, 1);
    EXPECT_TRUE(child<QPushButton>("done-import")->isVisible());
    EXPECT_FALSE(child<QPushButton>("cancel-import")->isVisible());
    std::vector<ContentRecord> log = contentLog();
    ASSERT_EQ(log.size(), adding + 1) << "the cards and one walk line for Biology";
    EXPECT_EQ(log.front().device, "import anki_text-2fields.txt");
    EXPECT_EQ(log.back().kind, "deck");
    EXPECT_EQ(log.back().deck, "Biology");
    EXPECT_EQ(log.back().walk_new, true);
    // The 1 is the card the bundle already held.
    EXPECT_EQ(model.store()->cards.size(), 1 + sheet.written()->added.size());
    EXPECT_TRUE(reportText("report-added").startsWith("Added ")) << reportText("report-added").toStdString();

    click("undo-import");
    confirmUndo();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(sheet.undone());
    EXPECT_EQ(imported, 2);
    EXPECT_FALSE(child<QPushButton>("undo-import")) << "the undone report has no undo button";
    EXPECT_TRUE(reportText("report-undone").contains("Import undone"));
    // Undo takes no line out of the log; it appends one for each card added. With three cards the
    // log would go from 4 lines, walk line included, to 7.
    EXPECT_EQ(contentLog().size(), log.size() + sheet.written()->added.size());
    // Either outcome counts as undone: the card is gone from the store, or it is still there and
    // marked deleted.
    for (int64_t id : sheet.written()->added)
        EXPECT_TRUE(model.store()->card(id) == nullptr || model.store()->card(id)->deleted) << id;
    click("done-import");
    EXPECT_EQ(closed, 1);
}

TEST_F(SheetTest, PastedNotesShowTheDuplicateAndUpdateItWhenAsked) {
    CSVImportView& sheet = this->sheet();
    QTest::keyClicks(child<QLineEdit>("import-deck-name"), "Biology");
    EXPECT_FALSE(child<QPushButton>("preview-pasted-notes")->isVisible()) << "blank notes: no Read as written";
    // "chat" is new. "chien" is the Front of the bundle's card, so it counts as a duplicate even
    // though its answer differs, "a hound" against "a dog". That leaves one card to add.
    child<QPlainTextEdit>("import-notes-editor")->setPlainText("chat: a cat\nchien: a hound\n");
    click("preview-pasted-notes");
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::options);
    EXPECT_EQ(texts("import-summary"), QStringList({"Adds 1 card to Biology.", "It can be asked on a walk."}));
    QStringList leftOut;
    for (QWidget* row : view->findChildren<QWidget*>("left-out-row"))
        for (QLabel* label : row->findChildren<QLabel*>())
            leftOut << label->text();
    // The notes become a file of their own whose header lines count too.
    EXPECT_EQ(leftOut, QStringList({"Line 7: already in your collection", "chien"}));

    auto* existing = child<QComboBox>("existing-picker");
    // Setting the index in code does not send activated, which Qt keeps for a choice by the user.
    // It is emitted by hand so that the sheet takes the choice and plans again.
    existing->setCurrentIndex(1);
    emit existing->activated(1);
    ASSERT_TRUE(settled());
    EXPECT_EQ(texts("import-summary"),
              QStringList({"Adds 1 card to Biology.", "It can be asked on a walk.", "Updates 1 card."}));
    // Without the walk, the deck line is left out of the log, so only the two card lines are
    // expected below.
    child<QCheckBox>("walk-toggle")->setChecked(false);

    // Ctrl+Return does the work of the Import button here, so the shortcut is covered as well as
    // the click.
    QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::report);
    const std::vector<ContentRecord> log = contentLog();
    ASSERT_EQ(log.size(), 2u) << "one create, one update, no walk line";
    // Notes have no file name, so the deck's name marks the lines; an import from a file is marked
    // with the file's name instead.
    for (const ContentRecord& line : log)
        EXPECT_EQ(line.device, "import Biology");
    EXPECT_EQ(cardAsking("chien")->fields.at("Back"), "a hound");
    ASSERT_TRUE(cardAsking("chat"));
    EXPECT_EQ(reportText("report-updated"), "Updated 1 card");

    click("undo-import");
    EXPECT_EQ(view->findChild<QMessageBox*>("undo-confirmation")->informativeText(),
              "The card it added will stop coming up. The cards it updated go back to what they said.");
    confirmUndo();
    ASSERT_TRUE(settled());
    // The old answer comes back, not a blank: undoing an update restores the value from before the
    // import.
    EXPECT_EQ(cardAsking("chien")->fields.at("Back"), "a dog");
}

// Notes typed or pasted are not thrown away by Cancel without a question.
TEST_F(SheetTest, CancelAsksBeforeDiscardingTypedNotes) {
    sheet();
    child<QPlainTextEdit>("import-notes-editor")->setPlainText("chat: a cat\n");
    click("cancel-import");
    auto* box = view->findChild<QMessageBox*>("discardConfirmation");
    ASSERT_TRUE(box);
    // The question alone must not close the sheet; only the answer to it does.
    EXPECT_EQ(closed, 0);
    QTest::mouseClick(box->findChild<QPushButton*>("confirmDiscard"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(closed, 1);
}

// An answer another writer changed after the import stays through its undo, and the confirmation says so.
TEST_F(SheetTest, UndoLeavesAFieldEditedSinceTheImportAndSaysSo) {
    CSVImportView& sheet = this->sheet();
    QTest::keyClicks(child<QLineEdit>("import-deck-name"), "Biology");
    child<QPlainTextEdit>("import-notes-editor")->setPlainText("chien: a hound\n");
    click("preview-pasted-notes");
    ASSERT_TRUE(settled());
    auto* existing = child<QComboBox>("existing-picker");
    existing->setCurrentIndex(1);
    emit existing->activated(1);
    ASSERT_TRUE(settled());
    QTest::keyClick(view, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::report);
    ASSERT_EQ(cardAsking("chien")->fields.at("Back"), "a hound");

    // The stamp is one past the last line of the import, so this edit ranks as later than the
    // import's own update.
    ContentRecord edit = ContentRecord::cardLine(500, "update", contentLog().back().ts + 1);
    edit.fields = FieldMap{{"Back", "a big hound"}};
    // The edit goes straight to the log, and the model is not reloaded here. The sheet has to
    // notice it by itself when undo is pressed.
    ContentStore::append(edit, sandbox.sync->config.contentURL);

    click("undo-import");
    // Nothing was added in this import, so the sentence about added cards is absent.
    EXPECT_EQ(view->findChild<QMessageBox*>("undo-confirmation")->informativeText(),
              "The cards it updated go back to what they said. The card edited since the import keeps those edits.");
    confirmUndo();
    ASSERT_TRUE(settled());
    EXPECT_EQ(cardAsking("chien")->fields.at("Back"), "a big hound");
}

// The press on Import ends the typing of a deck name and so replans; that one click still imports, into the typed deck.
TEST_F(SheetTest, OneClickOnImportWritesIntoTheDeckJustTyped) {
    CSVImportView& sheet = this->sheet();
    QTest::keyClicks(child<QLineEdit>("import-deck-name"), "Biology");
    child<QPlainTextEdit>("import-notes-editor")->setPlainText("chat: a cat\nloup: a wolf\n");
    click("preview-pasted-notes");
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::options);
    // A widget has keyboard focus only while its window is active, so the focus check below
    // depends on this.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    QLineEdit* typed = child<QComboBox>("deck-picker")->lineEdit();
    typed->setFocus(Qt::MouseFocusReason);
    typed->selectAll();
    // No Return follows, so the name is still being typed when Import is pressed. The plan at that
    // moment is still the one made for Biology.
    QTest::keyClicks(typed, "Zoology");
    ASSERT_TRUE(typed->hasFocus());

    click("commit-import");
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::report);
    EXPECT_EQ(model.store()->cardCount("Zoology"), 2);
    EXPECT_EQ(model.store()->cardCount("Biology"), 1) << "only the card that was there";
}

// A deck of a long name in the collection is cut in the deck menu; the options keep to the sheet. The
// menu took that name's width, and the whole pane ran past the sheet's right edge.
TEST_F(SheetTest, ALongDeckNameKeepsTheOptionsOnTheSheet) {
    nlohmann::json bundle = sheetBundle();
    // This is a copy, so the first card stays as it was. It needs its own cid to be a second card
    // instead of the same one again.
    nlohmann::json card = bundle["cards"][0];
    card["cid"] = 501;
    card["home_deck"] = std::string(200, 'D');
    bundle["cards"].push_back(card);
    sandbox.writeBundle(bundle);
    model.reload();
    CSVImportView& sheet = this->sheet();
    QTest::keyClicks(child<QLineEdit>("import-deck-name"), "Biology");
    child<QPlainTextEdit>("import-notes-editor")->setPlainText("chat: a cat\n");
    click("preview-pasted-notes");
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::options);
    auto* deck = child<QComboBox>("deck-picker");
    // Two entries, Biology and the long name, prove that the long name really is in the menu;
    // otherwise the width check would show nothing.
    ASSERT_EQ(deck->count(), 2);
    // Takes the right edge of the picker in the sheet's own coordinates, since the picker sits
    // inside nested widgets.
    EXPECT_LE(deck->mapTo(view, QPoint(deck->width(), 0)).x(), view->width());
}

// Turning the wheel over a picker the learner is not in scrolls the options and changes no mapping.
TEST_F(SheetTest, TheWheelOverAPickerScrollsTheOptionsUntilThePickerIsChosen) {
    CSVImportView& sheet = this->sheet();
    QTest::keyClicks(child<QLineEdit>("import-deck-name"), "Capitals");
    child<QPlainTextEdit>("import-notes-editor")
        ->setPlainText("Capital of Italy: Rome\nCapital of Peru: Lima\nCapital of Chad: N'Djamena\n");
    click("preview-pasted-notes");
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::options);
    // Lower than the usual 700, so that the options no longer fit and there is something to
    // scroll.
    view->resize(620, 420);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view));
    QApplication::processEvents();
    QScrollBar* pane = nullptr;
    // Keeps a scroll area only if it is visible and has somewhere to go; one with a maximum of 0
    // could not show that the wheel reached it.
    for (QScrollArea* area : view->findChildren<QScrollArea*>())
        if (area->isVisible() && area->verticalScrollBar()->maximum() > 0) pane = area->verticalScrollBar();
    ASSERT_TRUE(pane);
    const QStringList summary = texts("import-summary");
    // By name: a changed setting draws the page anew.
    QStringList pickers;
    for (QComboBox* picker : view->findChildren<QComboBox*>())
        if (picker->isVisible()) pickers << picker->objectName();
    ASSERT_GE(pickers.size(), 4); // the separator, the deck, Front and Back, what to do with a card already there
    for (const QString& name : pickers) {
        SCOPED_TRACE(name.toStdString());
        auto* picker = child<QComboBox>(name.toUtf8().constData());
        const QString before = picker->currentText();
        // Back to the top for each picker, so that a value above 0 afterwards comes from this turn
        // of the wheel and not from an earlier one.
        pane->setValue(0);
        // In an editable picker the line edit lies over the box and is what the pointer would be
        // on, so the wheel is sent there.
        turnWheel(picker->isEditable() ? static_cast<QWidget*>(picker->lineEdit()) : picker);
        ASSERT_TRUE(settled());
        // A changed setting would have rebuilt the page with new widgets. The same pointer shows
        // that no redraw took place, and makes it valid to read picker below.
        ASSERT_EQ(child<QComboBox>(name.toUtf8().constData()), picker);
        EXPECT_EQ(picker->currentText(), before);
        EXPECT_FALSE(picker->hasFocus());
        EXPECT_GT(pane->value(), 0);
    }
    EXPECT_EQ(texts("import-summary"), summary);

    // Tabbed into, the picker is the learner's to turn.
    auto* front = child<QComboBox>("column-Front");
    front->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(front->hasFocus());
    turnWheel(front);
    ASSERT_TRUE(settled());
    // Front began on column 1 and one turn moves it to column 2. It is looked up again because
    // this change does redraw the page.
    EXPECT_EQ(child<QComboBox>("column-Front")->currentText(), "Column 2: Back");
}

TEST_F(SheetTest, ADeckDraftedByTheTutorIsPlannedAndImported) {
    test::LoopbackService service;
    CSVImportView& sheet = this->sheet();
    auto client = VeruduvaClient::ephemeral(service.base());
    // The sheet knows only this function, not the client. The lambda holds its own copy of the
    // client handle, so the generator does not depend on the local variable.
    sheet.setGenerator([client](std::string source, std::optional<std::string> deck, int count, std::string language) {
        return client->generateCards(std::move(source), std::move(deck), count, std::move(language));
    });
    QTest::keyClicks(child<QLineEdit>("import-deck-name"), "  ");
    EXPECT_FALSE(child<QPushButton>("generate-ai-cards")->isEnabled()) << "a name of spaces only";
    // The spaces must go before the real name is typed, as keyClicks adds to what the field
    // already holds.
    child<QLineEdit>("import-deck-name")->clear();
    child<QPlainTextEdit>("import-notes-editor")
        ->setPlainText("Glycolysis splits glucose. The Krebs cycle makes NADH. Oxidative phosphorylation makes ATP.");
    QTest::keyClicks(child<QLineEdit>("import-deck-name"), "Cellular Respiration");
    click("generate-ai-cards");
    // Checked before any waiting: the click only starts the request, and while it runs the other
    // sources are locked.
    EXPECT_TRUE(sheet.generating());
    EXPECT_EQ(child<QPushButton>("generate-ai-cards")->text(), "Drafting…");
    EXPECT_FALSE(child<QPushButton>("choose-import-file")->isEnabled());
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::options) << (sheet.error() ? *sheet.error() : "");
    ASSERT_FALSE(service.standIn.received().empty());
    // Looks at the request the service really received. The test never sets a count, so 12 is what
    // the sheet asks for by itself.
    const auto body = nlohmann::json::parse(service.standIn.received().back().body.toStdString());
    EXPECT_EQ(body["count"], 12);
    EXPECT_EQ(body["deck"], "Cellular Respiration");
    // Twelve were asked for and three came back. The plan follows the answer, not the request.
    EXPECT_EQ(sheet.session()->plan().adding().size(), 3u);

    click("commit-import");
    ASSERT_TRUE(settled());
    ASSERT_EQ(sheet.page(), CSVImportView::Page::report);
    EXPECT_EQ(reportText("report-added"), "Added 3 cards to Cellular Respiration");
    EXPECT_EQ(contentLog().front().device, "import Cellular Respiration");
    EXPECT_EQ(model.store()->cardCount("Cellular Respiration"), 3);
}

TEST_F(SheetTest, FilesTheReadersRefuseStayOnTheStartScreenWithTheirText) {
    const fs::path folder = sandbox.folder.path() / "cards";
    // Makes deck.csv itself a folder, so the name looks right but there is no file to read.
    fs::create_directories(folder / "deck.csv");
    const fs::path fifo = folder / "pipe.csv";
    // Opening a pipe for reading normally blocks until something writes to it, and nothing does
    // here. The sheet must refuse it without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = folder / "big.csv";
    { std::ofstream(big) << "a,b\n"; }
    // Stretches the four bytes written above to one byte past the limit, the smallest size that
    // must be refused.
    fs::resize_file(big, CSVFile::maximumBytes + 1);
    // The byte 0x81 after "chien" cannot stand alone in UTF-8, so the file is not valid text in
    // that encoding.
    const fs::path binary = folder / "binary.txt";
    { std::ofstream(binary, std::ios::binary) << "chat\tcat\nchien\x81\tdog\n"; }
    struct Case {
        fs::path file;
        std::string text;
    };
    for (const Case& refused : std::vector<Case>{{folder / "deck.csv", "deck.csv could not be read"},
                                                 {fifo, "pipe.csv could not be read"},
                                                 {big, "big.csv is too big to be a file of cards"},
                                                 {binary, "binary.txt is not a text file: "}}) {
        CSVImportView& sheet = this->sheet();
        sheet.open(refused.file);
        ASSERT_TRUE(settled());
        EXPECT_EQ(sheet.page(), CSVImportView::Page::start) << refused.file;
        ASSERT_TRUE(sheet.error()) << refused.file;
        EXPECT_EQ(sheet.error()->rfind(refused.text, 0), 0u) << *sheet.error();
        EXPECT_TRUE(child<QLabel>("import-error")->isVisible());
        // sheet() would overwrite the pointer on the next round, so this sheet is deleted first,
        // and view is cleared for the fixture's destructor and for a failure in between.
        delete view;
        view = nullptr;
    }
    EXPECT_TRUE(contentLog().empty());
}

TEST_F(SheetTest, AFailedWriteKeepsThePaneAndTheRetryWritesOnce) {
    CSVImportView& sheet = this->sheet("Biology");
    child<QPlainTextEdit>("import-notes-editor")->setPlainText("chat: a cat\nloup: a wolf\n");
    click("preview-pasted-notes");
    ASSERT_TRUE(settled());
    // The content log cannot be written: a folder stands in its place.
    const fs::path log = sandbox.sync->config.contentURL;
    fs::create_directories(log);
    click("commit-import");
    ASSERT_TRUE(settled());
    // Staying on the options keeps the plan, so the same button can be pressed again without
    // reading the notes anew.
    EXPECT_EQ(sheet.page(), CSVImportView::Page::options);
    ASSERT_TRUE(sheet.error());
    EXPECT_EQ(sheet.error()->rfind("Couldn't import: ", 0), 0u) << *sheet.error();
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(model.store()->cards.size(), 1u);

    // Removes the folder only if it is empty and throws otherwise, so it also shows that the
    // failed write left nothing inside.
    fs::remove(log);
    click("commit-import");
    ASSERT_TRUE(settled());
    EXPECT_EQ(sheet.page(), CSVImportView::Page::report);
    EXPECT_FALSE(sheet.error());
    EXPECT_FALSE(child<QLabel>("import-error")->isVisible());
    // A first attempt that had left lines behind, or a second that wrote twice, would give more
    // than three.
    EXPECT_EQ(contentLog().size(), 3u) << "two cards and the walk line";
    EXPECT_EQ(model.store()->cards.size(), 3u);
}

TEST_F(SheetTest, ClosingWhileReadingWritesNothing) {
    std::string rows;
    // Enough rows that the sheet should still be busy when it is checked right after open().
    for (int i = 0; i < 20000; ++i)
        rows += "question " + std::to_string(i) + "\tanswer\n";
    const fs::path file = sandbox.folder.path() / "many.tsv";
    { std::ofstream(file) << rows; }
    CSVImportView& sheet = this->sheet();
    sheet.open(file);
    EXPECT_TRUE(sheet.busy());
    EXPECT_TRUE(child<QProgressBar>("import-progress")->isVisible());
    // Deletes the sheet with the read still under way. The steps after it give a late result every
    // chance to arrive: events run, the thread pool is drained, then whatever its last work queued
    // is delivered.
    delete view;
    view = nullptr;
    testing_support::runEventsFor(300);
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    EXPECT_TRUE(contentLog().empty());
}

// The sheet's window bears its name, as the other sheets' do; it was the bare application name.
TEST_F(SheetTest, TheSheetsWindowIsNamedAfterIt) {
    QDialog host;
    auto* layout = new QVBoxLayout(&host);
    // Built without sheet(), so view stays null. Adding it to the layout makes it a child of the
    // dialog, which then deletes it; holding it in view as well would delete it twice.
    auto* sheet = new CSVImportView(model, std::nullopt, std::nullopt, [] {}, [] {});
    layout->addWidget(sheet);
    host.show();
    QApplication::processEvents();
    // Nothing in this test names the dialog, so the title can only have come from the sheet inside
    // it.
    EXPECT_EQ(host.windowTitle(), "Add cards");
}

// Tab leaves the notes for the next control, as in the card editor's fields: it typed a tab into
// them, so the keys never reached "Read as written" or "Generate with AI".
TEST_F(SheetTest, TabLeavesTheNotesForTheirButtons) {
    this->sheet();
    // focusWidget() reports on the active window, so the sheet is made active before focus is
    // moved.
    QApplication::setActiveWindow(view);
    auto* notes = child<QPlainTextEdit>("import-notes-editor");
    notes->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(notes, "chat: a cat");
    QTest::keyClick(notes, Qt::Key_Tab);
    EXPECT_EQ(notes->toPlainText(), "chat: a cat");
    EXPECT_NE(QApplication::focusWidget(), notes);
    // Sent to whichever control took the focus, so the test does not depend on which one that is,
    // only on Shift+Tab leading back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), notes);
}

TEST_F(SheetTest, TheStartScreenFollowsTheNotesAndTheClipboard) {
    this->sheet(std::string("General knowledge::Capitals"));
    EXPECT_TRUE(child<QLineEdit>("import-deck-name")->text().isEmpty()) << "a starter deck counts as none";
    QLabel* placeholder = child<QLabel>("import-notes-placeholder");
    EXPECT_TRUE(placeholder->isVisible());
    auto* notes = child<QPlainTextEdit>("import-notes-editor");
    // The prompt spans the box it stands in, rather than wrapping in a narrow column at its left.
    QApplication::processEvents();
    // The frame takes its width on both the left and the right, hence twice frameWidth.
    EXPECT_GE(placeholder->width(), notes->width() - 2 * notes->frameWidth());
    // One space is enough to hide the prompt, as the box is no longer empty, but still counts as
    // blank notes, so there is nothing to read as written.
    notes->setPlainText(" ");
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_FALSE(child<QPushButton>("preview-pasted-notes")->isVisible());
    notes->clear();
    QGuiApplication::clipboard()->setText("");
    click("paste-notes");
    EXPECT_TRUE(notes->toPlainText().isEmpty());
    QGuiApplication::clipboard()->setText("Q: one\nA: two");
    click("paste-notes");
    EXPECT_EQ(notes->toPlainText(), "Q: one\nA: two");
    // An example topic fills only the deck name once notes are there.
    QTest::mouseClick(view->findChildren<QPushButton*>("example-topic").at(2), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>("import-deck-name")->text(), "Cellular Respiration");
    EXPECT_EQ(notes->toPlainText(), "Q: one\nA: two");
    QUrl opened;
    // Replaces the opener so that the test records the address and no browser is started.
    view->setLinkOpener([&opened](const QUrl& url) { opened = url; });
    click("browse-ankiweb-decks");
    EXPECT_EQ(opened.toString(), "https://ankiweb.net/shared/decks");
}

} // namespace
} // namespace vellorin

namespace vellorin {
namespace {

// Each screen drawn as the learner sees it; VELLORIN_SCREENSHOTS names a folder to keep the pictures in.
TEST_F(SheetTest, EachScreenIsDrawn) {
    // Null when the variable is unset. The screens are then still drawn and checked, and only the
    // saving is skipped.
    const char* folder = std::getenv("VELLORIN_SCREENSHOTS");
    auto shot = [&](const char* name) {
        // Lets pending layout and painting finish, so that the picture shows the settled page.
        QApplication::processEvents();
        const QImage image = view->grab().toImage();
        EXPECT_TRUE(testing_support::drawn(image).looksDrawn()) << name;
        if (folder) image.save(QString::fromUtf8(folder) + "/" + name + ".png");
    };
    CSVImportView& sheet = this->sheet("Biology");
    shot("sheet-start");
    if (fs::exists(fixtures)) {
        sheet.open(fixtures / "anki_text-2fields.txt");
    } else {
        child<QPlainTextEdit>("import-notes-editor")->setPlainText("chat: a cat\nchien: a hound\nloup: a wolf\n");
        click("preview-pasted-notes");
    }
    ASSERT_TRUE(settled());
    shot("sheet-options");
    // Far more than the pane can scroll; a scroll bar holds the value to its maximum, so this
    // means the very bottom.
    view->findChild<QScrollArea*>()->verticalScrollBar()->setValue(10'000);
    shot("sheet-preview");
    click("commit-import");
    ASSERT_TRUE(settled());
    shot("sheet-report");
}

} // namespace
} // namespace vellorin
