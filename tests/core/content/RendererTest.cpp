// The card template renderer: template passes, clozes, fall-backs, media
// addresses and the absent-picture box, and the page around the body.
#include "core/content/Renderer.hpp"

#include "RenderStoreSupport.hpp"
#include "core/base/Files.hpp"
#include "core/content/CardText.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/media/UserMedia.hpp"
#include "core/media/WebCardImage.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using Renderer::Side;

struct LanguageScope {
    explicit LanguageScope(TeacherLanguage language) : saved(TeacherLanguage::override()) {
        TeacherLanguage::setOverride(language);
    }
    ~LanguageScope() { TeacherLanguage::setOverride(saved); }
    std::optional<TeacherLanguage> saved;
};

NotetypeMeta basicType() {
    NotetypeMeta type;
    type.name = "Basic";
    type.css = ".card { color: red; }";
    type.templates = {{0, "Card 1", "{{Front}}", "{{FrontSide}}<hr id=answer>{{Back}}"},
                      {1, "Card 2", "{{Back}}", "{{FrontSide}}<hr id=answer>{{Front}}"}};
    return type;
}

NotetypeMeta clozeType() {
    NotetypeMeta type;
    type.name = "Cloze";
    type.templates = {{0, "Cloze", "{{cloze:Text}}", "{{cloze:Text}}<br>{{Extra}}"}};
    return type;
}

BundleCard noteCard(int64_t notetypeID, FieldMap fields, std::optional<int64_t> ord = 0) {
    BundleCard card = render_testing::cardIn("Languages::French", "spoken q", "spoken a");
    card.notetype_id = notetypeID;
    card.ord = ord;
    card.fields = std::move(fields);
    return card;
}

Store typesStore() {
    return render_testing::storeWith({}, {{"1", basicType()}, {"2", clozeType()}});
}

TEST(RendererBody, BasicFrontAndBack) {
    const Store store = typesStore();
    const auto card = noteCard(1, {{"Front", "Bonjour"}, {"Back", "Hello"}});
    EXPECT_EQ(Renderer::body(card, Side::front, store), "Bonjour");
    EXPECT_EQ(Renderer::body(card, Side::back, store), "Bonjour<hr id=answer>Hello");
    // The template of the card's ord, else the first.
    EXPECT_EQ(Renderer::body(noteCard(1, {{"Front", "F"}, {"Back", "B"}}, 1), Side::front, store), "B");
    EXPECT_EQ(Renderer::body(noteCard(1, {{"Front", "F"}, {"Back", "B"}}, 7), Side::front, store), "F");
    EXPECT_EQ(Renderer::body(noteCard(1, {{"Front", "F"}}, std::nullopt), Side::front, store), "F");
}

TEST(RendererBody, ClozeHidesTheAskedNumber) {
    const Store store = typesStore();
    const auto card =
        noteCard(2, {{"Text", "{{c1::Paris}} is in {{c2::France::country}}"}, {"Extra", "x"}}, 1);
    EXPECT_EQ(Renderer::body(card, Side::front, store), "Paris is in <span class=\"cloze\">[country]</span>");
    EXPECT_EQ(Renderer::body(card, Side::back, store),
              "Paris is in <span class=\"cloze\">France</span><br>x");
    EXPECT_EQ(Renderer::clozeRender("a {{c1::b}} {{c1::c::}}", 1, Renderer::Revealed::no),
              "a <span class=\"cloze\">[\u2026]</span> <span class=\"cloze\">[\u2026]</span>");
    EXPECT_EQ(Renderer::clozeRender("{{c1::two\nlines}} {{cx::y}}", 1, Renderer::Revealed::yes),
              "<span class=\"cloze\">two\nlines</span> {{cx::y}}");
    // A cloze note type uses its first template whatever the ord.
    EXPECT_EQ(Renderer::body(noteCard(2, {{"Text", "{{c3::z}}"}}, 2), Side::front, store),
              "<span class=\"cloze\">[\u2026]</span>");
}

// Multi-cloze templates show a part only on the card of its number.
TEST(RendererBody, ClozeSectionsTestTheCardsOwnNumber) {
    NotetypeMeta type;
    type.name = "Conjugations";
    type.templates = {{0, "Cloze", "{{cloze:One}}{{cloze:Two}}",
                       "{{#c1}}{{cloze:One}}{{/c1}}{{#c2}}{{cloze:Two}}{{/c2}}{{^c2}}!{{/c2}}"}};
    const Store store = render_testing::storeWith({}, {{"3", type}, {"1", basicType()}});
    const FieldMap fields = {{"One", "Yo {{c1::como}}"}, {"Two", "Tu {{c2::comes}}"}};
    EXPECT_EQ(Renderer::body(noteCard(3, fields, 0), Side::back, store), "Yo <span class=\"cloze\">como</span>!");
    EXPECT_EQ(Renderer::body(noteCard(3, fields, 1), Side::back, store), "Tu <span class=\"cloze\">comes</span>");
    // A field of that name is the note's own.
    FieldMap named = fields;
    named["c2"] = "";
    EXPECT_EQ(Renderer::body(noteCard(3, named, 1), Side::back, store), "!");
    // The number is a section's only: as a field it is nothing.
    NotetypeMeta plain = type;
    plain.templates = {{0, "Cloze", "{{cloze:One}}[{{c1}}]", "{{FrontSide}}"}};
    // A field the note type names is the note's, even when the card's map lacks it.
    NotetypeMeta declared = type;
    declared.fields = {"One", "Two", "c2"};
    const Store others = render_testing::storeWith({}, {{"4", plain}, {"5", declared}});
    EXPECT_EQ(Renderer::body(noteCard(4, fields, 0), Side::front, others), "Yo <span class=\"cloze\">[…]</span>[]");
    EXPECT_EQ(Renderer::body(noteCard(5, fields, 1), Side::back, others), "!");
    // Other note types have no cloze numbers.
    const auto basic = noteCard(1, {{"Front", "{{#c1}}F{{/c1}}"}, {"Back", "B"}});
    EXPECT_EQ(Renderer::expand("{{#c1}}x{{/c1}}", basic.fields, basic, std::nullopt), "");
}

TEST(RendererExpand, SectionsAndSpecialNames) {
    const BundleCard card = noteCard(1, {});
    struct Case {
        const char* name;
        const char* templateText;
        FieldMap fields;
        const char* expanded;
    };
    const Case cases[] = {
        {"sectionOfSpaces", "{{#Extra}}more{{/Extra}}", {{"Extra", " \u00A0\t"}}, ""},
        {"sectionOfALineBreak", "{{#Extra}}more{{/Extra}}", {{"Extra", "\n"}}, "more"},
        {"sectionOfABr", "{{#Extra}}more{{/Extra}}", {{"Extra", "<br>"}}, "more"},
        {"invertedOfAMissingField", "{{^Extra}}none{{/Extra}}", {}, "none"},
        {"invertedOfAFilledField", "{{^Extra}}none{{/Extra}}", {{"Extra", "x"}}, ""},
        {"nestedSections", "{{#A}}a{{#B}}b{{/B}}{{^B}}-{{/B}}{{/A}}", {{"A", "1"}}, "a-"},
        {"sectionAcrossLines", "{{#A}}\nx\n{{/A}}", {{"A", "1"}}, "\nx\n"},
        {"spacesInsideTheName", "{{ Front }}", {{"Front", "F"}, {" Front ", "spaced"}}, "spaced"},
        {"untrimmedNameMissing", "[{{ Front }}]", {{"Front", "F"}}, "[]"},
        {"deck", "{{Deck}}/{{Subdeck}}", {}, "French/French"},
        {"specialNames", "{{Tags}}{{Type}}{{Card}}{{CardFlag}}", {{"Tags", "t"}}, ""},
        {"hint", "{{hint:Front}}", {{"Front", "F"}}, "F"},
        {"typeAndSpeech", "{{type:Front}}{{tts en_US:Front}}{{tts-voices}}", {{"Front", "F"}}, ""},
        {"otherFilter", "{{text:Front}}", {{"Front", "F"}}, ""},
        {"emptyTemplate", "", {}, ""},
        {"strayClosing", "{{/Front}}x", {{"Front", "F"}}, "{{/Front}}x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Renderer::expand(c.templateText, c.fields, card, std::nullopt), c.expanded) << c.name;
}

TEST(RendererExpand, FieldTextIsNeverReadAsTemplate) {
    const Store store = typesStore();
    const auto card = noteCard(1, {{"Front", "What is {{Back}}?"}, {"Back", "secret"}});
    EXPECT_EQ(Renderer::body(card, Side::front, store), "What is {{Back}}?");
    EXPECT_EQ(Renderer::body(card, Side::back, store), "What is {{Back}}?<hr id=answer>secret");

    const auto cloze = noteCard(2, {{"Text", "{{c1::x}} {{Extra}} {{FrontSide}}"}, {"Extra", "secret"}});
    EXPECT_EQ(Renderer::body(cloze, Side::front, store),
              "<span class=\"cloze\">[\u2026]</span> {{Extra}} {{FrontSide}}");
    EXPECT_EQ(Renderer::expand("{{FrontSide}}", {}, cloze, std::string("{{Extra}}")), "{{Extra}}");
}

TEST(RendererBody, WithoutTemplatesTheSpokenTextsShow) {
    NotetypeMeta empty;
    empty.name = "Empty";
    const Store store = render_testing::storeWith({}, {{"5", empty}});
    for (const BundleCard& card : {noteCard(5, {{"Front", "F"}}), noteCard(9, {{"Front", "F"}})}) {
        EXPECT_EQ(Renderer::body(card, Side::front, store), "spoken q");
        EXPECT_EQ(Renderer::body(card, Side::back, store), "spoken q<hr id=answer>spoken a");
    }
    // Spoken texts are plain text: markup in them, decoded from entities, stays text.
    BundleCard hostile = noteCard(5, {{"Front", "&lt;img src=x onerror=alert(1)&gt;"}});
    hostile.spoken_question = "<img src=x onerror=alert(1)>";
    hostile.expected_answer = "a & \"b\" <script>";
    EXPECT_EQ(Renderer::body(hostile, Side::back, store),
              "&lt;img src=x onerror=alert(1)&gt;<hr id=answer>a &amp; &quot;b&quot; &lt;script&gt;");
}

TEST(RendererBody, TheLargestOrdinalAsksNoCloze) {
    const Store store = typesStore();
    const int64_t largest = std::numeric_limits<int64_t>::max();
    const auto card = noteCard(2, {{"Text", "{{c9223372036854775807::a}} {{c1::b}}"}}, largest);
    EXPECT_EQ(Renderer::body(card, Side::front, store), "a b");
    EXPECT_EQ(CardText::askedCloze(largest), std::nullopt);
    EXPECT_EQ(CardText::askedCloze(largest - 1), largest);
    EXPECT_EQ(CardText::derive({{"Text", "{{c9223372036854775807::a}}"}}, {"Text"}, "Cloze", largest, true),
              (CardText::Derived{"a", "", true}));
}

TEST(RendererBody, OcclusionNoteTypeUsesTheOcclusionBody) {
    NotetypeMeta type = basicType();
    type.name = "Image Occlusion";
    const Store store = render_testing::storeWith({}, {{"3", type}});
    BundleCard card = noteCard(3, {{"Image", "<img src=\"p.png\">"}, {"Front", "F"}});
    card.notetype = "Image Occlusion";
    EXPECT_EQ(Renderer::body(card, Side::front, store), "<div class=\"io-wrap\"><img src=\"p.png\"></div>");
    const std::string page = Renderer::html(card, Side::front, store, Renderer::MediaMap{"/m", {}, {}});
    EXPECT_EQ(page.find(".card { color: red; }"), std::string::npos);
}

class RendererMedia : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(media);
        fs::create_directories(user);
        writeFileAtomically(media / "here.jpg", "x");
        writeFileAtomically(media / "a b.jpg", "x");
        writeFileAtomically(media / "stored.png", "x");
        writeFileAtomically(user / "vd-1.jpg", "x");
    }
    TemporaryFolder sandbox;
    fs::path media = sandbox.path() / "media";
    fs::path user = sandbox.path() / "media-user";
    Renderer::MediaMap map{media, {{"alias.png", "stored.png"}}, user};
};

TEST_F(RendererMedia, ExistingFilesGetTheirAddress) {
    const std::string rewritten = Renderer::rewriteMedia(
        "<img src=\"here.jpg\"><img src=\"a%20b.jpg\"><img src=\"alias.png\"><img src=\"vd-1.jpg\">", map);
    EXPECT_EQ(rewritten, "<img src=\"" + Renderer::fileURL(media / "here.jpg") + "\"><img src=\"" +
                             Renderer::fileURL(media / "a b.jpg") + "\"><img src=\"" +
                             Renderer::fileURL(media / "stored.png") + "\"><img src=\"" +
                             Renderer::fileURL(user / "vd-1.jpg") + "\">");
    EXPECT_NE(rewritten.find("/a%20b.jpg\""), std::string::npos);
    EXPECT_EQ(Renderer::fileURL("/m/x y#%\"é.jpg"), "file:///m/x%20y%23%25%22%C3%A9.jpg");
}

// The card web view's addresses: the name as the page gives it, so that the
// view's resolver maps it again, and never a file address.
TEST_F(RendererMedia, ServedAddressesCarryTheNameNotTheFile) {
    Renderer::MediaMap served = map;
    served.served = "vellorin-card://card/media/";
    const LanguageScope english(TeacherLanguage::en);
    EXPECT_EQ(Renderer::rewriteMedia("<img src=\"a%20b.jpg\"><img src=\"alias.png\"><img src=\"vd-1.jpg\">"
                                     "[sound:x#?.mp3]<img src=\"gone.jpg\"><img src=\"../up.jpg\">",
                                     served),
              "<img src=\"vellorin-card://card/media/a%20b.jpg\"><img src=\"vellorin-card://card/media/alias.png\">"
              "<img src=\"vellorin-card://card/media/vd-1.jpg\"><audio controls autoplay "
              "src=\"vellorin-card://card/media/x%23%3F.mp3\"></audio><img src=\"vellorin-card://card/media/gone.jpg\" "
              "class=\"vd-absent\" alt=\"Picture not on this computer yet\"><img src=\"\" class=\"vd-absent\" "
              "alt=\"Picture not on this computer yet\">");
}

TEST_F(RendererMedia, MissingPictureIsALabelledBox) {
    const std::string missing = Renderer::fileURL(media / "gone.jpg");
    {
        const LanguageScope english(TeacherLanguage::en);
        EXPECT_EQ(Renderer::rewriteMedia("<img src=\"gone.jpg\">", map),
                  "<img src=\"" + missing +
                      "\" class=\"vd-absent\" alt=\"Picture not on this computer yet\">");
    }
    const LanguageScope french(TeacherLanguage::fr);
    EXPECT_EQ(Renderer::rewriteMedia("<img src=\"gone.jpg\">", map),
              "<img src=\"" + missing +
                  "\" class=\"vd-absent\" alt=\"Image pas encore sur cet ordinateur\">");
    // "VD-" is not the user prefix; a user name missing from the user folder is absent there.
    EXPECT_NE(
        Renderer::rewriteMedia("<img src=\"vd-2.jpg\">", map).find(Renderer::fileURL(user / "vd-2.jpg")),
        std::string::npos);
    EXPECT_NE(
        Renderer::rewriteMedia("<img src=\"VD-1.jpg\">", map).find(Renderer::fileURL(media / "VD-1.jpg")),
        std::string::npos);
}

TEST_F(RendererMedia, OutsideAddressesAndNamesThatLeaveTheFolder) {
    for (const char* kept : {"<img src=\"https://example.com/a.jpg\">", "<img src=\"http://x/a.jpg\">",
                             "<img src=\"data:image/png;base64,AA\">", "<img src=\"file:///etc/passwd\">",
                             "<img src='here.jpg'>"})
        EXPECT_EQ(Renderer::rewriteMedia(kept, map), kept);

    const LanguageScope english(TeacherLanguage::en);
    for (const char* escaping : {"../secret.jpg", "..%2Fsecret.jpg", ".hidden.jpg", "sub/dir.jpg"})
        EXPECT_EQ(Renderer::rewriteMedia(std::string("<img src=\"") + escaping + "\">", map),
                  "<img src=\"\" class=\"vd-absent\" alt=\"Picture not on this computer yet\">")
            << escaping;
    Renderer::MediaMap hostile = map;
    hostile.names["innocent.png"] = "../../etc/passwd";
    EXPECT_EQ(hostile.url("innocent.png"), std::nullopt);
}

TEST_F(RendererMedia, SoundMarkersBecomeAudioElements) {
    EXPECT_EQ(Renderer::rewriteMedia("[sound:a.mp3] [sound:vd-9%20.mp3]", map),
              "<audio controls autoplay src=\"" + Renderer::fileURL(media / "a.mp3") +
                  "\"></audio> <audio controls autoplay src=\"" + Renderer::fileURL(user / "vd-9%20.mp3") +
                  "\"></audio>");
    EXPECT_EQ(Renderer::rewriteMedia("[sound:../x.mp3]", map), "<audio controls autoplay src=\"\"></audio>");
}

TEST_F(RendererMedia, PageAroundTheBody) {
    WebCardImage image;
    image.pageId = 5;
    image.title = "Tower";
    image.imageURL = "https://upload.wikimedia.org/wikipedia/commons/a/a1/T.jpg";
    image.sourceURL = "https://commons.wikimedia.org/wiki/File:T.jpg";
    const Store store = render_testing::storeWith({}, {{"1", basicType()}}, media);
    const auto card = noteCard(1, {{"Front", "Q " + image.tag("here.jpg")}, {"Back", "A"}});

    UserMedia::setLocalDirectoryOverride(user);
    const std::string page = Renderer::html(card, Side::front, store);
    UserMedia::setLocalDirectoryOverride(std::nullopt);

    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                         "content=\"width=device-width, initial-scale=1\"><style>",
                         0),
              0u);
    const std::string tail = std::string(Renderer::occlusionStyleSheet()) +
                             "\n.card { color: red; }\n</style></head>\n<body class=\"card\">Q <img src=\"" +
                             Renderer::fileURL(media / "here.jpg") + "\" alt=\"Tower\"";
    EXPECT_NE(page.find(std::string(Renderer::fixedStyleSheet()) + tail), std::string::npos);
    EXPECT_NE(
        page.find("<div style=\"font-size:11px;line-height:1.4;margin-top:8px;opacity:0.7\"><a "
                  "href=\"https://commons.wikimedia.org/wiki/File:T.jpg\">Tower · </a></div></body></html>"),
        std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 14), "</body></html>");
}

TEST(RendererStyle, EveryRuleOfTheSheets) {
    const std::string fixed(Renderer::fixedStyleSheet());
    for (const char* rule : {
             "html { height: 100%; -webkit-text-size-adjust: 100%; }",
             "body { margin: 0; padding: 20px; box-sizing: border-box; min-height: 100%; background: "
             "#ffffff; "
             "color: #0f0f0f; font-family: arial; font-size: 20px; text-align: center; }",
             "@media (prefers-color-scheme: dark) { body { background: #2c2c2c; color: #d7d7d7; } }",
             "img { max-width: 100%; max-height: calc(100vh - 140px); height: auto; }",
             "img.vd-absent { display: inline-block; min-width: 60%; min-height: 90px; padding: 18px; "
             "box-sizing: border-box; border: 1px dashed currentColor; border-radius: 10px; opacity: 0.55; "
             "font-size: 0.85em; font-style: italic; }",
             ".cloze { color: blue; font-weight: bold; }",
             "@media (prefers-color-scheme: dark) { .cloze { color: deepskyblue; } }",
             "hr#answer { margin: 18px 0; }",
             ".io-wrap img { max-height: calc(100vh - 60px); }",
         })
        EXPECT_NE(fixed.find(rule), std::string::npos) << rule;
    const std::string occlusion(Renderer::occlusionStyleSheet());
    for (const char* rule : {
             ".io-wrap { position: relative; display: inline-block; max-width: 100%; }",
             ".io-wrap img { display: block; width: auto; }",
             ".io-mask { position: absolute; box-sizing: border-box; }",
             ".io-target { background: #ffeba2; border: 1px solid #b7b7b7; }",
             ".io-revealed { background: rgba(255, 235, 162, 0.12); outline: clamp(1px, 0.4vw, 3px) solid "
             "#ff8e00; }",
             ".io-inactive { background: #cfcfcf; border: 1px solid #b7b7b7; }",
         })
        EXPECT_NE(occlusion.find(rule), std::string::npos) << rule;
}

TEST(RendererPictures, EachPictureOnceAndNoSounds) {
    const Store store = typesStore();
    const auto card = noteCard(1, {{"Front", "<img src=\"a.JPG\">[sound:s.mp3]<img src=\"b.gif\">"},
                                   {"Back", "<img src=\"a.JPG\"><img src=\"c.svg\"><img src=\"d.webp\">"}});
    EXPECT_EQ(Renderer::pictures(card, Side::front, store), (std::vector<std::string>{"a.JPG", "b.gif"}));
    EXPECT_EQ(Renderer::pictures(card, Side::back, store),
              (std::vector<std::string>{"a.JPG", "b.gif", "d.webp"}));
}

TEST(RendererMediaMap, DefaultMapUsesTheStoreFolders) {
    TemporaryFolder sandbox;
    const Store store =
        render_testing::storeWith({}, {{"1", basicType()}}, sandbox.path() / "data" / "media");
    const auto card = noteCard(1, {{"Front", "<img src=\"vd-7.png\"><img src=\"x.png\">"}});
    const std::string page = Renderer::html(card, Side::front, store);
    EXPECT_NE(page.find(Renderer::fileURL(sandbox.path() / "data" / "media-user" / "vd-7.png")),
              std::string::npos);
    EXPECT_NE(page.find(Renderer::fileURL(sandbox.path() / "data" / "media" / "x.png")), std::string::npos);
}

} // namespace
} // namespace vellorin
