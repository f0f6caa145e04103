/*
 * Builds sample cards with known languages, asks a LanguageGuide for each one's question and
 * answer language, and throws TestFailure at the first mismatch. It then resolves a recognizer for
 * five language codes and holds each to its own rule; these results also feed the summary line and
 * the failure message. Last, it runs a guide over the real collection and prints how its walkable
 * cards divide by language pair, a report that sets no condition. The samples borrow the
 * collection's first card as a template, so the store is read and not changed.
 */
#include "cli/selftest/LanguageChecks.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/TutorTestLines.hpp"
#include "core/content/LanguageGuide.hpp"

#include <QLocale>

#include <algorithm>
#include <map>

namespace vellorin::CLI {

namespace {

// One sample card and the two language codes the guide must give for it.
struct Case {
    int64_t id;
    const char* deck;
    const char* question;
    const char* answer;
    const char* questionLanguage;
    const char* answerLanguage;
};

const Case cases[] = {
    {9100000000001, "HdA", "Quel artiste achève ce grand retable florentin en 1423 ?", "Vanni da Orsolo.", "fr", "fr"},
    {9100000000002, "HdA", "À Padoue, un sculpteur réalise le monument équestre en bronze de quel condottiere ?",
     "Corrado da Velme, surnommé le Grifone", "fr", "fr"},
    {9100000000003, "HdA", "Terme : Sfumato",
     "Technique picturale de la Renaissance, un modelé vaporeux sans contours nets.", "fr", "fr"},
    {9100000000004, "HdA", "¿Qué significa la hibridez del diablo en este cuadro?",
     "Es un 'neologismo visual' que representa el desorden natural causado por el pecado.", "es", "es"},
    {9100000000005, "HdA", "¿Quién pintó el Jardín de las Delicias?", "El Maestro", "es", "es"},
    {9100000000006, "HdA", "Traduce: 'I doubt that the devil has power' (Subjuntivo)", "Dudo que el diablo tenga poder.",
     "en", "es"},
    {9100000000007, "General", "In the Pyramid of Pain, … are the easiest for adversaries to change.", "Hash values",
     "en", "en"},
    {9100000000008, "English", "arise", "When something begins to exist or people start to notice it.", "en", "en"},
    {9100000000009, "Russian", "Sud", "юг", "fr", "ru"},
    {9100000000010, "Russian", "Dans cette grande maison", "Я могу работать из любой точки мира", "fr", "ru"},
    {9100000000011, "Russian", "Je peux travailler de n'importe où dans le monde", "Я могу работать из любой точки мира",
     "fr", "ru"},
};

// Cyrillic in a Russian deck, however short; the fifth stands a Latin "á" for a stressed "а".
const char* const russianAnswers[] = {"Страна", "Весна", "Словарь", "Опа\u0301сный", "Л\u00e1мпа", "Де\u0301тский"};

// Copies the template and overwrites what the checks depend on. The flags are set as well, because
// the template may be a suspended, deleted or ineligible card. Note and card share one id.
BundleCard sample(const BundleCard& shape, int64_t id, const std::string& deck, const std::string& question,
                  const std::string& answer) {
    BundleCard card = shape;
    card.cid = id;
    card.nid = id;
    card.home_deck = deck;
    card.notetype = "Basic";
    card.spoken_question = question;
    card.expected_answer = answer;
    card.voice_eligible = true;
    card.suspended = false;
    card.deleted = false;
    return card;
}

// Text of nothing but whitespace gives an empty string. In " a b " the first kept index is 1 and
// the last 3, so 3 characters are taken: "a b".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

// Everything after the first dash or underscore: "ru-RU" gives "RU", and "ru" gives an empty
// string.
std::string regionOf(const std::string& locale) {
    const auto dash = locale.find_first_of("-_");
    return dash == std::string::npos ? "" : locale.substr(dash + 1);
}

std::string seen(const std::string& code, const std::optional<Hearing>& hearing) {
    return code + " " + (hearing ? hearing->text() : std::string("none"));
}

} // namespace

void languageChecks(std::ostream& out, const CollectionContent& store, const ResolveHearing& given,
                    const std::optional<std::string>& regionOfMachine, const LanguageRecognizer& recognizer) {
    // The cases take the shape of his first card; a collection without one gives them a blank card's.
    const BundleCard shape = store.cards.empty() ? BundleCard{} : store.cards.front();
    // The cases go in first and in table order, so cards[i] belongs to cases[i]; the Russian
    // answers follow from index std::size(cases) on. Both loops below rely on this layout.
    std::vector<BundleCard> cards;
    for (const Case& c : cases) cards.push_back(sample(shape, c.id, c.deck, c.question, c.answer));
    // The ids carry on from the table, which ends at …011: the six Russian answers take …012 to
    // …017, and the Hebrew card below has …018. A new case or answer has to keep them distinct.
    int64_t id = 9100000000012;
    // The question is a lone ellipsis, so it holds no word that could tell a language.
    for (const char* answer : russianAnswers) cards.push_back(sample(shape, id++, "Russian", "…", answer));
    const LanguageGuide guide(cards, "fr", recognizer);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const CardLanguages found = guide.languages(cards[i]);
        // The question's code must match exactly, while the answer is compared through
        // LanguageGuide::same.
        if (found.question != c.questionLanguage || !LanguageGuide::same(found.answer, c.answerLanguage)) {
            throw TestFailure("«" + std::string(c.question) + "» / «" + c.answer + "» should be " + c.questionLanguage +
                              " → " + c.answerLanguage + ", not " + found.question + " → " + found.answer);
        }
    }
    // This card gets a guide of its own, built from it alone and with "en" where the other guide
    // has "fr", so the French and Russian samples have no part in the result.
    const BundleCard hebrew =
        sample(shape, 9100000000018, "Hebrew", "The answer is correct.", "הַתְּשׁוּבָה הַזֹּאת נְכוֹנָה בְּהחלט");
    const CardLanguages prompt = LanguageGuide({hebrew}, "en", recognizer).languages(hebrew);
    if (prompt.question != "en" || prompt.answer != "he") {
        throw TestFailure("short English prompt with Hebrew answer should be en → he, not CardLanguages(question: \"" +
                          prompt.question + "\", answer: \"" + prompt.answer + "\")");
    }
    for (size_t i = std::size(cases); i < cards.size(); ++i) {
        const std::string answer = guide.languages(cards[i]).answer;
        if (!LanguageGuide::same(answer, "ru")) {
            throw TestFailure("«" + cards[i].expected_answer + "» in a Russian deck is Russian, not " + answer);
        }
    }
    proved(out, "a card's languages are told from its words: names stay in the question's, a Russian deck is Russian "
                "however short, a translation is answered in its own");

    // An empty std::function tests false, so a caller who passes none gets the real lookup of this
    // machine.
    const ResolveHearing resolve =
        given ? given : ResolveHearing([](const std::string& language) { return Hearing::resolve(language); });
    // A two-letter territory code such as "FR", the form regionOf cuts from a locale, so that the
    // two can be compared below.
    const std::string machineRegion =
        regionOfMachine.value_or(QLocale::territoryToCode(QLocale::system().territory()).toStdString());
    std::map<std::string, std::optional<Hearing>> heard;
    // The order of checking, and also the order in which the failure message lists the languages.
    const std::string order[] = {"fr", "es", "ru", "en", "la"};
    // The rest are looked up only to say all that this machine hears.
    auto shortfall = [&] {
        // Languages the loop had not reached are looked up here. The test is on the key and not on
        // the value, so a language already resolved to nothing is not asked for again. The lambda
        // always ends in the throw, so the loop never goes on after it.
        std::string text;
        for (const auto& code : order) {
            if (!heard.contains(code)) heard[code] = resolve(code);
            text += (text.empty() ? "" : ", ") + seen(code, heard[code]);
        }
        throw TestFailure("the transcribers should hear French, Spanish, English, Russian by dictation, and no Latin "
                          "(here: " + text + ")");
    };
    for (const auto& code : order) {
        // The result is kept in the map for the summary line and for the failure message.
        const auto hearing = heard[code] = resolve(code);
        bool holds = false;
        if (code == "fr") holds = hearing && !hearing->dictation && hearing->language() == "fr";
        if (code == "es") holds = hearing && !hearing->dictation;
        if (code == "ru") holds = hearing && hearing->dictation && hearing->locale == "ru-RU";
        // With machine region "GB", both en-GB and en-US are accepted; with "FR", en-GB is refused
        // and en-US still passes.
        if (code == "en") holds = hearing && (regionOf(hearing->locale) == machineRegion || hearing->locale == "en-US");
        // Latin is the reverse case: it holds only when no recognizer is found.
        if (code == "la") holds = !hearing;
        if (!holds) shortfall();
    }
    // Each optional read here holds a value, because the loop lets these four languages pass only
    // when a recognizer was found.
    proved(out, "heard as " + heard["fr"]->locale + "  " + heard["es"]->locale + "  " + heard["en"]->text() + "  " +
                    heard["ru"]->locale + " (dictation); Latin is heard in its question's language");

    // The guide is built from all the cards, including those the loop then leaves out of the
    // count.
    const LanguageGuide whole(store.cards, "fr", recognizer);
    std::map<std::string, int64_t> pairs;
    for (const BundleCard& card : store.cards) {
        if (!card.voice_eligible || card.suspended || card.deleted) continue;
        if (trimmed(card.spoken_question).empty() || trimmed(card.expected_answer).empty()) continue;
        const CardLanguages languages = whole.languages(card);
        ++pairs[languages.question + "→" + languages.answer];
    }
    // The map yields the pairs in key order and the stable sort keeps that order among equal
    // counts: with 5 cards each, "es→es" is printed before "fr→fr".
    std::vector<std::pair<std::string, int64_t>> sorted(pairs.begin(), pairs.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string tally;
    // At most the six largest pairs are printed; the others are dropped without a remark.
    for (size_t i = 0; i < sorted.size() && i < 6; ++i) {
        tally += (i ? ", " : "") + std::to_string(sorted[i].second) + " " + sorted[i].first;
    }
    proved(out, "his cards that can be walked: " + (tally.empty() ? std::string("none") : tally));
}

} // namespace vellorin::CLI
