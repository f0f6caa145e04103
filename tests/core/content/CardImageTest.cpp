// The answer-side picture: scaled, and on an occlusion card the asked masks
// framed and the others that stay drawn filled.
#include "core/base/Files.hpp"
#include "core/content/CardImage.hpp"
#include "core/media/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vellorin {
namespace {

ImageCodec::Pixels white(int width, int height) {
    return {width, height, std::string(static_cast<size_t>(width) * height * 3, '\xff')};
}

// The colour at (x, y) with JPEG's blur allowed for: 'w' white, 'g' grey, 'r' red, '?' anything else.
char at(const ImageCodec::Pixels& picture, int x, int y) {
    const auto* p = reinterpret_cast<const unsigned char*>(picture.rgb.data()) + (static_cast<size_t>(y) * picture.width + x) * 3;
    auto near = [&](int r, int g, int b) { return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24; };
    if (near(255, 255, 255)) return 'w';
    if (near(153, 158, 166)) return 'g';
    if (p[0] > 150 && p[1] < 130 && p[2] < 130) return 'r'; // a thin line loses some of its colour
    return '?';
}

TEST(CardImageAnswerSide, FramesTheAskedMasksAndFillsTheOthersThatStay) {
    TemporaryFolder folder;
    const auto file = folder.path() / "picture.jpg";
    writeFileAtomically(file, *ImageCodec::jpeg(white(800, 400), 0.9));

    BundleCard card;
    card.notetype = "Image Occlusion";
    card.ord = 1; // asks the masks numbered 2
    card.fields["Occlusion"] = "{{c2::image-occlusion:rect:left=.1:top=.1:width=.2:height=.2:oi=1}}"
                               "{{c1::image-occlusion:rect:left=.5:top=.1:width=.2:height=.2:oi=1}}"
                               "{{c3::image-occlusion:rect:left=.5:top=.6:width=.2:height=.2}}";
    const auto jpeg = CardImage::answerSide(card, file, 400);
    ASSERT_TRUE(jpeg);
    const auto picture = ImageCodec::pixels(*jpeg, 400);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 400);
    ASSERT_EQ(picture->height, 200);
    // Mask 2 spans x 40..120, y 20..60: a red frame 2 pixels out, white inside.
    EXPECT_EQ(at(*picture, 80, 18), 'r');
    EXPECT_EQ(at(*picture, 38, 40), 'r');
    EXPECT_EQ(at(*picture, 80, 40), 'w');
    EXPECT_EQ(at(*picture, 80, 30), 'w');
    EXPECT_EQ(at(*picture, 240, 40), 'g'); // mask 1 stays drawn
    EXPECT_EQ(at(*picture, 240, 140), 'w'); // mask 3 does not
    EXPECT_EQ(at(*picture, 10, 190), 'w');

    card.notetype = "Basic";
    const auto plain = ImageCodec::pixels(*CardImage::answerSide(card, file, 400), 400);
    EXPECT_EQ(at(*plain, 240, 40), 'w');
}

TEST(CardImageAnswerSide, RotatedMaskTurnsClockwiseAboutItsCorner) {
    auto picture = white(200, 200);
    // A bar 100 wide, 10 high from (50, 50), turned 90 degrees: it now hangs down and to the left.
    CardImage::annotate(picture, {OcclusionMask{2, 0.25, 0.25, 0.5, 0.05, 90, true}}, 1);
    EXPECT_EQ(at(picture, 45, 100), 'g');
    EXPECT_EQ(at(picture, 100, 55), 'w');
}

TEST(CardImageAnswerSide, UnreadablePictureGivesNone) {
    TemporaryFolder folder;
    writeFileAtomically(folder.path() / "bad.jpg", "not a picture");
    EXPECT_FALSE(CardImage::answerSide(BundleCard{}, folder.path() / "bad.jpg", 100));
    EXPECT_FALSE(CardImage::answerSide(BundleCard{}, folder.path() / "missing.jpg", 100));
}

} // namespace
} // namespace vellorin
