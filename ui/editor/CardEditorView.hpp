// The sheet in which the learner adds a note or edits the note of a card:
// the deck and note type, the occlusion mode of an image occlusion card, one
// field box per field, the preview of what a walk asks, and for an edited card
// its retire or restore controls.
//
// The editor writes no collection file itself: a save is one list of content
// lines handed to the recorder, which appends them in one write and reloads.
// Only attached pictures and sounds are written here, into the user media
// folder. A failed save keeps everything typed and says why at the top.
// Main thread only.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/CardText.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/content/FieldDraft.hpp"
#include "ui/editor/FieldBox.hpp"
#include "ui/kit/LineLimitedLabel.hpp"

#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace vellorin {

class CardWebView;
class DeckPicker;
class DiscardGuard;
class OcclusionEditor;
class ReviewRecorder;

class CardEditorView : public QWidget {
public:
    // A new note (in `deck` when given), or the note of the edited card.
    struct Mode {
        std::optional<BundleCard> edited;
        std::optional<std::string> deck;
        static Mode create(std::optional<std::string> deck) { return {std::nullopt, std::move(deck)}; }
        static Mode edit(BundleCard card) { return {std::move(card), std::nullopt}; }
    };

    // `model` outlives the editor. Without `webPreview` the card is not also drawn as a page.
    CardEditorView(ReviewRecorder& model, Mode mode, bool webPreview = true, QWidget* parent = nullptr);

    // Room for the fields, the preview and the buttons without scrolling.
    QSize sizeHint() const override { return {600, 720}; }

    // Told after each successful save, retire or restore.
    std::function<void()> onSaved;
    // Closes the editor.
    std::function<void()> dismiss;

    // Fills the state from the mode and the loaded collection, once.
    void prime();
    void save();
    void retire(bool retired);
    // Closes; first asks whether to discard what was typed, when anything was.
    void cancel();
    // Whether closing now would lose something typed, pasted or attached.
    bool hasUnsavedChanges() const;
    // The question before discarding, while it is open.
    QMessageBox* discardConfirmation() const;

    FieldDraft draft(const std::string& name) const;
    void setDraft(const std::string& name, const FieldDraft& draft);
    QString prompt(const std::string& name) const;
    void attach(const std::string& data, const std::string& ext, const std::string& field);
    void attach(const std::filesystem::path& contentsOf, const std::string& field);
    bool move(const FieldAttachment& attachment, const std::string& field);

    // What the state reads as.
    const std::string& deck() const { return deck_; }
    void setDeck(const std::string& deck);
    int64_t notetypeID() const { return notetypeID_; }
    void setNotetype(int64_t id);
    const NotetypeMeta* notetype() const;
    FieldMap fields() const;
    std::vector<std::string> fieldNames() const;
    std::vector<std::string> boxedFields() const;
    bool canSave() const;
    // A save, retire or restore is being written and read back.
    bool saving() const { return saving_; }
    int added() const { return added_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& focused() const { return focused_; }
    std::optional<std::string> mediaProblem(const std::string& field) const;
    CardText::Derived derived() const;
    // The preview's text when it does not show a question and an answer.
    static QString voiceExplanation(const CardText::Derived& derived);
    bool retired() const;

    // The widgets, for the window and the self-tests.
    FieldBox* box(const std::string& name) const;
    DeckPicker* deckPicker() const { return picker_; }
    OcclusionEditor* occlusionEditor() const { return occlusion_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* retireButton() const { return retire_; }
    QMessageBox* retireConfirmation() const { return confirmation_; }
    QLabel* errorLabel() const { return errorLabel_; }
    LineLimitedLabel* previewQuestion() const { return question_; }
    LineLimitedLabel* previewAnswer() const { return answer_; }
    QLabel* clozeHint() const { return clozeHint_; }
    CardWebView* webPreview() const { return web_; }
    QString title() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildFields();
    void drawPreview();
    void drawPage();
    void pickFile(const std::string& field);
    void store(const std::string& field, const std::string& data, const std::string& ext);
    BundleCard previewCard() const;
    // Writes `lines`; `then` follows once the collection holds them, else the error starts with `failing`.
    void write(std::vector<ContentRecord> lines, std::string failing, std::function<void()> then);

    ReviewRecorder& model_;
    DiscardGuard* guard_ = nullptr;
    Mode mode_;
    std::string deck_;
    int64_t notetypeID_ = 0;
    std::map<std::string, FieldDraft> drafts_;
    int added_ = 0;
    // A write here is in the collection but its sync to the disk was refused.
    bool unsure_ = false;
    std::optional<std::string> error_;
    bool loaded_ = false;
    std::optional<std::string> focused_;
    std::map<std::string, std::string> mediaProblems_;

    std::vector<std::string> shownFields_;
    std::map<std::string, FieldBox*> boxes_;
    bool focusedOnce_ = false;
    QLabel* titleLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* filing_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QLabel* deckLabel_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    DeckPicker* picker_ = nullptr;
    QWidget* typeHolder_ = nullptr;
    QButtonGroup* types_ = nullptr;
    QLabel* typeName_ = nullptr;
    OcclusionEditor* occlusion_ = nullptr;
    QWidget* fieldList_ = nullptr;
    QVBoxLayout* fieldColumn_ = nullptr;
    QLabel* clozeHint_ = nullptr;
    QLabel* previewHeading_ = nullptr;
    LineLimitedLabel* question_ = nullptr;
    LineLimitedLabel* answer_ = nullptr;
    QLabel* explanation_ = nullptr;
    CardWebView* web_ = nullptr;
    QTimer* pageTimer_ = nullptr;
    QWidget* retiring_ = nullptr;
    QPushButton* retire_ = nullptr;
    QLabel* retireCaption_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
    bool saving_ = false;
};

} // namespace vellorin
