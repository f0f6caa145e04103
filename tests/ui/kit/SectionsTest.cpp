// The kit's labels and form parts as every screen takes them: each shows its
// text as written (a deck or column name is never read as markup), in the
// secondary colour and at the size its place asks.
#include "ui/kit/Sections.hpp"

#include "tests/ui/UiApplication.hpp"
#include "ui/kit/Labels.hpp"

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace vellorin {
namespace {

// Checks the kit's labels with one parameterized test and its layout parts with a plain one. Each
// Part holds a factory that builds a widget and picks out the label showing this string, and
// KitPart compares that label's format, wrapping, colour and size with the Part's other fields.
// The string has both a tag and an entity, so reading it as rich text would alter it.
const QString markup = "<b>Verbs</b> &amp; more";

// The factory is stored rather than run when the values are listed, because a widget needs the
// application that the test body first ensures.
struct Part {
    const char* name;
    // The widget to own, and the label in it that holds `markup`.
    std::function<std::pair<QWidget*, QLabel*>()> make;
    bool secondary;
    // Multiplies the point size of a default QLabel: with a 10 point font, 0.85 expects 8.5.
    double scale;
    bool wraps;
};

// Fills in the text only when the maker left it empty, so a label made with its text keeps it. The
// label is returned twice, as the widget to own and the label to check.
std::pair<QWidget*, QLabel*> alone(QLabel* label) {
    if (label->text().isEmpty()) label->setText(markup);
    return {label, label};
}

// Returns the holder even when no label matches, so the test can still delete it before it fails
// on the null label.
std::pair<QWidget*, QLabel*> within(QWidget* holder) {
    for (QLabel* label : holder->findChildren<QLabel*>())
        if (label->text() == markup) return {holder, label};
    return {holder, nullptr};
}

class KitPart : public ::testing::TestWithParam<Part> {};

TEST_P(KitPart, ShowsItsTextAsWrittenInItsColourAndSize) {
    testing_support::ensureApplication();
    const Part& part = GetParam();
    const auto [made, label] = part.make();
    // Owned before the first assertion, since a failed ASSERT returns from the test at once.
    std::unique_ptr<QWidget> owner(made);
    ASSERT_TRUE(label) << part.name;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << part.name;
    EXPECT_EQ(label->wordWrap(), part.wraps) << part.name;
    const QPalette palette = label->palette();
    // Both colours come from the label's own palette, so the check doesn't depend on the theme.
    EXPECT_EQ(palette.color(label->foregroundRole()),
              palette.color(part.secondary ? QPalette::PlaceholderText : QPalette::WindowText))
        << part.name;
    EXPECT_NEAR(label->font().pointSizeF(), QLabel().font().pointSizeF() * part.scale, 0.01) << part.name;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, KitPart,
    ::testing::Values(
        Part{"a wrapped label", [] { return alone(wrappedLabel(nullptr)); }, false, 1.0, true},
        Part{"a small secondary wrapped label", [] { return alone(wrappedLabel(nullptr, 0.85, true)); }, true, 0.85,
             true},
        Part{"a wrapped label made with its text", [] { return alone(wrappedLabel(markup, nullptr, 1.0, true)); },
             true, 1.0, true},
        Part{"a label of another kind made such a label", [] { return alone(wrapLabel(new QLabel, 0.95, true)); },
             true, 0.95, true},
        Part{"a section's header", [] { return alone(sectionHeader()); }, true, 1.0, false},
        Part{"a section's footer", [] { return alone(sectionFooter()); }, true, 0.9, true},
        Part{"the footer under a titled section", [] { return within(section("Cards", markup).widget); }, true, 0.9,
             true},
        Part{"the name before a control", [] { return within(labelledRow(markup, new QWidget)); }, false, 1.0,
             false}),
    [](const ::testing::TestParamInfo<Part>& info) {
        // GoogleTest refuses spaces and apostrophes in parameter names, so only letters and digits
        // stay: "a section's header" becomes "asectionsheader".
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

TEST(KitSection, ItsRowsGoInTheTitledBoxAndANullPartOfARowIsAStretch) {
    testing_support::ensureApplication();
    const Section titled = section("The cards", std::nullopt);
    std::unique_ptr<QWidget> owner(titled.widget);
    auto* box = titled.widget->findChild<QGroupBox*>();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title(), "The cards");
    EXPECT_EQ(titled.rows->parentWidget(), box);
    EXPECT_TRUE(titled.widget->findChildren<QLabel*>().isEmpty()) << "no footer asked, none drawn";

    std::unique_ptr<QWidget> line(row({new QLabel("a"), nullptr, new QLabel("b")}, 12));
    ASSERT_EQ(line->layout()->count(), 3);
    EXPECT_EQ(line->layout()->spacing(), 12);
    // A layout item gives a spacer only when it holds no widget or nested layout.
    EXPECT_TRUE(line->layout()->itemAt(1)->spacerItem()) << "the null part stretches";
}

} // namespace
} // namespace vellorin
