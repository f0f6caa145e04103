#include "core/study/DeckHome.hpp"

#include "core/store/StudyQueues.hpp"
#include "core/walk/TutorRules.hpp"

#include <algorithm>

namespace vellorin {

std::optional<std::string> DeckRest::line(const std::optional<std::string>& deck, const Store::DeckSummary& summary,
                                          const Store& store, double now, StudyScope scope,
                                          TeacherLanguage language) {
    const bool english = language == TeacherLanguage::en;
    if (summary.new_ + summary.learning + summary.review != 0) return std::nullopt;
    if (!deck) {
        const bool anyLive =
            std::any_of(store.cards.begin(), store.cards.end(), [](const BundleCard& card) { return !card.deleted; });
        if (!anyLive)
            return inLanguage(language, "No cards yet. Add one, or import a CSV.",
                      "Aucune carte pour l’instant. Ajoutes-en une ou importe un CSV.");
    } else if (store.cardCount(*deck) == 0) {
        return english ? "No cards in " + *deck + " yet. Add one, or import a CSV."
                       : "Aucune carte dans " + *deck + " pour l’instant. Ajoutes-en une ou importe un CSV.";
    }
    if (scope == StudyScope::visualOnly && summary.voiceDue > 0) return std::nullopt;
    const std::optional<double> next = StudyQueues(store).nextLearningDue(deck, now, scope);
    if (!next)
        return inLanguage(language, "All caught up. Nothing more is due today.",
                  "Tout est à jour. Plus rien à réviser aujourd’hui.");
    const std::string when = IntervalText::format(*next - now, english);
    return english ? "All caught up for now. The next card is back " + when + "."
                   : "Tout est à jour pour l’instant. La prochaine carte revient " + when + ".";
}

int64_t DeckHome::walkable(const Store& store, const std::optional<std::string>& deck, double now) {
    return static_cast<int64_t>(
        store.dueCards(now, deck, true, Store::learnAheadSeconds, std::nullopt).size() +
        StudyQueues(store).walkNewQueue(deck, now).size());
}

DeckHome DeckHome::make(const Store& store, const Context& context, TeacherLanguage language) {
    const bool english = language == TeacherLanguage::en;
    const auto& deck = context.deck;
    DeckHome home;
    home.title = deck ? *deck : inLanguage(language, "Whole collection", "Toute la collection");

    if (context.awaiting && *context.awaiting > 0) {
        const int64_t awaiting = *context.awaiting;
        const std::string count = language.integer(awaiting);
        home.staleNote = english ? "These counts may be out of date — " + count +
                                       " reviews from your other device haven't arrived yet."
                                 : "Ces comptes ne sont peut-être pas à jour — " + count + " révision" +
                                       (awaiting == 1 ? "" : "s") +
                                       " de ton autre appareil ne sont pas encore arrivées.";
    }

    home.summary = StudyQueues(store).deckSummary(deck, context.now, context.scope);
    home.counts = {home.summary.new_, home.summary.learning, home.summary.review};
    const int64_t voiceDue = home.summary.voiceDue;
    home.walkCount = voiceDue + home.summary.voiceNew;
    home.hero = {
        {language.integer(home.counts.new_), inLanguage(language, "New", "Nouvelles")},
        {language.integer(home.counts.learning), inLanguage(language, "Learning", "En cours")},
        {language.integer(home.counts.review), inLanguage(language, "Due", "À revoir")},
    };
    home.restLine = DeckRest::line(deck, home.summary, store, context.now, context.scope, language);

    if (context.scope == StudyScope::visualOnly && voiceDue > 0) {
        const std::string count = std::to_string(voiceDue);
        home.heldForWalk = english ? count + " held for the walk — put them back"
                                   : count + " gardée" + (voiceDue == 1 ? "" : "s") + " pour la marche — les remettre";
    }

    home.studyLabel = context.scope == StudyScope::all
                          ? inLanguage(language, "Study Now", "Étudier")
                          : inLanguage(language, "Study visual cards", "Étudier les cartes visuelles");
    home.studyEnabled = home.counts.new_ + home.counts.learning + home.counts.review > 0;

    const std::string walkCount = std::to_string(home.walkCount);
    if (context.tutorSetUp)
        home.tutorLabel = (english ? "Voice tutor (" : "Prof vocal (") + walkCount + ")";
    else
        home.tutorLabel = inLanguage(language, "Voice tutor — set it up", "Prof vocal — configurer");
    home.tutorEnabled = !(home.walkCount == 0 && context.tutorSetUp);

    if (home.walkCount == 0) {
        home.lockedNew = home.summary.lockedNew;
        if (home.lockedNew >= 1) home.newOnWalkLink = promptAccept(home.lockedNew, language);
    }

    home.tiles = {{Tile::add, inLanguage(language, "Add card", "Ajouter"), "plus"},
                  {Tile::browse, inLanguage(language, "Browse", "Parcourir"), "rectangle.stack"},
                  {Tile::stats, "Stats", "chart.bar.xaxis"}};
    if (deck) home.tiles.push_back({Tile::options, "Options", "gearshape"});
    home.showsHabit = !deck && context.habitHasReviews;
    return home;
}

std::vector<ContentRecord> DeckHome::walkNewLines(const Store& store, const std::optional<std::string>& deck,
                                                  double at, const std::function<double()>& clock) {
    std::vector<ContentRecord> lines;
    for (const std::string& name : StudyQueues(store).decksWithLockedWalkNew(deck, at))
        lines.push_back(walkNewLine(name, clock()));
    return lines;
}

ContentRecord DeckHome::walkNewLine(const std::string& name, double at) {
    ContentRecord line;
    line.ts = at;
    line.iso = ContentRecord::isoText(line.ts);
    line.kind = "deck";
    line.deck = name;
    line.walk_new = true;
    return line;
}

DeckHome::Arrival DeckHome::arrival(const Store& store, const std::optional<std::string>& deck, bool tutorSetUp,
                                    const std::function<double()>& clock) {
    Arrival arrival;
    if (!tutorSetUp) return arrival;
    const double now = clock();
    const Store::DeckSummary summary = StudyQueues(store).deckSummary(deck, now, StudyScope::all);
    if (summary.voiceDue + summary.voiceNew >= 1) {
        arrival.beginWalk = true;
        return arrival;
    }
    arrival.prompt = summary.lockedNew;
    return arrival;
}

std::string DeckHome::promptTitle(TeacherLanguage language) {
    return inLanguage(language, "No due cards today", "Aucune carte due aujourd’hui");
}

std::string DeckHome::promptMessage(TeacherLanguage language) {
    return inLanguage(language,
              "By default, new Anki cards are met on screen first. Would you like the voice tutor to introduce "
              "this deck’s new cards out loud?",
              "Par défaut, les nouvelles cartes d’Anki se découvrent d’abord à l’écran. Veux-tu que la prof "
              "introduise les nouvelles cartes de ce paquet à voix haute\u00a0?");
}

std::string DeckHome::promptAccept(int64_t count, TeacherLanguage language) {
    return (inLanguage(language, "Ask new cards on a walk (", "Poser les nouvelles cartes en marchant (")) +
           std::to_string(count) + ")";
}

std::string DeckHome::promptDecline(TeacherLanguage language) {
    return inLanguage(language, "Study on screen first", "Étudier à l’écran d’abord");
}

} // namespace vellorin
