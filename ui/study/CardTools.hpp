// The small round tools beside a card on the visual review screen: the
// memory-hook button and the answer-picture button, each with a floating
// panel that reports its work and offers the actions that fit. The host owns
// whether a panel is open (setShowing), so that its keys can open one too.
//
// Panels float inside the host's window, below their button, and never take
// the keyboard: the review's shortcuts keep working while a hook panel is
// open. The picture panel closes (cancelling its search) on a click outside.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "live/client/AnswerImageSearch.hpp"
#include "ui/kit/CornerLight.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QVBoxLayout;

namespace vellorin {

class MnemonicCoach;
class ReviewRecorder;
struct Store;

// The floating panel of one tool, placed under its anchor inside `host`.
class ToolPanel : public QFrame {
public:
    ToolPanel(QWidget* anchor, QWidget* host, int width, int inset, int spacing);
    // Empties the panel for new content.
    QVBoxLayout* content();
    void place();
    // Told when a click outside the panel and its anchor closes it.
    void setClosesOnOutsideClick(std::function<void()> close) { outsideClick_ = std::move(close); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void discard(QWidget* widget);

    QWidget* anchor_;
    QWidget* host_;
    QVBoxLayout* layout_;
    std::function<void()> outsideClick_;
};

class MnemonicButton : public QWidget {
public:
    // `coach` outlives the button; `host` is where the panel floats.
    MnemonicButton(MnemonicCoach& coach, QWidget* host, QWidget* parent = nullptr);
    ~MnemonicButton() override;

    // The card shown and its collection; another card closes the panel and
    // clears a failure left from the previous one.
    void setCard(const BundleCard& card, const Store& collection);
    bool showing() const { return showing_; }
    void setShowing(bool showing);
    CornerLight* face() const { return face_; }
    ToolPanel* panel() const { return panel_; }

private:
    void clicked();
    void refresh();
    bool hasHook() const;
    bool writingHere() const;

    MnemonicCoach& coach_;
    CornerLight* face_;
    ToolPanel* panel_;
    std::optional<BundleCard> card_;
    const Store* collection_ = nullptr;
    std::optional<std::string> lastError_;
    bool showing_ = false;
};

class AnswerImageButton : public QWidget {
public:
    // `model` outlives the button; `onSaved` is told after a picture was added or removed.
    AnswerImageButton(ReviewRecorder& model, std::function<void()> onSaved, QWidget* host,
                      QWidget* parent = nullptr);
    ~AnswerImageButton() override;

    // Each card starts with a fresh search; the previous one is cancelled.
    void setCard(int64_t cardID);
    bool showing() const { return showing_; }
    void setShowing(bool showing);
    CornerLight* face() const { return face_; }
    ToolPanel* panel() const { return panel_; }
    const AnswerImageSearch& search() const { return *search_; }
    // The search's finder and downloader; the service's when not set.
    void setSources(AnswerImageSearch::Find find, AnswerImageSearch::Download download);

private:
    void clicked();
    void start();
    void refresh();

    ReviewRecorder& model_;
    std::function<void()> onSaved_;
    CornerLight* face_;
    ToolPanel* panel_;
    std::unique_ptr<AnswerImageSearch> search_;
    std::optional<int64_t> card_;
    AnswerImageSearch::Find find_;
    AnswerImageSearch::Download download_;
    bool showing_ = false;
};

} // namespace vellorin
