// The two card lists of the starter deck and the lines that bring it into a
// collection.
//
// Form of the texts: each question is a sentence of five words or more that
// ends in "?" (after a space in French, directly in English); each answer is
// at most five words. Titles stand in « » in French and in “ ” in English;
// English uses the typographic apostrophe, French the plain one.
#include "core/anki/StarterDeck.hpp"

#include "core/collection/DeckName.hpp"
#include "core/store/Store.hpp"

#include <cmath>
#include <cstdint>

namespace vellorin::StarterDeck {

namespace {

constexpr std::string_view frenchDeck = "Culture générale";
constexpr std::string_view englishDeck = "General knowledge";
constexpr std::string_view defaultDeck = "Default"; // the deck every Anki collection has

constexpr std::array<Card, cardCount> french = {{
    {"Quelle est la capitale de l'Australie ?", "Canberra"},
    {"Quelle structure du cœur sert de stimulateur cardiaque naturel ?", "Le nœud sinusal"},
    {"Quel neurotransmetteur manque dans la maladie de Parkinson ?", "La dopamine"},
    {"En quelle année la Révolution française a-t-elle commencé ?", "1789"},
    {"Quel principe interdit de juger deux fois une personne pour les mêmes faits ?", "Non bis in idem"},
    {"Qui a écrit le roman « Les Misérables » ?", "Victor Hugo"},
    {"Quel organite produit la plus grande partie de l'ATP de la cellule ?", "La mitochondrie"},
    {"Comment appelle-t-on une forte inflation accompagnée d'une croissance stagnante ?", "La stagflation"},
    {"Qui a formulé la théorie de la relativité générale ?", "Albert Einstein"},
    {"Quel nerf crânien assure le contrôle parasympathique du cœur ?", "Le nerf vague"},
    {"Quelle est la plus grande planète du Système solaire ?", "Jupiter"},
    {"Quel compositeur a écrit la « Symphonie fantastique » ?", "Hector Berlioz"},
    {"En quelle année le mur de Berlin est-il tombé ?", "1989"},
    {"Quelle enzyme déroule l'ADN pendant la réplication ?", "L'hélicase"},
    {"Quel traité a mis fin à la Première Guerre mondiale ?", "Le traité de Versailles"},
    {"Quelle est la capitale du Canada ?", "Ottawa"},
    {"Quelle hormone du pancréas fait baisser la glycémie ?", "L'insuline"},
    {"Qui a écrit le conte « Le Petit Prince » ?", "Antoine de Saint-Exupéry"},
    {"Dans quelle ville se trouve le temple du Parthénon ?", "Athènes"},
    {"Quel scientifique a découvert la pénicilline en 1928 ?", "Alexander Fleming"},
    {"Quel peintre a réalisé « La Nuit étoilée » ?", "Vincent van Gogh"},
    {"Quels vaisseaux transportent le sang oxygéné loin du cœur ?", "Les artères"},
    {"En quelle année la Première République française a-t-elle été proclamée ?", "1792"},
    {"Quel pays a offert la statue de la Liberté aux États-Unis ?", "La France"},
    {"Quelle est la substance naturelle la plus dure ?", "Le diamant"},
    {"Qui a été le premier homme à marcher sur la Lune, et en quelle année ?", "Neil Armstrong, 1969"},
    {"Quelle est la capitale du Brésil ?", "Brasília"},
    {"Quel métal est liquide à température ambiante ?", "Le mercure"},
    {"Quel poète antique est l'auteur de « L'Odyssée » ?", "Homère"},
    {"Quel peintre de la Renaissance a peint le plafond de la chapelle Sixtine ?", "Michel-Ange"},
}};

constexpr std::array<Card, cardCount> english = {{
    {"What is the capital city of Australia?", "Canberra"},
    {"Which structure acts as the heart’s natural pacemaker?", "The sinoatrial node"},
    {"Which neurotransmitter is lacking in Parkinson’s disease?", "Dopamine"},
    {"In what year did the French Revolution begin?", "1789"},
    {"Which principle forbids trying someone twice for the same offence?", "Double jeopardy"},
    {"Who wrote the novel “Pride and Prejudice”?", "Jane Austen"},
    {"Which organelle makes most of the cell’s ATP?", "The mitochondrion"},
    {"What is the term for high inflation with stagnant growth?", "Stagflation"},
    {"Who developed the theory of general relativity?", "Albert Einstein"},
    {"Which cranial nerve provides parasympathetic control of the heart?", "The vagus nerve"},
    {"What is the largest planet in the Solar System?", "Jupiter"},
    {"Which composer wrote the “Symphonie fantastique”?", "Hector Berlioz"},
    {"In what year did the Berlin Wall fall?", "1989"},
    {"Which enzyme unwinds DNA during replication?", "Helicase"},
    {"Which treaty ended the First World War?", "The Treaty of Versailles"},
    {"What is the capital city of Canada?", "Ottawa"},
    {"Which pancreatic hormone lowers blood glucose?", "Insulin"},
    {"Who wrote the play “Romeo and Juliet”?", "William Shakespeare"},
    {"In which city does the Parthenon temple stand?", "Athens"},
    {"Which scientist discovered penicillin in 1928?", "Alexander Fleming"},
    {"Which artist painted “The Starry Night”?", "Vincent van Gogh"},
    {"Which vessels carry oxygenated blood away from the heart?", "Arteries"},
    {"Which writ brings a detained person before a court?", "Habeas corpus"},
    {"Which country gave the Statue of Liberty to the United States?", "France"},
    {"What is the hardest natural substance?", "Diamond"},
    {"Who was the first person to walk on the Moon, and in what year?", "Neil Armstrong, 1969"},
    {"What is the capital city of Brazil?", "Brasília"},
    {"Which metal is liquid at room temperature?", "Mercury"},
    {"Which ancient poet is credited with “The Odyssey”?", "Homer"},
    {"Which Renaissance painter painted the Sistine Chapel ceiling?", "Michelangelo"},
}};

// The Basic note type of the empty bundle, fields "Front" and "Back".
constexpr int64_t basicNotetypeID = 1;

// Truncation toward zero. A time without 64-bit milliseconds (or NaN) is
// held at +-9.2e18, which leaves room for the 60 offsets, rather than
// converting with undefined behaviour.
int64_t epochMilliseconds(double at) {
    constexpr double limit = 9.2e18;
    const double ms = std::trunc(at * 1000.0);
    if (ms >= limit) return static_cast<int64_t>(limit);
    if (!(ms > -limit)) return static_cast<int64_t>(-limit);
    return static_cast<int64_t>(ms);
}

} // namespace

std::string_view deckName(TeacherLanguage language) {
    return language == TeacherLanguage::en ? englishDeck : frenchDeck;
}

const std::array<Card, cardCount>& cards(TeacherLanguage language) {
    return language == TeacherLanguage::en ? english : french;
}

std::vector<ContentRecord> records(TeacherLanguage language, double at) {
    const std::string deck(deckName(language));
    const auto& list = cards(language);
    const int64_t base = epochMilliseconds(at);

    std::vector<ContentRecord> lines;
    lines.reserve(list.size() + 2);
    lines.push_back(ContentRecord::deckLine(deck, "create", at));

    ContentRecord settings;
    settings.ts = at + static_cast<double>(list.size() + 1) / 1000.0;
    settings.iso = ContentRecord::isoText(settings.ts);
    settings.kind = "deck";
    settings.deck = deck;
    settings.walk_new = true;
    lines.push_back(std::move(settings));

    for (size_t index = 0; index < list.size(); ++index) {
        const auto k = static_cast<int64_t>(index + 1);
        ContentRecord card;
        card.ts = at + static_cast<double>(k) / 1000.0;
        card.iso = ContentRecord::isoText(card.ts);
        card.kind = "card";
        card.note_id = base + 2 * k - 1;
        card.card_id = base + 2 * k;
        card.op = "create";
        card.deck = deck;
        card.notetype_id = basicNotetypeID;
        card.ord = 0;
        card.fields =
            FieldMap{{"Front", std::string(list[index].front)}, {"Back", std::string(list[index].back)}};
        lines.push_back(std::move(card));
    }
    return lines;
}

bool isOnlyDeck(const Store* store) {
    if (!store) return false;
    bool anyLive = false;
    for (const BundleCard& card : store->cards) {
        if (card.deleted) continue;
        anyLive = true;
        const std::string_view top = topDeckOf(card.home_deck);
        if (top != englishDeck && top != frenchDeck && top != defaultDeck) return false;
    }
    return anyLive;
}

bool isStarterDeck(std::optional<std::string_view> deck) {
    if (!deck) return false;
    const std::string_view top = topDeckOf(*deck);
    return top == englishDeck || top == frenchDeck;
}

} // namespace vellorin::StarterDeck
