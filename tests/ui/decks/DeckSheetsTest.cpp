// The deck sheets and the card browser driven through their widgets on the
// offscreen platform: a deck's limits, its rename and removal, a new deck,
// and the browser's search, retiring and restoring. Each checks the content
// log and the collection loaded again.
#include "ui/decks/CardBrowserView.hpp"
#include "ui/decks/DeckSheets.hpp"

#include "core/store/StudyQueues.hpp"
#include "live/app/StudyMode.hpp"
#include "ui/decks/DeckScreens.hpp"
#include "ui/editor/CardEditorView.hpp"
#include "ui/editor/EditorScreens.hpp"
#include "ui/editor/EditorSheet.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/kit/SheetSize.hpp"
#include "ui/study/DeckScreen.hpp"

#include "core/base/Files.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/ContentStore.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/CardThumbnails.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/SheetOnScreen.hpp"
#include "tests/ui/UiApplication.hpp"
#include "tests/ui/Wheel.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::offScreen;
using testing_support::StoreSandbox;
using testing_support::turnWheel;
using testing_support::waitFor;
namespace fs = std::filesystem;

// The child of a kind that declares no meta-object of its own (findChild cannot tell it apart).
template <typename Kind> Kind* childOf(QWidget* parent) {
    for (QWidget* child : parent->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<Kind*>(child)) return found;
    return nullptr;
}

nlohmann::json newCard(int64_t cid, const std::string& deck) {
    nlohmann::json card = cardJson(cid, deck);
    card["reviews"] = 0;
    card["position"] = cid;
    card["state"] = {{"state", 1}, {"due", "2023-11-14T22:13:20Z"}};
    return card;
}

nlohmann::json withFields(nlohmann::json card, const std::string& front, const std::string& back) {
    card["spoken_question"] = front;
    card["expected_answer"] = back;
    card["fields"] = {{"Front", front}, {"Back", back}};
    return card;
}

struct DeckSheetsTest : ::testing::Test {
    DeckSheetsTest() {
        sandbox.settings->setString("teacherLanguage", "en");
        sandbox.writeBundle(bundleJson({withFields(cardJson(101, "Spanish"), "la escuela", "École"),
                                        withFields(newCard(102, "Spanish"), "el perro", "the dog"),
                                        withFields(newCard(103, "Spanish::Verbs"), "comer", "to eat"),
                                        withFields(cardJson(201, "Art"), "Guernica", "<span>Picasso</span>"),
                                        withFields(cardJson(202, "Art::Baroque"), "Las Meninas", "Velázquez"),
                                        withFields(cardJson(301, "Artists"), "Frida", "Kahlo")}));
        sandbox.appendContent(R"({"deck":"Empty","iso":"2026-01-01T00:00:00Z","kind":"deck","op":"create","ts":1767225600})");
        sandbox.appendContent("{\"deck\":\"Caf\xC3\xA9\",\"iso\":\"2026-01-01T00:00:00Z\",\"kind\":\"deck\",\"op\":\"create\",\"ts\":1767225601}");
        model.reload();
    }

    std::vector<nlohmann::json> contentLog() const {
        std::vector<nlohmann::json> lines = sandbox.contentLines();
        lines.erase(lines.begin(), lines.begin() + 2); // the fixture's own lines
        return lines;
    }
    Store reloaded() const { return Store::load(*sandbox.sync); }
    // 5,100 cards in "Big", every other one answered "needle": too many to fold their search texts at once.
    void loadLargeCollection() {
        nlohmann::json cards = nlohmann::json::array();
        for (int64_t cid = 1000; cid < 6100; ++cid)
            cards.push_back(
                withFields(cardJson(cid, "Big"), "word " + std::to_string(cid), cid % 2 ? "needle" : "hay"));
        sandbox.writeBundle(bundleJson(cards));
        model.reload();
    }

    template <typename View> std::unique_ptr<View> show(std::unique_ptr<View> view) {
        view->resize(640, 640);
        view->show();
        QApplication::processEvents();
        return view;
    }
    std::unique_ptr<DeckOptionsView> options(const std::string& deck) {
        auto view = show(std::make_unique<DeckOptionsView>(model, deck));
        view->onSaved = [this](const std::optional<std::string>& name) { savedAs.push_back(name); };
        view->dismiss = [this] { ++dismissed; };
        return view;
    }
    // The deck screen's tile named `name`, when shown.
    static QPushButton* tile(const QWidget& home, const QString& name) {
        for (auto* button : home.findChildren<QPushButton*>())
            if (button->accessibleName() == name && button->isVisible()) return button;
        return nullptr;
    }
    // A sheet is disabled while its change is read back off the main thread.
    static void written(const QWidget& view) {
        EXPECT_TRUE(testing_support::waitFor([&] { return view.isEnabled(); }));
    }
    static void confirm(QMessageBox* box, const QString& action) {
        ASSERT_TRUE(box);
        for (QAbstractButton* button : box->buttons())
            if (button->text() == action) button->click();
        QApplication::processEvents();
    }

    bool ready = (testing_support::ensureApplication(), true);
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    std::vector<std::optional<std::string>> savedAs;
    int dismissed = 0;
};

// A deck's name is shown as written wherever the sheet says it (title, limits, delete), never read as markup.
TEST_F(DeckSheetsTest, ADeckNamedLikeMarkupIsShownAsWritten) {
    sandbox.appendContent(
        R"({"deck":"<b>Bold</b> & Co","iso":"2026-01-01T00:00:02Z","kind":"deck","op":"create","ts":1767225602})");
    model.reload();
    auto view = options("<b>Bold</b> & Co");
    EXPECT_EQ(view->title(), "<b>Bold</b> & Co options");
    std::vector<QString> naming;
    for (QLabel* label : view->findChildren<QLabel*>()) {
        if (!label->text().contains("<b>Bold</b> & Co")) continue;
        naming.push_back(label->objectName());
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
    EXPECT_EQ(naming.size(), 3u);
    EXPECT_NE(std::find(naming.begin(), naming.end(), "limitsFooter"), naming.end());
    EXPECT_NE(std::find(naming.begin(), naming.end(), "deleteFooter"), naming.end());
}

TEST_F(DeckSheetsTest, ANewCardLimitOfZeroTakesTheNewCardsOutOfStudyAndKeepsTheReviews) {
    const double now = 1'767'400'000.0;
    const auto before = StudyQueues(*model.store()).studyCounts("Spanish", now, StudyScope::all);
    ASSERT_EQ(before.new_, 2);
    ASSERT_EQ(before.review, 1);
    auto view = options("Spanish");
    EXPECT_EQ(view->title(), "Spanish options");
    EXPECT_EQ(view->ankiRow()->text(), QString::fromUtf8("20 new · 200 reviews"));
    EXPECT_FALSE(view->resetButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->newField()->value(), 20);
    view->newField()->spin()->selectAll();
    QTest::keyClicks(view->newField()->spin(), "0");
    EXPECT_EQ(view->newField()->value(), 0);
    EXPECT_TRUE(view->explanation().startsWith("No new cards will be introduced in Spanish"));
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    written(*view);

    const auto lines = contentLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["kind"], "deck");
    EXPECT_EQ(lines[0]["deck"], "Spanish");
    EXPECT_EQ(lines[0]["new_per_day"], 0);
    EXPECT_EQ(lines[0]["reviews_per_day"], 200);
    EXPECT_FALSE(lines[0].contains("walk_new"));
    EXPECT_FALSE(lines[0].contains("op"));
    const auto after = StudyQueues(reloaded()).studyCounts("Spanish", now, StudyScope::all);
    EXPECT_EQ(after.new_, 0);
    EXPECT_EQ(after.review, 1);
    EXPECT_EQ(savedAs, (std::vector<std::optional<std::string>>{"Spanish"}));
    EXPECT_EQ(dismissed, 1);

    // The deck now has its own numbers, so the way back is offered.
    auto again = options("Spanish");
    EXPECT_TRUE(again->resetButton()->isVisibleTo(again.get()));
    QTest::mouseClick(again->resetButton(), Qt::LeftButton);
    EXPECT_EQ(again->newField()->value(), 20);
}

// A typed limit stands as typed, above 9999 too, so a larger one set from the command line survives a save;
// only the steps keep within 0 and 9999.
TEST_F(DeckSheetsTest, TheLimitFieldsTakeTypedNumbersAndStepWithin0To9999) {
    auto view = options("Spanish");
    QSpinBox* spin = view->reviewsField()->spin();
    struct Case {
        const char* typed;
        int value;
    };
    for (const Case& row : {Case{"12000", 12000}, Case{"-5", 5}, Case{"abc", 5}, Case{"9999", 9999}}) {
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Delete);
        QTest::keyClicks(spin, row.typed);
        spin->interpretText();
        EXPECT_EQ(view->reviewsField()->value(), row.value) << row.typed;
    }
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(view->reviewsField()->value(), 9999);
    spin->selectAll();
    QTest::keyClicks(spin, "12000");
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(view->reviewsField()->value(), 12000);
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    written(*view);
    EXPECT_EQ(reloaded().deckLimits("Spanish").reviewsPerDay, 12000);

    // Opened again, the sheet shows the limit whole and saves it unchanged.
    auto again = options("Spanish");
    EXPECT_EQ(again->reviewsField()->value(), 12000);
}

// Another writer adds a card to the deck while its sheet is open: the rename made there moves
// that card too, rather than leaving it in the old name, which the rename deletes.
TEST_F(DeckSheetsTest, ARenameTakesTheCardsAnotherWriterAddedMeanwhile) {
    auto view = options("Spanish");
    view->nameField()->setText("Idiomas");
    {
        const Store other = Store::load(*sandbox.sync);
        const NotetypeMeta basic{"Basic", "", {"Front", "Back"}, {{0, "Card 1", "{{Front}}", "{{Back}}"}}};
        ContentStore::append(Authoring::create("Spanish", 1, basic, {{"Front", "la casa"}, {"Back", "house"}},
                                               other.takenIDs(), Authoring::nowSeconds()),
                             other.contentURL);
    }
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    written(*view);
    const Store store = reloaded();
    int moved = 0;
    for (const BundleCard& card : store.cards) {
        EXPECT_FALSE(card.home_deck.starts_with("Spanish")) << card.cid;
        moved += card.home_deck == "Idiomas";
    }
    EXPECT_EQ(moved, 3);
}

TEST_F(DeckSheetsTest, ARenameMovesEveryCardAndRefusesATakenName) {
    auto view = options("Spanish");
    view->walkSwitch()->setChecked(true);
    view->nameField()->selectAll();
    QTest::keyClicks(view->nameField(), "Languages :: Spanish");
    EXPECT_TRUE(view->renamed());
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    written(*view);
    const auto lines = contentLog();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["op"], "create");
    EXPECT_EQ(lines[0]["deck"], "Languages::Spanish");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(lines[size_t(k)]["op"], "update");
    EXPECT_EQ(lines[4]["op"], "delete");
    EXPECT_EQ(lines[4]["deck"], "Spanish");
    EXPECT_EQ(lines[5]["deck"], "Languages::Spanish");
    EXPECT_EQ(lines[5]["walk_new"], true);
    const Store store = reloaded();
    EXPECT_EQ(store.card(101)->home_deck, "Languages::Spanish");
    EXPECT_EQ(store.card(103)->home_deck, "Languages::Spanish::Verbs");
    EXPECT_EQ(savedAs.back(), "Languages::Spanish");

    // Onto another deck, another spelling (NFC) of one, or an empty part: refused, nothing written.
    struct Case {
        const char* deck;
        const char* typed;
        std::string error;
    };
    for (const Case& row :
         {Case{"Artists", "Art", "Couldn't save: Art already exists"},
          Case{"Artists", "Cafe\xCC\x81", "Couldn't save: Cafe\xCC\x81 already exists"},
          Case{"Art", "A::", "Couldn't save: a deck name cannot be empty, and \"::\" must have a name on both sides"}}) {
        auto refused = options(row.deck);
        refused->nameField()->setText(QString::fromUtf8(row.typed));
        QTest::mouseClick(refused->saveButton(), Qt::LeftButton);
        EXPECT_EQ(refused->error(), row.error) << row.typed;
        EXPECT_TRUE(refused->findChild<QLabel*>("sheetError")->isVisible());
    }
    EXPECT_EQ(contentLog().size(), 6u);
}

// An empty sub-deck is only declared: a rename that left it behind kept the old deck in the list.
// A sub-deck's own settings go along with it.
TEST_F(DeckSheetsTest, ARenameTakesTheDecksEmptySubDecksAndTheirSettingsAlong) {
    sandbox.appendContent(R"({"deck":"Art::Sketches","iso":"2026-01-01T00:00:02Z","kind":"deck","op":"create","ts":1767225602})");
    sandbox.appendContent(R"({"deck":"Art::Sketches","iso":"2026-01-01T00:00:03Z","kind":"deck","reviews_per_day":50,"ts":1767225603})");
    model.reload();
    auto view = options("Art");
    view->nameField()->setText("Painting");
    QTest::mouseClick(view->saveButton(), Qt::LeftButton);
    written(*view);
    const std::vector<std::string> names = reloaded().deckNames();
    for (const char* gone : {"Art", "Art::Baroque", "Art::Sketches"})
        EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
    for (const char* moved : {"Painting", "Painting::Baroque", "Painting::Sketches"})
        EXPECT_EQ(std::count(names.begin(), names.end(), moved), 1) << moved;
    EXPECT_EQ(reloaded().deckLimits("Painting::Sketches").reviewsPerDay, 50);
}

TEST_F(DeckSheetsTest, OnlyAnEmptyDeckCanBeDeleted) {
    auto full = options("Art");
    EXPECT_FALSE(full->deleteButton()->isEnabled());
    EXPECT_EQ(full->findChild<QLabel*>("deleteFooter")->text(),
              QString::fromUtf8("Art holds 2 cards. Move or delete them first — deleting a deck never deletes what is in it."));

    auto empty = options("Empty");
    ASSERT_TRUE(empty->deleteButton()->isEnabled());
    QTest::mouseClick(empty->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(empty->deleteConfirmation()->text(), "Delete Empty?");
    // Return out of habit keeps the deck, as it keeps a card.
    ASSERT_TRUE(empty->deleteConfirmation()->defaultButton());
    EXPECT_EQ(empty->deleteConfirmation()->defaultButton()->text(), "Cancel");
    QTest::keyClick(empty->deleteConfirmation(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(empty->deleteConfirmation());
    EXPECT_TRUE(contentLog().empty());
    QTest::mouseClick(empty->deleteButton(), Qt::LeftButton);
    confirm(empty->deleteConfirmation(), "Delete");
    written(*empty);
    const auto lines = contentLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["op"], "delete");
    EXPECT_EQ(lines[0]["deck"], "Empty");
    const auto names = reloaded().deckNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Empty"), 0);
    EXPECT_EQ(savedAs.back(), std::nullopt);

    // The collection changed under the sheet: the removal is refused with its reason.
    auto stale = options("Artists");
    model.appendContentAndReload({});
    stale->remove();
    EXPECT_EQ(stale->error(), "Couldn't delete: Artists still holds 1 card \u2014 move or delete them first");
}

TEST_F(DeckSheetsTest, DeletingADeckTakesItsEmptySubDecksOffTheList) {
    sandbox.appendContent(
        R"({"deck":"Empty::Later","iso":"2026-01-01T00:00:02Z","kind":"deck","op":"create","ts":1767225602})");
    sandbox.appendContent(
        R"({"deck":"Empty::Later::Deep","iso":"2026-01-01T00:00:02Z","kind":"deck","op":"create","ts":1767225602})");
    model.reload();
    auto empty = options("Empty");
    ASSERT_TRUE(empty->deleteButton()->isEnabled());
    QTest::mouseClick(empty->deleteButton(), Qt::LeftButton);
    confirm(empty->deleteConfirmation(), "Delete");
    written(*empty);
    const std::vector<std::string> names = reloaded().deckNames();
    for (const char* gone : {"Empty", "Empty::Later", "Empty::Later::Deep"})
        EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
    EXPECT_EQ(std::count(names.begin(), names.end(), "Caf\xC3\xA9"), 1);
}

TEST_F(DeckSheetsTest, ANewDeckIsExplainedAndCreatedWithItsWalkSetting) {
    auto view = show(std::make_unique<NewDeckView>(model));
    QApplication::setActiveWindow(view.get());
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), view->nameField()) << "typing starts in the name";
    std::vector<std::string> created;
    view->onCreated = [&](const std::string& name) { created.push_back(name); };
    EXPECT_FALSE(view->createButton()->isEnabled());
    QTest::keyClicks(view->nameField(), "Languages :: Italian");
    EXPECT_EQ(view->explanation(), "Italian will live inside Languages, so it studies with it and does not get a row of its own.");
    EXPECT_FALSE(view->walkSwitch()->isVisibleTo(view.get()));
    view->nameField()->clear();
    QTest::keyClicks(view->nameField(), " Italian ");
    EXPECT_EQ(view->explanation(), "Italian will be a new row in your deck list.");
    EXPECT_TRUE(view->walkSwitch()->isVisibleTo(view.get()));
    QTest::mouseClick(view->createButton(), Qt::LeftButton);
    written(*view);
    auto lines = contentLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["op"], "create");
    EXPECT_EQ(lines[0]["deck"], "Italian");
    EXPECT_EQ(lines[1]["walk_new"], true);
    EXPECT_GE(lines[1]["ts"].get<double>(), lines[0]["ts"].get<double>());
    EXPECT_EQ(created, std::vector<std::string>{"Italian"});
    EXPECT_TRUE(reloaded().introducesNewOnWalk("Italian"));

    auto taken = show(std::make_unique<NewDeckView>(model));
    QTest::keyClicks(taken->nameField(), "Art");
    QTest::mouseClick(taken->createButton(), Qt::LeftButton);
    EXPECT_EQ(taken->error(), "Art already exists");
    EXPECT_EQ(contentLog().size(), 2u);
}

// The window hosts a sheet in a dialog, where Return presses a button: it is the sheet's own, never Cancel.
TEST_F(DeckSheetsTest, ReturnAfterTypingANewDecksNameCreatesIt) {
    QDialog host;
    auto* layout = new QVBoxLayout(&host);
    // Made first and put in the dialog after, as the window's sheets are.
    auto* view = new NewDeckView(model);
    layout->addWidget(sheetBody(view, &host));
    std::vector<std::string> created;
    view->onCreated = [&](const std::string& name) { created.push_back(name); };
    host.show();
    QApplication::setActiveWindow(&host);
    QApplication::processEvents();
    QTest::keyClicks(view->nameField(), "Italian");
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    written(*view);
    EXPECT_EQ(created, std::vector<std::string>{"Italian"});
    EXPECT_EQ(host.result(), QDialog::Rejected) << "nothing closed the sheet as cancelled";
}

// The options sheet opens with the keys in the name, so Return saves: they were on Cancel, which
// a dialog's Return pressed.
TEST_F(DeckSheetsTest, TheOptionsSheetOpensInTheNameAndReturnSavesIt) {
    QDialog host;
    auto* layout = new QVBoxLayout(&host);
    auto* view = new DeckOptionsView(model, "Art");
    layout->addWidget(sheetBody(view, &host));
    view->onSaved = [this](const std::optional<std::string>& name) { savedAs.push_back(name); };
    view->dismiss = [this] { ++dismissed; };
    host.show();
    QApplication::setActiveWindow(&host);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), view->nameField());
    view->nameField()->selectAll();
    QTest::keyClicks(view->nameField(), "Painting");
    QTest::keyClick(view->nameField(), Qt::Key_Return);
    written(*view);
    EXPECT_EQ(savedAs, (std::vector<std::optional<std::string>>{"Painting"}));
    EXPECT_EQ(host.result(), QDialog::Rejected) << "nothing closed the sheet as cancelled";
}

TEST_F(DeckSheetsTest, TheBrowserListsADeckSearchesItAndRetiresAndRestores) {
    CardBrowserView browser(model, std::string("Art"), [](std::optional<int64_t>) {});
    browser.resize(800, 500);
    browser.show();
    CardBrowserModel* cards = browser.cards();
    ASSERT_EQ(cards->rowCount(), 2);
    EXPECT_EQ(cards->card(0)->cid, 202);
    EXPECT_EQ(cards->card(1)->cid, 201);
    ASSERT_TRUE(waitFor([&] { return !cards->indexing(); }));

    struct Case {
        const char* query;
        std::vector<int64_t> found;
    };
    CardBrowserView all(model, std::nullopt, [](std::optional<int64_t>) {});
    all.show();
    EXPECT_EQ(all.title(), "All cards");
    ASSERT_TRUE(waitFor([&] { return !all.cards()->indexing(); }));
    for (const Case& row : {Case{"ecole", {101}}, Case{"  ECOLE\t", {101}}, Case{"span", {201}},
                            Case{"velazquez", {202}}, Case{"   ", {301, 202, 201, 103, 102, 101}}, Case{"zzz", {}}}) {
        all.searchField()->setText(row.query);
        std::vector<int64_t> found;
        for (int k = 0; k < all.cards()->rowCount(); ++k) found.push_back(all.cards()->card(k)->cid);
        EXPECT_EQ(found, row.found) << row.query;
    }
    EXPECT_EQ(all.placeholder()->text(), "Nothing matches");
    EXPECT_TRUE(all.placeholder()->isVisible());

    browser.searchField()->setText("guernica");
    ASSERT_EQ(cards->rowCount(), 1);
    browser.retire(*cards->card(0));
    ASSERT_TRUE(browser.retireConfirmation());
    EXPECT_EQ(browser.retireConfirmation()->defaultButton()->text(), "Cancel");
    confirm(browser.retireConfirmation(), "Delete");
    written(browser);
    EXPECT_TRUE(reloaded().card(201)->deleted);
    ASSERT_EQ(cards->rowCount(), 1);
    EXPECT_TRUE(cards->card(0)->deleted);
    EXPECT_EQ(cards->data(cards->index(0, CardBrowserModel::stateColumn), Qt::DisplayRole).toString(), "deleted");
    // Delete on the retired card restores it; the repeats of the held key do nothing more.
    browser.table()->setFocus();
    browser.table()->setCurrentIndex(cards->index(0, 0));
    QTest::keyPress(browser.table(), Qt::Key_Delete);
    written(browser);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(browser.table(), &repeat);
        written(browser);
    }
    QTest::keyRelease(browser.table(), Qt::Key_Delete);
    EXPECT_FALSE(browser.retireConfirmation()) << "a held Delete asked to delete the card it had restored";
    EXPECT_FALSE(reloaded().card(201)->deleted);
    EXPECT_FALSE(cards->card(0)->deleted);
    const auto lines = contentLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["op"], "delete");
    EXPECT_EQ(lines[1]["op"], "restore");
}

// One click chooses a row and leaves the keyboard in the list, where Shift+Down and Delete act on the
// list; Return or a double click opens the card.
TEST_F(DeckSheetsTest, TheBrowserOpensTheEditorForARowOrANewCard) {
    std::vector<std::optional<int64_t>> opened;
    CardBrowserView browser(model, std::nullopt, [&](std::optional<int64_t> card) { opened.push_back(card); });
    browser.resize(800, 500);
    browser.show();
    browser.activateWindow();
    QApplication::processEvents();
    QTableView* table = browser.table();
    const auto rowCenter = [&](int row) { return table->visualRect(browser.cards()->index(row, 0)).center(); };
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCenter(1));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(table->currentIndex().row(), 1);
    QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(table->currentIndex().row(), 2);
    EXPECT_TRUE(opened.empty());
    QTest::keyClick(table, Qt::Key_Return);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowCenter(0));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowCenter(0));
    QTest::mouseClick(browser.addButton(), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<std::optional<int64_t>>{201, 301, std::nullopt}));
}

// A card with a picture shows its own thumbnail in its row; one without shows none.
TEST_F(DeckSheetsTest, TheBrowserShowsEachCardsThumbnail) {
    std::filesystem::create_directories(sandbox.support() / "data" / "media");
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 40));
    picture.save(QString::fromStdString((sandbox.support() / "data" / "media" / "red.png").string()));
    sandbox.writeBundle(bundleJson({withFields(cardJson(401, "Art"), "Which red? <img src=\"red.png\">", "Carmine"),
                                    withFields(cardJson(402, "Art"), "Plain", "Text")}));
    model.reload();
    CardBrowserView browser(model, std::string("Art"), [](std::optional<int64_t>) {});
    CardBrowserModel* cards = browser.cards();
    ASSERT_EQ(cards->rowCount(), 2);
    const auto decoration = [&](int row) {
        return cards->data(cards->index(row, CardBrowserModel::cardColumn), Qt::DecorationRole).value<QPixmap>();
    };
    EXPECT_TRUE(decoration(0).isNull());
    decoration(1); // asks for the thumbnail
    model.thumbnails()->waitForRenderings();
    const QImage shown = decoration(1).toImage();
    ASSERT_FALSE(shown.isNull());
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_GT(middle.red(), 150);
    EXPECT_LT(middle.green(), 80);
}

// The collection is read again once the editor closes, and after a delete or a restore: the keyboard
// keeps its place on the card it was on, or on the same row when that card is no longer listed.
// It went back to no row at all, so the next Down started again from the top.
TEST_F(DeckSheetsTest, TheBrowserKeepsItsRowThroughTheReadAfterAnEdit) {
    CardBrowserView browser(model, std::nullopt, [](std::optional<int64_t>) {});
    browser.resize(800, 500);
    browser.show();
    QApplication::processEvents();
    QTableView* table = browser.table();
    table->setFocus();
    table->setCurrentIndex(browser.cards()->index(2, 0));
    ASSERT_EQ(browser.cards()->card(2)->cid, 201);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(table->currentIndex().isValid());
    EXPECT_EQ(browser.cards()->card(table->currentIndex().row())->cid, 201);

    table->setCurrentIndex(browser.cards()->index(4, 0));
    browser.retire(*browser.cards()->card(4));
    confirm(browser.retireConfirmation(), "Delete");
    written(browser);
    ASSERT_TRUE(table->currentIndex().isValid());
    EXPECT_EQ(browser.cards()->card(table->currentIndex().row())->cid, 102);
}

// Over a collection too large to fold its search texts at once, a read back while a search is typed
// keeps the keyboard's place on its card through the new rows. It was lost, so after a delete the next
// Down started again from the top.
TEST_F(DeckSheetsTest, ALargeBrowserKeepsItsRowThroughTheReadWhileSearching) {
    loadLargeCollection();
    CardBrowserView browser(model, std::nullopt, [](std::optional<int64_t>) {});
    browser.resize(800, 500);
    browser.show();
    ASSERT_TRUE(waitFor([&] { return !browser.cards()->indexing(); }));
    browser.searchField()->setText("needle");
    QTableView* table = browser.table();
    table->setFocus();
    table->setCurrentIndex(browser.cards()->index(2, 0));
    const int64_t chosen = browser.cards()->card(2)->cid;

    browser.retire(*browser.cards()->card(2));
    confirm(browser.retireConfirmation(), "Delete");
    written(browser);
    ASSERT_TRUE(waitFor([&] { return !browser.cards()->indexing(); }));
    ASSERT_TRUE(table->currentIndex().isValid());
    EXPECT_EQ(browser.cards()->card(table->currentIndex().row())->cid, chosen);
    EXPECT_TRUE(browser.cards()->card(table->currentIndex().row())->deleted);
}

// Over a collection too large to fold its search texts at once, an edit read back keeps listing what
// the search found, by the texts folded before, until the new texts are folded; then the edited card
// is found by its new text. The list was blank meanwhile, for half a second on a large collection.
TEST_F(DeckSheetsTest, ALargeBrowserKeepsListingThroughTheReadAfterAnEdit) {
    loadLargeCollection();
    // The browser as the window makes it, following the collection.
    ScreenRegistry registry;
    registerDeckScreens(registry);
    std::unique_ptr<QWidget> made(registry.make(Screen::browse, ScreenContext{model, std::nullopt, {}, {}, {}}));
    ASSERT_TRUE(dynamic_cast<CardBrowserView*>(made.get()));
    CardBrowserView& browser = static_cast<CardBrowserView&>(*made);
    browser.resize(800, 500);
    browser.show();
    ASSERT_TRUE(waitFor([&] { return !browser.cards()->indexing(); }));
    browser.searchField()->setText("needle");
    CardBrowserModel* rows = browser.cards();
    auto listed = [&] {
        std::vector<int64_t> ids;
        for (int k = 0; k < rows->rowCount(); ++k) ids.push_back(rows->card(k)->cid);
        return ids;
    };
    const std::vector<int64_t> found = listed();
    ASSERT_EQ(found.size(), 2550u);
    std::vector<std::vector<int64_t>> shown;
    QObject::connect(rows, &QAbstractItemModel::modelReset, &browser, [&] {
        shown.push_back(listed());
        // The list as drawn during the fold and after it.
        if (const char* folder = std::getenv("VELLORIN_SCREENSHOT_DIR"))
            browser.grab().save(QString("%1/browser-read-back-%2.png").arg(folder).arg(shown.size()));
    });

    ContentRecord edit = ContentRecord::cardLine(1002, "update", Authoring::nowSeconds());
    edit.fields = FieldMap{{"Front", "a needle and a pin"}};
    model.appendContentThenRead({edit});
    ASSERT_TRUE(waitFor([&] { return !model.loading() && !rows->indexing(); }));
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), found) << "the read back lists what the texts folded before find";
    for (const std::vector<int64_t>& ids : shown)
        EXPECT_FALSE(ids.empty());
    std::vector<int64_t> now = found;
    now.insert(std::upper_bound(now.begin(), now.end(), int64_t{1002}, std::greater<>()), 1002);
    EXPECT_EQ(listed(), now);
    EXPECT_FALSE(browser.placeholder()->isVisible());
}

// The browser of a deck with a long name wraps its title: the title held the screen as wide as the
// whole name, which cut it and squeezed the deck list beside it.
TEST_F(DeckSheetsTest, ALongDeckNameWrapsTheBrowsersTitle) {
    std::string deck;
    for (int word = 0; word < 30; ++word)
        deck += "Vocabulary ";
    deck += "end";
    sandbox.writeBundle(bundleJson({withFields(cardJson(101, deck), "la escuela", "École")}));
    model.reload();
    CardBrowserView browser(model, deck, [](std::optional<int64_t>) {});
    browser.resize(640, 500);
    browser.show();
    QApplication::processEvents();
    EXPECT_LE(browser.minimumSizeHint().width(), 640);
    auto* title = browser.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QString::fromStdString(deck));
    EXPECT_LE(title->mapTo(&browser, QPoint(title->width(), 0)).x(), browser.width());
}

// The deck screen's tiles open the browser in its place and the editor and the options as sheets.
TEST_F(DeckSheetsTest, TheDeckScreensTilesOpenTheRealScreens) {
    registerEditorScreens(ScreenRegistry::application());
    registerDeckScreens(ScreenRegistry::application());
    StudyMode mode{*sandbox.settings};
    std::vector<std::optional<std::string>> changed;
    DeckScreen::Actions actions;
    actions.deckChanged = [&](const std::optional<std::string>& name) { changed.push_back(name); };
    DeckScreen home(model, mode, std::string("Art"), actions);
    home.resize(900, 640);
    home.show();
    QApplication::processEvents();
    ASSERT_TRUE(tile(home, "Browse"));
    tile(home, "Browse")->click();
    ASSERT_TRUE(home.activity());
    auto* browser = childOf<CardBrowserView>(home.activity());
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->cards()->rowCount(), 2);
    home.activity()->findChild<QPushButton*>("backButton")->click();

    tile(home, "Add card")->click();
    auto* sheet = home.findChild<QDialog*>("deckSheet");
    ASSERT_TRUE(sheet);
    auto* editor = childOf<CardEditorView>(sheet);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->deck(), "Art");
    EXPECT_FALSE(sheet->findChild<QDialogButtonBox*>());
    editor->cancelButton()->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(home.findChild<QDialog*>("deckSheet"));

    tile(home, "Options")->click();
    sheet = home.findChild<QDialog*>("deckSheet");
    ASSERT_TRUE(sheet);
    auto* options = childOf<DeckOptionsView>(sheet);
    ASSERT_TRUE(options);
    options->nameField()->setText("Painting");
    options->saveButton()->click();
    // The sheet closes itself once the change is read back.
    EXPECT_TRUE(testing_support::waitFor([&] { return !changed.empty(); }));
    EXPECT_EQ(changed, (std::vector<std::optional<std::string>>{"Painting"}));
    EXPECT_EQ(reloaded().card(202)->home_deck, "Painting::Baroque");
}

// Browse pressed from the keyboard puts the keys in the browser's search, and Back gives them to the
// tile again. They fell on the Back button, so the space typed after the first word left the browser.
TEST_F(DeckSheetsTest, KeysGoIntoTheBrowserItsTileOpensAndBackToTheTile) {
    registerDeckScreens(ScreenRegistry::application());
    StudyMode mode{*sandbox.settings};
    DeckScreen home(model, mode, std::string("Art"), {});
    home.resize(900, 640);
    home.show();
    QApplication::setActiveWindow(&home);
    QApplication::processEvents();
    QPushButton* browse = tile(home, "Browse");
    ASSERT_TRUE(browse);
    browse->setFocus();
    QTest::keyClick(browse, Qt::Key_Space);
    ASSERT_TRUE(home.activity());
    auto* browser = childOf<CardBrowserView>(home.activity());
    ASSERT_TRUE(browser);
    ASSERT_EQ(QApplication::focusWidget(), browser->searchField());
    QTest::keyClicks(QApplication::focusWidget(), "las meninas");
    EXPECT_EQ(browser->cards()->rowCount(), 1);
    ASSERT_TRUE(home.activity()) << "typing stayed in the browser";

    home.activity()->findChild<QPushButton*>("backButton")->click();
    EXPECT_FALSE(home.activity());
    EXPECT_EQ(QApplication::focusWidget(), browse);
}

// The editor's and the options' sheets fit the screen (the offscreen one is 800 by 800) with their
// buttons, whether they hold the caller until closed (the review's, the browser's) or not.
TEST_F(DeckSheetsTest, TheEditorAndOptionsSheetsFitTheScreenWithTheirButtons) {
    registerEditorScreens(ScreenRegistry::application());
    registerDeckScreens(ScreenRegistry::application());
    StudyMode mode{*sandbox.settings};
    DeckScreen home(model, mode, std::string("Art"), {});
    home.resize(900, 640);
    home.show();
    CardBrowserView browser(model, std::string("Art"));
    browser.resize(800, 500);
    browser.show();
    QApplication::processEvents();
    const QStringList editorButtons{"editorCancel", "editorConfirm"};
    struct Case {
        const char* what;
        QWidget* over;
        const char* sheet;
        std::function<void()> open;
        QStringList buttons;
    };
    const std::vector<Case> cases{
        {"the review's editor", &home, "editorSheet", [&] { execCardEditorSheet(&home, model, 201); }, editorButtons},
        {"the browser's editor", &browser, "browserEditor", [&] { browser.addButton()->click(); }, editorButtons},
        {"the deck screen's editor", &home, "deckSheet", [&] { tile(home, "Add card")->click(); }, editorButtons},
        {"the deck options", &home, "deckSheet", [&] { tile(home, "Options")->click(); }, {"sheetCancel", "sheetConfirm"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        std::optional<QStringList> off;
        QTimer::singleShot(0, row.over, [&] {
            auto* sheet = row.over->findChild<QDialog*>(row.sheet);
            if (!sheet) return;
            off = offScreen(*sheet, row.buttons);
            sheet->reject();
        });
        row.open();
        ASSERT_TRUE(waitFor([&] { return off.has_value(); }));
        EXPECT_EQ(*off, QStringList());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The options sheet opens tall enough for its whole page where the screen has room: it once opened a
// few lines high, and Delete deck was reached only by scrolling.
TEST_F(DeckSheetsTest, TheOptionsSheetShowsItsWholePage) {
    registerDeckScreens(ScreenRegistry::application());
    StudyMode mode{*sandbox.settings};
    DeckScreen home(model, mode, std::string("Art"), {});
    home.resize(900, 640);
    home.show();
    QApplication::processEvents();
    std::optional<int> hidden;
    QTimer::singleShot(0, &home, [&] {
        auto* sheet = home.findChild<QDialog*>("deckSheet");
        if (!sheet) return;
        QApplication::processEvents();
        auto* options = childOf<DeckOptionsView>(sheet);
        hidden = options ? options->findChild<QScrollArea*>()->verticalScrollBar()->maximum() : -1;
        sheet->reject();
    });
    tile(home, "Options")->click();
    ASSERT_TRUE(waitFor([&] { return hidden.has_value(); }));
    EXPECT_EQ(*hidden, 0) << "pixels of the page below the sheet's edge";
}

// The wheel over a limit the learner is not in scrolls the options; once clicked into, it steps the limit.
TEST_F(DeckSheetsTest, TheWheelStepsALimitOnlyOnceTheLearnerIsInIt) {
    auto view = options("Spanish");
    view->resize(640, 300);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QScrollBar* pane = view->findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_GT(pane->maximum(), 0);
    for (NumberField* field : {view->newField(), view->reviewsField()}) {
        SCOPED_TRACE(field->spin()->accessibleName().toStdString());
        QWidget* text = field->spin()->findChild<QLineEdit*>();
        const int before = field->value();
        pane->setValue(0);
        turnWheel(text);
        EXPECT_EQ(field->value(), before);
        EXPECT_FALSE(field->spin()->hasFocus());
        EXPECT_GT(pane->value(), 0);

        QTest::mouseClick(text, Qt::LeftButton);
        ASSERT_TRUE(field->spin()->hasFocus());
        const int scrolled = pane->value();
        turnWheel(text, 1);
        EXPECT_EQ(field->value(), before + 1);
        EXPECT_EQ(pane->value(), scrolled);
        view->setFocus();
    }
}

// On a real display: each sheet drawn with every text whole. VELLORIN_SCREENSHOT_DIR, when set, receives the pictures.
struct DeckSheetsOnScreen : DeckSheetsTest {
    static std::vector<std::string> cutOff(QWidget& root) {
        std::vector<std::string> cut;
        for (QLabel* label : root.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&root) || label->text().isEmpty()) continue;
            const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width()) - 1
                                                : label->width() >= label->sizeHint().width() - 1;
            if (!fits) cut.push_back(label->text().toStdString());
        }
        for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
            if (button->isVisibleTo(&root) && !button->text().isEmpty() && button->width() < button->sizeHint().width() - 1)
                cut.push_back(button->text().toStdString());
        return cut;
    }
    void look(QWidget& view, const char* name) {
        QTest::qWait(200);
        const QImage picture = view.grab().toImage();
        EXPECT_TRUE(testing_support::drawn(picture).looksDrawn(8)) << name;
        EXPECT_EQ(cutOff(view), std::vector<std::string>{}) << name;
        if (const char* dir = std::getenv("VELLORIN_SCREENSHOT_DIR")) picture.save(QString("%1/%2.png").arg(dir, name));
    }
};

TEST_F(DeckSheetsOnScreen, TheBrowserWithASearchTheOptionsAndANewDeck) {
    CardBrowserView browser(model, std::nullopt, [](std::optional<int64_t>) {});
    browser.resize(760, 460);
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
    QTest::keyClicks(browser.searchField(), "a");
    look(browser, "browser-search");

    auto view = options("Spanish");
    view->resize(view->minimumSizeHint().expandedTo(QSize(520, 720)));
    look(*view, "deck-options");

    NewDeckView sheet(model);
    sheet.resize(sheet.minimumSizeHint().expandedTo(QSize(480, 320)));
    sheet.show();
    QTest::keyClicks(sheet.nameField(), "Languages::Italian");
    look(sheet, "new-deck");
}

} // namespace
} // namespace vellorin
