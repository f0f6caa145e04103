/*
 * Checks how media names are pulled out of card HTML: first the scan of one text, then the
 * references of a single card, then those of a list of cards. Whole vectors are compared, so order
 * and repeats count as much as the names themselves. The scan keeps repeats; the reference calls
 * drop them, within a card and across cards.
 */
#include "core/media/MediaPack.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using Names = std::vector<std::string>;

TEST(MediaPackScan, PicturesThenSounds) {
    struct Case {
        const char* name;
        const char* html;
        Names names;
    } cases[] = {
        {"decoded picture, then sound", R"([sound:c.mp3]<img src="a%20b.png">)", {"a b.png", "c.mp3"}},
        {"sound names stay encoded", "[sound:d%20e.mp3]", {"d%20e.mp3"}},
        {"skipped prefixes",
         R"(<img src="https://x/y.png"><img src="http.png"><img src="data:image/png;base64,AA"><img src="file:///a.png">)",
         {}},
        {"slash, hidden and empty names",
         R"(<img src="dir/a.png"><img src=".hidden.png"><img src="a%2Fb.png"><img src="">[sound:x/y.mp3][sound:.h.mp3])",
         {}},
        {"single quotes and capitals are not scanned", R"(<img src='a.png'><IMG SRC="b.png">)", {}},
        {"data-src counts", R"(<img data-src="x.png">)", {"x.png"}},
        {"bad percent text stays as written",
         R"(<img src="100%.png"><img src="%zz.png"><img src="%FF.png">)",
         {"100%.png", "%zz.png", "%FF.png"}},
        {"repeats remain", R"(<img src="a.png"><img src="a.png">)", {"a.png", "a.png"}},
        {"non-ASCII names", R"(<img src="%C3%A9t%C3%A9.jpg">[sound:été.mp3])", {"été.jpg", "été.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaPack::scan(c.html), c.names);
    }
}

TEST(MediaPackReferences, EachNameOnceAcrossFieldsAndCards) {
    BundleCard first;
    first.fields = {{"Back", R"(<img src="a.png">[sound:s.mp3])"},
                    {"Front", R"(<img src="a.png"><img src="b.png">)"}};
    BundleCard second;
    // The single-quoted vd-2.jpg is expected below although the scan passes over single quotes, so
    // names of this kind are also found by a looser rule.
    second.fields = {{"Front", R"(<img src="b.png"><img src='vd-2.jpg'><img src="vd-1.jpg">)"}};
    // A deleted card still counts: its names are expected below like those of a live one.
    second.deleted = true;
    BundleCard empty;

    EXPECT_EQ(MediaPack::references(first), (Names{"a.png", "s.mp3", "b.png"}));
    EXPECT_TRUE(MediaPack::references(empty).empty());
    EXPECT_EQ(MediaPack::references(second), (Names{"b.png", "vd-2.jpg", "vd-1.jpg"}));
    // b.png stands in both cards but is listed once, at the place the first card gave it.
    EXPECT_EQ(MediaPack::allReferences({first, empty, second}),
              (Names{"a.png", "s.mp3", "b.png", "vd-2.jpg", "vd-1.jpg"}));
}

} // namespace
} // namespace vellorin
