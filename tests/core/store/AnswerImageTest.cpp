// Where an answer picture may go, and the lines that add and remove it.
#include "core/store/AnswerImage.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/media/ImageError.hpp"
#include "core/media/UserMedia.hpp"
#include "tests/core/content/RenderStoreSupport.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using render_testing::cardIn;
using render_testing::storeWith;

NotetypeMeta notetype(std::string name, std::vector<std::string> fields, std::vector<TemplateMeta> templates) {
    return {std::move(name), "", std::move(fields), std::move(templates)};
}

BundleCard noteCard(int64_t cid, int64_t nid, int64_t notetypeID, int64_t ord, FieldMap fields) {
    BundleCard card = cardIn("Geo", "q", "a", cid);
    card.nid = nid;
    card.notetype_id = notetypeID;
    card.ord = ord;
    card.fields = std::move(fields);
    return card;
}

const WebCardImage llama{42, "Llama \"&\"", "", "https://upload.wikimedia.org/wikipedia/commons/a/a.jpg",
                         "https://commons.wikimedia.org/wiki/File:a.jpg", "", "", ""};

TEST(AnswerImageField, TakesTheFieldOnlyTheAnswerShows) {
    const std::map<std::string, NotetypeMeta> notetypes{
        {"1", notetype("Basic", {"Front", "Back"}, {{0, "Card 1", "{{Front}}", "{{FrontSide}}<hr>{{Back}}"}})},
        {"2", notetype("Cloze", {"Text", "Back Extra"}, {{0, "Cloze", "{{cloze:Text}}", "{{cloze:Text}}<br>{{Back Extra}}"}})},
        {"3", notetype("Reversed", {"Front", "Back", "Notes"},
                       {{0, "Forward", "{{Front}}", "{{Back}}<br>{{Notes}}"}, {1, "Backward", "{{Back}}", "{{Front}}"}})},
        {"4", notetype("Blank back", {"Front", "Back"}, {{0, "Card 1", "{{Front}}", "{{FrontSide}}"}})},
    };
    const Store store = storeWith({noteCard(1, 1, 1, 0, {{"Front", "q"}, {"Back", "a"}}),
                                   noteCard(2, 2, 2, 0, {{"Text", "{{c1::Lima}}"}}),
                                   noteCard(3, 3, 3, 0, {{"Front", "q"}, {"Back", "a"}}),
                                   noteCard(4, 3, 3, 1, {{"Front", "q"}, {"Back", "a"}}),
                                   noteCard(5, 5, 4, 0, {{"Front", "q"}})},
                                  notetypes);
    EXPECT_EQ(AnswerImage::field(*store.card(1), store), "Back");
    EXPECT_EQ(AnswerImage::field(*store.card(2), store), "Back Extra");
    EXPECT_EQ(AnswerImage::field(*store.card(3), store), "Notes"); // "Back" is the sibling's question
    EXPECT_EQ(AnswerImage::field(*store.card(5), store), std::nullopt);
    EXPECT_FALSE(AnswerImage::canAdd(*store.card(5), store));
    EXPECT_TRUE(AnswerImage::canAdd(*store.card(1), store));
    BundleCard occlusion = *store.card(1);
    occlusion.notetype = "Image Occlusion";
    EXPECT_FALSE(AnswerImage::canAdd(occlusion, store));
    BundleCard empty = *store.card(1);
    empty.spoken_question.clear();
    empty.expected_answer.clear();
    EXPECT_FALSE(AnswerImage::canAdd(empty, store));
}

TEST(AnswerImageRecords, OneLinePerSiblingAddsAndRemovalTakesAway) {
    const std::map<std::string, NotetypeMeta> notetypes{
        {"3", notetype("Reversed", {"Front", "Back", "Notes"},
                       {{0, "Forward", "{{Front}}", "{{Back}}<br>{{Notes}}"}, {1, "Backward", "{{Back}}", "{{Front}}"}})}};
    BundleCard gone = noteCard(9, 3, 3, 2, {{"Notes", "old"}});
    gone.deleted = true;
    Store store = storeWith({noteCard(3, 3, 3, 0, {{"Notes", "old"}}), noteCard(4, 3, 3, 1, {{"Notes", "old"}}), gone},
                            notetypes);
    const auto lines = AnswerImage::records(3, llama, "vd-1.jpg", store, [] { return 1772352930.0; });
    ASSERT_EQ(lines.size(), 3u);
    const std::string value = UserMedia::appending(llama.tag("vd-1.jpg"), "old");
    for (const ContentRecord& line : lines) {
        EXPECT_EQ(line.op, "update");
        EXPECT_EQ(line.kind, "card");
        EXPECT_EQ(line.fields, (FieldMap{{"Notes", value}}));
        EXPECT_EQ(line.iso, "2026-03-01T08:15:30Z");
    }
    EXPECT_EQ(lines[2].card_id, 9);

    for (BundleCard& card : store.cards.edit()) card.fields["Notes"] = value;
    EXPECT_THROW(AnswerImage::records(3, llama, "vd-2.jpg", store), ImageError);
    const auto removal = AnswerImage::removal(4, "vd-1.jpg", store);
    ASSERT_EQ(removal.size(), 3u);
    EXPECT_EQ(removal[0].fields, (FieldMap{{"Notes", "old"}}));
    EXPECT_TRUE(AnswerImage::removal(4, "vd-other.jpg", store).empty());

    WebCardImage unusable = llama;
    unusable.pageId = 0;
    // The message is the teacher's language, whatever the user's settings name.
    const TeacherLanguageHeld french(TeacherLanguage::fr);
    try {
        AnswerImage::records(3, unusable, "vd-1.jpg", store);
        ADD_FAILURE();
    } catch (const ImageError& error) {
        EXPECT_EQ(error.errorDescription, "Cette carte n’a plus de champ de réponse distinct. L’image n’a pas été ajoutée.");
    }
}

} // namespace
} // namespace vellorin
