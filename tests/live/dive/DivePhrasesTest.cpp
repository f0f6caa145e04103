/*
 * Checks how the words of a conversation are recognised as a goodbye or a wish to return to the
 * cards, and how transcript text is cleaned. Each phrase table is followed by near misses that
 * share its words, so a matcher that merely looked for keywords would fail. The functions are
 * static and take just text, so the cases need no set-up and no order.
 */
#include "live/dive/DivePhrases.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

TEST(DivePhrases, Goodbyes) {
    for (const char* text : {"Merci, c'est bon !", "OK, au revoir.", "Bon, on arrête là.", "Au revoir, merci.",
                             "C'est tout, merci", "That's all, thanks", "génial, merci pour tout",
                             "Bon, j'ai fini, merci", "OK, je m'arrête là", "Super. Au revoir, à demain !"})
        EXPECT_TRUE(DivePhrases::isGoodbye(text)) << text;
    // The farewell words are not enough by themselves: "au revoir" within a longer statement, or
    // "c'est bon" with more talk after it, must leave the conversation running.
    for (const char* text : {"Pourquoi il est à Madrid ?", "Salut !", "On arrête pas de dire qu'il est gris",
                             "Et bye bye la couleur, alors ?", "c'est bon, je vois",
                             "Il a dit au revoir à la couleur pour ce tableau", "J'ai fini par comprendre pourquoi",
                             "On s'arrête sur ce détail ?", "Merci", ""})
        EXPECT_FALSE(DivePhrases::isGoodbye(text)) << text;
}

TEST(DivePhrases, BackToTheCards) {
    for (const char* text : {"Suivante", "OK, suivante.", "Bon, on continue.", "Merci, on reprend",
                             "On passe à la suivante", "Next", "Let's move on", "Super, merci, on continue",
                             "C'est fou, merci. On reprend la révision", "Ok, retour aux cartes",
                             "ok merci on continue s'il te plaît"})
        EXPECT_TRUE(DivePhrases::isResume(text)) << text;
    // "suivante" inside a question asks about something, and a bare "keep going" invites the
    // teacher to talk on, so neither may return to the cards.
    for (const char* text : {"C'est quoi l'œuvre suivante ?", "Vas-y, continue", "La suite logique ?",
                             "Et la question d'avant ?", "suivante de quoi ?", "Yes, keep going",
                             "c'est quoi la suivante", "Merci", ""})
        EXPECT_FALSE(DivePhrases::isResume(text)) << text;
}

TEST(DivePhrases, ReadableAndLastSentence) {
    EXPECT_EQ(DivePhrases::readable(" Il n'est pas là. [sigh]  Alors, en 1937… [laughs]"),
              "Il n'est pas là. Alors, en 1937…");
    // This bracketed run is 25 characters long and stays, unlike the short cues above, which go
    // along with the extra space around them.
    EXPECT_EQ(DivePhrases::readable("a [this note is twenty-five!] b"), "a [this note is twenty-five!] b");
    EXPECT_EQ(DivePhrases::readable("\tline one\nline two "), "line one\nline two");
    EXPECT_EQ(DivePhrases::lastSentence("Ah, c'est fou ce tableau. Suivante."), "Suivante");
    EXPECT_EQ(DivePhrases::lastSentence("Vraiment ?  Oui !  "), "Oui");
    // Text without a single word comes back unchanged, spaces included, not as an empty string.
    EXPECT_EQ(DivePhrases::lastSentence(" … ! "), " … ! ");
    EXPECT_EQ(DivePhrases::normalized("C'est l'Été !"), "c est l ete");
}

} // namespace
} // namespace vellorin
