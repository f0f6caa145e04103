// Card languages: scripts and their letters, the per-deck script languages,
// the sentence rule's thresholds, the fall-back chain, and the cld2
// recognizer's answers on everyday card texts.
#include "core/content/LanguageGuide.hpp"

#include "RenderStoreSupport.hpp"
#include "core/base/Text.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vellorin {
namespace {

using render_testing::cardIn;

// Answers by rule and remembers what it was asked.
struct ScriptedRecognizer final : LanguageRecognizer {
    std::function<std::optional<std::string>(std::string_view)> dominant = [](std::string_view) {
        return std::optional<std::string>();
    };
    std::function<std::optional<Hypothesis>(std::string_view)> hypothesis = [](std::string_view) {
        return std::optional<Hypothesis>();
    };
    mutable std::vector<std::string> dominantAsked;
    mutable std::vector<std::string> hypothesisAsked;

    std::optional<std::string> dominantLanguage(std::string_view text) const override {
        dominantAsked.emplace_back(text);
        return dominant(text);
    }
    std::optional<Hypothesis> bestHypothesis(std::string_view text) const override {
        hypothesisAsked.emplace_back(text);
        return hypothesis(text);
    }
};

ScriptedRecognizer alwaysSays(const std::string& code, double probability = 0.95) {
    ScriptedRecognizer recognizer;
    recognizer.dominant = [code](std::string_view) { return std::optional(code); };
    recognizer.hypothesis = [code, probability](std::string_view) {
        return std::optional(LanguageRecognizer::Hypothesis{code, probability});
    };
    return recognizer;
}

TEST(ScriptTest, CodePointsAtTheEdgesOfEachRange) {
    struct Case {
        char32_t codePoint;
        std::optional<Script> script;
    };
    const Case cases[] = {
        {U'A', std::nullopt},       {0x036F, std::nullopt},       {0x0370, Script::greek},
        {0x03FF, Script::greek},    {0x0400, Script::cyrillic},   {0x052F, Script::cyrillic},
        {0x0530, Script::armenian}, {0x058F, Script::armenian},   {0x0590, Script::hebrew},
        {0x05FF, Script::hebrew},   {0x0600, Script::arabic},     {0x077F, Script::arabic},
        {0x0780, std::nullopt},     {0x0900, Script::devanagari}, {0x0E7F, Script::thai},
        {0x10A0, Script::georgian}, {0x10FF, Script::georgian},   {0x1100, Script::hangul},
        {0x11FF, Script::hangul},   {0x1200, std::nullopt},       {0x1EFF, std::nullopt},
        {0x1F00, Script::greek},    {0x3040, Script::kana},       {0x30FF, Script::kana},
        {0x3100, std::nullopt},     {0x3130, Script::hangul},     {0x3400, Script::han},
        {0x4DBF, Script::han},      {0x4DC0, std::nullopt},       {0x9FFF, Script::han},
        {0xAC00, Script::hangul},   {0xD7AF, Script::hangul},     {0xD7B0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Script::of(c.codePoint), c.script) << std::hex << uint32_t(c.codePoint);
}

TEST(ScriptTest, DominantScriptAndItsCounts) {
    EXPECT_EQ(Script::dominant("Москва!"), (DominantScript{Script::cyrillic, 6, 0}));
    // Japanese mixes kana with Han: both count for kana.
    EXPECT_EQ(Script::dominant("東京はnice"), (DominantScript{Script::kana, 3, 4}));
    EXPECT_EQ(Script::dominant("北京"), (DominantScript{Script::han, 2, 0}));
    EXPECT_EQ(Script::dominant("Le mot αβ 42"), (DominantScript{Script::greek, 2, 5}));
    EXPECT_EQ(Script::dominant("Paris, été"), std::nullopt);
    EXPECT_EQ(Script::dominant(""), std::nullopt);
}

TEST(ScriptTest, LettersKeepOnlyTheScript) {
    EXPECT_EQ(Script::cyrillic.letters("Москва!"), "Москва ");
    // A Latin letter becomes a space; its combining accent is dropped.
    EXPECT_EQ(Script::cyrillic.letters("да e\u0301 нет"), "да   нет");
    EXPECT_EQ(Script::kana.letters("東京は"), "  は");
    EXPECT_EQ(Script::cyrillic.rawValue(), "cyrillic");
    EXPECT_EQ(Script::han.language(), "zh-Hans");
    EXPECT_EQ(Script::allCases().size(), 11u);
}

TEST(LanguageGuideBuild, ScriptOfThirtyPercentOfADeckGetsOneLanguage) {
    auto recognizer = alwaysSays("uk");
    std::vector<BundleCard> cards;
    for (int i = 0; i < 7; ++i)
        cards.push_back(cardIn("Slavic::Words", "q", "plain answer"));
    for (const char* answer : {"собака и кошка", "молоко", "хлеб"})
        cards.push_back(cardIn("Slavic", "q", answer));
    auto gone = cardIn("Slavic", "q", "дом");
    gone.deleted = true;
    cards.push_back(gone);
    // Two of ten: below the share.
    for (int i = 0; i < 8; ++i)
        cards.push_back(cardIn("Mixed", "q", "plain answer"));
    cards.push_back(cardIn("Mixed", "q", "Ελλάδα και θάλασσα"));
    cards.push_back(cardIn("Mixed", "q", "Αθήνα"));

    const LanguageGuide guide(cards, "en", recognizer);
    ASSERT_EQ(guide.deckScripts.size(), 1u);
    EXPECT_EQ(guide.deckScripts.at("Slavic"), (std::map<Script, std::string>{{Script::cyrillic, "uk"}}));
    ASSERT_EQ(recognizer.dominantAsked.size(), 1u);
    EXPECT_EQ(recognizer.dominantAsked[0], " собака и кошка молоко хлеб");

    // Every card of the deck then uses it, even a single word.
    EXPECT_EQ(guide.scriptLanguage("дом", "Slavic"), "uk");
}

TEST(LanguageGuideBuild, ShortDeckTextTakesTheDefaultAndLongTextIsCapped) {
    auto recognizer = alwaysSays("bg");
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += "д";
    std::vector<BundleCard> cards = {cardIn("Short", "q", "да"),    cardIn("Long", "q", thousand),
                                     cardIn("Long", "q", thousand), cardIn("Long", "q", thousand),
                                     cardIn("Long", "q", thousand), cardIn("Long", "q", thousand)};
    const LanguageGuide guide(cards, "en", recognizer);
    EXPECT_EQ(guide.deckScripts.at("Short").at(Script::cyrillic), "ru");
    EXPECT_EQ(guide.deckScripts.at("Long").at(Script::cyrillic), "bg");
    ASSERT_EQ(recognizer.dominantAsked.size(), 1u);
    // Four answers reach 4,004 characters; the fifth is not gathered.
    EXPECT_EQ(text::graphemeCount(recognizer.dominantAsked[0]), 4004);
}

TEST(LanguageGuideScript, LanguageOfAScriptOutsideTheDeckMap) {
    auto recognizer = alwaysSays("sr");
    const LanguageGuide guide({}, "en", recognizer);
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> language;
    };
    const Case cases[] = {
        {"threeLettersNoLatin", "где", "ru"},
        {"nineteenLetters", "абвгдежзийклмнопрст", "ru"},
        {"twentyLettersAreRecognised", "абвгдежзийклмнопрсту", "sr"},
        {"asManyLettersAsLatin", "abc где", "ru"},
        {"fewerLettersThanLatin", "abcd где", std::nullopt},
        {"twoGreekLettersInALatinSentence", "The letters αβ", std::nullopt},
        {"twoLetters", "да", std::nullopt},
        {"latinOnly", "Paris", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(guide.scriptLanguage(c.text, "Any"), c.language) << c.name;

    ScriptedRecognizer silent;
    const LanguageGuide quiet({}, "en", silent);
    EXPECT_EQ(quiet.scriptLanguage("абвгдежзийклмнопрсту", "Any"), "ru");
}

TEST(LanguageGuideSentence, WordAndProbabilityThresholds) {
    ScriptedRecognizer recognizer;
    double probability = 0.9;
    recognizer.hypothesis = [&](std::string_view) {
        return std::optional(LanguageRecognizer::Hypothesis{"fr", probability});
    };
    recognizer.dominant = [](std::string_view text) {
        return std::optional<std::string>(text == "est la capitale de la" ? "fr" : "it");
    };
    const std::string question = "Quelle est la capitale de la France ?";
    EXPECT_EQ(LanguageGuide::sentenceLanguage(question, recognizer), "fr");
    ASSERT_EQ(recognizer.hypothesisAsked.size(), 1u);
    EXPECT_EQ(recognizer.hypothesisAsked[0], question);

    probability = 0.899;
    EXPECT_EQ(LanguageGuide::sentenceLanguage(question, recognizer), std::nullopt);
    probability = 1;
    // The kept words in another language: no agreement.
    EXPECT_EQ(LanguageGuide::sentenceLanguage("Quelle est une capitale de la France", recognizer),
              std::nullopt);

    recognizer.hypothesisAsked.clear();
    // Five words, but only "est" and "à" count.
    EXPECT_EQ(LanguageGuide::sentenceLanguage("Le Louvre est à Paris", recognizer), std::nullopt);
    EXPECT_EQ(LanguageGuide::sentenceLanguage("est la capitale de", recognizer), std::nullopt);
    // Digits and lone apostrophes are not words.
    EXPECT_EQ(LanguageGuide::sentenceLanguage("est la capitale 1990 ' de", recognizer), std::nullopt);
    EXPECT_TRUE(recognizer.hypothesisAsked.empty());
}

TEST(LanguageGuideSentence, ApostrophesStayInsideWords) {
    ScriptedRecognizer recognizer = alwaysSays("fr");
    EXPECT_EQ(LanguageGuide::sentenceLanguage("Où est l'eau d\u2019aujourd'hui donc", recognizer), "fr");
    ASSERT_EQ(recognizer.dominantAsked.size(), 1u);
    EXPECT_EQ(recognizer.dominantAsked[0], "est l'eau d\u2019aujourd'hui donc");
}

TEST(LanguageGuideCard, QuestionFallsBackThroughTheChain) {
    // Sure only of texts that hold the word "sure".
    ScriptedRecognizer recognizer;
    recognizer.hypothesis = [](std::string_view text) {
        const bool sure = text.find("sure") != std::string_view::npos;
        return std::optional(LanguageRecognizer::Hypothesis{"es", sure ? 0.95 : 0.5});
    };
    recognizer.dominant = [](std::string_view) { return std::optional<std::string>("es"); };
    const LanguageGuide guide({}, "fr", recognizer);

    struct Case {
        const char* name;
        const char* question;
        const char* answer;
        const char* language;
    };
    const Case cases[] = {
        {"questionScript", "Что это такое sure", "x", "ru"},
        {"questionSentence", "one two three four sure", "x", "es"},
        {"questionWithAnswer", "one two", "three four sure", "es"},
        {"answerHasAScriptLanguage", "one two three", "собака sure", "fr"},
        {"answerScriptTooFewLetters", "one two three four", "да sure", "es"},
        {"nothingDecides", "one two", "three four", "fr"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(guide.questionLanguage(cardIn("D", c.question, c.answer)), c.language) << c.name;
}

TEST(LanguageGuideCard, AnswerTakesScriptThenSentenceThenQuestion) {
    ScriptedRecognizer recognizer;
    recognizer.hypothesis = [](std::string_view text) {
        return std::optional(LanguageRecognizer::Hypothesis{"de", text.starts_with("der") ? 0.95 : 0.1});
    };
    recognizer.dominant = [](std::string_view) { return std::optional<std::string>("de"); };
    const LanguageGuide guide({}, "en", recognizer);
    EXPECT_EQ(guide.languages(cardIn("D", "q", "東京はどこ")), (CardLanguages{"en", "ja"}));
    EXPECT_EQ(guide.languages(cardIn("D", "q", "der Hund ist sehr gross")), (CardLanguages{"en", "de"}));
    EXPECT_EQ(guide.languages(cardIn("D", "Что это", "ja")), (CardLanguages{"ru", "ru"}));
}

TEST(LanguageGuideCard, StoreFormsGatherOnlyTheCardsDeckWhenAScriptIsSeen) {
    ScriptedRecognizer recognizer = alwaysSays("uk");
    std::vector<BundleCard> cards;
    for (int i = 0; i < 3; ++i)
        cards.push_back(cardIn("Ukr::Part", "Translate", "мій дім тут", i + 1));
    cards.push_back(cardIn("Other", "Translate", "собака", 10));
    const Store store = render_testing::storeWith(cards);

    EXPECT_EQ(LanguageGuide::languages(cardIn("Ukr", "Say it", "кіт"), store, "en", recognizer).answer, "uk");
    // Only the card's own deck is gathered: one short answer there gives the default.
    EXPECT_EQ(LanguageGuide::languages(cardIn("Other", "Say it", "кіт"), store, "en", recognizer).answer,
              "ru");
    recognizer.dominantAsked.clear();
    EXPECT_EQ(LanguageGuide::languages(cardIn("Ukr", "one", "two"), store, "en", recognizer),
              (CardLanguages{"en", "en"}));
    EXPECT_TRUE(recognizer.dominantAsked.empty()); // no deck was gathered
    EXPECT_EQ(LanguageGuide::questionLanguage(cardIn("Ukr", "кіт", "x"), store, "en", recognizer), "uk");
    EXPECT_EQ(LanguageGuide::questionLanguage(cardIn("Ukr", "x", "кіт"), store, "fr", recognizer), "fr");
}

TEST(LanguageGuideSame, ComparesTheFirstPiece) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c : {Case{"en-US", "en", true}, Case{"pt-BR", "pt-PT", true},
                          Case{"zh-Hans", "zh-Hant", true}, Case{"en", "", false}, Case{"", "-", true},
                          Case{"-en", "en", true}, Case{"en", "fr", false}, Case{"EN", "en", false}})
        EXPECT_EQ(LanguageGuide::same(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(Cld2Recognizer, EverydayCardTextsAndCodes) {
    const auto& cld2 = LanguageRecognizer::standard();
    EXPECT_EQ(LanguageGuide::sentenceLanguage("Comment dit-on bonjour en anglais ?"), "fr");
    EXPECT_EQ(LanguageGuide::sentenceLanguage("Combien de pattes a une araignée ?"), "fr");
    EXPECT_EQ(LanguageGuide::sentenceLanguage("How many legs does a spider have?"), "en");
    EXPECT_EQ(LanguageGuide::sentenceLanguage("Le Louvre est à Paris"), std::nullopt);
    EXPECT_EQ(cld2.dominantLanguage("Москва столица России и крупнейший город"), "ru");
    EXPECT_EQ(cld2.dominantLanguage("שלום עולם זה טקסט בעברית"), "he");
    EXPECT_EQ(cld2.dominantLanguage("北京是中国的首都城市人口众多"), "zh-Hans");
    EXPECT_EQ(cld2.dominantLanguage("12345 !!"), std::nullopt);
    // Short texts cld2 is unsure of: its best effort calls these Italian and English.
    EXPECT_EQ(cld2.dominantLanguage("significa la hibridez del diablo en este cuadro"), "es");
    EXPECT_EQ(cld2.dominantLanguage("un neologismo visual que representa el desorden natural causado por el pecado"), "es");
    EXPECT_EQ(cld2.bestHypothesis(""), std::nullopt);
    EXPECT_EQ(cld2.bestHypothesis("\xFF\xFE not UTF-8"), std::nullopt);
    const auto sure = cld2.bestHypothesis("Quelle est la formule chimique de l'eau ?");
    ASSERT_TRUE(sure);
    EXPECT_EQ(sure->code, "fr");
    EXPECT_GE(sure->probability, 0.9);
    EXPECT_EQ(detail::recognizerCode("xx-Cyrl"), std::nullopt);
    EXPECT_EQ(detail::recognizerCode("no"), "nb");
    EXPECT_EQ(detail::textcatCode("es--utf8"), "es");
    EXPECT_EQ(detail::textcatCode("zh-CN-utf8"), "zh-Hans");
    EXPECT_EQ(detail::textcatCode("uz-Cyrl-utf8"), "uz");
    EXPECT_EQ(detail::textcatCode("haw-utf8"), "haw");

    // A plain French card: the question's sentence decides, the answer takes the question's language.
    const LanguageGuide guide({}, "en");
    EXPECT_EQ(guide.languages(cardIn("D", "Quel est le mot anglais pour chat ?", "cat")),
              (CardLanguages{"fr", "fr"}));
    // An all-Han answer over twenty characters is recognised; a short one is "zh-Hans" by default.
    EXPECT_EQ(guide.languages(cardIn("D", "q", "北京是中国的首都城市人口众多北京是中国的首都城市")).answer,
              "zh-Hans");
    EXPECT_EQ(guide.languages(cardIn("D", "q", "北京市")).answer, "zh-Hans");
}

} // namespace
} // namespace vellorin
