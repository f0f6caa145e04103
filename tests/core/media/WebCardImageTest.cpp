// Answer picture records: which addresses make a usable record, the picture
// tag and its round trip through the credit reader, and the credit blocks.
#include "core/media/WebCardImage.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

// A record that passes as it is, so a test can spoil one part and know what caused the change. Its
// title and artist hold quotes, an ampersand and angle brackets on purpose, to show whether they
// are escaped.
WebCardImage louvre() {
    WebCardImage image;
    image.pageId = 42;
    image.title = "Louvre \"Pyramid\" & court";
    image.description = "Glass pyramid";
    image.imageURL = "https://upload.wikimedia.org/wikipedia/commons/a/ab/Louvre.jpg";
    image.sourceURL = "https://commons.wikimedia.org/wiki/File:Louvre.jpg";
    image.artist = "Jane <Doe>";
    image.license = "CC BY-SA 4.0";
    image.licenseURL = "https://creativecommons.org/licenses/by-sa/4.0";
    return image;
}

TEST(WebCardImageTest, UsableOnlyWithBothAddressesOnTheLibraryHosts) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; each one edits
        // the record it is handed.
        void (*change)(WebCardImage&);
        bool valid;
    };
    // Paths are judged by where they lead, not by how they begin. "commons/x/./../a/ab/y.jpg"
    // comes down to "commons/a/ab/y.jpg" and passes, while steps that climb out of the folder
    // fail, also when their dots or slashes are percent-encoded or written as backslashes.
    const Case cases[] = {
        {"asGiven", [](WebCardImage&) {}, true},
        {"thumbnailPath",
         [](WebCardImage& i) {
             i.imageURL = "https://upload.wikimedia.org/wikipedia/commons/thumb/a/ab/x.jpg";
         },
         true},
        {"imageOverHttp",
         [](WebCardImage& i) { i.imageURL = "http://upload.wikimedia.org/wikipedia/commons/a.jpg"; }, false},
        {"imageWithPort",
         [](WebCardImage& i) { i.imageURL = "https://upload.wikimedia.org:443/wikipedia/commons/a.jpg"; },
         false},
        {"imageWithUser",
         [](WebCardImage& i) { i.imageURL = "https://me@upload.wikimedia.org/wikipedia/commons/a.jpg"; },
         false},
        {"imageOtherHost",
         [](WebCardImage& i) {
             // The right host name is only the start of this one, so a check of the beginning
             // would let it through; the whole host has to match.
             i.imageURL = "https://upload.wikimedia.org.evil.example/wikipedia/commons/a.jpg";
         },
         false},
        {"imageUpperCaseScheme",
         [](WebCardImage& i) { i.imageURL = "HTTPS://upload.wikimedia.org/wikipedia/commons/a.jpg"; }, false},
        {"imageOutsideCommons",
         [](WebCardImage& i) { i.imageURL = "https://upload.wikimedia.org/wikipedia/en/a.jpg"; }, false},
        {"imageClimbsOutOfCommons",
         [](WebCardImage& i) { i.imageURL = "https://upload.wikimedia.org/wikipedia/commons/../../etc/passwd"; },
         false},
        {"imageClimbsWithEncodedDots",
         [](WebCardImage& i) { i.imageURL = "https://upload.wikimedia.org/wikipedia/commons/%2E%2e/en/a.jpg"; },
         false},
        {"imageClimbsWithEncodedSlash",
         [](WebCardImage& i) { i.imageURL = "https://upload.wikimedia.org/wikipedia/commons/..%2F..%5cetc/a"; },
         false},
        {"imageClimbsWithBackslashes",
         [](WebCardImage& i) { i.imageURL = "https://upload.wikimedia.org/wikipedia/commons\\..\\en/a.jpg"; },
         false},
        {"imageDotSegmentsInsideCommons",
         [](WebCardImage& i) { i.imageURL = "https://upload.wikimedia.org/wikipedia/commons/x/./../a/ab/y.jpg"; },
         true},
        {"sourceClimbsOutOfWiki",
         [](WebCardImage& i) { i.sourceURL = "https://commons.wikimedia.org/wiki/%2e%2e/w/index.php"; }, false},
        {"pageIdZero", [](WebCardImage& i) { i.pageId = 0; }, false},
        {"sourceOverHttp", [](WebCardImage& i) { i.sourceURL = "http://commons.wikimedia.org/wiki/File:a"; },
         false},
        {"sourceOutsideWiki",
         [](WebCardImage& i) { i.sourceURL = "https://commons.wikimedia.org/w/index.php"; }, false},
        {"sourceOnFileHost",
         [](WebCardImage& i) { i.sourceURL = "https://upload.wikimedia.org/wiki/File:a"; }, false},
        {"sourceRelative", [](WebCardImage& i) { i.sourceURL = "/wiki/File:a"; }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh record, so one change cannot hide or cause the result of
        // the next.
        WebCardImage image = louvre();
        c.change(image);
        EXPECT_EQ(image.valid(), c.valid) << c.name;
    }
}

TEST(WebCardImageTest, CreditLeavesOutEmptyParts) {
    WebCardImage image = louvre();
    // The separator stands between two parts that are both there. With the artist gone the licence
    // stands alone, without a dot before it, and with both gone the credit is empty.
    EXPECT_EQ(image.credit(), "Jane <Doe> · CC BY-SA 4.0");
    image.artist.clear();
    EXPECT_EQ(image.credit(), "CC BY-SA 4.0");
    image.license.clear();
    EXPECT_EQ(image.credit(), "");
}

TEST(WebCardImageTest, TagEscapesItsTextsAndReadsBack) {
    const WebCardImage image = louvre();
    // The ampersand in the file name shows that the src attribute is escaped as well, not just the
    // texts.
    const std::string tag = image.tag("vd-1&2.jpg");
    const std::string expectedStart =
        "<img src=\"vd-1&amp;2.jpg\" alt=\"Louvre &quot;Pyramid&quot; &amp; court\" "
        "title=\"Louvre &quot;Pyramid&quot; &amp; court — Jane &lt;Doe&gt; · CC BY-SA 4.0 — "
        "https://commons.wikimedia.org/wiki/File:Louvre.jpg — "
        "https://creativecommons.org/licenses/by-sa/4.0\" "
        "data-veruduva-image=\"";
    // Only the readable start is compared as text. What follows is the encoded record, which is
    // checked by reading it back below.
    EXPECT_EQ(tag.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(tag.substr(tag.size() - 2), "\">");
    const auto found = WebCardImage::credits("before " + tag + " after");
    ASSERT_EQ(found.size(), 1u);
    // The whole record has to come back, with the quotes and brackets unescaped, since the reader
    // takes it from the data attribute and not from the visible title.
    EXPECT_EQ(found[0], image);
}

TEST(WebCardImageTest, EmptyCreditLeavesSeparatorsSideBySide) {
    WebCardImage image = louvre();
    image.artist.clear();
    image.license.clear();
    image.licenseURL.clear();
    const std::string tag = image.tag("a.jpg");
    // The title text joins title, credit and source address even if the credit is empty, so two
    // dashes meet with two spaces between them. An empty licence address is left out along with
    // its dash, so the quote follows the source directly.
    EXPECT_NE(tag.find("court —  — https://commons.wikimedia.org/wiki/File:Louvre.jpg\" data-"),
              std::string::npos);
    // The same happens in the visible block: the dot after the title stays although no credit
    // follows it.
    EXPECT_EQ(
        WebCardImage::creditedHTML(tag),
        tag + "<div style=\"font-size:11px;line-height:1.4;margin-top:8px;opacity:0.7\"><a "
              "href=\"https://commons.wikimedia.org/wiki/File:Louvre.jpg\">Louvre &quot;Pyramid&quot; &amp; "
              "court · </a></div>");
}

TEST(WebCardImageTest, CreditedHtmlCreditsEachPageOnceAndSkipsDamagedTags) {
    const WebCardImage first = louvre();
    WebCardImage unusable = louvre();
    unusable.pageId = 7;
    // The address is plain http, so the record decodes but is not valid, and its page 7 must not
    // be credited.
    unusable.sourceURL = "http://commons.wikimedia.org/wiki/File:x";
    WebCardImage second = louvre();
    second.pageId = 43;
    second.title = "Second";

    std::string damaged = first.tag("d.jpg");
    // The 21 skips the attribute's name, its equals sign and the opening quote, so the extra
    // letter lands at the start of the encoded value.
    damaged.insert(damaged.find("data-veruduva-image=\"") + 21, "A"); // base64 no longer whole

    // Six tags go in and two records come out: page 42 stands in two good tags but is credited
    // once, and the unusable, the damaged and the incomplete record are passed over without
    // stopping the search for page 43.
    const std::string html = first.tag("a.jpg") + unusable.tag("u.jpg") + first.tag("b.jpg") + damaged +
                             "<img data-veruduva-image=\"e30=\">" + second.tag("c.jpg");
    const auto found = WebCardImage::credits(html);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].pageId, 42);
    EXPECT_EQ(found[1].pageId, 43);

    const std::string credited = WebCardImage::creditedHTML(html);
    // The HTML itself is untouched, and the credits follow after all of it, not beside each
    // picture.
    EXPECT_EQ(credited.substr(0, html.size()), html);
    const std::string blocks = credited.substr(html.size());
    EXPECT_EQ(
        blocks,
        "<div style=\"font-size:11px;line-height:1.4;margin-top:8px;opacity:0.7\"><a "
        "href=\"https://commons.wikimedia.org/wiki/File:Louvre.jpg\">Louvre &quot;Pyramid&quot; &amp; court "
        "· "
        "Jane &lt;Doe&gt; · CC BY-SA 4.0</a></div>"
        "<div style=\"font-size:11px;line-height:1.4;margin-top:8px;opacity:0.7\"><a "
        "href=\"https://commons.wikimedia.org/wiki/File:Louvre.jpg\">Second · Jane &lt;Doe&gt; · CC BY-SA "
        "4.0</a></div>");
    // Without a record in the picture's tag there is nothing to credit, so the HTML comes back
    // unchanged.
    EXPECT_EQ(WebCardImage::creditedHTML("<img src=\"x.jpg\">"), "<img src=\"x.jpg\">");
}

TEST(WebCardImageTest, RecordJsonNeedsEveryKey) {
    const WebCardImage image = louvre();
    // Writing and reading must agree on all the fields, as the two records are compared whole.
    EXPECT_EQ(WebCardImage::fromJSON(image.json()), image);
    EXPECT_EQ(WebCardImage::fromJSON(R"({"pageId":1,"title":"t"})"), std::nullopt);
    // All the keys are here, but pageId is a string and not a number, so the record is refused
    // rather than converted.
    EXPECT_EQ(WebCardImage::fromJSON(R"({"pageId":"1","title":"t","description":"","imageURL":"",)"
                                     R"("sourceURL":"","artist":"","license":"","licenseURL":""})"),
              std::nullopt);
    // Text that is no JSON gives an empty result like the other bad records and does not throw, so
    // a caller has one case to handle.
    EXPECT_EQ(WebCardImage::fromJSON("not json"), std::nullopt);
}

} // namespace
} // namespace vellorin
