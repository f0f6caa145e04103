// The card editor drawn over a collection imported from a real Anki package:
// adding a card, editing one with a picture, a field shown as its HTML, and
// the occlusion editor over the package's image occlusion note. Each must be
// drawn and show every text whole. VELLORIN_SCREENSHOT_DIR, when set, receives
// the pictures.
#include "ui/editor/CardEditorView.hpp"

#include "core/anki/AnkiImport.hpp"
#include "core/content/OcclusionMask.hpp"
#include "core/media/UserMedia.hpp"
#include "live/app/AppModel.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/editor/OcclusionEditor.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::StoreSandbox;
namespace fs = std::filesystem;

const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";

// Every shown label and button of `root` that its space cuts short.
std::vector<std::string> cutOff(QWidget& root) {
    std::vector<std::string> cut;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width()) - 1
                                            : label->width() >= label->sizeHint().width() - 1;
        if (!fits) cut.push_back(label->text().toStdString());
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&root) && !button->text().isEmpty() &&
            button->width() < button->sizeHint().width() - 1)
            cut.push_back(button->text().toStdString());
    return cut;
}

struct CardEditorOnScreen : ::testing::Test {
    void SetUp() override {
        if (!fs::exists(fixtures / "srs_mixed-legacy-2.apkg")) GTEST_SKIP() << "no Anki fixtures here";
        sandbox.settings->setString("teacherLanguage", "en");
        {
            PreparedCollection prepared = AnkiImport::prepare(fixtures / "srs_mixed-legacy-2.apkg", sandbox.folder.path());
            fs::create_directories(sandbox.support());
            fs::rename(prepared.directory, sandbox.support() / "data");
        }
        UserMedia::setLocalDirectoryOverride(sandbox.folder.path() / "user-media");
        model.reload();
        ASSERT_TRUE(model.store());
    }
    void TearDown() override { UserMedia::setLocalDirectoryOverride(std::nullopt); }

    const BundleCard* firstOf(const std::string& notetype) const {
        for (const BundleCard& card : model.store()->cards)
            if (card.notetype == notetype && !card.deleted && card.ord.value_or(0) == 0) return &card;
        return nullptr;
    }

    std::unique_ptr<CardEditorView> open(CardEditorView::Mode mode) {
        auto editor = std::make_unique<CardEditorView>(model, std::move(mode), true);
        editor->resize(editor->minimumSizeHint().expandedTo(QSize(600, 720)));
        editor->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        return editor;
    }

    // Lets the page and the pictures arrive, then checks and keeps the picture.
    void look(CardEditorView& editor, const char* name, const std::function<bool()>& ready = {}) {
        testing_support::waitFor([&] { return ready ? ready() : false; }, ready ? 10'000 : 800);
        QTest::qWait(300);
        const QImage picture = editor.grab().toImage();
        EXPECT_TRUE(testing_support::drawn(picture).looksDrawn()) << name;
        EXPECT_EQ(cutOff(editor), std::vector<std::string>{}) << name;
        if (const char* dir = std::getenv("VELLORIN_SCREENSHOT_DIR"))
            picture.save(QString("%1/%2.png").arg(dir, name));
    }

    // The text of the page the preview shows, once its load is over.
    static QString pageText(CardEditorView& editor) {
        auto* preview = editor.findChild<CardWebView*>("previewPage");
        if (!preview || !testing_support::waitFor([&] { return preview->loaded(); }, 10'000)) return {};
        QString text;
        bool done = false;
        preview->webView()->page()->toPlainText([&](const QString& plain) {
            text = plain;
            done = true;
        });
        testing_support::waitFor([&] { return done; }, 10'000);
        return text;
    }

    bool ready = (testing_support::ensureApplication(), true);
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
};

TEST_F(CardEditorOnScreen, AddingACard) {
    const BundleCard* basic = firstOf("Basic");
    ASSERT_TRUE(basic);
    auto editor = open(CardEditorView::Mode::create(basic->home_deck));
    FieldTextView* front = editor->box("Front")->text();
    front->setFocus();
    QTest::keyClicks(front, "Which river flows through Lima?");
    QTest::keyClicks(editor->box("Back")->text(), "The Rimac river");
    look(*editor, "editor-add");
}

// The walk's preview shows a long answer's first three lines, the third ending in an ellipsis:
// its height alone was capped, which showed the middle of the text cut through at both ends.
TEST_F(CardEditorOnScreen, AddingACardWithALongAnswer) {
    const BundleCard* basic = firstOf("Basic");
    ASSERT_TRUE(basic);
    auto editor = open(CardEditorView::Mode::create(basic->home_deck));
    QTest::keyClicks(editor->box("Front")->text(), "What does the Rimac carry?");
    QString answer;
    for (int sentence = 0; sentence < 12; ++sentence)
        answer += "Water from the Andes down through Lima to the Pacific coast. ";
    QTest::keyClicks(editor->box("Back")->text(), answer.trimmed());
    look(*editor, "editor-add-long", [&] { return editor->previewAnswer()->fullText().contains("Pacific"); });
    const QStringList lines = editor->previewAnswer()->text().split('\n');
    ASSERT_EQ(lines.size(), 3) << editor->previewAnswer()->text().toStdString();
    EXPECT_TRUE(lines.front().startsWith("Water from the Andes"));
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
}

// Ctrl+Return in the last field adds the note and starts the next in the first field, where the
// focus must then stay: it once went back and forth between the two fields for good, and the
// preview, redrawn only once the typing pauses, kept the note just added.
TEST_F(CardEditorOnScreen, AnAddFromTheKeyboardStartsTheNextNoteInTheFirstField) {
    const BundleCard* basic = firstOf("Basic");
    ASSERT_TRUE(basic);
    auto editor = open(CardEditorView::Mode::create(basic->home_deck));
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    QTest::keyClicks(editor->box("Front")->text(), "Which river flows through Lima?");
    editor->box("Back")->text()->setFocus();
    QTest::keyClicks(editor->box("Back")->text(), "The Rimac river");
    ASSERT_TRUE(testing_support::waitFor([&] { return pageText(*editor).contains("Rimac"); }, 10'000));
    QTest::keyClick(editor->box("Back")->text(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(testing_support::waitFor([&] { return editor->added() == 1; }, 10'000));

    QTest::qWait(100);
    int moves = 0;
    QObject::connect(qApp, &QApplication::focusChanged, editor.get(), [&] { ++moves; });
    QTest::qWait(300);
    EXPECT_EQ(moves, 0);
    ASSERT_EQ(QApplication::focusWidget(), editor->box("Front")->text());
    QTest::keyClicks(QApplication::focusWidget(), "Which ocean borders Lima?");
    EXPECT_EQ(editor->box("Front")->text()->toPlainText(), "Which ocean borders Lima?");
    EXPECT_TRUE(editor->box("Back")->text()->toPlainText().isEmpty());
    EXPECT_TRUE(testing_support::waitFor([&] { return pageText(*editor).contains("ocean"); }, 10'000))
        << pageText(*editor).toStdString();
}

TEST_F(CardEditorOnScreen, EditingACardWithAPicture) {
    const BundleCard* basic = firstOf("Basic");
    ASSERT_TRUE(basic);
    auto editor = open(CardEditorView::Mode::edit(*basic));
    const auto picture = model.store()->mediaURL("paste-ab21b25dd3e4ba4af2a1d8bdfa4c47455e53abac.jpg");
    ASSERT_TRUE(picture);
    editor->attach(*picture, "Back");
    ASSERT_FALSE(editor->mediaProblem("Back")) << *editor->mediaProblem("Back");
    look(*editor, "editor-picture", [&] { return !editor->box("Back")->media()->pictures().empty(); });
    EXPECT_EQ(editor->box("Back")->media()->pictures().size(), 1u);
}

TEST_F(CardEditorOnScreen, AFieldShownAsItsSource) {
    const BundleCard* basic = firstOf("Basic");
    ASSERT_TRUE(basic);
    auto editor = open(CardEditorView::Mode::edit(*basic));
    editor->setDraft("Front", FieldDraft("<table><tr><td>Lima</td><td><a href=\"#\">Peru</a></td></tr></table>"));
    editor->box("Front")->text()->setFocus();
    look(*editor, "editor-source");
    EXPECT_TRUE(editor->box("Front")->text()->isSource());
}

TEST_F(CardEditorOnScreen, TheOcclusionEditorOverARealNote) {
    const BundleCard* occluded = firstOf("Image Occlusion");
    ASSERT_TRUE(occluded);
    auto editor = open(CardEditorView::Mode::edit(*occluded));
    OcclusionEditor* occlusion = editor->occlusionEditor();
    ASSERT_TRUE(occlusion);
    look(*editor, "editor-occlusion", [&] { return occlusion->looked(); });
    EXPECT_TRUE(occlusion->hasPicture());
    EXPECT_TRUE(occlusion->explanation().contains("It applies to all 3 cards of this picture."));
}

} // namespace
} // namespace vellorin
