// The card editor driven through its widgets on the offscreen platform: notes
// added and edited by typing, blanks and styles from the keyboard, pictures
// dropped, pasted and moved between fields, cards retired and restored, an
// occlusion note's mode switched, and a save that cannot be written. Each
// checks the content log and the collection loaded again, not only the widgets.
#include "ui/editor/CardEditorView.hpp"

#include "core/base/Files.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/CardImage.hpp"
#include "core/content/ContentStore.hpp"
#include "core/content/OcclusionMask.hpp"
#include "core/media/UserMedia.hpp"
#include "live/app/AppModel.hpp"
#include "tests/core/base/RefusedDisk.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/TabStops.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/editor/DeckPicker.hpp"
#include "ui/editor/OcclusionEditor.hpp"
#include "ui/kit/SheetSize.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <future>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;
namespace fs = std::filesystem;

// The type gets a single template at ord 0, whatever its name. A cloze or occlusion type built
// here therefore gets its several cards from the numbered blanks in the text, not from more
// templates.
nlohmann::json notetype(const std::string& name, std::vector<std::string> fields, const std::string& qfmt,
                        const std::string& afmt) {
    // nlohmann turns a brace list of string-keyed pairs into an object and other lists into an
    // array, so "templates" comes out as an array holding one object. Adding or dropping a level
    // of braces changes that shape.
    return {{"name", name},
            {"css", ""},
            {"fields", fields},
            {"templates", {{{"ord", 0}, {"name", "Card 1"}, {"qfmt", qfmt}, {"afmt", afmt}}}}};
}

// Cards given the same nid are cards of one note: 201 and 202 share note 21, with ord 0 and 1 and
// equal fields. The notetypeID has to match a key of the bundle's "notetypes", which are the same
// numbers written as strings.
nlohmann::json noteCard(int64_t cid, int64_t nid, int64_t notetypeID, const std::string& type, int64_t ord,
                        nlohmann::json fields) {
    // The deck is fixed to "Geo", so a bundle of these cards has one deck, and the deck menu tests
    // count on that.
    nlohmann::json card = cardJson(cid, "Geo");
    card["nid"] = nid;
    card["notetype"] = type;
    card["notetype_id"] = notetypeID;
    card["ord"] = ord;
    card["fields"] = std::move(fields);
    return card;
}

// Two blanks, c1 and c2, make the two cards 201 and 202. Both carry oi=1, which the editor opens
// as the hideAll mode.
const char* const masks = "{{c1::image-occlusion:rect:left=.1:top=.1:width=.3:height=.2:oi=1}}"
                          "{{c2::image-occlusion:rect:left=.5:top=.5:width=.2:height=.2:oi=1}}";

// Encodes a one-colour picture in memory. Another size gives other bytes, which the drop and paste
// test uses to get a second picture distinct from the first.
QByteArray pngBytes(QSize size = {40, 30}) {
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size starts with undefined pixels, so without the fill the bytes could
    // differ from call to call.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer writes straight into `bytes` and must be open before the save. With no file name
    // to go by, the format has to be named in the save call.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A collection of four cards in one deck, written to a sandbox for each test: 101 is a plain Basic
// card, 201 and 202 are one occlusion note, and 301 has markup that is edited as source. open()
// puts an editor over the model, type() and press() work it, and contentLog() and reloaded() then
// read the result from the files, so a change that lives only in the widgets or the model does not
// pass.
struct CardEditorTest : ::testing::Test {
    CardEditorTest() {
        // The tests compare whole English sentences, so the language is set before an editor
        // builds its texts.
        sandbox.settings->setString("teacherLanguage", "en");
        nlohmann::json bundle = bundleJson(
            {noteCard(101, 11, 1, "Basic", 0, {{"Front", "Capital of Peru"}, {"Back", "Lima"}}),
             noteCard(201, 21, 3, "Image Occlusion", 0,
                      {{"Occlusion", masks}, {"Image", "<img src=\"hand.png\">"}, {"Header", "Bones"}}),
             noteCard(202, 21, 3, "Image Occlusion", 1,
                      {{"Occlusion", masks}, {"Image", "<img src=\"hand.png\">"}, {"Header", "Bones"}}),
             noteCard(301, 31, 1, "Basic", 0,
                      {{"Front", "<span style=\"color: red\">Red</span>"}, {"Back", "Rouge"}})});
        // No card uses type 2, yet it must be here: the tests that add a cloze note pick it
        // through the button named "notetype2".
        bundle["notetypes"] = {
            {"1", notetype("Basic", {"Front", "Back"}, "{{Front}}", "{{FrontSide}}<hr id=answer>{{Back}}")},
            {"2", notetype("Cloze", {"Text", "Back Extra"}, "{{cloze:Text}}", "{{cloze:Text}}<br>{{Back Extra}}")},
            {"3", notetype("Image Occlusion", {"Occlusion", "Image", "Header", "Back Extra"},
                           "{{cloze:Occlusion}}", "{{cloze:Occlusion}}")}};
        // The model member was built before this body ran, when the sandbox had no bundle. The
        // reload after the write is what makes the four cards visible to it.
        sandbox.writeBundle(bundle);
        model.reload();
    }

    // With a card id the editor edits that card, which must be in the model's present store; with
    // nullopt it adds a note to `deck`. The caller owns the editor, and it should go before the
    // fixture does, because its callbacks point back here.
    std::unique_ptr<CardEditorView> open(std::optional<int64_t> card, std::optional<std::string> deck = "Geo") {
        const Store* store = model.store();
        auto mode = card ? CardEditorView::Mode::edit(*store->card(*card)) : CardEditorView::Mode::create(deck);
        auto editor = std::make_unique<CardEditorView>(model, mode, false);
        // Both callbacks only count. Being dismissed neither hides nor deletes the editor, so a
        // test can go on looking at its widgets after a save.
        editor->dismiss = [this] { ++dismissed; };
        editor->onSaved = [this] { ++saved; };
        editor->resize(640, 800);
        editor->show();
        // Lets the show and layout events through, so that sizes, visibility and the starting
        // focus can be checked as soon as open() returns.
        QApplication::processEvents();
        return editor;
    }

    std::vector<nlohmann::json> contentLog() const { return sandbox.contentLines(); }
    // Loads a new Store from the sandbox's files, independent of the one the model holds. It shows
    // what a fresh start of the program would find.
    Store reloaded() const { return Store::load(*sandbox.sync); }

    // The text goes in wherever the caret stands. Tests that need it at the end press Ctrl+End
    // first and send the keys themselves.
    static void type(CardEditorView& editor, const std::string& field, const QString& text) {
        FieldTextView* view = editor.box(field)->text();
        view->setFocus();
        QTest::keyClicks(view, text);
    }
    // A click on Save, Add or the retire button, and the collection read back.
    static void press(CardEditorView& editor, QPushButton* button) {
        // The click returns while the collection is still being read back, with the editor
        // disabled, hence the wait. The wait also passes at once when there was nothing to save,
        // so it proves no write by itself; callers check contentLog() for that.
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(testing_support::waitFor([&] { return !editor.saving(); }));
    }
    // How often the focus moved while nothing was done for 200 ms.
    static int focusMovesOver200ms() {
        // One move of the focus brings a FocusOut and a FocusIn. Counting only the second keeps a
        // move from being counted twice.
        struct FocusCount : QObject {
            int moves = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::FocusIn) ++moves;
                // False passes the event on. Returning true would swallow it and change the very
                // behaviour being measured.
                return false;
            }
        } count;
        // A filter on the application object sees the events of every widget, so moves between any
        // two fields are caught. Moves still pending from earlier steps would count too, which is
        // why callers run settle() first.
        qApp->installEventFilter(&count);
        QTest::qWait(200);
        qApp->removeEventFilter(&count);
        return count.moves;
    }
    static void settle() {
        // One round is not enough, because handling an event can post another: a focus change is
        // only heard on the next turn, and its handler may cause more. Objects given to
        // deleteLater() are not removed by this.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }

    // Members are built in the order they are declared. This one comes first so that the
    // application object exists before the sandbox and the model; the comma expression is there
    // only to run the call.
    bool ready = (testing_support::ensureApplication(), true);
    StoreSandbox sandbox;
    // Holds a reference into `sandbox`, so it must be declared after it. It is then also destroyed
    // before it.
    AppModel model{*sandbox.sync};
    // Shared by all editors a test opens. A test that loops over several cases sets the counts
    // back to zero itself.
    int dismissed = 0;
    int saved = 0;
};

// Adding differs from editing in what follows a save: the editor reports it through onSaved but
// does not dismiss itself, clears its fields and keeps the deck.
TEST_F(CardEditorTest, AddsABasicNoteAndStaysOpenForTheNext) {
    auto editor = open(std::nullopt);
    // QApplication::focusWidget() only names a widget of the active window, so without this the
    // focus check after the add would find nothing.
    QApplication::setActiveWindow(editor.get());
    EXPECT_EQ(editor->title(), "Add card");
    EXPECT_EQ(editor->notetype()->name, "Basic");
    EXPECT_EQ(editor->focused(), "Front");
    EXPECT_EQ(editor->box("Front")->text()->placeholderText(), "The question");
    // An empty first field keeps Add disabled. One filled field is enough to enable it, as the
    // check after "Capital of Chile" shows, before the back has any text.
    EXPECT_FALSE(editor->confirmButton()->isEnabled());
    EXPECT_EQ(editor->previewQuestion()->isVisible(), false);
    EXPECT_EQ(editor->voiceExplanation(editor->derived()), "Nothing yet — the first field is what gets asked.");

    type(*editor, "Front", "Capital of Chile");
    EXPECT_TRUE(editor->confirmButton()->isEnabled());
    type(*editor, "Back", "Santiago");
    EXPECT_EQ(editor->previewQuestion()->text(), "Capital of Chile");
    EXPECT_EQ(editor->previewAnswer()->text(), "Santiago");
    press(*editor, editor->confirmButton());

    const auto lines = contentLog();
    // The log gets a line per card, not per note. Basic has one template, so this note gives one
    // line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["op"], "create");
    EXPECT_EQ(lines[0]["deck"], "Geo");
    EXPECT_EQ(lines[0]["notetype_id"], 1);
    EXPECT_EQ(lines[0]["fields"], nlohmann::json({{"Front", "Capital of Chile"}, {"Back", "Santiago"}}));
    const Store store = reloaded();
    const BundleCard* added = store.card(lines[0]["card_id"].get<int64_t>());
    ASSERT_TRUE(added);
    EXPECT_EQ(added->spoken_question, "Capital of Chile");
    EXPECT_EQ(added->home_deck, "Geo");

    EXPECT_EQ(editor->added(), 1);
    // Once something has been added there is nothing left to cancel, so the button's text changes
    // to "Done".
    EXPECT_EQ(editor->cancelButton()->text(), "Done");
    EXPECT_TRUE(editor->box("Front")->text()->toPlainText().isEmpty());
    // Typing goes on in the fresh first field, and the editor is still once it has it.
    settle();
    EXPECT_EQ(QApplication::focusWidget(), editor->box("Front")->text());
    EXPECT_EQ(focusMovesOver200ms(), 0) << "the focus kept moving";
    EXPECT_EQ(editor->deck(), "Geo");
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(dismissed, 0);
}

TEST_F(CardEditorTest, AClozeNoteWithTwoBlanksFromTheKeyboardMakesTwoCards) {
    auto editor = open(std::nullopt);
    auto* segment = editor->findChild<QPushButton*>("notetype2");
    ASSERT_TRUE(segment);
    QTest::mouseClick(segment, Qt::LeftButton);
    ASSERT_EQ(editor->notetype()->name, "Cloze");
    // A text without blanks is still counted as one card, so the hint reads 1 here and 2 once both
    // blanks are in.
    EXPECT_TRUE(editor->clozeHint()->text().endsWith("this note makes 1."));

    FieldTextView* text = editor->box("Text")->text();
    type(*editor, "Text", "Lima is in Peru");
    QTest::keyClick(text, Qt::Key_Home, Qt::ControlModifier);
    // Four steps to the right from the start select "Lima". Ctrl+Shift+C wraps the selection in a
    // blank with the next free number, c1 here, and c2 for the "Peru" selected from the end
    // further down.
    for (int i = 0; i < 4; ++i) QTest::keyClick(text, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 4; ++i) QTest::keyClick(text, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text->toPlainText(), "{{c1::Lima}} is in {{c2::Peru}}");
    // The same number again, into an empty blank with the caret inside it.
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_EQ(text->toPlainText(), "{{c1::Lima}} is in {{c2::Peru}}{{c2::}}");
    // The new blank is "{{c2::}}", and the caret belongs before its two closing braces, two
    // characters short of the end, so that typing fills the blank.
    EXPECT_EQ(text->textCursor().position(), text->toPlainText().size() - 2);
    // Eight backspaces in all, from a caret that stands before the last "}}". The first six remove
    // "{{c2::" and the last two remove the braces that closed Peru. The empty blank's own braces
    // now close Peru instead, so the text reads as it did before.
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClick(text, Qt::Key_Backspace);
    for (int i = 0; i < 6; ++i) QTest::keyClick(text, Qt::Key_Backspace);
    EXPECT_EQ(text->toPlainText(), "{{c1::Lima}} is in {{c2::Peru}}");
    EXPECT_TRUE(editor->clozeHint()->text().endsWith("this note makes 2."));

    // Ctrl+Return must do the same as a click on Add, so this test saves without touching the
    // button.
    QTest::keyClick(text, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(testing_support::waitFor([&] { return !editor->saving(); }));
    const auto lines = contentLog();
    // Two blanks give two cards of one note: ord 0 for c1 and ord 1 for c2, under the same
    // note_id. Both cards store the whole text with both blanks.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["ord"], 0);
    EXPECT_EQ(lines[1]["ord"], 1);
    EXPECT_EQ(lines[0]["note_id"], lines[1]["note_id"]);
    const Store store = reloaded();
    for (const auto& line : lines) {
        const BundleCard* card = store.card(line["card_id"].get<int64_t>());
        ASSERT_TRUE(card);
        EXPECT_EQ(card->fields.at("Text"), "{{c1::Lima}} is in {{c2::Peru}}");
    }
    // Counts cards, not notes: one note was added here and the count is 2.
    EXPECT_EQ(editor->added(), 2);
}

TEST_F(CardEditorTest, StylesFromTheKeyboardTurnOnAndOffOverTheSelection) {
    struct Case {
        Qt::Key key;
        const char* html;
    };
    // Nothing is saved in the loop, so every pass opens card 101 unchanged and the three styles
    // cannot affect one another.
    for (const Case& row : {Case{Qt::Key_B, "<b>Capital</b> of Peru"}, Case{Qt::Key_I, "<i>Capital</i> of Peru"},
                            Case{Qt::Key_U, "<u>Capital</u> of Peru"}}) {
        auto editor = open(101);
        FieldTextView* front = editor->box("Front")->text();
        front->setFocus();
        QTest::keyClick(front, Qt::Key_Home, Qt::ControlModifier);
        // Seven steps to the right select "Capital" and leave " of Peru" plain, which gives the
        // partly styled line that the next step needs.
        for (int i = 0; i < 7; ++i) QTest::keyClick(front, Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(front, row.key, Qt::ControlModifier);
        EXPECT_EQ(editor->draft("Front").html(), row.html);
        // The whole line, partly styled, becomes wholly styled, then plain.
        QTest::keyClick(front, Qt::Key_A, Qt::ControlModifier);
        // Two presses must end in plain text. If the first press on the partly styled line cleared
        // the style, the second would put it on the whole line, and the check after them would
        // fail.
        QTest::keyClick(front, row.key, Qt::ControlModifier);
        QTest::keyClick(front, row.key, Qt::ControlModifier);
        EXPECT_EQ(editor->draft("Front").html(), "Capital of Peru");
    }
    // Without a selection only what is typed next is bold.
    auto editor = open(101);
    std::vector<std::string> tips;
    for (QToolButton* button : editor->box("Front")->findChildren<QToolButton*>())
        if (!button->toolTip().isEmpty()) tips.push_back(button->toolTip().toStdString());
    EXPECT_EQ(tips, (std::vector<std::string>{"Bold (Ctrl+B)", "Italic (Ctrl+I)", "Underline (Ctrl+U)",
                                              "Hide the selection: a new blank (Shift+Ctrl+C). Hold Alt for the same "
                                              "blank again (Alt+Shift+Ctrl+C)."}));
    FieldTextView* back = editor->box("Back")->text();
    back->setFocus();
    QTest::keyClick(back, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(back, Qt::Key_B, Qt::ControlModifier);
    // Pressing Ctrl+B with nothing selected must leave the field's HTML as it is, without an empty
    // pair of tags. The style appears only with the next typed character, the "!".
    EXPECT_EQ(editor->draft("Back").html(), "Lima");
    QTest::keyClicks(back, "!");
    EXPECT_EQ(editor->draft("Back").html(), "Lima<b>!</b>");
}

TEST_F(CardEditorTest, EditingAFieldRedrawsThePreviewAndSavesOnlyThatField) {
    auto editor = open(101);
    EXPECT_EQ(editor->title(), "Edit card");
    EXPECT_EQ(editor->confirmButton()->text(), "Save");
    EXPECT_EQ(editor->previewAnswer()->text(), "Lima");
    FieldTextView* back = editor->box("Back")->text();
    back->setFocus();
    QTest::keyClick(back, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(back, " city");
    // The preview is checked straight after the keys, with no wait, so these labels have to follow
    // the typing at once.
    EXPECT_EQ(editor->previewAnswer()->text(), "Lima city");
    // Emptying the answer tells why the card stays off walks.
    for (int i = 0; i < 9; ++i) QTest::keyClick(back, Qt::Key_Backspace);
    EXPECT_FALSE(editor->previewAnswer()->isVisible());
    EXPECT_TRUE(editor->voiceExplanation(editor->derived()).startsWith("Nothing yet: there is no written answer"));
    QTest::keyClicks(back, "Lima, Peru");
    press(*editor, editor->confirmButton());

    const auto lines = contentLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["op"], "update");
    // An update names only the fields that changed. Front was not touched, so it is not in the
    // line.
    EXPECT_EQ(lines[0]["fields"], nlohmann::json({{"Back", "Lima, Peru"}}));
    EXPECT_EQ(reloaded().card(101)->expected_answer, "Lima, Peru");
    EXPECT_EQ(dismissed, 1);
}

// Undo takes back what was typed and stops at the field as it was opened: one press too many emptied
// it, and a save then wrote the card without its text. A new note's first redo brings the typing back.
TEST_F(CardEditorTest, UndoStopsAtTheFieldAsItWasOpened) {
    // Ctrl+Z is sent to the field itself, whose undo history is what this test is about.
    auto undo = [](QWidget* view) { QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier); };
    auto editing = open(101);
    FieldTextView* front = editing->box("Front")->text();
    front->setFocus();
    // Filling the field when the editor opens must not count as an undo step. An undo before any
    // typing has to leave the text alone.
    undo(front);
    EXPECT_EQ(front->toPlainText(), "Capital of Peru");
    type(*editing, "Back", "x");
    FieldTextView* back = editing->box("Back")->text();
    undo(back);
    // One "x" was typed, so the first undo already restores "Lima". The second has nothing to take
    // back and must not empty the field.
    undo(back);
    EXPECT_EQ(back->toPlainText(), "Lima");
    EXPECT_EQ(editing->fields().at("Back"), "Lima");
    press(*editing, editing->confirmButton());
    // The fields equal the card as it was opened, so Save writes no line at all.
    EXPECT_TRUE(contentLog().empty());

    auto adding = open(std::nullopt);
    type(*adding, "Front", "Capital of Chile");
    FieldTextView* question = adding->box("Front")->text();
    undo(question);
    undo(question);
    // The whole typed sentence is one undo step, so a single redo returns it. The extra undo
    // before it must not have cost the redo anything.
    QTest::keyClick(question, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(question->toPlainText(), "Capital of Chile");
}

TEST_F(CardEditorTest, AFieldOfOtherMarkupIsEditedAsSourceAndKeptWhenUntouched) {
    auto editor = open(301);
    FieldBox* front = editor->box("Front");
    // A span with a style is markup the formatted view does not handle, so the field shows its
    // tags as text. Rewriting it through the formatted view could lose the colour.
    EXPECT_TRUE(editor->draft("Front").isSource);
    EXPECT_EQ(front->text()->toPlainText(), "<span style=\"color: red\">Red</span>");
    EXPECT_TRUE(front->text()->isSource());
    front->text()->setFocus();
    settle();
    EXPECT_FALSE(front->emphasisShown());
    // In a source field the shortcut must do nothing; the HTML checked next is the same as when
    // the card was opened.
    QTest::keyClick(front->text(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(editor->draft("Front").html(), "<span style=\"color: red\">Red</span>");
    press(*editor, editor->confirmButton());
    // Saving an untouched source field writes nothing, yet the editor still closes as after any
    // edit.
    EXPECT_TRUE(contentLog().empty());
    EXPECT_EQ(dismissed, 1);

    // Simplifying leaves the words; the save then writes the plain field.
    auto again = open(301);
    // Simplifying turns the source into plain text: the span around "Red" goes and the word stays.
    // From then on the field counts as changed, so Save writes it.
    QTest::mouseClick(again->findChild<QPushButton*>("simplify"), Qt::LeftButton);
    EXPECT_FALSE(again->draft("Front").isSource);
    EXPECT_FALSE(again->box("Front")->text()->isSource());
    press(*again, again->confirmButton());
    ASSERT_EQ(contentLog().size(), 1u);
    EXPECT_EQ(reloaded().card(301)->fields.at("Front"), "Red");
}

TEST_F(CardEditorTest, PicturesArriveByDropAndPasteAndMoveBetweenFields) {
    // Attached files are stored as soon as they arrive, before any save, so the directory must
    // point into the sandbox first. The override is global and is taken back at the end, or later
    // tests would use this test's folder.
    UserMedia::setLocalDirectoryOverride(sandbox.folder.path() / "user-media");
    auto editor = open(101);
    const fs::path dropped = sandbox.folder.path() / "Photo.PNG";
    writeFileAtomically(dropped, pngBytes().toStdString());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    FieldTextView* front = editor->box("Front")->text();
    // The drag and drop events go to the viewport, because that is the widget of a scrolling text
    // view that receives them.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(front->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(front->viewport(), &drop);
    ASSERT_EQ(editor->draft("Front").media().size(), 1u);
    const std::string droppedName = editor->draft("Front").media()[0];
    // The stored name is new and does not keep "Photo"; the extension comes out in lower case
    // although the file was called "Photo.PNG".
    EXPECT_TRUE(droppedName.starts_with("vd-"));
    EXPECT_TRUE(droppedName.ends_with(".png"));
    EXPECT_TRUE(fs::exists(sandbox.folder.path() / "user-media" / droppedName));
    // A picture is kept beside the field's text, not in it, so the words stay exactly as they
    // were.
    EXPECT_EQ(front->toPlainText(), "Capital of Peru");
    EXPECT_EQ(editor->box("Front")->moveHint(), "Drag a picture onto Back to move it there.");
    EXPECT_EQ(editor->voiceExplanation(editor->derived()).left(8), "Nothing:");

    // A screenshot pasted with Ctrl+V; the text beside it is only its address.
    auto* clip = new QMimeData;
    // The clipboard takes ownership of the mime data, which is why it is made with new and not
    // deleted here. It offers both a picture and text; the picture is taken because the text is
    // only an address.
    clip->setData("image/png", pngBytes({20, 20}));
    clip->setText("https://example.org/shot.png");
    QApplication::clipboard()->setMimeData(clip);
    FieldTextView* back = editor->box("Back")->text();
    back->setFocus();
    QTest::keyClick(back, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(editor->draft("Back").media().size(), 1u);
    EXPECT_EQ(back->toPlainText(), "Lima");

    // The dropped picture dragged from the front field onto the back's box.
    QMimeData moving;
    // A drag between fields carries the source field and the file name under a mime type of its
    // own, so the receiving box can tell a move from a new file.
    moving.setData(FieldAttachment::mimeType(), FieldAttachment{"Front", droppedName}.encoded());
    QDragEnterEvent hover(QPoint(5, 5), Qt::MoveAction, &moving, Qt::LeftButton, Qt::NoModifier);
    // Sent to the box, not to its text view: the whole box accepts the drop, so a user need not
    // aim at the text.
    QApplication::sendEvent(editor->box("Back"), &hover);
    EXPECT_TRUE(hover.isAccepted());
    QDropEvent put(QPointF(5, 5), Qt::MoveAction, &moving, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor->box("Back"), &put);
    EXPECT_TRUE(editor->draft("Front").media().empty());
    EXPECT_EQ(editor->draft("Back").media().size(), 2u);
    // Back onto its own field, or from a field without a box: nothing moves.
    EXPECT_FALSE(editor->move({"Back", droppedName}, "Back"));
    EXPECT_FALSE(editor->move({"Image", droppedName}, "Front"));

    press(*editor, editor->confirmButton());
    const auto lines = contentLog();
    // Front got a picture and lost it again, so it ends as it began. A single line for Back is all
    // that is written.
    ASSERT_EQ(lines.size(), 1u);
    const std::string backHTML = reloaded().card(101)->fields.at("Back");
    EXPECT_NE(backHTML.find(droppedName), std::string::npos);
    EXPECT_EQ(reloaded().card(101)->fields.at("Front"), "Capital of Peru");
    UserMedia::setLocalDirectoryOverride(std::nullopt);
}

TEST_F(CardEditorTest, WhatIsNotAPictureOrSoundIsRefusedAndWebMarkupArrivesAsPlainText) {
    UserMedia::setLocalDirectoryOverride(sandbox.folder.path() / "user-media");
    auto editor = open(101);
    const fs::path fake = sandbox.folder.path() / "notes.png";
    // The name says PNG but the bytes are words. The refusal has to come from reading the content,
    // not from the extension.
    writeFileAtomically(fake, "just some words, not a picture");
    editor->attach(fake, "Front");
    EXPECT_EQ(editor->mediaProblem("Front"), "That file could not be read.");
    // The refusal comes before anything is stored: not even the media directory has been created.
    EXPECT_FALSE(fs::exists(sandbox.folder.path() / "user-media"));
    editor->attach(std::string("<script>alert(1)</script>"), "mp3", "Front");
    EXPECT_EQ(editor->mediaProblem("Front"), "That file could not be read.");
    EXPECT_TRUE(editor->draft("Front").media().empty());
    EXPECT_FALSE(fs::exists(sandbox.folder.path() / "user-media"));
    editor->attach(pngBytes().toStdString(), "png", "Front");
    // A good file clears the message left by the two refused ones.
    EXPECT_FALSE(editor->mediaProblem("Front"));

    // A stretch of a web page: its words come in, never its markup or remote pictures.
    auto* page = new QMimeData;
    page->setHtml("<b>Andes</b><script>steal()</script><img src=\"https://tracker.example/x.png\">");
    page->setText("Andes");
    // The same clipboard also offers a picture. "Andes" is a word and not an address, so here the
    // text wins, unlike the screenshot case where the picture did. The bold is lost too, since
    // only the plain text is used.
    page->setData("image/png", pngBytes());
    QApplication::clipboard()->setMimeData(page);
    FieldTextView* back = editor->box("Back")->text();
    back->setFocus();
    QTest::keyClick(back, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(back, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->draft("Back").html(), "LimaAndes");
    UserMedia::setLocalDirectoryOverride(std::nullopt);
}

// Text pasted with controls a field cannot hold (a unit separator, a NUL) comes in with a space
// for each, and the field says why.
TEST_F(CardEditorTest, PastedControlCharactersBecomeSpacesAndTheFieldSaysSo) {
    auto editor = open(std::nullopt);
    auto* clip = new QMimeData;
    // The literal is split after \x1f because the "de" that follows would otherwise be read as
    // more hex digits. Its length is 7: two letters, the separator and four letters. The NUL is
    // added as a QChar, apart from the literal.
    clip->setText(QString::fromUtf8("un\x1f" "deux", 7) + QChar(0) + "trois");
    QApplication::clipboard()->setMimeData(clip);
    FieldTextView* front = editor->box("Front")->text();
    front->setFocus();
    QTest::keyClick(front, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->draft("Front").html(), "un deux trois");
    ASSERT_TRUE(editor->mediaProblem("Front"));
    EXPECT_NE(editor->mediaProblem("Front")->find("control characters"), std::string::npos);
}

// Cancel, Escape and closing the sheet ask before what was typed is thrown away; with nothing
// typed, or nothing changed in an edited card, they close at once.
TEST_F(CardEditorTest, ClosingWithSomethingTypedAsksFirst) {
    // The failing asserts in this lambda return only from the lambda, not from the test. Buttons
    // are found by their text, so a change of wording in the dialog must be made here as well.
    const auto answer = [](CardEditorView& editor, const char* button) {
        QMessageBox* box = editor.discardConfirmation();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Discard what you typed?");
        QPushButton* chosen = nullptr;
        for (QAbstractButton* candidate : box->buttons())
            if (candidate->text() == button) chosen = qobject_cast<QPushButton*>(candidate);
        ASSERT_TRUE(chosen) << button;
        // The button that Return presses must not be the one that throws the text away.
        EXPECT_NE(box->defaultButton()->text(), "Discard");
        chosen->click();
        QApplication::processEvents();
    };
    for (const bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "Edit card" : "Add card");
        dismissed = 0;
        auto editor = editing ? open(101) : open(std::nullopt);
        QDialog sheet;
        auto* layout = new QVBoxLayout(&sheet);
        CardEditorView* view = editor.get();
        // The sheet's layout takes the editor over, so the unique_ptr lets go of it and the rest
        // of the loop uses the plain pointer. It stays valid as long as `sheet` does, to the end
        // of the pass.
        layout->addWidget(sheetBody(editor.release(), &sheet));
        // Replaces the callback set in open() with one that also closes the sheet, so the test can
        // see whether the sheet really closes or stays.
        view->dismiss = [&] {
            ++dismissed;
            sheet.accept();
        };
        sheet.show();
        QApplication::processEvents();
        FieldTextView* front = view->box("Front")->text();
        front->setFocus();
        QTest::keyClick(front, Qt::Key_Escape);
        EXPECT_EQ(dismissed, 1) << "nothing typed: closed at once";
        EXPECT_FALSE(view->discardConfirmation());

        // The first Escape only hid the sheet. The same editor is shown again, still untouched,
        // and now gets some text.
        sheet.show();
        QTest::keyClicks(front, "chat");
        QTest::mouseClick(view->cancelButton(), Qt::LeftButton);
        answer(*view, "Keep editing");
        QTest::keyClick(front, Qt::Key_Escape);
        answer(*view, "Keep editing");
        // Closing the window does not go through the editor's own buttons, so the sheet itself
        // must hold the close back until the question is answered. "Keep editing" has to leave it
        // visible with the count still at 1.
        sheet.close();
        answer(*view, "Keep editing");
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(dismissed, 1);
        EXPECT_TRUE(view->draft("Front").html().find("chat") != std::string::npos);
        QTest::keyClick(front, Qt::Key_Escape);
        answer(*view, "Discard");
        EXPECT_EQ(dismissed, 2);
        EXPECT_FALSE(sheet.isVisible());
    }
}

TEST_F(CardEditorTest, APhotoSavedAsHeifIsTakenAsAPicture) {
    struct Case {
        const char* name;
        bool media;
    };
    // The decision goes by the extension, in either case of letters. "heif" alone has no dot and
    // so no extension, and is not media.
    for (const Case& row : {Case{"holiday.heif", true}, Case{"HOLIDAY.HEIF", true}, Case{"scan.heic", true},
                            Case{"song.mp3", true}, Case{"notes.txt", false}, Case{"heif", false}})
        EXPECT_EQ(FieldFace::isMedia(row.name), row.media) << row.name;

    UserMedia::setLocalDirectoryOverride(sandbox.folder.path() / "user-media");
    auto editor = open(101);
    // The codec reads the bytes, not the name: PNG bytes stand in for the phone's photo.
    const fs::path photo = sandbox.folder.path() / "holiday.HEIF";
    writeFileAtomically(photo, pngBytes().toStdString());
    editor->attach(photo, "Front");
    EXPECT_FALSE(editor->mediaProblem("Front")) << *editor->mediaProblem("Front");
    const auto media = editor->draft("Front").media();
    ASSERT_EQ(media.size(), 1u);
    // The name the file was stored under must itself be recognised as an image, or the field would
    // hold a file that no card shows as a picture.
    EXPECT_TRUE(CardImage::isImage(media.front())) << media.front();
    UserMedia::setLocalDirectoryOverride(std::nullopt);
}

TEST_F(CardEditorTest, TheKeyboardStartsInTheFirstField) {
    // Both ways of opening are checked, because an edited card starts with text in its fields and
    // a new one with none.
    for (std::optional<int64_t> card : {std::optional<int64_t>(101), std::optional<int64_t>()}) {
        auto editor = open(card);
        QApplication::setActiveWindow(editor.get());
        QApplication::processEvents();
        SCOPED_TRACE(card ? "an edit" : "a new card");
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, editor->box("Front")->text()) << (focused ? focused->metaObject()->className() : "none")
                                                         << " " << (focused ? focused->objectName().toStdString() : "");
    }
}

// Tab goes down the page as it is drawn: from the deck and the note type into the fields, one after
// the other, also once another note type has put up other fields, and past an occlusion note's mode.
TEST_F(CardEditorTest, TabGoesFromTheNoteTypeIntoTheFields) {
    // A stop is named by its accessible name, or by its object name where that is empty. "nothing"
    // stands for a null stop, so a broken chain shows up in the comparison instead of crashing it.
    auto names = [](const std::vector<QWidget*>& stops) {
        std::vector<std::string> named;
        for (QWidget* stop : stops)
            named.push_back(stop ? stop->accessibleName().isEmpty() ? stop->objectName().toStdString()
                                                                    : stop->accessibleName().toStdString()
                                 : "nothing");
        return named;
    };
    auto adding = open(std::nullopt);
    QApplication::setActiveWindow(adding.get());
    auto* basic = adding->findChild<QPushButton*>("notetype1");
    auto* cloze = adding->findChild<QPushButton*>("notetype2");
    ASSERT_TRUE(basic && cloze);
    basic->setFocus();
    // The list starts with the widget that has the focus, so three stops are the button and the
    // two fields after it.
    EXPECT_EQ(names(testing_support::tabStops(3)), (std::vector<std::string>{"notetype1", "Front", "Back"}));
    QTest::mouseClick(cloze, Qt::LeftButton);
    settle();
    // Processing events does not deliver deferred deletes here, so they are sent by hand. Fields
    // of the former note type that still waited for deletion could otherwise sit in the Tab order.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    cloze->setFocus();
    EXPECT_EQ(names(testing_support::tabStops(3)),
              (std::vector<std::string>{"notetype2", "Text", "Back Extra"}));

    auto editing = open(101);
    QApplication::setActiveWindow(editing.get());
    editing->deckPicker()->newButton()->setFocus();
    EXPECT_EQ(names(testing_support::tabStops(3)), (std::vector<std::string>{"newDeck", "Front", "Back"}));

    auto occluded = open(201);
    QApplication::setActiveWindow(occluded.get());
    occluded->occlusionEditor()->segment(OcclusionMode::hideOne)->setFocus();
    // The Occlusion and Image fields have no box, so the first field after the mode buttons is
    // Header.
    EXPECT_EQ(names(testing_support::tabStops(3)),
              (std::vector<std::string>{"hideOne", "Header", "Back Extra"}));
}

TEST_F(CardEditorTest, RetiresAfterConfirmingAndRestoresAtOnce) {
    auto editor = open(101);
    EXPECT_EQ(editor->retireButton()->text(), "Delete card");
    QTest::mouseClick(editor->retireButton(), Qt::LeftButton);
    QMessageBox* confirmation = editor->retireConfirmation();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->text(), "Delete this card?");
    // Return out of habit keeps the card, and so does closing it any other way.
    QTest::keyClick(confirmation, Qt::Key_Return);
    settle();
    EXPECT_TRUE(contentLog().empty());
    EXPECT_FALSE(editor->retireConfirmation());
    QTest::mouseClick(editor->retireButton(), Qt::LeftButton);
    // The pointer is fetched again after every click, because a closed confirmation is gone: the
    // check above shows that it becomes null.
    confirmation = editor->retireConfirmation();
    ASSERT_TRUE(confirmation);
    confirmation->reject();
    settle();
    EXPECT_TRUE(contentLog().empty());
    QTest::mouseClick(editor->retireButton(), Qt::LeftButton);
    confirmation = editor->retireConfirmation();
    ASSERT_TRUE(confirmation);
    // Clicked through the button itself, since neither Return nor closing the box may delete the
    // card.
    for (QAbstractButton* button : confirmation->buttons())
        if (button->text() == "Delete") button->click();
    EXPECT_TRUE(testing_support::waitFor([&] { return !editor->saving(); }));
    settle();
    ASSERT_EQ(contentLog().size(), 1u);
    EXPECT_EQ(contentLog()[0]["op"], "delete");
    // Deleting marks the card and leaves it in the collection. That is what makes the restore
    // below possible.
    EXPECT_TRUE(reloaded().card(101)->deleted);
    EXPECT_EQ(dismissed, 1);

    auto again = open(101);
    EXPECT_EQ(again->retireButton()->text(), QString::fromUtf8("\u21B6 Restore card"));
    // Restoring loses nothing, so it asks no question and the click saves directly. The log grows
    // by a "restore" line; the "delete" line stays before it.
    press(*again, again->retireButton());
    ASSERT_EQ(contentLog().size(), 2u);
    EXPECT_EQ(contentLog()[1]["op"], "restore");
    EXPECT_FALSE(reloaded().card(101)->deleted);
    EXPECT_EQ(dismissed, 2);
}

TEST_F(CardEditorTest, SwitchingAnOcclusionNotesModeRewritesEveryMask) {
    auto editor = open(201);
    OcclusionEditor* occlusion = editor->occlusionEditor();
    ASSERT_TRUE(occlusion);
    // The masks and the picture belong to the occlusion editor, so those two fields get no text
    // box. Header stays an ordinary field.
    EXPECT_FALSE(editor->box("Occlusion"));
    EXPECT_FALSE(editor->box("Image"));
    EXPECT_TRUE(editor->box("Header"));
    EXPECT_EQ(occlusion->mode(), OcclusionMode::hideAll);
    EXPECT_TRUE(occlusion->segment(OcclusionMode::hideAll)->isChecked());
    EXPECT_EQ(occlusion->explanation(),
              "Every other mask stays covered while you answer one, and after. It applies to all 2 cards of this picture.");
    // The picture is not on this computer.
    EXPECT_TRUE(testing_support::waitFor([&] { return occlusion->looked(); }));
    EXPECT_FALSE(occlusion->hasPicture());

    QTest::mouseClick(occlusion->segment(OcclusionMode::hideOne), Qt::LeftButton);
    EXPECT_EQ(occlusion->mode(), OcclusionMode::hideOne);
    EXPECT_TRUE(occlusion->explanation().startsWith("Only the mask you are asked about is covered"));
    // Choosing a mode changes only the draft; the log stays empty until Save.
    EXPECT_TRUE(contentLog().empty());
    press(*editor, editor->confirmButton());
    const auto lines = contentLog();
    // The masks are stored on both cards of the note, so one switch gives two lines, and both
    // cards are read back to see that they agree.
    ASSERT_EQ(lines.size(), 2u);
    const Store store = reloaded();
    for (int64_t id : {201, 202}) EXPECT_EQ(OcclusionMode::of(store.card(id)->fields.at("Occlusion")), OcclusionMode::hideOne);
}

TEST_F(CardEditorTest, AFailedWriteSaysWhyAndKeepsWhatWasTyped) {
    // A directory now stands where the log file should be, so it cannot be opened for writing and
    // the save fails before any line is written.
    fs::create_directories(sandbox.sync->config.contentURL);
    auto editor = open(std::nullopt);
    type(*editor, "Front", "Capital of Bolivia");
    press(*editor, editor->confirmButton());
    ASSERT_TRUE(editor->error());
    EXPECT_TRUE(editor->error()->starts_with("Couldn't save: "));
    EXPECT_TRUE(editor->errorLabel()->isVisible());
    EXPECT_EQ(editor->box("Front")->text()->toPlainText(), "Capital of Bolivia");
    EXPECT_EQ(editor->added(), 0);
    EXPECT_EQ(saved, 0);
    // The bundle's four cards are all there is: the failed add left nothing half written.
    EXPECT_EQ(reloaded().cards.size(), 4u);

    // With the directory gone the same press works. The text was not typed again, so the one line
    // in the log comes from what the editor had kept.
    fs::remove(sandbox.sync->config.contentURL);
    press(*editor, editor->confirmButton());
    EXPECT_FALSE(editor->error());
    EXPECT_EQ(contentLog().size(), 1u);
}

// Lines written whose sync the disk then refused are in the collection, so the editor neither says
// "Couldn't save" (a second Add would make the note twice) nor closes as if all were safe: it stays,
// holding the note as saved, and says the change may not be on the disk yet.
TEST_F(CardEditorTest, ASaveTheDiskDidNotConfirmSaysSoAndAsksForNoSecondSave) {
    // `shown` tells from a store whether the change is in it. It is asked of the model and of a
    // fresh load alike.
    struct Case {
        const char* name;
        std::optional<int64_t> card;
        const char* field;
        std::function<bool(const Store&)> shown;
    };
    for (const Case& example : {
             Case{"an edit", 101, "Back", [](const Store& store) { return store.card(101)->fields.at("Back") == "Lima!"; }},
             Case{"a new note", std::nullopt, "Front", [](const Store& store) { return store.cards.size() == 5; }},
         }) {
        SCOPED_TRACE(example.name);
        // The second pass must start from the bundle alone: the new-note case expects five cards,
        // the bundle's four and one more. Where there is no log yet, the remove does nothing.
        fs::remove(sandbox.sync->config.contentURL);
        model.reload();
        dismissed = saved = 0;
        auto editor = open(example.card);
        FieldTextView* field = editor->box(example.field)->text();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(field, example.card ? "!" : "Capital of Bolivia");
        // Lives until the end of the pass, and refused() counts what it turned down. The line
        // still reaches the log, as the next check shows, so this case differs from a write that
        // fails.
        testing::RefusedDisk disk(sandbox.sync->config.contentURL);
        press(*editor, editor->confirmButton());
        EXPECT_EQ(disk.refused(), 1);
        EXPECT_EQ(contentLog().size(), 1u);
        EXPECT_TRUE(example.shown(*model.store()));
        EXPECT_TRUE(example.shown(reloaded()));
        // Saved but not dismissed: the owner is told, because the collection did change, while the
        // editor stays open to show the message, even for an edit that would normally close.
        EXPECT_EQ(saved, 1);
        EXPECT_EQ(dismissed, 0) << "closed as if the disk held it";
        ASSERT_TRUE(editor->error());
        EXPECT_TRUE(editor->error()->starts_with("Saved, but the disk did not confirm it keeps the change"))
            << *editor->error();
        EXPECT_TRUE(editor->errorLabel()->isVisible());
        // What was typed now counts as the saved state. That is why the cancel below closes
        // without a question and adds no line.
        EXPECT_FALSE(editor->hasUnsavedChanges());
        EXPECT_EQ(editor->cancelButton()->text(), "Done");
        // Closing now asks nothing and leaves the collection as it is.
        editor->cancel();
        settle();
        EXPECT_FALSE(editor->discardConfirmation());
        EXPECT_EQ(dismissed, 1);
        EXPECT_EQ(contentLog().size(), 1u);
    }
}

// In French a question mark, a colon or a semicolon is kept on the word before it by a no-break space,
// so a wrapped line never starts with one: the preview, the delete confirmation, a failed save, the
// blank's hint and an occlusion note's mode.
TEST_F(CardEditorTest, FrenchPunctuationKeepsToTheWordBefore) {
    // Replaces the English set by the fixture. It must come before the editors are opened, because
    // their labels take the language as they are built.
    sandbox.settings->setString("teacherLanguage", "fr");
    std::vector<QString> shown;
    // Collects the text of the labels and buttons below a widget, and the buttons' tooltips, so
    // wording added to the editor later is checked without changing this test.
    auto gather = [&](const QWidget& root) {
        for (const QLabel* label : root.findChildren<QLabel*>())
            shown.push_back(label->text());
        for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
            shown.push_back(button->text());
            shown.push_back(button->toolTip());
        }
    };
    for (const CardText::Derived& derived :
         {CardText::Derived{"", "", false}, CardText::Derived{"", "", true},
          CardText::Derived{"Lima", "", true}})
        shown.push_back(CardEditorView::voiceExplanation(derived));

    auto editing = open(101);
    QTest::mouseClick(editing->retireButton(), Qt::LeftButton);
    ASSERT_TRUE(editing->retireConfirmation());
    shown.push_back(editing->retireConfirmation()->text());
    editing->retireConfirmation()->reject();
    settle();
    // Makes the save fail, because the error text is one of the sentences to be checked.
    fs::create_directories(sandbox.sync->config.contentURL);
    type(*editing, "Back", "x");
    press(*editing, editing->confirmButton());
    ASSERT_TRUE(editing->error());
    gather(*editing);

    auto adding = open(std::nullopt);
    adding->setNotetype(2);
    gather(*adding);
    auto occluded = open(201);
    occluded->occlusionEditor()->choose(OcclusionMode::hideOne);
    settle();
    gather(*occluded);

    // Finds a letter or digit, an ordinary space and then one of ? : ; before a space or the end.
    // "carte ?" matches with an ordinary space and does not match with a no-break space.
    const QRegularExpression loose("\\w [?:;]( |$)");
    for (const QString& text : shown)
        EXPECT_FALSE(text.contains(loose)) << text.toStdString();
}

// A deck of a long name is cut in the deck menu; the fields keep to the sheet. The menu took the
// longest name's width and pushed every field past the sheet's right edge.
TEST_F(CardEditorTest, ALongDeckNameKeepsTheFieldsOnTheSheet) {
    // The editor is 640 wide, which would leave about three pixels for each of the 200 letters, so
    // the name cannot fit and has to be cut.
    const std::string deck(200, 'D');
    // Written straight to the log, a card in this deck is enough to make the deck exist. After the
    // reload the menu offers it beside "Geo".
    sandbox.appendContent(R"({"card_id":501,"deck":")" + deck +
                          R"(","fields":{"Front":"a","Back":"b"},"iso":"2026-01-01T00:00:00Z","kind":"card",)"
                          R"("note_id":501,"notetype_id":1,"op":"create","ord":0,"ts":1767225600})");
    model.reload();
    auto editor = open(std::nullopt);
    ASSERT_EQ(editor->deckPicker()->menu()->count(), 2);
    settle();
    for (const char* field : {"Front", "Back"}) {
        const FieldBox* box = editor->box(field);
        // The box's right edge is converted to the editor's coordinates, since its own position
        // counts only from its parent.
        EXPECT_LE(box->mapTo(editor.get(), QPoint(box->width(), 0)).x(), editor->width()) << field;
    }
}

// A focus change is heard on the next turn. Two in one turn (after an added note, the old field
// given the focus back as the fresh one takes it) took it back and forth for good.
TEST_F(CardEditorTest, AFocusChangeThatAnotherOvertookIsIgnored) {
    auto editor = open(std::nullopt);
    QApplication::setActiveWindow(editor.get());
    settle();
    FieldTextView* front = editor->box("Front")->text();
    FieldTextView* back = editor->box("Back")->text();
    back->setFocus();
    settle();
    // As a field on its way out reports a focus it gained just before the fresh one.
    QFocusEvent in(QEvent::FocusIn), out(QEvent::FocusOut);
    // sendEvent runs the handlers directly and does not move the real focus. The editor thus hears
    // Front gain and lose it and Back gain it within one turn, while Back has had it all along.
    // Acting on the stale report from Front would pull the focus away.
    QApplication::sendEvent(front, &in);
    QApplication::sendEvent(front, &out);
    QApplication::sendEvent(back, &in);
    settle();
    EXPECT_EQ(QApplication::focusWidget(), back);
    EXPECT_EQ(editor->focused(), "Back");
    EXPECT_EQ(focusMovesOver200ms(), 0) << "the focus kept moving";
}

// The collection is read back off the main thread; the editor waits for it, disabled.
// While the editor is open another writer gives its cloze note a fourth blank (a fourth card):
// the save is planned on the note as it is then, so every card of the note ends with one text,
// whichever field the editor changed, and what the other writer changed stays unless the editor
// changed it too.
TEST_F(CardEditorTest, ASaveAfterAnotherWritersEditLeavesTheNotesCardsAgreeing) {
    // Three blanks are three cards; the c4 added by `four` makes a fourth.
    const std::string three = "{{c1::Lima}} {{c2::is}} {{c3::Peru}}";
    const std::string four = three + " {{c4::capital}}";
    for (const bool editsText : {false, true}) {
        SCOPED_TRACE(editsText ? "the editor changed the text" : "the editor changed another field");
        // Appends to the log behind the model's back, as another program would. The open editor
        // learns nothing of it until it saves.
        const auto write = [this](const std::vector<ContentRecord>& lines) {
            ContentStore::append(lines, reloaded().contentURL);
        };
        {
            const Store other = reloaded();
            const auto types = other.creatableNotetypes();
            const auto type = std::find_if(types.begin(), types.end(), [](auto& t) { return t.meta.name == "Cloze"; });
            ASSERT_NE(type, types.end());
            write(Authoring::create("Geo", type->id, type->meta, {{"Text", three}, {"Back Extra", "x"}},
                                    other.takenIDs(), Authoring::nowSeconds()));
        }
        model.reload();
        // The note just made is taken as the one with the largest nid, which also passes over the
        // note left by the first pass. The card is copied because the store it sits in is replaced
        // by later saves.
        const BundleCard first = *std::max_element(model.store()->cards.begin(), model.store()->cards.end(),
                                                    [](auto& a, auto& b) { return a.nid < b.nid; });
        const int64_t note = first.nid;
        auto editor = open(first.cid);
        {
            const Store other = reloaded();
            const BundleCard& card = *other.card(first.cid);
            const auto meta = other.notetypeFor(card);
            FieldMap fields = card.fields;
            fields["Text"] = four;
            // The update is given the card's siblings as well, since the changed text belongs to
            // all cards of the note and the new blank needs a card of its own.
            write(Authoring::update(card, other.siblings(card), fields, card.home_deck, &*meta, other.takenIDs(),
                                    Authoring::nowSeconds()));
        }
        FieldTextView* view = editor->box(editsText ? "Text" : "Back Extra")->text();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(view, "!");
        press(*editor, editor->confirmButton());
        std::vector<FieldMap> texts;
        for (const BundleCard& card : reloaded().cards)
            if (card.nid == note && !card.deleted) texts.push_back(card.fields);
        // If the editor changed Text, its version wins: it has no c4, so three cards are left. If
        // it changed only Back Extra, the other writer's Text stays, and with it the fourth card.
        ASSERT_EQ(texts.size(), editsText ? 3u : 4u);
        for (const FieldMap& fields : texts) EXPECT_EQ(fields, texts.front());
        EXPECT_EQ(texts.front().at("Text"), editsText ? three + "!" : four);
        EXPECT_EQ(texts.front().at("Back Extra"), editsText ? "x" : "x!");
    }
}

TEST_F(CardEditorTest, ASaveIsWrittenAtOnceAndTheEditorWaitsForTheReadBack) {
    auto editor = open(101);
    std::promise<void> gate;
    // The loader keeps its own copy of the shared future and blocks on it until the gate opens.
    // That holds the editor between the write and the read-back for as long as the checks need.
    std::shared_future<void> opened = gate.get_future().share();
    model.setLoader([this, opened] {
        opened.wait();
        return Store::load(*sandbox.sync);
    });
    type(*editor, "Back", "city ");
    // Clicked directly and not through press(), which would wait for a save that cannot end before
    // the gate opens.
    QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
    settle();
    // The line is in the log although the collection has not been read back: the write does not
    // wait for the loader. The callbacks do, so both counts are still 0.
    EXPECT_EQ(contentLog().size(), 1u);
    EXPECT_TRUE(editor->saving());
    EXPECT_FALSE(editor->isEnabled());
    EXPECT_EQ(editor->confirmButton()->text(), QString::fromUtf8("Saving…"));
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(dismissed, 0);
    gate.set_value();
    EXPECT_TRUE(testing_support::waitFor([&] { return !editor->saving(); }));
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(dismissed, 1);
    EXPECT_NE(model.store()->card(101)->fields.at("Back"), "Lima");
    // Compared with the log and not with a fixed text, so the test does not depend on whether the
    // caret stood before or after "Lima".
    EXPECT_EQ(model.store()->card(101)->fields.at("Back"), contentLog()[0]["fields"]["Back"]);
}

TEST_F(CardEditorTest, TheDeckPickerOffersTheDecksAndTakesANewName) {
    auto editor = open(std::nullopt, "Geo");
    DeckPicker* picker = editor->deckPicker();
    ASSERT_TRUE(picker);
    EXPECT_FALSE(picker->naming());
    EXPECT_EQ(picker->menu()->currentText(), "Geo");
    QTest::mouseClick(picker->newButton(), Qt::LeftButton);
    EXPECT_TRUE(picker->naming());
    // Asking for a new deck gives up the chosen one, so there is no deck until a name is typed.
    EXPECT_EQ(editor->deck(), "");
    EXPECT_FALSE(editor->confirmButton()->isEnabled());
    // The spaces and the tab around the name must not reach the log, which holds exactly
    // "Travel::Peru". Otherwise a deck could exist twice under names that look alike.
    QTest::keyClicks(picker->field(), "  Travel::Peru\t");
    type(*editor, "Front", "Cusco");
    press(*editor, editor->confirmButton());
    ASSERT_EQ(contentLog().size(), 1u);
    EXPECT_EQ(contentLog()[0]["deck"], "Travel::Peru");
    EXPECT_EQ(reloaded().card(contentLog()[0]["card_id"].get<int64_t>())->home_deck, "Travel::Peru");

    // "Choose an existing deck" brings back the deck picked before.
    QTest::mouseClick(picker->existingButton(), Qt::LeftButton);
    EXPECT_EQ(editor->deck(), "Geo");
    EXPECT_FALSE(picker->naming());
}

TEST(FieldFace, TextBesidePictureBytesIsOnlyAnAddressWhenItLooksLikeOne) {
    struct Case {
        std::optional<QString> text;
        bool address;
    };
    // No text, or only blanks, counts as an address because nothing is lost by taking the picture.
    // A lone word has no scheme and a line break rules an address out, so both count as real text.
    for (const Case& row : {Case{std::nullopt, true}, Case{QString("  \n"), true},
                            Case{QString("https://x.org/a.png"), true}, Case{QString("file:///tmp/a.png"), true},
                            Case{QString("two words"), false}, Case{QString("word"), false},
                            Case{QString("http://a\nb"), false}})
        EXPECT_EQ(FieldFace::isOnlyAnAddress(row.text), row.address) << (row.text ? row.text->toStdString() : "none");
}

TEST(FieldFace, PictureDataPrefersPngThenJpegThenTiff) {
    testing_support::ensureApplication();
    QMimeData both;
    // The data are single letters, not pictures: the choice goes by the format name alone. TIFF is
    // set first, so the order of insertion does not decide it either.
    both.setData("image/tiff", "t");
    both.setData("image/png", "p");
    EXPECT_EQ(FieldFace::pictureData(both)->second, "png");
    QMimeData jpeg;
    jpeg.setData("image/jpeg", "j");
    // The second value is the file extension, so image/jpeg gives "jpg".
    EXPECT_EQ(FieldFace::pictureData(jpeg)->second, "jpg");
    QMimeData tiff;
    tiff.setData("image/tiff", "t");
    EXPECT_EQ(FieldFace::pictureData(tiff)->second, "tiff");
}

TEST(FieldBoxText, TheMoveHintNamesWhatAndWhere) {
    // The override is global and these tests have no fixture to reset it, so it is cleared at the
    // end.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    // A picture with a sound names both kinds, and with several fields to choose from the hint
    // says "another field" instead of listing them.
    EXPECT_EQ(FieldBox::moveHint({"a.png", "b.mp3"}, {"A", "B", "C"}).toStdString(),
              "Glisse une image ou un son vers un autre champ pour l’y déplacer.");
    TeacherLanguage::setOverride(TeacherLanguage::en);
    // With one other field the hint names it. "b.JPG" counts as a picture in spite of its
    // capitals, so no sound is mentioned.
    EXPECT_EQ(FieldBox::moveHint({"a.png", "b.JPG"}, {"Back"}), "Drag a picture onto Back to move it there.");
    EXPECT_EQ(FieldBox::moveHint({"b.mp3"}, {"Back"}), "Drag a sound onto Back to move it there.");
    // With no other field there is nowhere to move the picture, so there is no hint.
    EXPECT_EQ(FieldBox::moveHint({"a.png"}, {}), "");
    TeacherLanguage::setOverride(std::nullopt);
}

TEST_F(CardEditorTest, ManyNoteTypesWrapOntoLinesAndNoneIsCut) {
    // With neither a "Basic" nor a "Cloze" type every type is offered, as in a collection of French names.
    const std::vector<std::string> names = {"Basique",
                                            "Basique (et carte invers\u00e9e)",
                                            "Basique (carte invers\u00e9e optionnelle)",
                                            "Basique (saisir la r\u00e9ponse)",
                                            "Texte \u00e0 trous",
                                            "Occlusion d'image"};
    // The ids run from "1" to "6", the same numbers that end the buttons' object names looked up
    // below.
    nlohmann::json types = nlohmann::json::object();
    for (size_t i = 0; i < names.size(); ++i)
        types[std::to_string(i + 1)] = notetype(names[i], {"Recto", "Verso"}, "{{Recto}}", "{{Verso}}");
    nlohmann::json bundle =
        bundleJson({noteCard(101, 11, 1, names[0], 0, {{"Recto", "Lima"}, {"Verso", "P\u00e9rou"}})});
    bundle["notetypes"] = types;
    sandbox.writeBundle(bundle);
    model.reload();

    // At the narrower width more names have to move to a further line, so the wrapping is checked
    // to follow the editor's size.
    for (const int width : {640, 420}) {
        auto editor = open(std::nullopt);
        editor->resize(width, 800);
        QApplication::processEvents();
        const QWidget* row = editor->findChild<QPushButton*>("notetype1")->parentWidget();
        int lines = 0, lastTop = -1;
        for (size_t i = 0; i < names.size(); ++i) {
            const auto* segment = editor->findChild<QPushButton*>("notetype" + QString::number(i + 1));
            ASSERT_TRUE(segment);
            EXPECT_GE(segment->width(), segment->sizeHint().width()) << names[i] << " at " << width;
            // QRect's right() and bottom() are the last pixel inside, x + width - 1, hence the 1
            // taken from the row's size.
            EXPECT_LE(segment->geometry().right(), row->width() - 1) << names[i] << " at " << width;
            EXPECT_LE(segment->geometry().bottom(), row->height() - 1) << names[i] << " at " << width;
            // A change in the top edge means a new line. Starting from -1 makes the first button
            // count as line one, and the buttons must come in reading order for the count to be
            // right.
            if (segment->y() != lastTop) ++lines, lastTop = segment->y();
        }
        EXPECT_GT(lines, 1) << "at " << width;
    }
}

} // namespace
} // namespace vellorin
