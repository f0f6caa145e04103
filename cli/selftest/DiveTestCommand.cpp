/*
 * Proves that a spoken conversation about a card works, from the messages and phrases it rests on
 * to the microphone and the live service. `diveTest` checks the mode, sets up a sandbox and a
 * tally, and blocks on `families`, which runs the groups of that mode in turn; each reports
 * through the `DiveCheck` it is given. In the live groups `converse` writes the service's events
 * into a `LiveLog` while a `Sender` reads the same log to decide when to ask and when to hang up,
 * so both go through its lock. The log is judged only after the event stream has ended. The audio
 * groups count microphone chunks in a similar way and compare counts taken at fixed moments.
 */
#include "cli/selftest/AccountSetup.hpp"
#include "cli/selftest/DiveTestCommand.hpp"

#include "cli/command/LiveCommands.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/tutor/MnemonicText.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/client/Await.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "live/dive/DiveLink.hpp"
#include "live/speech/SoundFile.hpp"
#include "live/speech/SpeechListener.hpp"

#include <QTimer>
#include <QUuid>
#include <qcoro/qcorotimer.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <thread>

namespace vellorin::CLI {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The people of the fixtures.
const std::string painter = "Pablo Picasso";
const std::string painterSurname = "Picasso";
const std::string otherPainter = "Salvador Dalí";
const std::string otherSurname = "Dalí";
const std::string museum = "Reina Sofía";

// --- Small texts -----------------------------------------------------------------

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    // The separator goes in only once the text has something in it, so empty parts at the front
    // leave no trace: "", "a", "b" with ", " gives "a, b".
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

// ["a", "b"]
std::string listed(const std::vector<std::string>& phrases) {
    std::vector<std::string> inQuotes;
    for (const std::string& phrase : phrases) inQuotes.push_back("\"" + phrase + "\"");
    return "[" + joined(inQuotes, ", ") + "]";
}

std::string inGuillemets(const std::string& text) { return "\u00ab " + text + " \u00bb"; }
// Counts graphemes, so an accented letter is not cut in half. The ellipsis is added even when the
// text is shorter than the limit.
std::string cutQuoted(const std::string& text, int64_t characters) {
    return "\u00ab " + text::graphemePrefix(text, characters) + "\u2026 \u00bb";
}

std::string yesNo(bool value) { return value ? "true" : "false"; }

// A UUID's first group is eight hexadecimal digits, so the cut falls just before its first hyphen.
// It keeps the temporary names of separate runs apart.
std::string eightCharacters() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper().toStdString();
}

// The keys of a JSON object, in ascending order; none when it is no object.
std::vector<std::string> keysOf(const nlohmann::json& object) {
    std::vector<std::string> keys;
    if (!object.is_object()) return keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The card and the walk moment as the opening message carries them.
nlohmann::json opened(const DiveCard& card, const std::optional<DiveWalk>& walk) {
    // A message that cannot be built or parsed becomes a null value. The callers then find no keys
    // in it and report a failed check, where an exception would have ended the whole run.
    try {
        return nlohmann::json::parse(DiveProtocol::start(card, std::nullopt, "fr", walk));
    } catch (const std::exception&) {
        return nlohmann::json();
    }
}

// "?" stands for a missing key or a value that is not text. It equals none of the expected values
// and shows up in the check's detail.
std::string stringAt(const nlohmann::json& object, const std::string& key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return "?";
    return object[key].get<std::string>();
}

// --- Offline conversation checks -------------------------------------------------

void cardChecks(const DiveCheck& check) {
    const nlohmann::json message = opened(diveFixture(), std::nullopt);
    const nlohmann::json card = message.is_object() && message.contains("card") ? message["card"] : nlohmann::json();
    const std::vector<std::string> keys = keysOf(card);
    // An exact list in ascending order, as `keysOf` returns it, so a missing key and an extra one
    // both fail. The fixture sets no languages, and accordingly no language keys are expected
    // here; the second half of this function sets them.
    const std::vector<std::string> expected = {"answer",   "deck",     "earlier",      "fields",  "isNew",
                                               "lapses",   "mistakes", "notetype",     "priorReviews", "question"};
    check("the card is sent in the service's shape", joined(keys, ","), keys == expected);

    DiveCard languages = diveFixture();
    languages.language = "en";
    languages.answerLanguage = "he";
    const nlohmann::json second = opened(languages, std::nullopt);
    const nlohmann::json both = second.is_object() && second.contains("card") ? second["card"] : nlohmann::json();
    const std::string language = stringAt(both, "language");
    const std::string answerLanguage = stringAt(both, "answerLanguage");
    check("a language-learning card sends its answer language beside its question language",
          language + " \u2192 " + answerLanguage, language == "en" && answerLanguage == "he");
}

// Tests the goodbye detector from both sides: each phrase of the first list must hang up and none
// of the second may. When changing the detector, run both lists, since loosening it for one tends
// to break the other.
void phraseChecks(const DiveCheck& check, const DiveSubjects& subjects) {
    const std::vector<std::string> goodbyes = {
        "Merci, c'est bon !",  "OK, au revoir.",     "Bon, on arrête là.",      "Au revoir, merci.",
        "C'est tout, merci",   "That's all, thanks", "génial, merci pour tout", "Bon, j'ai fini, merci",
        "OK, je m'arrête là", "Super. Au revoir, à demain !"};
    std::vector<std::string> missed;
    for (const std::string& phrase : goodbyes)
        if (!subjects.isGoodbye(phrase)) missed.push_back(phrase);
    check("a spoken goodbye hangs up",
          missed.empty() ? std::to_string(goodbyes.size()) + " heard" : "missed " + listed(missed), missed.empty());

    // Several of these use goodbye words without taking leave, such as "bye bye la couleur" or "Il
    // a dit au revoir à la couleur". Finding the word somewhere in the sentence is therefore not
    // enough to hang up.
    const std::vector<std::string> talk = {"Pourquoi il est à Madrid ?",
                                           "Au revoir les enfants, c'est de Louis Malle ?",
                                           "Salut !",
                                           "On arrête pas de dire qu'il est gris",
                                           "Et bye bye la couleur, alors ?",
                                           "c'est bon, je vois",
                                           "Il a dit au revoir à la couleur pour ce tableau",
                                           "J'ai fini par comprendre pourquoi",
                                           "On s'arrête sur ce détail ?"};
    std::vector<std::string> hungUp;
    for (const std::string& phrase : talk)
        if (subjects.isGoodbye(phrase)) hungUp.push_back(phrase);
    check("conversation is never mistaken for a goodbye",
          hungUp.empty() ? std::to_string(talk.size()) + " kept talking" : "hung up on " + listed(hungUp),
          hungUp.empty());

    // Bracketed cues go, and so do the spaces around them: the leading space, the double space
    // after "[sigh]" and the trailing one must all be gone from the result.
    const std::string readable = DivePhrases::readable(" Il n'est pas là. [sigh]  Alors, en 1937… [laughs]");
    check("her sighs are heard, not written", inGuillemets(readable), readable == "Il n'est pas là. Alors, en 1937…");
}

void eventChecks(const DiveCheck& check) {
    const std::string errorMessage = "Le service est en maintenance pour le moment.";
    const std::optional<DiveEvent> ready = ProxyDiveLink::parse(R"({"type":"dive.ready","budgetSeconds":300})");
    const std::optional<DiveEvent> failed = ProxyDiveLink::parse(
        nlohmann::json{{"type", "dive.error"}, {"code", "maintenance"}, {"message", errorMessage}}.dump());
    const std::optional<DiveEvent> ended =
        ProxyDiveLink::parse(R"({"type":"dive.ended","reason":"limit","seconds":1800})");
    const std::optional<DiveEvent> unknown = ProxyDiveLink::parse(R"({"type":"something.new"})");
    // Cuts "Le service est en maintenance…" to "Le service". The check compares only this much of
    // the message, so the parser may hand on a text that differs after its second word.
    auto firstTwoWords = [](const std::string& text) {
        const size_t first = text.find(' ');
        return first == std::string::npos ? text : text.substr(0, text.find(' ', first + 1));
    };
    // The grant of "dive.ready" is not kept by this client's events: ready is all it needs.
    const bool understood =
        ready && ready->kind == DiveEvent::Kind::ready && failed && failed->kind == DiveEvent::Kind::failed &&
        firstTwoWords(failed->text) == firstTwoWords(errorMessage) && failed->code == std::string("maintenance") &&
        ended && ended->kind == DiveEvent::Kind::ended && ended->text == "limit" &&
        ended->seconds == std::optional<int64_t>(1800) && !unknown;
    // One verdict covers four messages. The last has a type the client does not know, and it must
    // give no event at all instead of an error or a guess.
    check("the service's events are understood", "", understood);
}

DiveRecord conversationA() {
    DiveRecord record;
    record.ts = 1000;
    record.iso = "t1";
    record.card_id = 7;
    record.seconds = 120;
    record.turns = {{"teacher", "Guernica, 1937."}, {"learner", "Pourquoi en gris ?"}};
    record.ended_by = "learner";
    record.model = "veruduva";
    return record;
}

// The same card as `conversationA`, a later time and another device's file. The learner's turn is
// "où ? " 200 times, which makes 1,000 characters and forces the memory to shorten it.
DiveRecord conversationB() {
    DiveRecord record;
    record.ts = 2000;
    record.iso = "t2";
    record.card_id = 7;
    record.seconds = 60;
    std::string words;
    for (int i = 0; i < 200; ++i) words += "où ? ";
    record.turns = {{"learner", words}};
    record.ended_by = "idle";
    record.model = "gpt-live-1";
    return record;
}

// Writes one conversation through the store and another straight into a second device's file, then
// loads both. Exceptions are swallowed on the way because the checks below catch the result: a
// failed write or load leaves `stamps` short of its two times.
void storeChecks(const DiveCheck& check, const DiveSubjects& subjects) {
    const fs::path folder = fs::temp_directory_path() / ("vellorin-divetest-" + eightCharacters());
    const SelfTest::HeldFolder held(folder);
    std::error_code ignored;
    fs::create_directories(folder / "devices", ignored);
    DiveStore own;
    own.url = folder / "dives.jsonl";
    try {
        own.add(conversationA());
    } catch (const std::exception&) {
    }
    {
        // The inner block closes the stream, and so flushes it, before the store is loaded.
        std::ofstream other(folder / "devices" / "iphone.dives.jsonl", std::ios::binary | std::ios::trunc);
        const std::string line = conversationB().encoded() + "\n";
        // The line is written twice on purpose. Loading must keep one copy, so the times for card
        // 7 have to be exactly 1000 and 2000.
        other << line << line;
    }
    std::optional<DiveStore> loaded;
    try {
        loaded = subjects.loadStore(folder / "dives.jsonl", folder / "devices");
    } catch (const std::exception&) {
    }
    std::vector<double> stamps;
    if (loaded)
        for (const DiveRecord& record : loaded->conversations(7)) stamps.push_back(record.ts);
    check("conversations merge across devices, once each", std::to_string(stamps.size()) + " for the card",
          stamps == std::vector<double>{1000, 2000});

    const std::vector<std::string> memory = loaded ? loaded->memory(7) : std::vector<std::string>();
    std::vector<std::string> lengths;
    for (const std::string& entry : memory) lengths.push_back(std::to_string(text::graphemeCount(entry)) + " chars");
    // The first entry must be the learner's question alone, without the teacher's turn that came
    // before it. The second comes from 1,000 characters and must be under 602.
    check("the teacher remembers what he asked, bounded", joined(lengths, ", "),
          memory.size() == 2 && memory[0] == "Pourquoi en gris ?" && text::graphemeCount(memory[1]) < 602);
    fs::remove_all(folder, ignored);
}

// --- Microphone to wire ------------------------------------------------------------

// The tone's level on the wire from a microphone of `format` that carries it on the channels `voiceOn` names.
double wireLevel(AudioFormat format, const std::function<bool(int)>& voiceOn) {
    // Returns the root mean square of the converted samples, with 1 as full scale, or -1 when
    // there is no converter or no output. -1 lies far outside the tolerance and prints as
    // "silence", so callers need no separate error path.
    std::shared_ptr<DiveAudio::Converter> converter = DiveAudio::wireConverter(format);
    if (!converter) return -1;
    constexpr int frames = 4800;
    AudioBuffer input{format, std::vector<float>(static_cast<size_t>(frames * format.channels), 0.0f)};
    for (int j = 0; j < frames; ++j) {
        // A sine of amplitude 0.3. 2764.6015 is 2π times 440, so it runs at 440 Hz, and the 4,800
        // frames hold exactly 44 periods; its level is then 0.3/√2 with no part of a period left
        // over.
        const auto sample = static_cast<float>(0.3 * std::sin(j * 2764.601535159018 / 48000));
        for (int c = 0; c < format.channels; ++c)
            if (voiceOn(c)) input.samples[static_cast<size_t>(j * format.channels + c)] = sample;
    }
    std::optional<std::vector<int16_t>> out = converter->convert(input);
    if (!out || out->empty()) return -1;
    double sum = 0;
    for (int16_t sample : *out) sum += (sample / 32767.0) * (sample / 32767.0);
    return std::sqrt(sum / static_cast<double>(out->size()));
}

// Logarithms need a positive level, so zero and the -1 of `wireLevel` are caught first. A level at
// half the reference gives 20 × log10(0.5), printed as -6 dB.
std::string decibels(double level, double reference) {
    if (level <= 0) return "silence";
    const auto whole = static_cast<int64_t>(std::round(20 * std::log10(level / reference)));
    return std::to_string(whole) + " dB";
}

} // namespace

void microphoneReachesTheWire(const DiveCheck& check) {
    // 0.2121 is 0.3/√2, the level of the tone `wireLevel` makes, and the tolerance is 5 % of it.
    // Plain averaging of ten channels would pass with the tone on all of them but bring the
    // first-channel case down to a tenth, -20 dB, and fail there.
    constexpr double reference = 0.21213203435596423;
    constexpr double tolerance = 0.010606601717798212;
    const AudioFormat tenChannels{48000, 10};
    const double every = wireLevel(tenChannels, [](int) { return true; });
    const double first = wireLevel(tenChannels, [](int channel) { return channel == 0; });
    const double single = wireLevel(AudioFormat{48000, 1}, [](int) { return true; });
    const std::string detail = decibels(every, reference) + " on every channel, " + decibels(first, reference) +
                               " on the first alone, " + decibels(single, reference) +
                               " from a one-channel microphone";
    auto whole = [&](double level) { return std::fabs(level - reference) < tolerance; };
    check("a Mac's ten-channel microphone reaches the teacher whole, not as silence", detail,
          whole(every) && whole(first) && whole(single));
}

void offeredOnlyWithWords(const DiveCheck& check) {
    offeredOnlyWithWords(check, [] { return Store::load(SyncManager::shared()); });
}

// Judges `DiveCard::hasWords` twice: on four fixed cases with known answers, and on each undeleted
// card of the loaded store. `load` is a parameter so that a caller can supply a store of its own.
void offeredOnlyWithWords(const DiveCheck& check, const std::function<Store()>& load) {
    std::optional<Store> store;
    try {
        store.emplace(load());
    } catch (const std::exception&) {
        // No collection: the cases are judged on an empty one.
        const fsrs::SchedulerConfig defaults = {
            {fsrs::FSRSScheduler::defaultParameters.begin(), fsrs::FSRSScheduler::defaultParameters.end()},
            0.9,
            {60, 600},
            {600},
            36500};
        store.emplace(fsrs::FSRSScheduler(defaults, fsrs::Fuzzing::off), fsrs::AnkiScheduler(defaults));
    }
    // Four cards of its own make the check able to fail on any collection, an empty one included.
    struct Case {
        const char* notetype;
        const char* question;
        const char* answer;
        bool offered;
    };
    static constexpr Case cases[] = {
        {"Basic", "Qui a peint Guernica ?", "", true},            // a question alone is enough
        {"Image Occlusion", "Quelle ville ?", "", false},         // an occlusion card needs its answer
        {"Image Occlusion", "", "Madrid", true},
        {"Basic", "<img src=\"a.png\">", "<br>", false},       // no words once the markup goes
    };
    int wrongCases = 0;
    for (const Case& one : cases) {
        BundleCard card;
        card.notetype = one.notetype;
        card.spoken_question = one.question;
        card.expected_answer = one.answer;
        if (DiveCard::hasWords(card, *store) != one.offered) ++wrongCases;
    }
    int offered = 0, withheld = 0, withheldOcclusion = 0, occlusion = 0;
    // Turns false at the first card where `hasWords` and the rule below disagree, and stays false.
    // Both directions count: an offer without words and a card withheld although it has some.
    bool sound = true;
    for (const BundleCard& card : store->cards) {
        if (card.deleted) continue;
        const bool isOcclusion = card.notetype == "Image Occlusion";
        const bool hasQuestion = !MnemonicText::plainText(card.spoken_question).empty();
        const bool hasAnswer = !MnemonicText::plainText(card.expected_answer).empty();
        // The rule written out a second time, independently of `hasWords`. An answer is enough on
        // any card; a question alone is enough except on an occlusion card. Change one and the
        // other has to follow.
        const bool words = hasAnswer || (!isOcclusion && hasQuestion);
        if (isOcclusion) ++occlusion;
        if (DiveCard::hasWords(card, *store)) {
            ++offered;
            sound = sound && words;
        } else {
            ++withheld;
            if (isOcclusion) ++withheldOcclusion;
            sound = sound && !words;
        }
    }
    const std::string detail = std::to_string(std::size(cases) - wrongCases) + " of " + std::to_string(std::size(cases)) +
                               " cases; his cards: offered on " + std::to_string(offered) + ", withheld from " +
                               std::to_string(withheld) + " (" + std::to_string(withheldOcclusion) + " of " +
                               std::to_string(occlusion) + " image occlusion)";
    check("a dive is offered only where the teacher has words to start from", detail, wrongCases == 0 && sound);
}

void offlineDiveChecks(const DiveCheck& check, const DiveSubjects& subjects) {
    cardChecks(check);
    phraseChecks(check, subjects);
    eventChecks(check);
    storeChecks(check, subjects);
    // Needs no microphone in spite of its name: it converts buffers made in memory, which is why
    // it can run among the offline checks.
    microphoneReachesTheWire(check);
    offeredOnlyWithWords(check);
}

// --- Offline mid-walk checks ---------------------------------------------------------

namespace {

// One phrase heard after a verdict, whether the tutor had just offered a conversation, and what
// must be made of it.
struct IntentCase {
    std::string heard;
    bool offered;
    WalkIntent expected;
};

// The same words can mean different things: "pourquoi pas" is a yes when she has just offered and
// nothing otherwise. A real question travels with the request as its text, while "Raconte-moi."
// gives a request without one. Phrases that merely contain a trigger, such as "J'arrête pas de me
// tromper", must give none.
std::vector<IntentCase> intentCases() {
    using I = WalkIntent;
    const std::string who = "Qui était Dora Maar";
    return {
        {"On creuse", false, I::dive()},
        {"En Creuse", false, I::dive()},
        {"Raconte-moi.", false, I::dive()},
        {"OK, explique-moi", false, I::dive()},
        {"Tell me more", false, I::dive()},
        {"Pourquoi il l'a peint ?", false, I::dive("Pourquoi il l'a peint ?")},
        {"Il est où aujourd'hui ?", false, I::dive("Il est où aujourd'hui ?")},
        {who, false, I::dive(who)},
        {"Garde-la pour la fin", false, I::keep()},
        {"On en parle plus tard", false, I::keep()},
        {"garde-la pour ce soir", false, I::keep()},
        {"On arrête", false, I::stop()},
        {"Dis Siri, arrête", false, I::stop()},
        {"oui", false, I::none()},
        {painterSurname, false, I::none()},
        {"Ah d'accord", false, I::none()},
        {"Comment ?", false, I::none()},
        {"", false, I::none()},
        {"Oui", true, I::dive()},
        {"Ouais, vas-y", true, I::dive()},
        {"carrément", true, I::dive()},
        {"pourquoi pas", true, I::dive()},
        {"pourquoi pas", false, I::none()},
        {"Non merci", true, I::none()},
        {"Suivante", true, I::none()},
        {"", true, I::none()},
        {"Ah oui, ça s'explique", false, I::none()},
        {"C'est ce qu'il raconte", false, I::none()},
        {"Quand même !", false, I::none()},
        {"Quelle horreur", false, I::none()},
        {"Comment ça ?", false, I::none()},
        {"Il l'a peint à la fin de sa vie", false, I::none()},
        {"Je le savais, j'y pensais plus tard", false, I::none()},
        {"J'arrête pas de me tromper", false, I::none()},
        {"Non, plus tard", true, I::keep()},
        {"Raconte-moi son histoire", false, I::dive()},
        {"Bon, je sais pas trop, explique-moi", false, I::dive()},
    };
}

// What was heard, the card's expected answer, and the split: the answer that remains and whether a
// conversation was asked for with it.
struct SplitCase {
    std::string heard;
    std::string expected;
    TutorRules::SplitAnswer answer;
};

// The request and the words that join it to the answer are cut off, politeness included: "je sais
// pas, raconte-moi s'il te plaît" leaves "je sais pas". When the card's own answer is
// "Explique-moi", the same words are the answer and must stay whole, which is why the expected
// answer is part of each case.
std::vector<SplitCase> splitCases() {
    return {
        {"je sais pas, explique-moi", painter, {"je sais pas", true}},
        {otherSurname + "… on creuse ?", painter, {otherSurname, true}},
        {otherSurname + ", en Creuse", painter, {otherSurname, true}},
        {"explique-moi", painter, {"", true}},
        {"je sais pas, raconte-moi s'il te plaît", painter, {"je sais pas", true}},
        {painter, painter, {painter, false}},
        {"explique-moi", "Explique-moi", {"explique-moi", false}},
        {"il l'explique mal", painter, {"il l'explique mal", false}},
        {"Ça s'explique", painter, {"Ça s'explique", false}},
        {"to explain", "expliquer", {"to explain", false}},
    };
}

// A miss that earns an offer as it stands: wrong, and answered after 1.2 seconds with a real
// guess. Each test copies it and changes a field or two, so a different outcome can be put down to
// that change. Altering these defaults shifts every case built on them.
struct Miss {
    Grade grade = Grade::again;
    std::string verdict = "wrong";
    bool wasNew = false;
    int64_t lapses = 1;
    double onset = 1.2;
    std::string said = otherPainter;
    int offersSoFar = 0;

    bool offered() const {
        return TutorRules::shouldOffer(grade, verdict, wasNew, lapses, onset, said, offersSoFar);
    }
};

std::string printed(const TutorRules::SplitAnswer& answer) {
    return "(\"" + answer.said + "\", " + yesNo(answer.dive) + ")";
}

} // namespace

void offlineWalkChecks(const DiveCheck& check, const DiveSubjects& subjects) {
    // 1. The walk moment's shape and bounds.
    {
        const nlohmann::json message = opened(diveFixture(), walkFixture());
        const nlohmann::json walk =
            message.is_object() && message.contains("walk") ? message["walk"] : nlohmann::json();
        const std::vector<std::string> keys = keysOf(walk);
        std::string many;
        // 800 characters go in and 300 must come out. The verdict "?" is not one the walk knows
        // and has to become "wrong".
        for (int i = 0; i < 400; ++i) many += "m ";
        const DiveWalk bounded = subjects.makeWalk(many, "?", "");
        check("the walk is sent in the service's shape, bounded as it bounds it", joined(keys, ","),
              keys == std::vector<std::string>{"asked", "said", "verdict"} && text::graphemeCount(bounded.said) == 300 &&
                  bounded.verdict == "wrong");
    }
    // 2. What the words after a verdict ask for.
    {
        const std::vector<IntentCase> cases = intentCases();
        std::vector<std::string> differing;
        for (const IntentCase& one : cases) {
            // The third argument is empty in these cases. The check on a title that is itself a
            // question, further down, is the one that fills it.
            const WalkIntent got = TutorRules::intent(one.heard, one.offered, "");
            if (!(got == one.expected)) differing.push_back(inGuillemets(one.heard) + " \u2192 " + got.description());
        }
        check("after a verdict: a question, \u00ab on creuse \u00bb, \u00ab garde-la \u00bb, a yes to her offer",
              differing.empty() ? std::to_string(cases.size()) + " cases" : joined(differing, "; "),
              differing.empty());
    }
    // 3. A conversation asked for together with the answer.
    {
        const std::vector<SplitCase> cases = splitCases();
        std::vector<std::string> differing;
        for (const SplitCase& one : cases) {
            const TutorRules::SplitAnswer got = TutorRules::splitAnswer(one.heard, one.expected);
            if (!(got == one.answer)) differing.push_back(inGuillemets(one.heard) + " \u2192 " + printed(got));
        }
        check("a conversation asked for with the answer is split off it",
              differing.empty() ? std::to_string(cases.size()) + " cases" : joined(differing, "; "),
              differing.empty());
    }
    // 4 to 6. When the tutor offers a conversation.
    const Miss quick;
    {
        // With no lapses the new card cannot earn the offer by repeated misses, and the other one
        // does not count as new, having three lapses instead. `quick` is left at its defaults and
        // stands for the confident miss.
        Miss newCard;
        newCard.wasNew = true;
        newCard.lapses = 0;
        Miss keepsMissing;
        keepsMissing.lapses = 3;
        check("she offers on a new card missed, a card he keeps missing, a confident miss", "",
              newCard.offered() && keepsMissing.offered() && quick.offered());
    }
    {
        // Taken alone, these words would read as a question and open a conversation. The third
        // argument contains them, so repeating them after the verdict has to count as no request.
        const std::string title = "Qui a peur de Virginia Woolf ?";
        const WalkIntent got = TutorRules::intent(title, false, title + " (Edward Albee)");
        check("a title that is a question, repeated after the verdict, is not a request", "",
              got == WalkIntent::none());
    }
    {
        Miss slow = quick;
        slow.onset = 4.5;
        Miss dontKnow = quick;
        dontKnow.said = "Je sais pas.";
        Miss forgot = quick;
        forgot.said = "Euh… j'ai oublié";
        Miss right = quick;
        // Only the verdict changes here and the grade stays at `again`, so the verdict alone has
        // to be enough to refuse the offer.
        right.verdict = "partial";
        Miss third = quick;
        // Two offers have already been made, so this one would be the third.
        third.offersSoFar = 2;
        check("\u2026and not on a slow miss, a \u00ab je sais pas \u00bb, a right answer, or a third time", "",
              !slow.offered() && !dontKnow.offered() && !forgot.offered() && !right.offered() && !third.offered());
    }
    // 7 to 9. Back to the cards from inside a conversation.
    {
        const std::vector<std::string> resumes = {"Suivante",
                                                  "OK, suivante.",
                                                  "Bon, on continue.",
                                                  "Merci, on reprend",
                                                  "On passe à la suivante",
                                                  "Next",
                                                  "Let's move on",
                                                  "Super, merci, on continue",
                                                  "C'est fou, merci. On reprend la révision",
                                                  "Ok, retour aux cartes"};
        std::vector<std::string> missed;
        for (const std::string& phrase : resumes)
            if (!DivePhrases::isResume(phrase)) missed.push_back(phrase);
        check("\u00ab suivante \u00bb goes back to the cards",
              missed.empty() ? std::to_string(resumes.size()) + " heard" : "missed " + listed(missed), missed.empty());

        // Each of these has a word from the first list or something close to it, but is about the
        // picture or asks the teacher to go on. "Oui, on continue sur Dora Maar" shows that even
        // "on continue" ends nothing once a subject follows it.
        const std::vector<std::string> talk = {"C'est quoi l'œuvre suivante ?",
                                               "Vas-y, continue",
                                               "On continue sur " + painterSurname + " ?",
                                               "La suite logique ?",
                                               "Et la question d'avant ?",
                                               "suivante de quoi ?",
                                               "Yes, keep going",
                                               "Oui, on continue sur Dora Maar",
                                               "c'est quoi la suivante"};
        std::vector<std::string> ended;
        for (const std::string& phrase : talk)
            if (DivePhrases::isResume(phrase)) ended.push_back(phrase);
        check("\u2026and a sentence that contains it does not",
              ended.empty() ? std::to_string(talk.size()) + " kept talking" : "ended on " + listed(ended),
              ended.empty());

        // `isResume` is given the last sentence only, here "Suivante.". A caller with a longer
        // turn has to make this cut first.
        check("\u00ab suivante \u00bb at the end of a longer turn is heard", "",
              DivePhrases::isResume(DivePhrases::lastSentence("Ah, c'est fou ce tableau. Suivante.")));
    }
    // 10. Stopping the whole walk from inside a conversation.
    {
        bool held = true;
        for (const char* phrase : {"Arrête la révision", "On arrête tout", "Dis Siri, arrête"})
            held = held && TutorRules::stopsTheWalk(phrase);
        // "On arrête" counts as a stop right after a verdict, as `intentCases` has it, but inside
        // a conversation it must leave the walk running. "Bon, on arrête là." is one of the
        // goodbyes in `phraseChecks`: it ends the conversation and nothing more.
        for (const char* phrase : {"On arrête", "on arrête là", "Merci pour tout, on arrête là",
                                   "C'est tout, on arrête", "On arrête là, on reprend la révision",
                                   "J'arrête pas de le voir partout"})
            held = held && !TutorRules::stopsTheWalk(phrase);
        check("only a stop that names the walk stops it from inside a conversation", "", held);
    }
    // 11. A don't-know answer is not passed on as an answer.
    {
        // Repeats what a caller has to do before making the moment: a blank answer is replaced by
        // an empty one. Without that, "je sais pas" would reach the teacher as something the
        // learner had proposed.
        auto moment = [&](const std::string& answer) {
            return subjects.makeWalk(TutorRules::isBlankAnswer(answer) ? "" : answer, "wrong", "");
        };
        check("no answer is no answer: the teacher is not told to start from \u00ab je sais pas \u00bb", "",
              moment("Euh, je sais pas").said.empty() && moment(otherPainter).said == otherPainter);
    }
}

// --- Recorders and fixtures ------------------------------------------------------------

void ChunkLog::take(const QByteArray& chunk) {
    // The scan runs before the lock is taken, so a reader waits only for the short append. A chunk
    // counts as silent when every byte is zero, which is also the case for an empty one.
    const bool silent = std::all_of(chunk.begin(), chunk.end(), [](char byte) { return byte == 0; });
    std::lock_guard guard(lock);
    zeros.push_back(silent);
}

// Hands out a snapshot, so the caller can go through it while new chunks keep arriving. Its length
// tells how many chunks had come by that moment.
std::vector<bool> ChunkLog::copy() {
    std::lock_guard guard(lock);
    return zeros;
}

size_t ChunkLog::count() {
    std::lock_guard guard(lock);
    return zeros.size();
}

// The root mean square of a chunk of 16-bit little-endian samples, with 1 as full scale. An odd
// last byte is ignored, and a chunk without a whole sample gives 0, which avoids dividing by zero.
double Counter::level(const QByteArray& chunk) {
    const qsizetype samples = chunk.size() / 2;
    if (samples == 0) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.constData());
    double sum = 0;
    for (qsizetype i = 0; i < samples; ++i) {
        // The bytes are read as unsigned and joined low byte first, and only the finished 16 bits
        // are read as signed. FF 7F becomes 32767 and 00 80 becomes -32768; signed bytes would
        // spill their sign into the upper half.
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        const double scaled = sample / 32767.0;
        sum += scaled * scaled;
    }
    return std::sqrt(sum / static_cast<double>(samples));
}

// Works the level out before taking the lock. `peakLevel` is the loudest chunk's average level,
// not the highest single sample, and it is never reset, so it covers the whole recording.
void Counter::bump(const QByteArray& chunk) {
    const double chunkLevel = level(chunk);
    std::lock_guard guard(lock);
    ++count;
    peakLevel = std::max(peakLevel, chunkLevel);
}

// Sorts events by whether the learner has asked yet. Until `askedAt` is set, the teacher's words
// and seconds count as her opening; afterwards her words go to the reply and her audio is no
// longer measured. The sender sets `askedAt` under the same lock, so no event falls between the
// two.
void LiveLog::take(const DiveEvent& event) {
    std::lock_guard guard(lock);
    switch (event.kind) {
    case DiveEvent::Kind::ready: readyAt = Clock::now(); break;
    case DiveEvent::Kind::teacherAudio:
        // The wire carries 24,000 samples a second of two bytes each, so 48,000 bytes are one
        // second and 96,000 bytes count as 2.0.
        if (!askedAt) openingSeconds += static_cast<double>(event.audio.size()) / 48000.0;
        break;
    case DiveEvent::Kind::teacherText: (askedAt ? reply : opening) += event.text; break;
    case DiveEvent::Kind::learnerText: learner += event.text; break;
    case DiveEvent::Kind::ended:
        endReason = event.text;
        seconds = event.seconds;
        break;
    case DiveEvent::Kind::failed: failure = event.text; break;
    case DiveEvent::Kind::researching:
    case DiveEvent::Kind::researched:
    case DiveEvent::Kind::wrapping: break;
    }
}

const DiveCard& diveFixture() {
    // Built at the first call and then shared by the offline and the live checks. It is handed out
    // as const, so a check that needs a variant takes a copy, as `cardChecks` does for the
    // languages.
    static const DiveCard card = [] {
        DiveCard made;
        made.deck = "HdA";
        made.notetype = "Basic";
        made.question = "Qui a peint Guernica ?";
        made.answer = painter + ", 1937";
        made.fields = {{"Back Extra", "Huile sur toile, " + museum + ", Madrid."}};
        made.lapses = 2;
        made.priorReviews = 11;
        made.isNew = false;
        made.mistakes = {otherPainter};
        made.earlier = {"Pourquoi est-il en noir et blanc ?"};
        return made;
    }();
    return card;
}

const DiveWalk& walkFixture() {
    // The learner's wrong answer, the verdict and the question he asks about it, in the order
    // `DiveWalk::make` takes them.
    static const DiveWalk walk = DiveWalk::make(otherPainter, "wrong", "Pourquoi il l'a peint ?");
    return walk;
}

// --- Audio on this machine -----------------------------------------------------------------

namespace {

// Suspends the coroutine instead of blocking the thread, so the event loop keeps turning while the
// audio checks wait for chunks.
QCoro::Task<> pause(std::chrono::milliseconds length) { co_await QCoro::sleepFor(length); }

std::string errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        return "an unknown error";
    }
}

// Starts the audio with the log as its microphone callback; the error's text when it cannot start.
std::optional<std::string> startedInto(DiveAudio& audio, const std::shared_ptr<ChunkLog>& log) {
    try {
        // The callback holds its own share of the log, so the log stays valid for as long as the
        // audio keeps the callback. Note the sense of the return value: text means failure and
        // nothing means it started.
        audio.start([log](const QByteArray& chunk) { log->take(chunk); });
        return std::nullopt;
    } catch (...) {
        return errorText(std::current_exception());
    }
}

// 16-bit samples as wire bytes, little-endian whatever this machine is.
QByteArray wireBytes(const std::vector<int16_t>& samples) {
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Goes through an unsigned type so that the shift brings in no sign bits: -2 is FFFE and
        // is written as FE, then FF. `Counter::level` reads samples back in the same order.
        const auto bits = static_cast<uint16_t>(samples[i]);
        bytes[static_cast<qsizetype>(2 * i)] = static_cast<char>(bits & 0xff);
        bytes[static_cast<qsizetype>(2 * i + 1)] = static_cast<char>(bits >> 8);
    }
    return bytes;
}

} // namespace

// Opens a conversation's own audio, counts chunks for two seconds, forces a route change and
// counts again. The three checks are reported only after the audio has stopped. If the audio
// cannot open, one failed check takes their place.
QCoro::Task<> audioSmoke(DiveCheck check, DiveSubjects subjects) {
    auto counter = std::make_shared<Counter>();
    auto audio = std::make_unique<DiveAudio>(nullptr);
    std::exception_ptr failed;
    try {
        audio->start([counter](const QByteArray& chunk) { counter->bump(chunk); });
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        check("the conversation's audio opens", errorText(failed), false);
        co_return;
    }
    audio->setOutputVolume(0);
    // One second of silence on the wire, 24,000 samples of two bytes, so that the playing side is
    // in use as well.
    audio->play(QByteArray(48000, '\0'));
    co_await pause(2000ms);
    int first = 0;
    {
        std::lock_guard guard(counter->lock);
        first = counter->count;
    }
    QCoro::Task<> changing = subjects.changeRoute(*audio);
    co_await std::move(changing);
    // The mute is repeated after the route change so that it holds for the rebuilt audio too.
    audio->setOutputVolume(0);
    co_await pause(1500ms);
    int later = 0;
    double peak = 0;
    {
        std::lock_guard guard(counter->lock);
        later = counter->count - first;
        peak = counter->peakLevel;
    }
    audio->stop();
    // At 100 ms a chunk, two seconds can bring about 20, and 10 are enough. The later check asks
    // for 8 of about 15 on the same grounds, which leaves room for a slow start.
    check("the echo-cancelled microphone delivers 100 ms chunks", std::to_string(first) + " chunks in 2 s",
          first >= 10);
    check("\u2026and they carry sound, not silence",
          peak > 0 ? "the room at " + std::to_string(static_cast<int64_t>(std::round(20 * std::log10(peak)))) +
                         " dBFS"
                   : "every sample zero",
          peak > 0);
    check("\u2026and still does after a route change rebuilds it", std::to_string(later) + " chunks in 1.5 s",
          later >= 8);
}

// Lends the walk's microphone to a conversation and follows it through speech, two kinds of route
// change and the hand-back, then opens a second microphone beside it. Nearly all results are
// differences between chunk counts taken along the way, so moving a pause or a count changes what
// the later checks measure. Once the listener is capturing, every way out shuts it down.
QCoro::Task<> borrowedAudioSmoke(DiveCheck check, DiveSubjects subjects) {
    std::shared_ptr<SpeechListener> listener;
    std::exception_ptr failed;
    try {
        QCoro::Task<std::shared_ptr<SpeechListener>> preparing = SpeechListener::prepare(std::vector<std::string>());
        listener = co_await std::move(preparing);
        listener->startCapture();
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        check("the walk's microphone opens", errorText(failed), false);
        co_return;
    }
    auto walkBuffers = [&] { return listener->sink().count(); };

    auto log = std::make_shared<ChunkLog>();
    auto lent = std::make_unique<DiveAudio>(listener, subjects.lentAudio());
    if (std::optional<std::string> refused = startedInto(*lent, log)) {
        check("the conversation borrows the walk's microphone", *refused, false);
        listener->shutdown();
        co_return;
    }
    lent->setOutputVolume(0);
    co_await pause(1500ms);
    const auto a = static_cast<int64_t>(log->count());

    // Half a second of a 440 Hz tone in place of the teacher's voice.
    std::vector<int16_t> tone(12000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 24000) * 8000);
    lent->play(wireBytes(tone));
    // The snapshot is taken 450 ms into a tone of 500 ms, so she is still speaking when it ends.
    co_await pause(450ms);
    const std::vector<bool> during = log->copy();
    co_await pause(1500ms);
    const auto b = static_cast<int64_t>(log->count());

    QCoro::Task<> changing = subjects.changeRoute(*lent);
    co_await std::move(changing);
    lent->setOutputVolume(0);
    co_await pause(1000ms);
    const auto d = static_cast<int64_t>(log->count());
    const int64_t c = d - b;

    std::string outcome = "reopened";
    try {
        listener->simulateRouteChange();
    } catch (...) {
        // The error's text replaces "reopened", which makes the check below fail and explain
        // itself while the remaining steps still run.
        outcome = errorText(std::current_exception());
    }
    co_await pause(1000ms);
    const int64_t e = static_cast<int64_t>(log->count()) - d;

    lent->stop();
    co_await pause(300ms);
    // Counted 300 ms after the conversation let go, so that only buffers arriving from then on
    // show that the walk still has its microphone.
    const int64_t f = walkBuffers();
    co_await pause(500ms);

    check("the conversation hears through the walk's microphone", std::to_string(a) + " chunks in 1.5 s", a >= 12);
    {
        std::vector<bool> window;
        // Chunk number `a` is left out because it may have begun before the tone did. With 15
        // chunks before the tone and 19 in the snapshot, the window holds chunks 16, 17 and 18. If
        // nothing came during the tone the window stays empty, and the check asks for at least one
        // chunk.
        if (static_cast<int64_t>(during.size()) > a + 1) window.assign(during.begin() + a + 1, during.end());
        const auto silent = std::count(window.begin(), window.end(), true);
        std::string marks;
        for (bool zero : window) marks += zero ? '0' : '1';
        check("on a loudspeaker it is silent while she speaks",
              std::to_string(silent) + " of " + std::to_string(window.size()) + " chunks silent " + marks,
              !window.empty() && silent == static_cast<int64_t>(window.size()));
    }
    // Chunks that arrived in the 1.5 seconds after the snapshot. The tone runs on for about 50 ms
    // of that, so up to 15 are possible and 10 are enough.
    const int64_t since = b - static_cast<int64_t>(during.size());
    check("and hears again once she has finished", std::to_string(since) + " chunks since", since >= 10);
    check("a route change mid-conversation keeps the lent microphone", std::to_string(c) + " chunks in 1 s", c >= 6);
    check("the walk's microphone, rebuilt on a new engine, still carries the conversation",
          outcome + ", " + std::to_string(e) + " chunks in 1 s", outcome == "reopened" && e >= 6);
    const int64_t returned = walkBuffers() - f;
    check("the walk keeps its microphone when the conversation ends", std::to_string(returned) + " buffers since",
          returned > 0);

    // The walk and a conversation with its own microphone, side by side.
    auto second = std::make_shared<ChunkLog>();
    // Without a listener to borrow from, this audio opens a microphone of its own while the walk's
    // listener is still alive.
    auto own = std::make_unique<DiveAudio>(nullptr);
    if (std::optional<std::string> refused = startedInto(*own, second)) {
        check("on a Mac, its own microphone opens beside the walk's", *refused, false);
        listener->shutdown();
        co_return;
    }
    own->setOutputVolume(0);
    co_await pause(1500ms);
    const auto h = static_cast<int64_t>(second->count());
    own->stop();
    co_await pause(300ms);
    const int64_t i = walkBuffers();
    try {
        // Asks the walk's listener to capture again after the second microphone has closed. An
        // error here is not reported by itself, because the buffers counted over the next 700 ms
        // decide the check.
        listener->startCapture();
    } catch (...) {
    }
    co_await pause(700ms);
    check("on a Mac, its own echo-cancelled microphone opens beside the walk's",
          std::to_string(h) + " chunks in 1.5 s", h >= 12);
    const int64_t after = walkBuffers() - i;
    check("\u2026and the walk's microphone is still there after it", std::to_string(after) + " buffers since",
          after > 0);
    listener->shutdown();
}

// --- Live conversations ----------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> synthesize(std::string text, std::shared_ptr<VeruduvaClient> client,
                                                  std::shared_ptr<std::string> why) {
    // Turns a text into speech as the microphone would send it, by way of a temporary sound file.
    // `why` is set ahead of each group of steps that can fail, so whichever one gives up, the
    // caller has a reason to print.
    QByteArray audio;
    try {
        QCoro::Task<QByteArray> speaking =
            client->speak(std::move(text), VeruduvaClient::SpeechKind::feedback, "fr", std::nullopt);
        audio = co_await std::move(speaking);
    } catch (const std::exception& error) {
        *why = error.what();
        co_return std::nullopt;
    }
    *why = std::to_string(audio.size()) + " bytes of speech, too few to be the question";
    if (audio.size() <= 2000) co_return std::nullopt;
    *why = "the service's speech could not be read as audio";
    const fs::path file = fs::temp_directory_path() / ("divetest-question-" + eightCharacters() + ".mp3");
    const SelfTest::Leftover held(file);
    // Deletes the sound file on every way out of the coroutine. `sound` is declared later and so
    // is destroyed first, which means the file is no longer being read when it goes.
    struct Removed {
        fs::path file;
        ~Removed() {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    } removed{file};
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(audio.constData(), audio.size());
        if (!out) co_return std::nullopt;
    }
    std::unique_ptr<SoundFile> sound = SoundFile::open(file);
    if (!sound) co_return std::nullopt;
    AudioBuffer whole = sound->read(sound->frames());
    if (whole.samples.empty()) co_return std::nullopt;
    std::shared_ptr<DiveAudio::Converter> converter = DiveAudio::wireConverter(whole.format);
    if (!converter) co_return std::nullopt;
    std::optional<std::vector<int16_t>> wire = converter->convert(whole);
    // 12,000 samples are half a second on the wire; anything shorter cannot be the spoken
    // question.
    if (!wire || wire->size() <= 12000) co_return std::nullopt;
    co_return wireBytes(*wire);
}

namespace {

using Clock = LiveLog::Clock;

// The learner's side of a live conversation: a chunk every 100 ms on a fixed
// grid, until its own stop tests end it or the conversation is over.
struct Sender : std::enable_shared_from_this<Sender> {
    std::shared_ptr<DiveLink> link;
    std::shared_ptr<LiveLog> log;
    Clock::time_point start;
    // Stretches or shrinks the sender's own timing, so that a test can run a conversation faster:
    // at 0.1 the 100 ms grid becomes 10 ms and a wait of 9 seconds becomes 0.9.
    double scale = 1;
    // Decides one cycle: false stops the sender (after calling end() when it says so).
    std::function<bool(bool firstCycle, QByteArray& chunk)> cycle;
    // Set by `converse` when the event stream ends. `tick` looks at it first, so a timer that
    // fires later sends nothing more.
    std::atomic<bool> cancelled = false;
    // When the next chunk is due. It moves on by fixed steps and is never set from the current
    // time again after `run`.
    Clock::time_point deadline;
    bool firstCycle = true;

    Clock::duration scaled(std::chrono::milliseconds length) const {
        return std::chrono::duration_cast<Clock::duration>(length * scale);
    }
    void run() {
        deadline = Clock::now();
        tick();
    }
    void tick() {
        if (cancelled) return;
        // The chunk starts as silence and `cycle` may write speech over it. A cycle that leaves it
        // alone still sends a full chunk, so the stream has no gaps while the learner is quiet.
        QByteArray chunk(DiveProtocol::chunkBytes, '\0');
        const bool goOn = cycle(firstCycle, chunk);
        firstCycle = false;
        if (!goOn) return;
        link->send(chunk);
        // Adds to the planned time and not to the present one, so delays do not pile up. If the
        // tick due at 100 ms runs at 130, the next is still due at 200 and the wait is 70 ms. When
        // the sender is more than a step behind, the wait is zero and it catches up.
        deadline += scaled(100ms);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The timer holds only a weak reference. It does not keep the sender alive after the
        // conversation, and a timer that fires too late finds nothing to do. For this to work the
        // sender must be owned by a shared pointer, as in `converse`.
        std::weak_ptr<Sender> self = weak_from_this();
        QTimer::singleShot(std::max(wait, 0ms), Qt::PreciseTimer, [self] {
            if (auto sender = self.lock()) sender->tick();
        });
    }
};

// Opens the conversation, runs the learner's side beside it and takes every
// event into the log until the stream ends; the sender then stops.
QCoro::Task<> converse(std::shared_ptr<DiveLink> link, std::shared_ptr<LiveLog> log, std::optional<DiveWalk> walk,
                       double scale, std::function<bool(const Sender&, bool, QByteArray&)> cycle) {
    auto sender = std::make_shared<Sender>();
    sender->link = link;
    sender->log = log;
    // Taken before the link is opened, so the time limits counted from the start include the time
    // it takes to connect.
    sender->start = Clock::now();
    sender->scale = scale;
    std::shared_ptr<DiveEventStream> stream =
        link->open(diveFixture(), std::nullopt, TeacherLanguage::fr, std::move(walk));
    // `cycle` is stored inside the sender, so a shared pointer captured here would make the sender
    // own itself and never be freed. The plain pointer is enough because the callback cannot
    // outlive the object that holds it.
    const Sender* raw = sender.get();
    sender->cycle = [raw, cycle = std::move(cycle)](bool first, QByteArray& chunk) { return cycle(*raw, first, chunk); };
    sender->run();
    // Waits for the stream itself to finish, not for the sender. After the learner's side hangs up
    // the loop goes on, and that is how the closing event with its reason still reaches the log.
    for (;;) {
        QCoro::Task<std::optional<DiveEvent>> waiting = stream->next();
        std::optional<DiveEvent> event = co_await std::move(waiting);
        if (!event) break;
        log->take(*event);
    }
    sender->cancelled = true;
}

std::string secondsShort(Clock::duration length) {
    return fmt::format("{:.1f} sec", std::chrono::duration<double>(length).count());
}

} // namespace

// Lets the teacher open, asks a synthesized question and judges the whole exchange from the log.
// The question is made before the line is opened, so a failure there costs no conversation and is
// reported as one failed check.
QCoro::Task<> liveConversation(std::shared_ptr<DiveLink> link, std::shared_ptr<VeruduvaClient> client,
                               DiveCheck check, double timeScale) {
    auto why = std::make_shared<std::string>();
    QCoro::Task<std::optional<QByteArray>> synthesizing =
        synthesize("Et il est où aujourd'hui, ce tableau ? Il a toujours été là-bas ?", client, why);
    const std::optional<QByteArray> speech = co_await std::move(synthesizing);
    if (!speech) {
        check("the spoken question could be synthesized", *why, false);
        co_return;
    }
    auto log = std::make_shared<LiveLog>();
    // Position and flag live behind shared pointers because the callback is copied on its way into
    // the sender; all copies must advance the same question.
    auto position = std::make_shared<qsizetype>(0);
    auto begun = std::make_shared<bool>(false);
    auto speak = [log, link, speech = *speech, position, begun](const Sender& sender, bool first, QByteArray& chunk) {
        const Clock::time_point now = Clock::now();
        {
            std::lock_guard guard(log->lock);
            if (!first) {
                // Hangs up 28 seconds after the question, or 75 seconds after the start when
                // things never get that far. Returning false stops the sender only; `converse`
                // goes on reading until the service closes the stream.
                if ((log->askedAt && now - *log->askedAt >= sender.scaled(28s)) ||
                    now - sender.start >= sender.scaled(75s)) {
                    link->end();
                    return false;
                }
            }
            // Leaves the teacher nine seconds from the moment the line is ready to speak her
            // opening. Setting `askedAt` here is also what makes `LiveLog::take` file her later
            // words under the reply.
            if (!*begun && log->readyAt && now - *log->readyAt >= sender.scaled(9s)) {
                log->askedAt = now;
                *begun = true;
            }
        }
        if (*begun && *position < speech.size()) {
            // The last piece is usually shorter than a chunk, and the rest of that chunk stays
            // silent. Once the question has been sent, silent chunks go on until the time is up.
            const qsizetype taken = std::min<qsizetype>(DiveProtocol::chunkBytes, speech.size() - *position);
            std::copy_n(speech.constData() + *position, taken, chunk.data());
            *position += taken;
        }
        return true;
    };
    const Clock::time_point start = Clock::now();
    QCoro::Task<> conversing = converse(link, log, std::nullopt, timeScale, speak);
    co_await std::move(conversing);

    std::lock_guard guard(log->lock);
    // The ten seconds are real time and are not scaled, unlike the sender's waits.
    const bool opened = log->readyAt && *log->readyAt - start < std::chrono::seconds(10);
    check("the conversation opens",
          log->readyAt ? "live in " + secondsShort(*log->readyAt - start) : log->failure.value_or("never"), opened);
    check("the teacher speaks first, on the card", cutQuoted(log->opening, 140),
          log->openingSeconds >= 2.0 && !log->opening.empty());
    check("his spoken question is heard", inGuillemets(log->learner),
          text::lowercased(log->learner).find("aujourd") != std::string::npos);
    const std::string reply = text::lowercased(log->reply);
    bool place = false;
    // Any one of these places will do, as the answer may name where the painting hangs now or
    // where it was before. The length test beside it rejects a reply that is hardly more than the
    // bare name.
    for (const char* word : {"madrid", "reina", "sofia", "sofía", "prado", "moma", "new york"})
        place = place || reply.find(word) != std::string::npos;
    check("she answers it, in French", cutQuoted(log->reply, 220), text::graphemeCount(log->reply) > 40 && place);
    // "learner" as the reason shows that the conversation ended because this side hung up and not
    // through a limit or an error.
    check("the line is hung up cleanly",
          log->endReason.value_or("no end") + " after " + std::to_string(log->seconds.value_or(-1)) + " s",
          log->endReason == std::string("learner"));
}

// The learner stays silent throughout and the walk moment carries his question. `askedAt` is
// therefore never set, and all of the teacher's words are collected as her opening, which is the
// text judged below.
QCoro::Task<> liveWalkConversation(std::shared_ptr<DiveLink> link, DiveCheck check, double timeScale) {
    auto log = std::make_shared<LiveLog>();
    auto silence = [log, link](const Sender& sender, bool first, QByteArray&) {
        if (first) return true;
        const Clock::time_point now = Clock::now();
        bool stop = false;
        {
            // The lock covers only the look at the log and is released before `end()` is called.
            std::lock_guard guard(log->lock);
            stop = (log->readyAt && now - *log->readyAt >= sender.scaled(16s)) ||
                   now - sender.start >= sender.scaled(45s);
        }
        if (stop) link->end();
        return !stop;
    };
    QCoro::Task<> conversing = converse(link, log, DiveWalk::make(otherPainter, "wrong", "Pourquoi il a peint Guernica ?"),
                                        timeScale, silence);
    co_await std::move(conversing);

    std::lock_guard guard(log->lock);
    const std::string opening = text::lowercased(log->opening);
    bool subject = false;
    for (const char* word : {"bombard", "guerre", "franco", "luftwaffe", "condor", "basque", "civil", "1937"})
        subject = subject || opening.find(word) != std::string::npos;
    check("mid-walk, she opens on his question", cutQuoted(log->opening, 220),
          text::graphemeCount(opening) > 30 && subject);
    check("the line is hung up cleanly", log->endReason.value_or(log->failure.value_or("no end")),
          log->endReason == std::string("learner"));
}

// --- The command ---------------------------------------------------------------------------------

namespace {

// Runs the groups that belong to the mode, one after another. No mode at all means offline. `out`
// is taken by reference, which holds because `diveTest` blocks until this coroutine is done.
QCoro::Task<> families(std::string mode, std::ostream& out, DiveCheck check, DiveSubjects subjects) {
    auto header = [&](const std::string& line) {
        out << line << '\n';
        out.flush();
    };
    if (mode.empty() || mode == "offline" || mode == "all") {
        header("deep dive \u2014 offline");
        offlineDiveChecks(check, subjects);
        header("deep dive mid-walk \u2014 offline");
        offlineWalkChecks(check, subjects);
    }
    // Only the mode "audio" comes here. "all" stands for the offline and the service groups and
    // does not open the microphone.
    if (mode == "audio") {
        header("deep dive \u2014 audio engine");
        QCoro::Task<> engine = audioSmoke(check, subjects);
        co_await std::move(engine);
        header("deep dive mid-walk \u2014 the walk's microphone, lent");
        QCoro::Task<> lent = borrowedAudioSmoke(check, subjects);
        co_await std::move(lent);
    }
    if (mode == "proxy" || mode == "all") {
        // The address as printed: a password in it is never shown.
        auto address = [] { return shownAddress(VeruduvaClient::baseURL()); };
        header("deep dive \u2014 through " + address());
        // Without an address or a token nothing can be asked: one line says what to set.
        if (auto problem = serviceSetupProblem(VeruduvaClient::baseURL())) {
            check("this device can reach the tutor service", *problem, false);
            co_return;
        }
        std::shared_ptr<VeruduvaClient> client = VeruduvaClient::ephemeral(VeruduvaClient::baseURL());
        QCoro::Task<> conversation =
            liveConversation(std::make_shared<ProxyDiveLink>(client), client, check, subjects.timeScale);
        co_await std::move(conversation);
        header("deep dive mid-walk \u2014 through " + address());
        // The second conversation gets a link of its own and shares only the client with the
        // first.
        QCoro::Task<> walk = liveWalkConversation(std::make_shared<ProxyDiveLink>(client), check, subjects.timeScale);
        co_await std::move(walk);
    }
}

} // namespace

void diveTest(const Words& words, std::ostream& out, const DiveSubjects& subjects) {
    static const std::set<std::string> modes = {"offline", "audio", "proxy", "all"};
    const std::string mode = words.empty() ? std::string() : words.front();
    // An unknown mode is refused before the sandbox exists or any check has run. Only the first
    // word is looked at.
    if (!words.empty() && !modes.contains(mode)) throw UnknownCommand("divetest " + mode);
    SelfTest::InterruptCleanup interrupts;
    ensureLiveApplication();
    int run = 0;
    SelfTest::Tally tally(out);
    {
        // The sandbox has a block of its own, so it is gone before the tally is closed. The tally
        // and the counter stand outside it because they are still needed afterwards.
        SelfTest::Sandbox sandbox("divetest", "Dive");
        DiveCheck check = [&](const std::string& name, const std::string& detail, bool ok) {
            ++run;
            tally.check(name, detail, ok);
        };
        // Blocks until the last group is done. The check callback refers to `run` and `tally` by
        // reference, so this function must not return earlier.
        blockingWait(families(mode, out, check, subjects));
    }
    // A run without a single check would otherwise reach the line saying that all of them passed.
    if (run < 1) throw TestFailure("divetest ran no check");
    tally.finish("divetest", "deep dive: all checks passed.");
}

void diveTest(const Words& words, std::ostream& out) { diveTest(words, out, DiveSubjects()); }

} // namespace vellorin::CLI
