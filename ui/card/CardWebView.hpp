// Shows a rendered card page in an embedded web engine, sandboxed: the page
// and its media come only from the card scheme, whose handler reads the page
// file written under the data folder and the media files the one media-name
// resolver finds; there is no file access, no network and no window opening,
// and scripts run only when the card's template has some.
//
// The view remembers the reader's scroll position while the same card shows
// again (its other side, say); another card starts at the top. Giving it the
// same page again reloads nothing. A page said to come next is loaded ahead
// into a second engine view behind the first, and shown by raising that view
// when it is asked for, so the switch costs a frame instead of a page load.
// Main thread only.
#pragma once

#include "core/collection/CollectionContent.hpp"
#include "core/content/Renderer.hpp"
#include "ui/card/CardScheme.hpp"

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QStackedLayout;
class QWebEngineView;

namespace vellorin {

namespace CardScroll {
// The script run as each page starts: it scrolls to `restoring` (nothing when
// 0 or below) once the content has loaded and again once pictures have.
std::string script(double restoring);
} // namespace CardScroll


class CardWebView : public QWidget {
public:
    // Before the QApplication is made: registers the card scheme and shares
    // graphics contexts, as the web engine needs; run as root, the web
    // engine's own process sandbox is turned off, as it cannot start inside it.
    static void prepareApplication();

    explicit CardWebView(QWidget* parent = nullptr);
    ~CardWebView() override;

    // The process's first face starts the web engine, which holds this thread
    // for about 0.1 s and its first page longer. Started ahead, before any
    // screen shows cards: a face on the empty page, shown behind `cover` in its
    // place, which must hide it (it paints its whole background), with its
    // page file in `dataDir`; nothing when one waits already. The first screen
    // to show cards takes it.
    static void startSpare(QWidget& cover, const std::filesystem::path& dataDir);
    // The face started ahead, once; none when none was, or it went with its host.
    static CardWebView* takeSpare();

    // The empty page, nothing of any card: what a face shows while it waits out of sight.
    void showEmpty(const std::filesystem::path& dataDir);

    // Shows `html`, rendered with `CardScheme::served(media, page)`, as the
    // page `page` of card `card`. The page file is `dataDir`/.render/<page>.html.
    void update(const std::string& html, const std::filesystem::path& dataDir, const Renderer::MediaMap& media,
                std::optional<int64_t> card, const std::string& page);

    // One side of a card of the collection, with the collection's media, as
    // the page `page`; the data folder is the one holding the media folder.
    void showCard(const BundleCard& card, Renderer::Side side, const CollectionContent& store,
                  const std::string& page);

    // Loads the page `update` may be given next, out of sight, from the top.
    // Pages with scripts or sound are left to load when shown: out of sight
    // they would run or play before their time.
    void prepare(const std::string& html, const std::filesystem::path& dataDir, const Renderer::MediaMap& media,
                 const std::string& page);
    void prepareCard(const BundleCard& card, Renderer::Side side, const CollectionContent& store,
                     const std::string& page);

    // The last vertical scroll position the page reported, in CSS pixels.
    double offset() const { return offset_; }
    // The engine view on screen; another once a prepared page shows.
    QWebEngineView* webView() const { return front_->view; }
    // Pages loaded so far, prepared ones included: a page shown from a prepared one adds none.
    uint64_t loads() const { return loads_; }
    // Whether the page on screen has loaded.
    bool loaded() const { return !front_->loading; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One engine view and the page it holds.
    struct Pane {
        QWebEngineView* view = nullptr;
        std::string html;
        // Its pages are served under a name of its own, so that loading one
        // pane never rewrites the file the other is reading.
        std::string suffix;
        bool loading = false;
    };
    Pane* makePane(std::string suffix);
    void load(Pane& pane, const std::string& html, const std::filesystem::path& dataDir,
              const Renderer::MediaMap& media, const std::string& page, double restoring);

    QStackedLayout* stack_ = nullptr;
    std::unique_ptr<Pane> panes_[2];
    Pane* front_ = nullptr;
    Pane* back_ = nullptr;
    std::optional<int64_t> lastCard_;
    double offset_ = 0;
    bool restorePending_ = false;
    uint64_t loads_ = 0;
};

} // namespace vellorin
