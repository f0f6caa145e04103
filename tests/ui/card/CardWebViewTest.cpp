// The card web view: what the card scheme serves (page file and media through
// the resolver, nothing else), and on a real web engine that media show, that
// outside and network addresses do not, that scripts run only for pages that
// have some and then reach nothing outside, and the scroll memory.
#include "ui/card/CardWebView.hpp"

#include "core/base/Files.hpp"
#include "tests/core/base/SyncRecorder.hpp"
#include "tests/ui/TabStops.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QUdpSocket>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <fstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

using testing_support::waitFor;

// Builds a small tree of pictures and a page file, then tests what cards may load from it in two
// ways. The CardScheme tests call the path resolver and the script check directly, with no web
// engine. The fixture tests load whole pages in a CardWebView, wait for the engine's load signals,
// and read the result back with scripts, screen grabs or the view's scroll offset. Each real
// picture has its own width, so a width read from the page says which file was served, and 0 means
// none was.
struct CardMedia {
    CardMedia() {
        fs::create_directories(media);
        fs::create_directories(user);
        picture(media / "here.png", 7);
        picture(media / "a b.png", 9);
        picture(user / "vd-1.png", 11);
        picture(folder.path() / "outside.png", 13);
        fs::create_directories(media / "folder.png");
        // The link's name is an ordinary one inside the media folder; only its target lies
        // outside. A check of the name alone would let it through.
        fs::create_symlink(folder.path() / "outside.png", media / "link.png");
        writeFileAtomically(page.file, "<p>page</p>");
    }
    // A separate void function because ASSERT_TRUE returns from the function it stands in, which a
    // constructor does not allow. A failed save therefore ends only this call, and the constructor
    // goes on with the next picture.
    static void picture(const fs::path& path, int width) {
        QImage image(width, 5, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        ASSERT_TRUE(image.save(QString::fromStdString(path.string())));
    }

    // The order of these members matters: each path is built from the ones above it, and the map
    // and the page from the paths. Moving one up would read a member not yet constructed.
    TemporaryFolder folder;
    fs::path data = folder.path() / "data";
    fs::path media = data / "media";
    fs::path user = data / "user-media";
    Renderer::MediaMap map{media, {{"alias.png", "here.png"}}, user};
    CardScheme::Page page{data / ".render" / "card.html", CardScheme::served(map, "card")};
};

TEST(CardScheme, ServesThePageAndMediaTheResolverFindsAndNothingElse) {
    CardMedia files;
    struct Case {
        const char* path;
        std::optional<fs::path> file;
    };
    // The path is percent-decoded before the lookup, so "a%20b.png" finds "a b.png", and an
    // encoded slash gains nothing over a plain one. An alias yields the file it stands for, not
    // its own name. The last row would reach a real picture if ".." were folded away first, so it
    // shows that the path is not normalised into a hit.
    const Case cases[] = {
        {"/page.html", files.page.file},
        {"/media/here.png", files.media / "here.png"},
        {"/media/a%20b.png", files.media / "a b.png"},
        {"/media/alias.png", files.media / "here.png"},
        {"/media/vd-1.png", files.user / "vd-1.png"},
        {"/media/gone.png", std::nullopt},
        {"/media/..%2Foutside.png", std::nullopt},
        {"/media/../outside.png", std::nullopt},
        {"/media/sub%2Fhere.png", std::nullopt},
        {"/media/.hidden.png", std::nullopt},
        {"/media/folder.png", std::nullopt},
        {"/media/link.png", std::nullopt},
        {"/media/", std::nullopt},
        {"/other", std::nullopt},
        {"/page.html/../media/here.png", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardScheme::resolve(files.page, c.path), c.file) << c.path;

    EXPECT_EQ(files.page.media.served, std::optional<std::string>("vellorin-card://card/media/"));
}

TEST(CardScheme, ScriptsOnlyForPagesThatHaveThem) {
    struct Case {
        const char* html;
        bool scripts;
    };
    // The false rows hold "on" followed by an equals sign where it is no handler: in running text
    // and inside a quoted attribute value. The true rows cover upper case, a line break before the
    // attribute and spaces around the equals sign.
    const Case cases[] = {
        {"<p>plain</p>", false},
        {"<p>onion = 3</p>", false},
        {"<img src=\"x.png\" alt=\"on=\">", false},
        {"<SCRIPT>1</SCRIPT>", true},
        {"<script src=\"x.js\"></script>", true},
        {"<a href=\"#\" onclick=\"this.hidden=true\">hint</a>", true},
        {"<div\nONMOUSEOVER = \"x()\">", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CardScheme::needsScripts(c.html), c.scripts) << c.html;
    // A negative offset is clamped to the top, so -5 gives the very script that 0 gives.
    EXPECT_EQ(CardScroll::script(-5), CardScroll::script(0));
    EXPECT_NE(CardScroll::script(400).find("var target = 400;"), std::string::npos);
}

struct CardWebViewTest : ::testing::Test {
    CardWebViewTest() {
        view.resize(640, 400);
        view.show();
        // These connections follow the web view that is current now. Once a prepared page has
        // taken its place, the counters no longer move for the view on screen, so a test must then
        // wait on view.loaded() instead of calling show().
        QObject::connect(view.webView(), &QWebEngineView::loadStarted, [this] { ++started; });
        QObject::connect(view.webView(), &QWebEngineView::loadFinished, [this](bool ok) {
            ++finished;
            lastOK = ok;
        });
    }

    void show(const std::string& body, std::optional<int64_t> card = 1) {
        // Comparing with the count taken before the update keeps an earlier load from passing for
        // this one.
        const int before = finished;
        // Kept in a member so that a test can hand the very same text to update() again. Only the
        // body goes through rewriteMedia, which turns a name such as here.png into its card scheme
        // address.
        html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>" +
               Renderer::rewriteMedia(body, CardScheme::served(files.map, "card")) + "</body></html>";
        view.update(html, files.data, files.map, card, "card");
        ASSERT_TRUE(waitFor([&] { return finished > before; }));
        EXPECT_TRUE(lastOK);
    }

    // Runs `code` beside the page's own scripts and returns its value.
    QVariant evaluate(const QString& code) {
        QVariant result;
        bool done = false;
        // The application world shares the page's document but not its script variables, and it
        // still runs when JavascriptEnabled is off, since that setting governs the main world.
        // Tests can thus inspect pages whose own scripts are disabled.
        view.webView()->page()->runJavaScript(code, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
            result = value;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return result;
    }

    // The natural widths of the page's pictures, once each has loaded or failed.
    QVariantList pictureWidths() {
        // An image counts as complete after a failure too, with a natural width of 0, so refused
        // pictures end the wait as well. Until all are settled the script gives null, which the
        // loop below takes as "ask again".
        const QString code = QStringLiteral(
            "Array.from(document.images).every(i => i.complete) ? "
            "Array.from(document.images).map(i => i.naturalWidth) : null");
        QVariant widths;
        EXPECT_TRUE(waitFor([&] { return (widths = evaluate(code)).isValid() && !widths.isNull(); }));
        return widths.toList();
    }

    // Declared before the view because members are built in order and a widget needs the
    // application to exist first.
    bool applicationReady = (testing_support::ensureApplication(), true);
    CardMedia files;
    CardWebView view;
    std::string html;
    int started = 0;
    int finished = 0;
    bool lastOK = false;
};

TEST_F(CardWebViewTest, ShowsMediaFromTheFoldersAndNothingFromOutside) {
    const std::string outside = Renderer::fileURL(files.folder.path() / "outside.png");
    testing::SyncRecorder syncs;
    show("<img src=\"here.png\"><img src=\"a%20b.png\"><img src=\"vd-1.png\"><img src=\"" + outside +
         "\"><img src=\"link.png\"><img src=\"https://example.com/x.png\">");
    // The widths follow the order of the tags: three served pictures, then the file address, the
    // link and the network address. Had either of the first two of those been let through, it
    // would show as 13.
    EXPECT_EQ(pictureWidths(), (QVariantList{7, 9, 11, 0, 0, 0}));
    EXPECT_FALSE(view.webView()->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));

    // The page file is written under the data folder, saying what it may load,
    // with no wait for the disk on the thread that shows cards.
    EXPECT_TRUE(syncs.calls.empty());
    std::ifstream written(files.data / ".render" / "card.html");
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Content-Security-Policy"), std::string::npos);
    EXPECT_NE(text.find("vellorin-card://card/media/here.png"), std::string::npos);
}

TEST_F(CardWebViewTest, DrawsThePage) {
    // With the browser's usual 8 pixel body margin the block covers about 8 to 308 across and 8 to
    // 208 down, so the point at 100, 100 lies well inside it. A finished load does not mean a
    // painted frame, hence the repeated grabs.
    show("<div style=\"background: rgb(200, 30, 40); width: 300px; height: 200px\"></div>");
    QImage image;
    EXPECT_TRUE(waitFor([&] {
        image = view.grab().toImage();
        return image.pixelColor(100, 100) == QColor(200, 30, 40);
    }, 5'000)) << image.pixelColor(100, 100).name().toStdString();
    if (const char* folder = std::getenv("VELLORIN_SCREENSHOT_DIR")) image.save(QString(folder) + "/page.png");
}

// A disk that takes no page file (full, read-only; here the page folder's
// name is taken by a file) still shows each card's own page, never an
// earlier card's file or nothing.
TEST_F(CardWebViewTest, APageWhoseFileCannotBeWrittenIsShownFromMemory) {
    show("<p>first</p>");
    fs::remove_all(files.data / ".render");
    writeFileAtomically(files.data / ".render", "not a folder");
    // Two pages in a row: the first would reveal the old file being shown again, the second that
    // showing from memory works more than once.
    for (const char* text : {"second", "third"}) {
        show(std::string("<p>") + text + "</p>", 2);
        EXPECT_EQ(evaluate(QStringLiteral("document.body.innerText")).toString().toStdString(), text);
    }
}

TEST_F(CardWebViewTest, ScriptsOfACardRunButReachNothingOutsideTheCard) {
    const std::string outside = Renderer::fileURL(files.folder.path() / "outside.png");
    // Each attempt turns its failure into a word, so Promise.all always resolves and keeps the
    // order of the list. The result goes into the document because the page's variables cannot be
    // seen from the world evaluate() runs in.
    show("<p id=\"out\">waiting</p><script>\n"
         "function attempt(address) { return fetch(address).then(() => 'loaded', () => 'refused'); }\n"
         "function picture(address) { return new Promise(done => { const i = new Image();\n"
         "  i.onload = () => done('loaded ' + i.naturalWidth); i.onerror = () => done('refused'); i.src = address; }); }\n"
         "Promise.all([attempt('https://example.com/'), attempt('" + outside + "'), picture('" + outside + "'), "
         "picture('vellorin-card://card/media/here.png')]).then(r => {\n"
         "  document.getElementById('out').textContent = r.join(' '); });\n"
         "</script>");
    EXPECT_TRUE(view.webView()->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QVariant text;
    EXPECT_TRUE(waitFor([&] {
        text = evaluate("document.getElementById('out').textContent");
        return text.toString() != "waiting";
    }));
    EXPECT_EQ(text.toString(), "refused refused refused loaded 7");
}

// A card's script may open a peer connection, but no packet of it leaves: a STUN and a TURN server on a
// port this test listens on never hear of it.
TEST_F(CardWebViewTest, APeerConnectionOfACardSendsNothing) {
    QUdpSocket stun;
    // Port 0 lets the system pick a free port, which is read back for the server address.
    ASSERT_TRUE(stun.bind(QHostAddress::LocalHost, 0));
    const std::string server = "127.0.0.1:" + std::to_string(stun.localPort());
    // The data channel gives the offer something to connect, and setting the local description is
    // what starts the search for addresses, when the servers would be contacted. A TURN entry
    // without a user name and credential would make the constructor throw.
    show("<p id=\"out\">waiting</p><script>\n"
         "const peer = new RTCPeerConnection({iceServers: [{urls: 'stun:" + server + "'}, {urls: 'turn:" + server +
         "', username: 'chosen', credential: 'chosen'}]});\n"
         "peer.createDataChannel('out');\n"
         "peer.createOffer().then(offer => peer.setLocalDescription(offer)).then(\n"
         "  () => { document.getElementById('out').textContent = 'offered'; },\n"
         "  error => { document.getElementById('out').textContent = String(error); });\n"
         "</script>");
    QVariant text;
    EXPECT_TRUE(waitFor([&] {
        text = evaluate("document.getElementById('out').textContent");
        return text.toString() != "waiting";
    }));
    // Reaching "offered" shows that the connection really got under way, so the silence checked
    // next is not just a script that failed early. That check passes only by waiting out its full
    // three seconds.
    EXPECT_EQ(text.toString(), "offered");
    EXPECT_FALSE(waitFor([&] { return stun.hasPendingDatagrams(); }, 3'000));
}

TEST_F(CardWebViewTest, KeepsTheScrollForTheSameCardAndStartsAnotherAtTheTop) {
    const std::string tall = "<div style=\"height: 5000px\">";
    show(tall + "front</div>", 1);
    evaluate("window.scrollTo(0, 400)");
    // The offset reaches the view some time after the page has scrolled, so it is waited for.
    // Loading the next page sooner could keep the old place.
    ASSERT_TRUE(waitFor([&] { return view.offset() == 400; })) << view.offset();

    // The same page again loads nothing.
    const int loads = started;
    view.update(html, files.data, files.map, 1, "card");
    // Gives a load that was wrongly started the chance to deliver its signal before the count is
    // compared.
    QApplication::processEvents();
    EXPECT_EQ(started, loads);

    // The text differs but the card number is the same, as when a card is turned over, so this
    // does load and the place is carried across.
    show(tall + "back</div>", 1);
    EXPECT_EQ(view.offset(), 400);
    EXPECT_TRUE(waitFor([&] { return evaluate("window.scrollY").toDouble() == 400; }));
    EXPECT_TRUE(waitFor([&] { return view.offset() == 400; }, 1'000)) << view.offset();

    // The new document's first frames may still report the old one's place.
    show(tall + "another card</div>", 2);
    EXPECT_EQ(evaluate("window.scrollY").toDouble(), 0);
    EXPECT_TRUE(waitFor([&] { return view.offset() == 0; }, 1'000)) << view.offset();
}

TEST_F(CardWebViewTest, APreparedPageShowsWithoutALoadUnlessTheReadersPlaceMustBeKept) {
    const std::string tall = "<div style=\"height: 5000px; background: rgb(30, 140, 60)\">";
    show(tall + "front</div>", 1);
    auto pageOf = [&](const std::string& body) {
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
    };
    // Pages that would run or play out of sight wait until they are shown.
    view.prepare(pageOf("<audio autoplay src=\"here.mp3\"></audio>"), files.data, files.map, "card");
    view.prepare(pageOf("<p onclick=\"go()\">x</p>"), files.data, files.map, "card");
    // A single web view means neither call made a second one to load its page in.
    EXPECT_EQ(view.findChildren<QWebEngineView*>().size(), 1);

    const std::string next = pageOf(tall + "next card</div>");
    view.prepare(next, files.data, files.map, "card");
    const auto views = view.findChildren<QWebEngineView*>();
    ASSERT_EQ(views.size(), 2);
    QWebEngineView* ahead = views[0] == view.webView() ? views[1] : views[0];
    bool aheadLoaded = false;
    // Connecting after prepare() is early enough, as the engine reports the end of a load through
    // the event loop, which has not run since.
    QObject::connect(ahead, &QWebEngineView::loadFinished, [&] { aheadLoaded = true; });
    ASSERT_TRUE(waitFor([&] { return aheadLoaded; }));
    const int loads = started;
    // The text must equal the prepared one for the waiting view to be used. The swap happens
    // within this call: the other view is current and already loaded, without any wait.
    view.update(next, files.data, files.map, 2, "card");
    EXPECT_EQ(view.webView(), ahead);
    EXPECT_TRUE(view.loaded());
    EXPECT_EQ(started, loads);
    EXPECT_EQ(evaluate("document.body.textContent").toString(), "next card");
    QImage image;
    EXPECT_TRUE(waitFor([&] {
        image = view.grab().toImage();
        return image.pixelColor(100, 100) == QColor(30, 140, 60);
    }, 5'000)) << image.pixelColor(100, 100).name().toStdString();

    // Scrolled down, the other side of the same card loads where the reader is.
    evaluate("window.scrollTo(0, 400)");
    ASSERT_TRUE(waitFor([&] { return view.offset() == 400; })) << view.offset();
    const std::string back = pageOf(tall + "next card's back</div>");
    view.prepare(back, files.data, files.map, "card");
    // The card is the same and the reader is at 400, so the view on screen loads the page itself
    // and restores the place, although the page had been offered to prepare().
    view.update(back, files.data, files.map, 2, "card");
    EXPECT_EQ(view.webView(), ahead);
    EXPECT_TRUE(waitFor([&] { return view.loaded(); }));
    EXPECT_TRUE(waitFor([&] { return evaluate("window.scrollY").toDouble() == 400; }));
}

// The page is only looked at: Tab goes past it, and keys typed after it reach the next field.
TEST(CardWebViewKeys, TabGoesPastThePage) {
    testing_support::ensureApplication();
    CardMedia files;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    auto* page = new CardWebView(&window);
    auto* after = new QLineEdit(&window);
    column->addWidget(before);
    column->addWidget(page);
    column->addWidget(after);
    window.resize(400, 400);
    window.show();
    QApplication::setActiveWindow(&window);
    bool loaded = false;
    QObject::connect(page->webView(), &QWebEngineView::loadFinished, [&] { loaded = true; });
    page->update("<p>page</p>", files.data, files.map, 1, "card");
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    before->setFocus();
    // Round the window and back: the engine's own widget, made with the page, comes last.
    const std::vector<QWidget*> stops = testing_support::tabStops(3);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_EQ(stops[1], after) << stops[1]->metaObject()->className();
    EXPECT_EQ(stops[2], before) << stops[2]->metaObject()->className();
}

} // namespace
} // namespace vellorin
