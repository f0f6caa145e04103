// One side of one card of the loaded collection, as the page "opened"; a busy
// indicator while the collection is still loading. It follows the app model
// when a new collection is published.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/RendererSide.hpp"

#include <QWidget>

class QStackedLayout;

namespace vellorin {

class AppModel;
class CardWebView;

class CardFace : public QWidget {
public:
    // `model` outlives the face.
    CardFace(AppModel& model, BundleCard card, Renderer::Side side, QWidget* parent = nullptr);

    CardWebView* webView() const { return web_; }
    bool loading() const;

private:
    void redraw();

    AppModel& model_;
    BundleCard card_;
    Renderer::Side side_;
    QStackedLayout* pages_ = nullptr;
    QWidget* busy_ = nullptr;
    CardWebView* web_ = nullptr;
};

} // namespace vellorin
