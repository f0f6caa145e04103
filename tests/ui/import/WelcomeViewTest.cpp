// The welcome flow over a scratch support folder of the test's own: each
// start without Anki, staging and adopting an Anki package, replacing a
// collection made here, the other device's collection from the shared folder,
// drops, the language switch, and the texts of every refusal.
#include "ui/import/WelcomeView.hpp"

#include "core/anki/CollectionSetup.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/log/SyncConfig.hpp"
#include "tests/core/anki/PackageBuilder.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using testing_support::waitFor;
using Purpose = WelcomeView::Purpose;

struct WelcomeViewTest : ::testing::Test {
    WelcomeViewTest() { sandbox.settings->setString("teacherLanguage", "en"); }
    ~WelcomeViewTest() override { SyncConfig::setSyncRootOverride(std::nullopt); }

    std::unique_ptr<WelcomeView> make(Purpose purpose) {
        auto view = std::make_unique<WelcomeView>(purpose, std::nullopt, [this]() -> QCoro::Task<void> {
            ++ready;
            co_return;
        });
        view->setPicker([this](QWidget*, std::function<void(std::optional<fs::path>)> done) {
            ++picked;
            done(std::nullopt);
        });
        view->resize(800, 700);
        view->show();
        return view;
    }

    // What another device's pushes leave, as the shared folder: its collection file beside the devices folder.
    fs::path otherDevicesSharedFolder() {
        const fs::path root = sandbox.folder.path() / "shared-root";
        CollectionSetup::startSample(sandbox.folder.path() / "other-device", TeacherLanguage::en);
        fs::create_directories(root / "devices");
        fs::copy_file(sandbox.folder.path() / "other-device" / "data" / "bundle.json", root / "bundle.json");
        SyncConfig::setSyncRootOverride(root);
        return root;
    }

    fs::path package() {
        const fs::path file = sandbox.folder.path() / "export.colpkg";
        if (!fs::exists(file))
            test::writePackage(file, test::sampleCollection(), test::PackageLayout::anki21b, {});
        return file;
    }

    static void settle(WelcomeView& view) { ASSERT_TRUE(waitFor([&] { return !view.busy(); })); }

    static QPushButton* control(WelcomeView& view, const char* name) {
        return view.findChild<QPushButton*>(name);
    }

    static QStringList shownTexts(WelcomeView& view) {
        QStringList texts;
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view) && !label->text().isEmpty()) texts << label->text();
        for (QPushButton* button : view.findChildren<QPushButton*>())
            if (button->isVisibleTo(&view)) texts << button->text();
        return texts;
    }

    std::vector<std::string> stagingFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sandbox.support()))
            if (entry.path().filename().string().starts_with("import-"))
                names.push_back(entry.path().filename().string());
        return names;
    }

    bool applicationReady = (testing_support::ensureApplication(), true);
    testing_support::StoreSandbox sandbox;
    int ready = 0;
    int picked = 0;
};

TEST_F(WelcomeViewTest, TheStarterDeckStartsACollectionInTheChosenLanguage) {
    auto view = make(Purpose::firstCollection);
    const QStringList english = shownTexts(*view);
    EXPECT_TRUE(english.contains("Your flashcards, asked out loud.")) << english.join("|").toStdString();
    EXPECT_TRUE(english.contains("Your Anki export stays untouched."));
    EXPECT_TRUE(english.contains("No Anki export at hand? 30 medicine, law, science, and history questions ready to "
                                 "walk in a minute. Your Anki collection can take their place later."));
    EXPECT_FALSE(view->findChild<QPushButton*>("shared-folder")) << "no shared folder, no such choice";

    // The language switch redraws at once and is stored before any start.
    view->setLanguage(TeacherLanguage::fr);
    EXPECT_EQ(sandbox.settings->string("teacherLanguage"), "fr");
    EXPECT_TRUE(shownTexts(*view).contains("Tes flashcards, révisées à voix haute."));
    EXPECT_EQ(control(*view, "starter-deck")->text(), "Essayer avec un paquet de découverte");

    control(*view, "starter-deck")->click();
    settle(*view);
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(view->error());
    const std::string log = readFile(sandbox.support() / "content.jsonl");
    EXPECT_NE(log.find("Culture générale"), std::string::npos);
    EXPECT_EQ(log.find("General knowledge"), std::string::npos);
    EXPECT_TRUE(CollectionSetup::isMadeHere(sandbox.support()));

    // Any start once a collection exists is refused in the teacher language, and changes nothing.
    const std::string bundle = readFile(sandbox.bundlePath());
    for (const char* start : {"starter-deck", "notes-or-pdf-deck", "empty-collection"}) {
        SCOPED_TRACE(start);
        control(*view, start)->click();
        settle(*view);
        EXPECT_EQ(view->error(), "Une collection est déjà présente. Elle n’a pas été modifiée.");
    }
    EXPECT_EQ(readFile(sandbox.bundlePath()), bundle);
    EXPECT_EQ(readFile(sandbox.support() / "content.jsonl"), log);
    EXPECT_EQ(ready, 1);
}

TEST_F(WelcomeViewTest, NotesStartAnEmptyCollectionAndAskForTheAddCardsSheet) {
    auto view = make(Purpose::firstCollection);
    control(*view, "notes-or-pdf-deck")->click();
    settle(*view);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(sandbox.settings->boolean("openNotesDeckImportAfterWelcome"), true);
    EXPECT_EQ(readBundle(sandbox.bundlePath()).source, "veruduva-empty");
    EXPECT_FALSE(fs::exists(sandbox.support() / "content.jsonl"));
}

TEST_F(WelcomeViewTest, APackageIsStagedSummarisedAndAdopted) {
    auto view = make(Purpose::firstCollection);
    // Something that is not a package: the text, no summary, nothing staged.
    const fs::path text = sandbox.folder.path() / "notes.colpkg";
    writeFileAtomically(text, "not a zip");
    view->prepare(text);
    settle(*view);
    ASSERT_TRUE(view->error());
    EXPECT_FALSE(view->prepared());
    EXPECT_TRUE(stagingFolders().empty());

    view->prepare(package());
    EXPECT_TRUE(view->busy());
    EXPECT_TRUE(shownTexts(*view).contains("Preparing your collection…"));
    EXPECT_FALSE(control(*view, "import-from-anki")->isEnabled());
    settle(*view);
    ASSERT_TRUE(view->prepared()) << view->error().value_or("");
    EXPECT_FALSE(view->error());
    const PreparedCollection first = *view->prepared();
    const QStringList summary = shownTexts(*view);
    EXPECT_TRUE(summary.contains("Ready to import"));
    EXPECT_TRUE(summary.contains(QString::number(first.cards) + " cards · " + QString::number(first.decks) + " decks"))
        << summary.join("|").toStdString();
    EXPECT_FALSE(control(*view, "starter-deck")->isVisibleTo(view.get()));

    // Staging again removes the waiting one first; another export removes it and opens the picker.
    view->prepare(package());
    settle(*view);
    ASSERT_TRUE(view->prepared());
    EXPECT_FALSE(fs::exists(first.directory));
    const fs::path second = view->prepared()->directory;
    control(*view, "other-export")->click();
    EXPECT_EQ(picked, 1);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(view->prepared());

    const fs::path capitals = package().parent_path() / "EXPORT.APKG";
    fs::rename(package(), capitals);
    EXPECT_FALSE(view->dropFiles({text.parent_path() / "readme.txt"}));
    ASSERT_TRUE(view->dropFiles({text.parent_path() / "readme.txt", capitals}));
    settle(*view);
    ASSERT_TRUE(view->prepared()) << "the first package of a drop, in any letter case, is staged";
    control(*view, "adopt")->click();
    settle(*view);
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(view->prepared());
    EXPECT_EQ(readBundle(sandbox.bundlePath()).cards.size(), static_cast<size_t>(first.cards));
    EXPECT_FALSE(CollectionSetup::isMadeHere(sandbox.support()));
    EXPECT_TRUE(stagingFolders().empty());
}

TEST_F(WelcomeViewTest, AdoptingOverACollectionMadeMeanwhileIsRefusedAndKeepsTheSummary) {
    auto view = make(Purpose::firstCollection);
    view->prepare(package());
    settle(*view);
    ASSERT_TRUE(view->prepared());
    CollectionSetup::startEmpty(sandbox.support()); // the command line, meanwhile
    const std::string bundle = readFile(sandbox.bundlePath());
    control(*view, "adopt")->click();
    settle(*view);
    EXPECT_EQ(view->error(), "A collection is already present. It has been left untouched.");
    ASSERT_TRUE(view->prepared());
    EXPECT_TRUE(fs::exists(view->prepared()->directory / "bundle.json"));
    EXPECT_EQ(readFile(sandbox.bundlePath()), bundle);
    EXPECT_EQ(ready, 0);

    // Leaving the flow removes what it staged.
    const fs::path staged = view->prepared()->directory;
    view.reset();
    EXPECT_FALSE(fs::exists(staged));
}

TEST_F(WelcomeViewTest, ReplacingSetsTheCollectionMadeHereAsideOnceAndRefusesAnAnkiOne) {
    CollectionSetup::startSample(sandbox.support(), TeacherLanguage::en);
    auto view = make(Purpose::replacing);
    const QStringList texts = shownTexts(*view);
    EXPECT_TRUE(texts.contains("Bring your Anki collection"));
    EXPECT_TRUE(texts.contains("Veruduva holds one collection. Your Anki export takes the place of the one on this "
                               "computer: what you made here is set aside on the device, not merged and not deleted."))
        << texts.join("|").toStdString();
    EXPECT_FALSE(view->findChild<QPushButton*>("starter-deck"));
    EXPECT_FALSE(texts.contains("Your Anki export stays untouched."));

    view->prepare(package());
    settle(*view);
    ASSERT_TRUE(view->prepared());
    EXPECT_EQ(control(*view, "adopt")->text(), "Replace with this collection");
    control(*view, "adopt")->click();
    settle(*view);
    EXPECT_FALSE(view->error()) << *view->error();
    EXPECT_EQ(ready, 1);
    ASSERT_EQ(std::distance(fs::directory_iterator(sandbox.support() / "set-aside"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(sandbox.support() / "content.jsonl"));

    // The import is not made here: a second replacement is refused in English and keeps its summary.
    auto again = make(Purpose::replacing);
    again->prepare(package());
    settle(*again);
    ASSERT_TRUE(again->prepared());
    control(*again, "adopt")->click();
    settle(*again);
    EXPECT_EQ(again->error(), "This device's collection was not made here, so it cannot be replaced. It has been "
                              "left untouched.");
    EXPECT_TRUE(again->prepared());
    EXPECT_EQ(ready, 1);
}

TEST_F(WelcomeViewTest, TheOtherDevicesCollectionComesFromTheSharedFolder) {
    const fs::path root = otherDevicesSharedFolder();

    auto view = make(Purpose::firstCollection);
    QPushButton* shared = control(*view, "shared-folder");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->text(), "Use the collection of my other device");
    // It goes between the check and the press: the refusal says so.
    fs::rename(root / "bundle.json", root / "held");
    shared->click();
    settle(*view);
    EXPECT_EQ(view->error(), "The shared folder holds no collection of another device. Nothing was changed.");
    EXPECT_FALSE(fs::exists(sandbox.bundlePath()));

    // Still arriving: the file-sync tool has written only its start.
    const std::string whole = readFile(root / "held");
    writeFileAtomically(root / "bundle.json", whole.substr(0, whole.size() / 2));
    shared->click();
    settle(*view);
    EXPECT_EQ(view->error(), "The collection in the shared folder could not be read: it may still be arriving from "
                             "the other device. Nothing was changed; try again in a moment.");
    EXPECT_FALSE(fs::exists(sandbox.support() / "data"));

    fs::rename(root / "held", root / "bundle.json");
    shared->click();
    settle(*view);
    EXPECT_FALSE(view->error());
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(readFile(sandbox.bundlePath()), readFile(root / "bundle.json"));
    EXPECT_EQ(readFile(sandbox.support() / "data" / "collection-id"),
              readFile(sandbox.folder.path() / "other-device" / "data" / "collection-id"));
}

// Keyboard only: Tab reaches a choice and Return takes it, as Space does.
TEST_F(WelcomeViewTest, ReturnTakesTheFocusedChoice) {
    otherDevicesSharedFolder();
    auto view = make(Purpose::firstCollection);
    QApplication::setActiveWindow(view.get());
    for (const char* language : {"fr", "en"}) {
        control(*view, language)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control(*view, language), Qt::Key_Return);
        EXPECT_EQ(std::string(TeacherLanguage::current().rawValue()), language);
    }
    control(*view, "shared-folder")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control(*view, "shared-folder"), Qt::Key_Return);
    settle(*view);
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(fs::exists(sandbox.bundlePath()));
}

// The keys follow the package: on the summary's button once it is staged, so Return takes it, and
// back on Import when it is refused. They fell from the hidden Import onto the sheet's Cancel.
TEST_F(WelcomeViewTest, TheKeysGoToTheSummaryOnceAPackageIsStaged) {
    auto view = make(Purpose::firstCollection);
    QApplication::setActiveWindow(view.get());
    control(*view, "import-from-anki")->setFocus(Qt::TabFocusReason);
    const fs::path text = sandbox.folder.path() / "notes.colpkg";
    writeFileAtomically(text, "not a zip");
    view->prepare(text);
    settle(*view);
    EXPECT_EQ(QApplication::focusWidget(), control(*view, "import-from-anki"));
    view->prepare(package());
    settle(*view);
    ASSERT_TRUE(view->prepared());
    ASSERT_EQ(QApplication::focusWidget(), control(*view, "adopt"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle(*view);
    EXPECT_EQ(ready, 1);
}

// Tab goes round the choices and nothing else: it stopped once more on the page's scroll area,
// which shows no mark, so a Space there took no choice.
TEST_F(WelcomeViewTest, TabGoesRoundTheChoicesOnly) {
    auto view = make(Purpose::firstCollection);
    QApplication::setActiveWindow(view.get());
    QPushButton* first = control(*view, "import-from-anki");
    first->setFocus(Qt::TabFocusReason);
    QStringList stops;
    for (int tab = 0; tab < 12 && (stops.isEmpty() || QApplication::focusWidget() != first); ++tab) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        stops << (focused->objectName().isEmpty() ? focused->metaObject()->className()
                                                  : focused->objectName());
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    EXPECT_EQ(stops, (QStringList{"import-from-anki", "starter-deck", "en", "notes-or-pdf-deck",
                                  "empty-collection"}));
}

// Every button of the first screen holds its whole text and icon in both languages: the French
// "Créer un paquet depuis un sujet, des notes ou un PDF…" once ran over its button's edges.
TEST_F(WelcomeViewTest, EveryButtonHoldsItsLabelInBothLanguages) {
    otherDevicesSharedFolder();

    auto view = make(Purpose::firstCollection);
    ASSERT_TRUE(control(*view, "shared-folder"));
    for (const char* language : {"en", "fr"}) {
        control(*view, language)->click();
        QApplication::processEvents();
        for (QPushButton* button : view->findChildren<QPushButton*>())
            if (button->isVisibleTo(view.get()))
                EXPECT_GE(button->width(), button->sizeHint().width()) << language << ": " << button->text().toStdString();
    }
}

// In French a question mark or a colon keeps to the word before it by a no-break space, so a wrapped
// line never begins with one.
TEST_F(WelcomeViewTest, FrenchPunctuationKeepsToTheWordBefore) {
    otherDevicesSharedFolder();
    sandbox.settings->setString("teacherLanguage", "fr");
    const QRegularExpression loose(" [?:;!]");
    for (Purpose purpose : {Purpose::firstCollection, Purpose::replacing}) {
        auto view = make(purpose);
        if (QPushButton* french = control(*view, "fr")) french->click();
        QApplication::processEvents();
        for (const QString& text : shownTexts(*view))
            EXPECT_FALSE(loose.match(text).hasMatch()) << text.toStdString();
    }
}

TEST_F(WelcomeViewTest, TheDrawnFlowIsNotBlank) {
    auto view = make(Purpose::firstCollection);
    QImage image = view->grab().toImage();
    const testing_support::Drawn looks = testing_support::drawn(image);
    EXPECT_TRUE(looks.looksDrawn()) << looks.colours << " colours, " << looks.unlike << " unlike";
}

} // namespace
} // namespace vellorin
