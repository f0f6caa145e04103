// Occlusion masks read from the field, the page body of each side and the
// guessing mode's reading and rewriting.
#include "core/content/OcclusionMask.hpp"

#include "core/base/TeacherLanguage.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vellorin {
namespace {

BundleCard occlusionCard(int64_t ord, FieldMap fields) {
    BundleCard card;
    card.notetype = "Image Occlusion";
    card.ord = ord;
    card.fields = std::move(fields);
    return card;
}

const std::string askedMask = "{{c2::image-occlusion:rect:left=.25:top=.5:width=.1:height=.05:oi=1}}";

TEST(OcclusionMasks, ReadsRectangles) {
    const auto masks = Renderer::occlusionMasks(
        askedMask + "{{c4::image-occlusion:rect:left=x:top=1e-1:angle=2500:oi=true:width=.1:width=0.3}}");
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0], (OcclusionMask{2, 0.25, 0.5, 0.1, 0.05, 0, true}));
    // A value that is not wholly a number reads as 0, a later key wins, "oi=true" does not occlude.
    EXPECT_EQ(masks[1], (OcclusionMask{4, 0, 0.1, 0.3, 0, 90, false}));
}

// Ellipses, polygons and texts are masks too, each placed by its bounding box; a shape not known is none.
TEST(OcclusionMasks, ReadsEveryShapeAnkiWrites) {
    using Shape = OcclusionMask::Shape;
    struct Case {
        const char* written;
        Shape shape;
        double left, top, width, height;
    };
    for (const Case& c : {
             Case{"{{c3::image-occlusion:ellipse:left=.1:top=.2:rx=.15:ry=.05:oi=1}}", Shape::ellipse, .1, .2, .3, .1},
             Case{"{{c3::image-occlusion:polygon:left=.2:top=.1:points=.2,.4 .6,.1 .5,.5:oi=1}}", Shape::polygon, .2,
                  .1, .4, .4},
             Case{"{{c3::image-occlusion:text:left=.5:top=.6:text=Lima:scale=2:fs=.05:oi=1}}", Shape::text, .5, .6,
                  .288, .12},
         }) {
        SCOPED_TRACE(c.written);
        const auto masks = Renderer::occlusionMasks(c.written);
        ASSERT_EQ(masks.size(), 1u);
        EXPECT_EQ(masks[0].ord, 3);
        EXPECT_EQ(masks[0].shape, c.shape);
        EXPECT_TRUE(masks[0].occludeInactive);
        EXPECT_NEAR(masks[0].left, c.left, 1e-9);
        EXPECT_NEAR(masks[0].top, c.top, 1e-9);
        EXPECT_NEAR(masks[0].width, c.width, 1e-9);
        EXPECT_NEAR(masks[0].height, c.height, 1e-9);
    }
    const auto polygon = Renderer::occlusionMasks("{{c1::image-occlusion:polygon:points=.2,.4 .6,.1 .5,.5}}");
    ASSERT_EQ(polygon.size(), 1u);
    const std::vector<std::pair<double, double>> corners = {{0, .75}, {1, 0}, {.75, 1}};
    ASSERT_EQ(polygon[0].points.size(), corners.size());
    for (size_t k = 0; k < corners.size(); ++k) {
        EXPECT_NEAR(polygon[0].points[k].first, corners[k].first, 1e-9) << k;
        EXPECT_NEAR(polygon[0].points[k].second, corners[k].second, 1e-9) << k;
    }
    EXPECT_EQ(Renderer::occlusionMasks("{{c1::image-occlusion:text:left=.1:top=.1:text=Lima}}")[0].text, "Lima");
    EXPECT_TRUE(Renderer::occlusionMasks("{{c1::image-occlusion:star:left=.1:top=.1}}").empty());
}

TEST(OcclusionBody, AnEllipseIsRoundedAndAPolygonClippedToItsCorners) {
    const auto card = occlusionCard(0, {{"Occlusion", "{{c1::image-occlusion:ellipse:left=.1:top=.2:rx=.1:ry=.1}}"
                                                      "{{c1::image-occlusion:polygon:points=0,0 .5,0 0,.5}}"}});
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::front),
              "<div class=\"io-wrap\"><div class=\"io-mask io-target\" "
              "style=\"left:10.000%;top:20.000%;width:20.000%;height:20.000%;border-radius:50%\"></div>"
              "<div class=\"io-mask io-target\" style=\"left:0.000%;top:0.000%;width:50.000%;height:50.000%;"
              "clip-path:polygon(0.000% 0.000%,100.000% 0.000%,0.000% 100.000%)\"></div></div>");
}

TEST(OcclusionMasks, AngleWrapsAtTenThousandKeepingItsSign) {
    struct Case {
        const char* angle;
        double degrees;
    };
    for (const Case& c : {Case{"0", 0}, Case{"12500", 90}, Case{"-2500", -90}, Case{"5000", 180},
                          Case{"nan", 0}, Case{"inf", 0}, Case{"", 0}}) {
        const auto masks =
            Renderer::occlusionMasks(std::string("{{c1::image-occlusion:rect:angle=") + c.angle + "}}");
        ASSERT_EQ(masks.size(), 1u) << c.angle;
        EXPECT_DOUBLE_EQ(masks[0].angle, c.degrees) << c.angle;
    }
}

TEST(OcclusionBody, AskedMaskIsTargetOnFrontAndRevealedOnBack) {
    const auto card = occlusionCard(1, {{"Occlusion", askedMask}, {"Image", "<img src=\"p.png\">"}});
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::front),
              "<div class=\"io-wrap\"><img src=\"p.png\"><div class=\"io-mask io-target\" "
              "style=\"left:25.000%;top:50.000%;width:10.000%;height:5.000%\"></div></div>");
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::back),
              "<div class=\"io-wrap\"><img src=\"p.png\"><div class=\"io-mask io-revealed\" "
              "style=\"left:25.000%;top:50.000%;width:10.000%;height:5.000%\"></div></div>");
}

TEST(OcclusionBody, TheLargestOrdinalAsksNoMask) {
    auto card = occlusionCard(1, {{"Occlusion", askedMask}});
    card.ord = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::front).find("io-target"), std::string::npos);
}

TEST(OcclusionBody, OtherMasksAreGreyOnlyWhenFlagged) {
    const std::string flagged = "{{c1::image-occlusion:rect:left=.1:top=.1:width=.2:height=.2:oi=1}}";
    const std::string plain = "{{c3::image-occlusion:rect:left=.1:top=.1:width=.2:height=.2}}";
    const auto card = occlusionCard(1, {{"Occlusion", flagged + plain}});
    for (auto side : {Renderer::Side::front, Renderer::Side::back})
        EXPECT_EQ(Renderer::occlusionBody(card, side),
                  "<div class=\"io-wrap\"><div class=\"io-mask io-inactive\" "
                  "style=\"left:10.000%;top:10.000%;width:20.000%;height:20.000%\"></div></div>");
}

TEST(OcclusionBody, RotationHeaderAndBackExtra) {
    auto card = occlusionCard(0, {{"Occlusion", "{{c1::image-occlusion:rect:left=0:top=0:width=1:height=1:"
                                                "angle=2500}}"},
                                  {"Header", "Head"},
                                  {"Back Extra", "More"}});
    const std::string box = "<div class=\"io-mask io-target\" style=\"left:0.000%;top:0.000%;width:100.000%;"
                            "height:100.000%;transform:rotate(90.000deg);transform-origin:0 0\"></div>";
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::front),
              "<div>Head</div><div class=\"io-wrap\">" + box + "</div>");
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::back),
              "<div>Head</div><div class=\"io-wrap\">" +
                  std::string(box).replace(box.find("io-target"), 9, "io-revealed") +
                  "</div><hr id=answer>More");

    card.fields["Header"] = "";
    card.fields["Back Extra"] = "";
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::back).find("<hr"), std::string::npos);
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::back).rfind("<div class=\"io-wrap\">", 0), 0u);
}

TEST(OcclusionBody, CardWithoutFieldsOrOrdAsksTheFirstNumber) {
    BundleCard card;
    EXPECT_EQ(Renderer::occlusionBody(card, Renderer::Side::front), "<div class=\"io-wrap\"></div>");
}

TEST(OcclusionModeTest, ReadsTheFlagOfEveryShape) {
    const std::string ellipseFlagged = "{{c2::image-occlusion:ellipse:left=.1:oi=1}}";
    const std::string polygon = "{{c3::image-occlusion:polygon:points=1,2 3,4}}";
    EXPECT_EQ(OcclusionMode::of(askedMask + ellipseFlagged), OcclusionMode::hideAll);
    EXPECT_EQ(OcclusionMode::of(polygon), OcclusionMode::hideOne);
    EXPECT_EQ(OcclusionMode::of(askedMask + polygon), std::nullopt);
    EXPECT_EQ(OcclusionMode::of("no masks"), std::nullopt);
}

TEST(OcclusionModeTest, ApplyRewritesEveryMaskAndKeepsTheRest) {
    const std::string mixed = "a{{c1::image-occlusion:rect:left=.1:oi=0:top=.2:oi=1}}b"
                              "{{c2::image-occlusion:polygon:points=1}}c";
    EXPECT_EQ(OcclusionMode::hideOne.apply(mixed),
              "a{{c1::image-occlusion:rect:left=.1:top=.2}}b{{c2::image-occlusion:polygon:points=1}}c");
    const std::string all = OcclusionMode::hideAll.apply(mixed);
    EXPECT_EQ(all, "a{{c1::image-occlusion:rect:left=.1:top=.2:oi=1}}b"
                   "{{c2::image-occlusion:polygon:points=1:oi=1}}c");
    EXPECT_EQ(OcclusionMode::of(all), OcclusionMode::hideAll);
}

TEST(OcclusionModeTest, LabelsFollowTheTeacherLanguage) {
    const auto saved = TeacherLanguage::override();
    TeacherLanguage::setOverride(TeacherLanguage::en);
    EXPECT_EQ(OcclusionMode::hideAll.label(), "Hide All, Guess One");
    EXPECT_EQ(OcclusionMode::hideOne.label(), "Hide One, Guess One");
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    EXPECT_EQ(OcclusionMode::hideAll.label(), "Tout masquer, en deviner un");
    EXPECT_EQ(OcclusionMode::hideOne.label(), "En masquer un, en deviner un");
    TeacherLanguage::setOverride(saved);
}

} // namespace
} // namespace vellorin
