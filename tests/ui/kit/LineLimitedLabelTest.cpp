// A label held to a number of lines shows its text's first lines, the last one
// ending in an ellipsis when more would follow, and the whole text when it fits;
// it cuts again when its width changes.
#include "ui/kit/LineLimitedLabel.hpp"

#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

const QChar ellipsis(0x2026);

QString sentences(int count, const char* sentence = "The Rimac carries water from the Andes to Lima.") {
    QStringList all;
    for (int i = 0; i < count; ++i)
        all << QString::fromUtf8(sentence);
    return all.join(' ');
}

struct Cut {
    const char* name;
    int lines;
    QString text;
    bool whole;
};

class LineLimitedLabelCut : public ::testing::TestWithParam<Cut> {};

TEST_P(LineLimitedLabelCut, ShowsAtMostItsLines) {
    testing_support::ensureApplication();
    const Cut& cut = GetParam();
    LineLimitedLabel label(cut.lines);
    label.setFixedWidth(240);
    label.setFullText(cut.text);
    label.show();
    QApplication::processEvents();

    EXPECT_EQ(label.fullText(), cut.text);
    if (cut.whole) {
        EXPECT_EQ(label.text(), cut.text);
        return;
    }
    const QStringList shown = label.text().split('\n');
    ASSERT_EQ(shown.size(), cut.lines) << label.text().toStdString();
    EXPECT_TRUE(cut.text.startsWith(shown.front()));
    EXPECT_TRUE(shown.back().endsWith(ellipsis));
    // Every shown line fits the width, so the label wraps none of them again.
    for (const QString& line : shown)
        EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 240);
    EXPECT_LE(label.heightForWidth(240), cut.lines * label.fontMetrics().lineSpacing() + 2);
}

INSTANTIATE_TEST_SUITE_P(Texts, LineLimitedLabelCut,
                         ::testing::Values(Cut{"ShortText", 3, "Lima", true},
                                           Cut{"LongTextOverThreeLines", 3, sentences(8), false},
                                           Cut{"LongTextOverTwoLines", 2, sentences(8), false},
                                           Cut{"AFieldOfThousandsOfSentences", 3, sentences(5000), false},
                                           Cut{"LineBreaksPastTheLimit", 2, "one\ntwo\nthree\nfour", false},
                                           Cut{"LineBreaksWithinTheLimit", 3, "one\ntwo", true},
                                           Cut{"OneWordLongerThanTheWidth", 2, QString(200, 'x'), false},
                                           Cut{"RightToLeftText", 2, sentences(8, "הנהר זורם מההרים אל הים."), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineLimitedLabelTest, AWiderLabelShowsMoreOfItsText) {
    testing_support::ensureApplication();
    LineLimitedLabel label(2);
    label.setFixedWidth(200);
    label.setFullText(sentences(3));
    label.show();
    QApplication::processEvents();
    ASSERT_TRUE(label.text().endsWith(ellipsis));

    label.setFixedWidth(4000);
    QApplication::processEvents();
    EXPECT_EQ(label.text(), sentences(3));
}

} // namespace
} // namespace vellorin
