// The text of one note field in the card editor: rich text in runs of bold,
// italic and underline, or the field's HTML source in a fixed-width face.
//
// The view renders a RichText and reads its runs back after every edit; what
// its faces cannot express (fonts, colours, links) never survives. Pasted and
// dropped text arrives as plain text in the typing style; pasted or dropped
// pictures and sounds are handed to the owner as FieldArrival values and
// insert nothing. Main thread only.
#pragma once

#include "core/content/RichText.hpp"

#include <QPointer>
#include <QTextCharFormat>
#include <QTextEdit>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace vellorin {

// A picture or sound pasted or dropped into a field's text.
struct FieldArrival {
    enum class Kind { data, file };
    Kind kind = Kind::data;
    std::string bytes;          // data: the picture's bytes
    std::string ext;            // data: "png", "jpg" or "tiff"
    std::filesystem::path file; // file: a picture or sound file
};

// Turns runs into formatted text and back.
namespace FieldFace {
RichText::Style style(const QTextCharFormat& format);
QFont font(RichText::Style style, bool source);
QTextCharFormat format(RichText::Style style, bool source);
// The runs read back from a document, normalised.
RichText words(const QTextDocument& document);
// Replaces the document's text by the runs in the faces of the mode.
void render(QTextDocument& document, const RichText& text, bool source);

// Whether text that travels with picture bytes is only the picture's address.
bool isOnlyAnAddress(const std::optional<QString>& text);
// Whether a file is a picture or sound by its extension.
bool isMedia(const std::filesystem::path& file);
bool isSoundName(const std::string& name);

// The media files a clipboard or drop names, in order.
std::vector<std::filesystem::path> mediaFiles(const QMimeData& mime);
// Picture bytes a clipboard or drop holds, by preference PNG, JPEG, TIFF.
std::optional<std::pair<std::string, std::string>> pictureData(const QMimeData& mime);
// What a clipboard or drop brings as media; empty when its text wins.
std::vector<FieldArrival> arrivals(const QMimeData& mime);
} // namespace FieldFace

class FieldTextView : public QTextEdit {
public:
    explicit FieldTextView(QWidget* parent = nullptr);

    // Told when the learner's edit changed the runs.
    std::function<void(const RichText&)> onWordsChanged;
    std::function<void(bool)> onFocusChange;
    std::function<void(const FieldArrival&)> onArrival;
    std::function<void(bool)> onDropTarget;
    // Told how many control characters pasted or dropped text held, each put in as a space.
    std::function<void(size_t)> onControlsReplaced;

    // The runs as the view holds them.
    RichText words() const { return FieldFace::words(*document()); }
    // Replaces the text only when the runs differ; the caret keeps its place
    // or goes to the end of a shorter text.
    void setWords(const RichText& words);
    bool isSource() const { return source_; }
    // A change of mode re-renders the text in the other mode's faces.
    void setSource(bool source);
    bool allowsCloze() const { return allowsCloze_; }
    void setAllowsCloze(bool allows) { allowsCloze_ = allows; }

    // Bold (1), italic (2) or underline (4): the typing style without a
    // selection; else the whole selection gains the bit, or loses it when
    // every part of it has it. Nothing in source mode.
    void toggle(RichText::Style style);
    // Wraps the selection in a cloze blank: a new number, or the field's
    // highest again. Nothing in source mode.
    void wrapInCloze(bool sameNumber);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void changed();
    void fitHeight();
    void replaceAll(const RichText& words, bool source);
    bool takeMedia(const QMimeData& mime);

    bool source_ = false;
    bool allowsCloze_ = false;
    bool rendering_ = false;
    bool mediaDrag_ = false;
    RichText last_;
};

// The field box's handle on its text view; empty until the view exists.
struct FieldTextController {
    QPointer<FieldTextView> view;
};

} // namespace vellorin
