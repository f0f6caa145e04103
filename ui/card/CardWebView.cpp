#include "ui/card/CardWebView.hpp"

#include "core/base/Files.hpp"
#include "core/base/MediaName.hpp"

#include <QApplication>
#include <QBuffer>
#include <QChildEvent>
#include <QFile>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <fmt/format.h>
#include <map>
#include <unistd.h>

namespace vellorin {

namespace fs = std::filesystem;

namespace CardScroll {

std::string script(double restoring) {
    const double target = restoring < 0 ? 0 : restoring;
    return fmt::format(
        "(function () {{\n"
        "  var target = {};\n"
        "  function restore() {{ if (target > 0) window.scrollTo(0, target); }}\n"
        "  document.addEventListener('DOMContentLoaded', restore);\n"
        "  window.addEventListener('load', restore);\n"
        "}})();\n",
        target);
}

} // namespace CardScroll


namespace {

// Each page name's files, for the scheme handler; main thread only.
std::map<std::string, CardScheme::Page>& pages() {
    static std::map<std::string, CardScheme::Page> served;
    return served;
}

// Only what this scheme serves may load; links and pages' own requests to anywhere else are blocked.
class CardRequests : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String(CardScheme::name) && scheme != QLatin1String("data")) info.block(true);
    }
};

class CardSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        const auto page = pages().find(url.host().toStdString());
        if (job->requestMethod() != "GET" || page == pages().end()) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const std::optional<fs::path> file =
            CardScheme::resolve(page->second, url.path(QUrl::FullyEncoded).toStdString());
        if (!file) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        if (*file == page->second.file && page->second.held) {
            auto* held = new QBuffer(job);
            held->setData(QByteArray::fromStdString(*page->second.held));
            held->open(QIODevice::ReadOnly);
            job->reply(QByteArray("text/html"), held);
            return;
        }
        auto* device = new QFile(QString::fromStdString(file->string()), job);
        if (!device->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        const QByteArray type =
            file == page->second.file
                ? QByteArray("text/html")
                : QMimeDatabase().mimeTypeForFile(device->fileName(), QMimeDatabase::MatchExtension).name().toUtf8();
        job->reply(type, device);
    }
};

// One profile for every card view: kept in memory only, with its handler and its blocker.
QWebEngineProfile& cardProfile() {
    static QWebEngineProfile* profile = [] {
        auto* made = new QWebEngineProfile(QCoreApplication::instance());
        made->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        made->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        made->setUrlRequestInterceptor(new CardRequests(made));
        made->installUrlSchemeHandler(CardScheme::name, new CardSchemeHandler(made));
        QWebEngineSettings* settings = made->settings();
        settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        return made;
    }();
    return *profile;
}

// The page as written: what it may load is said in the page too.
std::string sandboxed(const std::string& html, bool scripts) {
    const std::string policy = fmt::format(
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src {0}: data:; "
        "media-src {0}: data:; font-src {0}: data:; style-src {0}: 'unsafe-inline'; connect-src {0}:; "
        "script-src {1}; "
        "base-uri 'none'; form-action 'none'\">",
        CardScheme::name, scripts ? "'unsafe-inline'" : "'none'");
    const size_t head = html.find("<head>");
    if (head == std::string::npos) return policy + html;
    return html.substr(0, head + 6) + policy + html.substr(head + 6);
}

} // namespace

void CardWebView::prepareApplication() {
    // The web engine will not start as root inside its process sandbox, and a
    // refused start ends the whole program. Set before the application and
    // its threads exist, and only when the user has not chosen.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Card pages are plain documents. Drawn in software, each of their frames
    // is copied into the window's own picture; composed through OpenGL, the
    // whole window becomes a surface drawn again with every frame, which
    // without a graphics card took twice as long from key to card. A user's
    // own choice stands.
    setenv("QT_QUICK_BACKEND", "software", 0);
    // A card's script may open a peer connection, whose STUN and TURN requests would carry what it
    // chose to any address: no UDP leaves the engine except through a proxy, and there is none.
    std::string flags = getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "";
    if (flags.find("--force-webrtc-ip-handling-policy") == std::string::npos) {
        flags += (flags.empty() ? "" : " ") + std::string("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    }
    QWebEngineUrlScheme scheme(CardScheme::name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

namespace {

QPointer<CardWebView>& spare() {
    static QPointer<CardWebView> face;
    return face;
}

} // namespace

void CardWebView::startSpare(QWidget& cover, const fs::path& dataDir) {
    if (spare() || !cover.parentWidget()) return;
    auto* face = new CardWebView(cover.parentWidget());
    // Out of sight, it takes no focus: Tab would go into it, and the keys to a page nobody sees.
    face->setEnabled(false);
    face->setGeometry(cover.geometry());
    face->stackUnder(&cover);
    face->show();
    face->showEmpty(dataDir);
    spare() = face;
}

CardWebView* CardWebView::takeSpare() {
    CardWebView* face = spare().data();
    spare().clear();
    if (face) face->setEnabled(true);
    return face;
}

void CardWebView::showEmpty(const fs::path& dataDir) {
    update("<!DOCTYPE html><html><head></head><body></body></html>", dataDir, {}, std::nullopt, "card");
}

CardWebView::CardWebView(QWidget* parent) : QWidget(parent) {
    // Both panes stay visible, the one on screen raised: a page kept out of
    // sight the usual way would be drawn only once shown.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setStackingMode(QStackedLayout::StackAll);
    front_ = makePane("");
}

CardWebView::Pane* CardWebView::makePane(std::string suffix) {
    auto& slot = panes_[panes_[0] ? 1 : 0];
    slot = std::make_unique<Pane>();
    Pane* pane = slot.get();
    pane->suffix = std::move(suffix);
    pane->view = new QWebEngineView(this);
    pane->view->setPage(new QWebEnginePage(&cardProfile(), pane->view));
    pane->view->setContextMenuPolicy(Qt::NoContextMenu);
    pane->view->setFocusPolicy(Qt::NoFocus);
    // The engine draws into a child widget of its own, made with the page, that takes the focus for the view.
    pane->view->installEventFilter(this);
    stack_->addWidget(pane->view);
    // A fresh document reports the top, during its load or just after, before the restore moves it.
    connect(pane->view->page(), &QWebEnginePage::scrollPositionChanged, this, [this, pane](const QPointF& position) {
        if (pane != front_ || pane->loading || (restorePending_ && position.y() == 0)) return;
        restorePending_ = false;
        offset_ = position.y();
    });
    connect(pane->view->page(), &QWebEnginePage::loadFinished, this, [pane] { pane->loading = false; });
    return pane;
}

CardWebView::~CardWebView() = default;

bool CardWebView::eventFilter(QObject* watched, QEvent* event) {
    // The page is only looked at: a Tab stop there would be invisible and take the keys typed next.
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
            child->setFocusPolicy(Qt::NoFocus);
    return QWidget::eventFilter(watched, event);
}

void CardWebView::load(Pane& pane, const std::string& html, const fs::path& dataDir, const Renderer::MediaMap& media,
                       const std::string& page, double restoring) {
    pane.html = html;
    QWebEnginePage* web = pane.view->page();
    QWebEngineScript scroll;
    scroll.setName(QStringLiteral("vellorinScroll"));
    scroll.setSourceCode(QString::fromStdString(CardScroll::script(restoring)));
    scroll.setInjectionPoint(QWebEngineScript::DocumentCreation);
    scroll.setRunsOnSubFrames(false);
    // The page's own scripts may be off; this one runs apart from them.
    scroll.setWorldId(QWebEngineScript::ApplicationWorld);
    web->scripts().clear();
    web->scripts().insert(scroll);

    const bool scripts = CardScheme::needsScripts(html);
    web->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, scripts);

    // The page's media addresses name `page`; its document is served under the pane's own name.
    const std::string served = page + pane.suffix;
    const fs::path file = dataDir / ".render" / (served + ".html");
    std::string document = sandboxed(html, scripts);
    std::optional<std::string> held;
    try {
        // Made again for every page shown, so never worth a wait for the disk on this thread.
        writeFileAtomically(file, document, WriteOptions{.durability = Durability::scratch});
    } catch (const std::exception&) {
        // Served from memory: the file there may be an earlier card's page, or none.
        held = std::move(document);
    }
    const Renderer::MediaMap map = CardScheme::served(media, page);
    pages()[served] = CardScheme::Page{file, map, std::move(held)};
    if (!pane.suffix.empty()) {
        auto& own = pages()[page];
        own.media = map;
    }
    pane.loading = true;
    // A fresh address each time, so that the same page name loads again.
    pane.view->setUrl(QUrl(QString::fromStdString(
        fmt::format("{}://{}/page.html?load={}", CardScheme::name, served, ++loads_))));
}

void CardWebView::update(const std::string& html, const fs::path& dataDir, const Renderer::MediaMap& media,
                         std::optional<int64_t> card, const std::string& page) {
    if (html == front_->html) return;
    const double restoring = card == lastCard_ ? offset_ : 0;
    lastCard_ = card;
    offset_ = restoring;
    restorePending_ = restoring > 0;
    // A page prepared from the top serves unless the reader's place must be kept.
    if (back_ && back_->html == html && restoring <= 0) {
        std::swap(front_, back_);
        stack_->setCurrentWidget(front_->view);
        // What the other pane showed may have been scrolled: it is never shown again unloaded.
        back_->html.clear();
        // Its card's sound would play on behind the next page, and after the run if nothing is loaded there.
        back_->view->page()->runJavaScript(
            QStringLiteral("document.querySelectorAll('audio, video').forEach(function (m) { m.pause(); });"),
            QWebEngineScript::ApplicationWorld);
        return;
    }
    load(*front_, html, dataDir, media, page, restoring);
}

void CardWebView::prepare(const std::string& html, const fs::path& dataDir, const Renderer::MediaMap& media,
                          const std::string& page) {
    static const QRegularExpression playing(QStringLiteral(R"(<(audio|video)\b)"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (html == front_->html || (back_ && back_->html == html)) return;
    if (CardScheme::needsScripts(html) || playing.match(QString::fromStdString(html)).hasMatch()) return;
    if (!back_) {
        back_ = makePane("-ahead");
        // Adding a widget to the stack may have raised it.
        stack_->setCurrentWidget(front_->view);
    }
    load(*back_, html, dataDir, media, page, 0);
}

void CardWebView::showCard(const BundleCard& card, Renderer::Side side, const CollectionContent& store,
                           const std::string& page) {
    const Renderer::MediaMap media = Renderer::storeMedia(store);
    update(Renderer::html(card, side, store, CardScheme::served(media, page)), store.mediaDir.parent_path(), media,
           card.cid, page);
}

void CardWebView::prepareCard(const BundleCard& card, Renderer::Side side, const CollectionContent& store,
                              const std::string& page) {
    const Renderer::MediaMap media = Renderer::storeMedia(store);
    prepare(Renderer::html(card, side, store, CardScheme::served(media, page)), store.mediaDir.parent_path(), media,
            page);
}

} // namespace vellorin
