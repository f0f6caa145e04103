// One note field in the card editor: its name, the rounded box holding its
// text above its pictures and sounds, the attach and emphasis controls, the
// hint about moving media, the last attach problem and, for a field shown as
// HTML, the note that offers to simplify it. The box edits the field's draft
// through the editor's accessors and hands arriving media to the editor.
#pragma once

#include "core/content/FieldDraft.hpp"
#include "ui/editor/FieldMedia.hpp"
#include "ui/editor/FieldTextView.hpp"

#include <QFrame>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace vellorin {

class ReviewRecorder;

class FieldBox : public QWidget {
public:
    // What the editor gives at every refresh.
    struct Inputs {
        std::string prompt;
        bool allowsCloze = false;
        std::vector<std::string> others;
        std::optional<std::string> problem;
        bool focused = false;
    };

    FieldBox(ReviewRecorder& model, std::string name, QWidget* parent = nullptr);

    std::function<FieldDraft()> draft;
    std::function<void(const FieldDraft&)> setDraft;
    std::function<void(const std::string& data, const std::string& ext)> onAttach;
    std::function<void(const FieldArrival&)> onArrival;
    std::function<bool(const FieldAttachment&)> onMove;
    std::function<void()> pickFile;
    // The field gained (its name) or lost (none) the keyboard focus.
    std::function<void(bool)> onFocusChange;

    void refresh(const Inputs& inputs);

    const std::string& name() const { return name_; }
    FieldTextView* text() const { return controller_.view; }
    FieldMedia* media() const { return media_; }
    QString moveHint() const;
    bool emphasisShown() const;
    // The drop of a field box's own area: attaches bytes, moves attachments;
    // whether any of it was taken.
    bool take(const std::vector<DroppedMedia>& items);

    // The move hint's text for these media and other fields, in the teacher language.
    static QString moveHint(const std::vector<std::string>& media, const std::vector<std::string>& others);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void restyle();
    void writeWords(const RichText& words);

    ReviewRecorder& model_;
    std::string name_;
    FieldTextController controller_;
    Inputs inputs_;
    bool wasFocused_ = false;
    bool dropping_ = false;
    bool droppingOnText_ = false;
    QLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    QFrame* box_ = nullptr;
    FieldMedia* media_ = nullptr;
    QPushButton* add_ = nullptr;
    QLabel* addAfter_ = nullptr;
    QWidget* emphasis_ = nullptr;
    QToolButton* bold_ = nullptr;
    QToolButton* italic_ = nullptr;
    QToolButton* underline_ = nullptr;
    QToolButton* cloze_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* problem_ = nullptr;
    QWidget* sourceNote_ = nullptr;
    QLabel* sourceText_ = nullptr;
    QPushButton* simplify_ = nullptr;
};

} // namespace vellorin
