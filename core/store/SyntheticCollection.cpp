// Writes a generated collection. The lines are formatted here rather than
// through a JSON tree: a million review lines through a tree cost seconds,
// and the keys are few and fixed. Every text goes through jsonQuoted and
// every double through formatDouble, so the bytes are those our writers make.
#include "core/store/SyntheticCollection.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <optional>

namespace vellorin {

namespace {

// splitmix64: tiny, fast and the same everywhere. Each draw is a statement of
// its own: the arguments and operands of one expression are unsequenced, and
// clang orders them unlike g++ (whose order the committed digests hold).
class Draw {
public:
    explicit Draw(uint64_t seed) : state(seed) {}

    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // [0, n)
    int64_t below(int64_t n) { return n <= 1 ? 0 : static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }
    int64_t between(int64_t lo, int64_t hi) { return lo + below(hi - lo + 1); }
    bool chance(double p) { return unit() < p; }
    template <typename T, size_t N> const T& pick(const std::array<T, N>& items) {
        return items[static_cast<size_t>(below(static_cast<int64_t>(N)))];
    }

private:
    uint64_t state;
};

constexpr std::array<const char*, 24> words = {
    "maison", "arbre",   "soleil", "lune",   "rivière", "montagne", "château", "fenêtre",
    "Haus",   "Baum",    "Straße", "Brücke", "perro",   "gato",     "ciudad",  "corazón",
    "atom",   "valence", "enzyme", "treaty", "sonata",  "fugue",    "kanji",   "tōkyō"};

// Top decks with sub-decks; the preset each top deck's cards use (none for the last).
struct DeckPlan {
    const char* top;
    const char* preset;
};
constexpr std::array<DeckPlan, 8> deckPlans = {{{"Français", "Languages"},
                                                {"Deutsch", "Languages"},
                                                {"Español", "Languages"},
                                                {"Geography", "Default"},
                                                {"History", "Default"},
                                                {"Music", "Light"},
                                                {"Chemistry", "Default"},
                                                {"Japanese", nullptr}}};
constexpr std::array<const char*, 3> subDecks = {"", "::Vocabulary", "::Grammar::Verbs"};

constexpr int64_t basicNotetypeID = 1'600'000'000'001;
constexpr int64_t clozeNotetypeID = 1'600'000'000'002;
constexpr int64_t firstCardID = 1'600'000'000'000;

const std::string defaultWeights =
    "[0.212,1.2931,2.3065,8.2956,6.4133,0.8334,3.0194,0.001,1.8722,0.1666,0.796,"
    "1.4835,0.0614,0.2629,1.6483,0.6014,1.8729,0.5425,0.0912,0.0658,0.1542]";

std::string isoText(double unixSeconds, bool withMilliseconds) {
    using namespace std::chrono;
    const double whole = std::floor(unixSeconds);
    const auto secondsOfEpoch = static_cast<int64_t>(whole);
    const int64_t dayNumber =
        secondsOfEpoch >= 0 ? secondsOfEpoch / 86'400 : (secondsOfEpoch - 86'399) / 86'400;
    const int64_t secondOfDay = secondsOfEpoch - dayNumber * 86'400;
    const year_month_day date{sys_days{days{dayNumber}}};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    if (withMilliseconds) {
        const auto millis = std::min<int64_t>(999, std::llround((unixSeconds - whole) * 1000.0));
        text += fmt::format(".{:03}", millis);
    }
    return text + "Z";
}

// Whole milliseconds, as recorders stamp reviews.
double toMilliseconds(double t) {
    return std::floor(t * 1000.0) / 1000.0;
}

std::string phrase(Draw& draw, int wordCount) {
    std::string text;
    for (int i = 0; i < wordCount; ++i) {
        if (i) text += ' ';
        text += draw.pick(words);
    }
    return text;
}

struct CardPlan {
    int64_t cid;
    std::string homeDeck;
};

class Writer {
public:
    explicit Writer(const SyntheticCollection& plan) : plan(plan), draw(plan.seed) {}

    std::string bundle() {
        std::string out;
        out.reserve(static_cast<size_t>(plan.cardCount) * 520 + 4096);
        out += R"({"deck":"collection","decks":[],"source":"anki-export",)";
        out += fmt::format(R"("collection_id":"{}",)", collectionID());
        out += fmt::format(R"("crt":{},)", plan.crt);
        out += R"("scheduler":)" + preset(std::nullopt, std::nullopt) + ",";
        out += R"("schedulers":{"Default":)" + preset(20, 200) + R"(,"Languages":)" + preset(30, 300) +
               R"(,"Light":)" + preset(std::nullopt, std::nullopt) + "},";
        out += R"("notetypes":{)";
        out += fmt::format(
            R"("{}":{{"name":"Basic","css":".card {{ font-size: 20px; }}","fields":["Front","Back"],)"
            R"("templates":[{{"ord":0,"name":"Card 1","qfmt":"{{{{Front}}}}","afmt":"{{{{FrontSide}}}}<hr id=answer>{{{{Back}}}}"}},)"
            R"({{"ord":1,"name":"Card 2","qfmt":"{{{{Back}}}}","afmt":"{{{{FrontSide}}}}<hr id=answer>{{{{Front}}}}"}}]}},)",
            basicNotetypeID);
        out += fmt::format(
            R"("{}":{{"name":"Cloze","css":".cloze {{ font-weight: bold; }}","fields":["Text","Extra"],)"
            R"("templates":[{{"ord":0,"name":"Cloze","qfmt":"{{{{cloze:Text}}}}","afmt":"{{{{cloze:Text}}}}<br>{{{{Extra}}}}"}}]}}}},)",
            clozeNotetypeID);
        out += R"("cards":[)";
        cards.clear();
        cards.reserve(static_cast<size_t>(plan.cardCount));
        int64_t nid = firstCardID;
        for (int64_t made = 0; made < plan.cardCount;) {
            ++nid;
            // Notes of one or two cards: plain, plain with its reverse, cloze with two deletions.
            const double kind = draw.unit();
            const bool cloze = kind < 0.1;
            const int cardsOfNote = (kind < 0.3) ? 2 : 1;
            const DeckPlan& deck = draw.pick(deckPlans);
            const std::string home = std::string(deck.top) + draw.pick(subDecks);
            const std::string front = phrase(draw, 1 + static_cast<int>(draw.below(3)));
            const std::string back = phrase(draw, 1 + static_cast<int>(draw.below(4)));
            for (int ord = 0; ord < cardsOfNote && made < plan.cardCount; ++ord, ++made) {
                if (made) out += ',';
                const int64_t cid = firstCardID + made * 7;
                cards.push_back({cid, home});
                card(out, cid, nid, home, deck.preset, cloze, ord, front, back, made);
            }
        }
        out += "]}";
        return out;
    }

    // Review lines of one device.
    std::string reviewLog(int device, int64_t count, int64_t& written) {
        std::string out;
        out.reserve(static_cast<size_t>(count) * 230);
        std::vector<Recent> recent;
        const double span = plan.lastReviewAt - plan.firstReviewAt;
        // Devices are offset by a fraction of a step so that their times interleave.
        const double offset = (static_cast<double>(device) + 0.5) / (plan.deviceCount + 1);
        for (int64_t k = 0; k < count; ++k) {
            const double ts = toMilliseconds(plan.firstReviewAt + span * (static_cast<double>(k) + offset) /
                                                                      static_cast<double>(count));
            const double kind = draw.unit();
            if (!recent.empty() && kind < 0.05) {
                // A correction of a recent review of this device: a regrade, or now and then an undo.
                const Recent& target =
                    recent[static_cast<size_t>(draw.below(static_cast<int64_t>(recent.size())))];
                const bool undo = kind < 0.01;
                out += fmt::format(R"({{"card_id":{},"final_grade":{},"grade_source":"override","iso":"{}",)"
                                   R"("mode":"{}","overrides_ts":{},"ts":{}}})",
                                   target.cardID, undo ? 0 : draw.between(1, 4), isoText(ts, false),
                                   undo ? "visual" : "voice", formatDouble(target.ts), formatDouble(ts));
                // Regrades can be regraded again, which makes chains of corrections.
                if (!undo && draw.chance(0.3)) remember(recent, ts, target.cardID);
            } else {
                const int64_t cardID =
                    cards[static_cast<size_t>(draw.below(static_cast<int64_t>(cards.size())))].cid;
                const int64_t grade = gradeDraw();
                if (kind < 0.5) {
                    voiceLine(out, ts, cardID, grade);
                } else {
                    out += fmt::format(R"({{"card_id":{},"final_grade":{},"grade_source":"self","iso":"{}",)"
                                       R"("mode":"visual","ts":{}}})",
                                       cardID, grade, isoText(ts, false), formatDouble(ts));
                }
                remember(recent, ts, cardID);
            }
            out += '\n';
            ++written;
        }
        return out;
    }

    // Content edits of one device: deck settings, new decks, field edits, moves, deletions and new notes.
    std::string contentLog(int device, int64_t count, int64_t& written) {
        std::string out;
        const double span = plan.lastReviewAt - plan.firstReviewAt;
        for (int64_t k = 0; k < count; ++k) {
            const double ts = toMilliseconds(
                plan.firstReviewAt + span * (static_cast<double>(k) + 0.25) / static_cast<double>(count) +
                0.001 * device);
            const std::string iso = fmt::format(R"("iso":"{}")", isoText(ts, false));
            const std::string stamp = fmt::format(R"("ts":{})", formatDouble(ts));
            const double kind = draw.unit();
            const CardPlan& target =
                cards[static_cast<size_t>(draw.below(static_cast<int64_t>(cards.size())))];
            if (k == 0 && device == 0) {
                // Walks may introduce new cards of the first language deck.
                out += fmt::format(R"({{"deck":{},{},"kind":"deck",{},"walk_new":true}})",
                                   jsonQuoted(deckPlans[0].top), iso, stamp);
            } else if (kind < 0.05) {
                const int64_t perDay = draw.between(5, 40);
                const char* deck = draw.pick(deckPlans).top;
                out += fmt::format(R"({{"deck":{},{},"kind":"deck","new_per_day":{},{}}})", jsonQuoted(deck), iso,
                                   perDay, stamp);
            } else if (kind < 0.08) {
                out += fmt::format(R"({{"deck":"Projects::Ideas {}",{},"kind":"deck","op":"create",{}}})",
                                   draw.below(5), iso, stamp);
            } else if (kind < 0.6) {
                out += fmt::format(
                    R"({{"card_id":{},"fields":{{"Back":{}}},{},"kind":"card","op":"update",{}}})",
                    target.cid, jsonQuoted(phrase(draw, 2)), iso, stamp);
            } else if (kind < 0.75) {
                const std::string deck = std::string(draw.pick(deckPlans).top) + "::Moved";
                out += fmt::format(R"({{"card_id":{},"deck":{},{},"kind":"card","op":"update",{}}})",
                                   target.cid, jsonQuoted(deck), iso, stamp);
            } else if (kind < 0.85) {
                out += fmt::format(R"({{"card_id":{},{},"kind":"card","op":"{}",{}}})", target.cid, iso,
                                   draw.chance(0.7) ? "delete" : "restore", stamp);
            } else {
                const int64_t id = 1'800'000'000'000 + device * 1'000'000'000LL + k;
                const std::string front = phrase(draw, 1);
                const std::string back = phrase(draw, 2);
                out += fmt::format(
                    R"({{"card_id":{},"deck":{},"fields":{{"Back":{},"Front":{}}},{},"kind":"card",)"
                    R"("note_id":{},"notetype_id":{},"op":"create","ord":0,{}}})",
                    id, jsonQuoted(target.homeDeck), jsonQuoted(back), jsonQuoted(front),
                    iso, id, basicNotetypeID, stamp);
            }
            out += '\n';
            ++written;
        }
        return out;
    }

    std::string deviceID(int device) {
        return fmt::format("{:08X}-0000-4000-8000-{:012X}", static_cast<uint32_t>(plan.seed), device + 1);
    }

private:
    struct Recent {
        double ts;
        int64_t cardID;
    };

    void remember(std::vector<Recent>& recent, double ts, int64_t cardID) {
        if (recent.size() < 64) {
            recent.push_back({ts, cardID});
        } else {
            recent[static_cast<size_t>(draw.below(64))] = {ts, cardID};
        }
    }

    std::string collectionID() {
        return fmt::format("{:08X}-5EED-4000-8000-000000000000", plan.seed & 0xffffffff);
    }

    static std::string preset(std::optional<int> newPerDay, std::optional<int> reviewsPerDay) {
        std::string out =
            R"({"parameters":)" + defaultWeights +
            R"(,"desired_retention":0.9,"learning_steps":[60.0,600.0],"relearning_steps":[600.0],)"
            R"("maximum_interval":36500)";
        if (newPerDay) out += fmt::format(R"(,"new_per_day":{})", *newPerDay);
        if (reviewsPerDay) out += fmt::format(R"(,"reviews_per_day":{})", *reviewsPerDay);
        return out + "}";
    }

    int64_t gradeDraw() {
        const double g = draw.unit();
        return g < 0.12 ? 1 : g < 0.25 ? 2 : g < 0.9 ? 3 : 4;
    }

    void voiceLine(std::string& out, double ts, int64_t cardID, int64_t grade) {
        static constexpr std::array<const char*, 3> verdicts = {"correct", "partial", "incorrect"};
        out +=
            fmt::format(R"({{"card_id":{},"confidence":{},"final_grade":{},"grade_source":"ai","iso":"{}",)"
                        R"("mode":"voice",)",
                        cardID, formatDouble(static_cast<double>(draw.between(50, 100)) / 100.0), grade,
                        isoText(ts, false));
        if (draw.chance(0.8)) out += fmt::format(R"("onset_ms":{},)", draw.between(300, 6000));
        if (draw.chance(0.05)) out += fmt::format(R"("question":{},)", jsonQuoted(phrase(draw, 3) + " ?"));
        if (draw.chance(0.05)) out += R"("timing_capped":true,)";
        out += fmt::format(R"("total_ms":{},)", draw.between(2000, 12000));
        if (draw.chance(0.7)) out += fmt::format(R"("transcript":{},)", jsonQuoted(phrase(draw, 2)));
        out += fmt::format(R"("ts":{},"verdict":"{}"}})", formatDouble(ts), draw.pick(verdicts));
    }

    void card(std::string& out, int64_t cid, int64_t nid, const std::string& home, const char* presetName,
              bool cloze, int ord, const std::string& front, const std::string& back, int64_t index) {
        std::string fields;
        std::string question = ord == 0 ? front : back;
        std::string answer = ord == 0 ? back : front;
        if (cloze) {
            fields = fmt::format(R"({{"Text":{},"Extra":""}})",
                                 jsonQuoted(fmt::format("{{{{c1::{}}}}} et {{{{c2::{}}}}}", front, back)));
            question = ord == 0 ? "\u2026 et " + back : front + " et \u2026";
            answer = ord == 0 ? front : back;
        } else {
            fields = fmt::format(R"({{"Front":{},"Back":{}}})", jsonQuoted(front), jsonQuoted(back));
        }
        // Now and then texts still hold the raw field separator, which the loader re-derives.
        if (draw.chance(0.002)) question += "\x1f" + answer;
        const bool isNew = draw.chance(0.4);
        const int64_t reviews = isNew ? 0 : draw.between(1, 40);
        const int64_t daysBefore = draw.between(1, 400);
        const int64_t msOfDay = draw.below(86'400'000);
        const double lastReview = plan.firstReviewAt - static_cast<double>(daysBefore) * 86'400.0 +
                                  static_cast<double>(msOfDay) / 1000.0;
        std::string state;
        if (isNew) {
            state = fmt::format(R"({{"state":1,"step":null,"stability":null,"difficulty":null,"due":"{}",)"
                                R"("last_review":null}})",
                                isoText(static_cast<double>(plan.crt), true));
        } else {
            const double kind = draw.unit();
            const int code = kind < 0.85 ? 2 : kind < 0.93 ? 1 : 3;
            const double stability = code == 2 ? 0.5 + draw.unit() * 300.0 : 0.1 + draw.unit() * 3.0;
            const double difficulty = 1.0 + draw.unit() * 9.0;
            const double due = code == 2 ? lastReview + std::ceil(stability) * 86'400.0 : lastReview + 600.0;
            const std::string step = code == 2 ? "null" : std::to_string(draw.below(2));
            state = fmt::format(R"({{"state":{},"step":{},"stability":{},"difficulty":{},"due":"{}",)"
                                R"("last_review":"{}"}})",
                                code, code == 3 ? "0" : step, formatDouble(std::round(stability * 1e4) / 1e4),
                                formatDouble(std::round(difficulty * 1e4) / 1e4), isoText(due, true),
                                isoText(lastReview, true));
        }
        out += fmt::format(R"({{"cid":{},"nid":{},"home_deck":{},"notetype":"{}","notetype_id":{},"ord":{},)",
                           cid, nid, jsonQuoted(home), cloze ? "Cloze" : "Basic",
                           cloze ? clozeNotetypeID : basicNotetypeID, ord);
        out += isNew ? fmt::format(R"("position":{},)", index) : std::string(R"("position":null,)");
        out += presetName ? fmt::format(R"("preset":"{}",)", presetName) : std::string(R"("preset":null,)");
        const bool suspended = draw.chance(0.02);
        const bool voiceEligible = draw.chance(0.95);
        out += fmt::format(R"("fields":{},"spoken_question":{},"expected_answer":{},"voice_eligible":{},)"
                           R"("suspended":{},"reviews":{},"state":{}}})",
                           fields, jsonQuoted(question), jsonQuoted(answer),
                           voiceEligible ? "true" : "false", suspended ? "true" : "false",
                           reviews, state);
    }

    const SyntheticCollection& plan;
    Draw draw;
    std::vector<CardPlan> cards;
};

} // namespace

std::string SyntheticCollection::bundleJson() const {
    return Writer(*this).bundle();
}

SyntheticCollection::Files SyntheticCollection::write(const std::filesystem::path& supportDir,
                                                      const std::filesystem::path& syncRoot) const {
    Writer writer(*this);
    Files files;
    files.bundle = supportDir / "data" / "bundle.json";
    files.localLog = supportDir / "review_log.jsonl";
    files.contentLog = supportDir / "content.jsonl";
    files.syncRoot = syncRoot;
    writeFileAtomically(files.bundle, writer.bundle());
    // The shared folder exists as a learner's would: pushes never make it.
    if (!syncRoot.empty()) createPrivateFolders(syncRoot);

    const int devices = std::max(deviceCount, 1);
    for (int device = 0; device < devices; ++device) {
        const std::string id = writer.deviceID(device);
        files.deviceIDs.push_back(id);
        const int64_t reviews = reviewCount / devices + (device == 0 ? reviewCount % devices : 0);
        const int64_t edits = contentEditCount / devices + (device == 0 ? contentEditCount % devices : 0);
        const std::string log = writer.reviewLog(device, reviews, files.reviewLines);
        const std::string content = writer.contentLog(device, edits, files.contentLines);
        if (device == 0) {
            writeFileAtomically(files.localLog, log);
            writeFileAtomically(files.contentLog, content);
        }
        if (device != 0 || publishLocalCopy) {
            writeFileAtomically(syncRoot / "devices" / (id + ".jsonl"), log);
            writeFileAtomically(syncRoot / "devices" / (id + ".content.jsonl"), content);
        }
    }
    return files;
}

} // namespace vellorin
