/*
 * Stacks a busy bar and a web page; construction and store changes touching this card both run
 * redraw(), which shows the page matching whether the model has a store.
 */
#include "ui/card/CardFace.hpp"

#include "live/app/AppModel.hpp"
#include "ui/card/CardWebView.hpp"

#include <QProgressBar>
#include <QStackedLayout>

namespace vellorin {

CardFace::CardFace(AppModel& model, BundleCard card, Renderer::Side side, QWidget* parent)
    : QWidget(parent), model_(model), card_(std::move(card)), side_(side) {
    pages_ = new QStackedLayout(this);
    auto* busy = new QProgressBar(this);
    // Equal minimum and maximum make Qt animate without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    busy_ = busy;
    web_ = new CardWebView(this);
    pages_->addWidget(busy_);
    pages_->addWidget(web_);
    // With `this` as context, the connection ends with the face.
    connect(&model_, &AppModel::storeChanged, this, [this](const StoreChange& change) {
        if (change.touchesCard(card_.id())) redraw();
    });
    // The signal reports only later changes, so the first page is chosen here.
    redraw();
}

bool CardFace::loading() const { return pages_->currentWidget() == busy_; }

void CardFace::redraw() {
    const Store* store = model_.store();
    if (!store) {
        pages_->setCurrentWidget(busy_);
        return;
    }
    pages_->setCurrentWidget(web_);
    web_->showCard(card_, side_, *store, "opened");
}

} // namespace vellorin
