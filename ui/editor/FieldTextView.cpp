/*
 * Edits one field's text and sorts media out of what is pasted or dropped on it. User edits end in
 * changed(), which reads the document back as RichText, compares it with last_ and reports real
 * differences; text set by the program goes through replaceAll(), which silences that report with
 * rendering_ and then updates last_. Paste and drop share takeMedia(), with media going to
 * onArrival and other content entering as plain text. source_ switches to a fixed font and turns
 * off styles and cloze shortcuts. After changes of text or width, fitHeight() makes the view as
 * tall as its content.
 */
#include "ui/editor/FieldTextView.hpp"

#include "core/base/Text.hpp"
#include "core/content/CardImage.hpp"
#include "core/content/CardText.hpp"
#include "core/media/UserMedia.hpp"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMimeDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <algorithm>

namespace vellorin {

namespace FieldFace {

// The bits must equal the raw values of bold, italic and underline in RichText::Style, because
// toggle() combines them with those constants. Bold with underline gives 1 | 4 = 5.
RichText::Style style(const QTextCharFormat& format) {
    int bits = 0;
    if (format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold) bits |= 1;
    if (format.fontItalic()) bits |= 2;
    if (format.fontUnderline()) bits |= 4;
    return RichText::Style{bits};
}

// Underline is left out here and added by format(). Source text uses the system's fixed font at
// the application's size, so both modes look equally large.
QFont font(RichText::Style style, bool source) {
    if (source) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSizeF(QGuiApplication::font().pointSizeF());
        return fixed;
    }
    QFont base = QGuiApplication::font();
    base.setBold(style.contains(RichText::Style::bold));
    base.setItalic(style.contains(RichText::Style::italic));
    return base;
}

// Sets each property outright, normal weight and no underline included, so applying the result
// also removes styles. Bold written here reads back as bold in style(), and source text reads back
// as plain.
QTextCharFormat format(RichText::Style style, bool source) {
    QTextCharFormat result;
    const QFont chosen = font(source ? RichText::Style::plain : style, source);
    result.setFontFamilies(chosen.families());
    result.setFontPointSize(chosen.pointSizeF());
    result.setFontFixedPitch(source);
    result.setFontWeight(chosen.bold() ? QFont::Bold : QFont::Normal);
    result.setFontItalic(chosen.italic());
    result.setFontUnderline(!source && style.contains(RichText::Style::underline));
    return result;
}

RichText words(const QTextDocument& document) {
    std::vector<RichText::Run> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Blocks are joined by a plain newline run, with none before the first: two paragraphs ab
        // and c give ab, newline, c.
        if (block != document.begin()) runs.push_back({"\n", RichText::Style::plain});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QString text = fragment.text();
            // Shift+Return's line separator is a line break like any other.
            text.replace(QChar(0x2028), QChar('\n'));
            runs.push_back({text.toStdString(), style(fragment.charFormat())});
        }
    }
    return RichText(runs);
}

// The counterpart of words(): insertText starts a new block at a newline. Clearing and inserting
// make the document signal changes, which is why replaceAll() sets rendering_ around this call.
void render(QTextDocument& document, const RichText& text, bool source) {
    document.clear();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const RichText::Run& run : text.runs)
        cursor.insertText(QString::fromStdString(run.text), format(source ? RichText::Style::plain : run.style, source));
    cursor.endEditBlock();
}

// Tells whether text that came with a picture is merely its address. Missing or blank text counts
// as one; text with a space or line break inside does not, even if it begins with a scheme.
bool isOnlyAnAddress(const std::optional<QString>& text) {
    if (!text) return true;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return true;
    if (trimmed.contains(' ') || trimmed.contains('\n')) return false;
    return trimmed.startsWith("http://") || trimmed.startsWith("https://") || trimmed.startsWith("file://");
}

bool isSoundName(const std::string& name) {
    // Matching by extension alone means the file need not exist or be opened.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    return type.isValid() && (type.name().startsWith("audio/") || type.inherits("audio/mpeg") ||
                              type.name() == "application/ogg" || type.name() == "audio/ogg");
}

bool isMedia(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // A picture that attaching re-encodes (HEIF) is a picture too, though no card shows it under that name.
    std::string extension = file.extension().string();
    // extension() includes the dot, so .HEIC becomes heic. The empty case must be left out, as
    // substr(1) throws on an empty view.
    if (!extension.empty()) extension = text::lowercased(std::string_view(extension).substr(1));
    return CardImage::isImage(name) || UserMedia::isNormalisedPicture(extension) || isSoundName(name);
}

std::vector<std::filesystem::path> mediaFiles(const QMimeData& mime) {
    std::vector<std::filesystem::path> files;
    if (!mime.hasUrls()) return files;
    for (const QUrl& url : mime.urls()) {
        // Remote addresses are passed over, so nothing is fetched from the network.
        if (!url.isLocalFile()) continue;
        const std::filesystem::path file = url.toLocalFile().toStdString();
        if (isMedia(file)) files.push_back(file);
    }
    return files;
}

std::optional<std::pair<std::string, std::string>> pictureData(const QMimeData& mime) {
    // The first of these formats with bytes wins and keeps them unchanged; one that is announced
    // but empty falls through to the next.
    for (auto [type, ext] : {std::pair{"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/tiff", "tiff"}})
        if (mime.hasFormat(type)) {
            const QByteArray bytes = mime.data(type);
            if (!bytes.isEmpty()) return std::pair{bytes.toStdString(), std::string(ext)};
        }
    // Another program's picture that only offers Qt's own image form.
    if (mime.hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime.imageData());
        QByteArray png;
        QBuffer buffer(&png);
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            return std::pair{png.toStdString(), std::string("png")};
    }
    return std::nullopt;
}

// Files come first. Raw picture data counts only when its text is absent or a bare address:
// content copied as both a picture and real text is left to be pasted as text.
std::vector<FieldArrival> arrivals(const QMimeData& mime) {
    std::vector<FieldArrival> found;
    for (const std::filesystem::path& file : mediaFiles(mime))
        found.push_back({FieldArrival::Kind::file, {}, {}, file});
    if (!found.empty()) return found;
    const auto picture = pictureData(mime);
    if (!picture) return found;
    const std::optional<QString> text = mime.hasText() ? std::optional(mime.text()) : std::nullopt;
    if (!isOnlyAnAddress(text)) return found;
    found.push_back({FieldArrival::Kind::data, picture->first, picture->second, {}});
    return found;
}

} // namespace FieldFace

FieldTextView::FieldTextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    // Scroll bars stay off because fitHeight() keeps the full text visible.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QTextEdit { background: transparent; }");
    setCurrentCharFormat(FieldFace::format(RichText::Style::plain, false));
    document()->clearUndoRedoStacks();
    // Connected after the setup above, so the initial format does not reach changed().
    connect(this, &QTextEdit::textChanged, this, [this] { changed(); });
    fitHeight();
}

void FieldTextView::changed() {
    fitHeight();
    if (rendering_) return;
    RichText now = words();
    // textChanged can also fire when the words are the same, for instance after a format change
    // that RichText does not record. last_ is set before the callback, so a nested change is
    // compared with the newest words.
    if (now == last_) return;
    last_ = now;
    if (onWordsChanged) onWordsChanged(now);
}

void FieldTextView::replaceAll(const RichText& words, bool source) {
    // The caret is read before rendering, because clearing the document moves it to the start.
    const int start = textCursor().selectionStart();
    rendering_ = true;
    FieldFace::render(*document(), words, source);
    rendering_ = false;
    // Read back from the document instead of copied from the argument, since source mode drops the
    // styles and the next comparison must match what is shown.
    last_ = this->words();
    QTextCursor cursor(document());
    // characterCount includes the final paragraph separator: abc counts 4, so the last valid
    // position is 3. A caret beyond shorter text lands at its end.
    cursor.setPosition(std::min(start, document()->characterCount() - 1));
    setTextCursor(cursor);
    // Comes after setTextCursor, which would otherwise replace it with the format next to the
    // caret.
    setCurrentCharFormat(FieldFace::format(RichText::Style::plain, source));
    // What is drawn here is the field as it stands, not an edit: undo stops at it rather than emptying it.
    document()->clearUndoRedoStacks();
    fitHeight();
}

void FieldTextView::setWords(const RichText& words) {
    // Equal words leave the document alone, which keeps the selection and undo history when a
    // refresh hands back what was just typed.
    if (this->words() == words) return;
    replaceAll(words, source_);
}

void FieldTextView::setSource(bool source) {
    if (source == source_) return;
    // Set before replaceAll(), whose fitHeight() measures with the font of the new mode. Entering
    // source mode drops the styles without a report, so leaving it again does not bring them back.
    source_ = source;
    replaceAll(words(), source);
}

void FieldTextView::toggle(RichText::Style bit) {
    if (source_) return;
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        RichText::Style now = FieldFace::style(currentCharFormat());
        // Without a selection just the style of the next typed text changes. Exclusive or flips
        // one bit: italic 2 with bold 1 gives 3, and again gives 2.
        setCurrentCharFormat(FieldFace::format(RichText::Style{now.rawValue ^ bit.rawValue}, false));
        return;
    }
    const int from = cursor.selectionStart(), to = cursor.selectionEnd();
    // The parts of the selection, each with the style it has.
    struct Piece {
        int from, to;
        RichText::Style style;
    };
    // The pieces are gathered before any edit, since changing formats splits and merges the
    // fragments being walked.
    std::vector<Piece> pieces;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Cuts the fragment to the selection: 3 to 8 over a fragment at 5 with length 6 gives
            // 5 to 8. Fragments outside leave start at or past end and are skipped.
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (start < end) pieces.push_back({start, end, FieldFace::style(fragment.charFormat())});
        }
    // A mixed selection gains the style throughout, and a second call removes it. Other bits stay:
    // bold on pieces 1 and 2 gives 1 and 3, then 0 and 2.
    const bool everyHas = std::all_of(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.style.contains(bit); });
    QTextCursor editing(document());
    // The edit block makes the whole toggle one undo step.
    editing.beginEditBlock();
    for (const Piece& piece : pieces) {
        const RichText::Style next{everyHas ? (piece.style.rawValue & ~bit.rawValue) : (piece.style.rawValue | bit.rawValue)};
        editing.setPosition(piece.from);
        editing.setPosition(piece.to, QTextCursor::KeepAnchor);
        editing.setCharFormat(FieldFace::format(next, false));
    }
    editing.endEditBlock();
}

void FieldTextView::wrapInCloze(bool sameNumber) {
    if (source_) return;
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart(), length = cursor.selectionEnd() - start;
    int64_t highest = 0;
    for (int64_t number : CardText::clozeOrdinals(toPlainText().toStdString())) highest = std::max(highest, number);
    // With clozes 1 and 3 present, a new number is 4 and the same number is 3. With none, both
    // ways give 1.
    const int64_t number = sameNumber ? std::max<int64_t>(highest, 1) : highest + 1;
    const QString opening = "{{c" + QString::number(number) + "::";
    QTextCursor editing(document());
    editing.beginEditBlock();
    // The closing braces go in first, because inserting the opening at start would shift the end
    // position.
    editing.setPosition(start + length);
    editing.insertText("}}", currentCharFormat());
    editing.setPosition(start);
    editing.insertText(opening, currentCharFormat());
    editing.endEditBlock();
    QTextCursor caret(document());
    // With 5 selected characters at 10 and number 2, the opening is 6 long and the caret lands at
    // 10 + 6 + 5 + 2 = 23, after the braces. With no selection it lands at 16, between them, ready
    // for typing.
    caret.setPosition(start + int(opening.size()) + length + (length ? 2 : 0));
    setTextCursor(caret);
}

void FieldTextView::keyPressEvent(QKeyEvent* event) {
    // Other flags, such as the keypad's, are masked out because the comparisons below are exact:
    // Ctrl+Shift+B does not toggle bold.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!source_) {
        if (mods == Qt::ControlModifier) {
            switch (event->key()) {
            case Qt::Key_B: toggle(RichText::Style::bold); return;
            case Qt::Key_I: toggle(RichText::Style::italic); return;
            case Qt::Key_U: toggle(RichText::Style::underline); return;
            default: break;
            }
        }
        // Where clozes are not allowed, or in source mode, these keys go on to QTextEdit.
        if (allowsCloze_ && event->key() == Qt::Key_C) {
            if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
                wrapInCloze(false);
                return;
            }
            if (mods == (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) {
                wrapInCloze(true);
                return;
            }
        }
    }
    QTextEdit::keyPressEvent(event);
}

bool FieldTextView::focusNextPrevChild(bool next) {
    // Tab moves between fields and never types a tab.
    return QTextEdit::focusNextPrevChild(next);
}

void FieldTextView::focusInEvent(QFocusEvent* event) {
    QTextEdit::focusInEvent(event);
    if (onFocusChange) onFocusChange(true);
}

void FieldTextView::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    if (onFocusChange) onFocusChange(false);
}

// True means the data was media, so the caller must not insert its text as well.
bool FieldTextView::takeMedia(const QMimeData& mime) {
    const std::vector<FieldArrival> found = FieldFace::arrivals(mime);
    if (found.empty()) return false;
    for (const FieldArrival& arrival : found)
        if (onArrival) onArrival(arrival);
    return true;
}

// Qt asks this before offering paste or letting a drag in, so pictures without text must be
// accepted here too.
bool FieldTextView::canInsertFromMimeData(const QMimeData* source) const {
    return source && (source->hasText() || !FieldFace::arrivals(*source).empty());
}

void FieldTextView::insertFromMimeData(const QMimeData* source) {
    if (!source || takeMedia(*source)) return;
    // Only plain text comes in, in the typing style: no markup, no remote reference.
    if (!source->hasText()) return;
    size_t replaced = 0;
    const std::string text = text::withoutControls(source->text().toStdString(), &replaced);
    // Replaces the selection, if there is one. The count is reported after the insertion, and only
    // when something was replaced.
    textCursor().insertText(QString::fromStdString(text), currentCharFormat());
    if (replaced && onControlsReplaced) onControlsReplaced(replaced);
}

void FieldTextView::dragEnterEvent(QDragEnterEvent* event) {
    // Decided once on entry and kept until leave or drop, so the many move events need not read
    // the data again.
    mediaDrag_ = !FieldFace::arrivals(*event->mimeData()).empty();
    if (mediaDrag_) {
        if (onDropTarget) onDropTarget(true);
        // Forces a copy, so that a source offering a move does not remove its original.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    if (!event->mimeData()->hasText()) {
        // A move between fields belongs to the field box.
        event->ignore();
        return;
    }
    QTextEdit::dragEnterEvent(event);
}

void FieldTextView::dragMoveEvent(QDragMoveEvent* event) {
    if (mediaDrag_) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void FieldTextView::dragLeaveEvent(QDragLeaveEvent* event) {
    if (onDropTarget) onDropTarget(false);
    mediaDrag_ = false;
    QTextEdit::dragLeaveEvent(event);
}

void FieldTextView::dropEvent(QDropEvent* event) {
    if (onDropTarget) onDropTarget(false);
    // The flag is cleared before takeMedia() runs callbacks. If the data yields no media after
    // all, the drop continues as ordinary text.
    const bool media = mediaDrag_;
    mediaDrag_ = false;
    if (media && takeMedia(*event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QTextEdit::dropEvent(event);
}

void FieldTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width wraps the lines differently, so the height has to follow.
    fitHeight();
}

void FieldTextView::fitHeight() {
    // Before the viewport has a width, -1 lets the text run unwrapped instead of breaking it at
    // zero.
    document()->setTextWidth(viewport()->width() > 0 ? viewport()->width() : -1);
    const int line = QFontMetrics(FieldFace::font(RichText::Style::plain, source_)).lineSpacing();
    const int used = int(std::ceil(document()->documentLayout()->documentSize().height()));
    // An empty field still gets one line: 17.2 of text rounds up to 18, and with a line of 20 the
    // height is 22.
    const int height = std::max(used, line) + 2;
    // Setting the height triggers resizeEvent and thus this method again; the comparison ends that
    // round.
    if (this->height() != height) setFixedHeight(height);
}

// Both hints give the fitted height, so a layout does not squeeze or stretch the text.
QSize FieldTextView::sizeHint() const { return {300, height()}; }
QSize FieldTextView::minimumSizeHint() const { return {60, height()}; }

} // namespace vellorin
