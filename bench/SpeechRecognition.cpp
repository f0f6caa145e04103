// How well a walk hears: takes played through the live listener (voice
// detection, conversion, the front end, turn ends, the recognizer), as a
// learner's answers reach it from the microphone, each judged against its
// card (the deck's other answers as competitors, the walk's command words).
//
// Two sets. The tuned set, on which the margins and settings were chosen:
// French and English answers (and Spanish and Russian ones, whose walks give
// commands in French) by three espeak-ng voices each over a noise floor, a
// wrong answer not in the deck for each card, every command word, and the
// replies after a verdict with answers spoken in their place; then the same
// voices in pink and brown noise at 14 and 7 dB, a reverberant room of its
// own and at 145 and 200 words a minute (reported apart); and a wide part
// ("tuned-wide"): the held-out set's kinds of room at other levels, said by
// voices and at speeds neither set uses. The held-out
// set, on which nothing is tuned: other espeak-ng voices and speeds from 120
// to 220 words a minute, flite's English voices, babble, pink and brown
// noise at 5, 10 and 20 dB, a room's reverberation, answers cut by a
// pause, a quiet room whose floor is pink noise at -60 dBFS (the wide
// tuned part has one at -70 dBFS), and a recording's digital silence. A numbers part: cards answered in digits, said in the ways people say them. A recorded part, English: people's takes (Debian's pocketsphinx-testdata)
// in the held-out set's rooms. A walk's phrases part, measured alone: every phrase of the walk's rules in each place
// they are read, by voices neither set uses, judged by what the walk does with what was heard. Reports per set, language, room and voice family the answers heard,
// wrong answers taken for the card's, commands heard and other speech taken
// for a command; for the tuned set also a sweep of the margins; and the
// real-time factor of listening on one core.
#include "core/anki/StarterDeck.hpp"
#include "core/base/Diag.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/speech/Phonemizer.hpp"
#include "live/speech/SoundFile.hpp"
#include "live/speech/SpeechFrontEnd.hpp"
#include "live/speech/SpeechListener.hpp"
#include "live/speech/SpeechModels.hpp"
#include "live/speech/SpeechRecognizer.hpp"
#include "live/speech/WaitFor.hpp"
#include "live/walk/WalkSpeech.hpp"
#include "tests/live/speech/VirtualMicrophone.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace {

using namespace vellorin;

struct Pair {
    const char* answer;
    const char* wrong; // a wrong answer that is not in the deck
};

const Pair frenchPairs[] = {
    {"la tour Eiffel", "le pont neuf"},          {"Paris", "Marseille"},
    {"le château de Versailles", "le Louvre"},   {"Victor Hugo", "Émile Zola"},
    {"la Seine", "le Rhône"},                    {"Napoléon Bonaparte", "Louis quatorze"},
    {"mille sept cent quatre-vingt-neuf", "mille huit cent quinze"},
    {"la photosynthèse", "la respiration"},      {"le cœur", "le foie"},
    {"une pomme", "une poire"},                  {"le chat", "le lapin"},
    {"la lune", "le soleil"},                    {"l'océan Atlantique", "la mer du Nord"},
    {"le mont Blanc", "les Pyrénées"},           {"Jules César", "Charlemagne"},
    {"la Révolution française", "la guerre de cent ans"},
    {"le fromage", "le beurre"},                 {"une bibliothèque", "une boulangerie"},
    {"la grenouille", "le crapaud"},             {"le printemps", "l'automne"},
    {"Marie Curie", "Simone Veil"},              {"la gravité", "le magnétisme"},
    {"un triangle", "un carré"},                 {"le cerveau", "les poumons"},
    {"la Loire", "la Garonne"},                  {"Molière", "Racine"},
    {"un éléphant", "une girafe"},               {"la Bretagne", "la Normandie"},
    {"le violon", "la trompette"},               {"l'hydrogène", "l'oxygène"},
    {"une montagne", "une vallée"},              {"le dictionnaire", "le journal"},
    {"la baguette", "le croissant"},             {"Jeanne d'Arc", "Catherine de Médicis"},
    {"le Danube", "le Rhin"},                    {"une étoile filante", "une comète"},
    {"la démocratie", "la monarchie"},           {"le papillon", "l'abeille"},
    {"Claude Monet", "Paul Cézanne"},            {"la Méditerranée", "la Manche"},
};

const Pair englishPairs[] = {
    {"the mitochondria", "the cell wall"},       {"George Washington", "Abraham Lincoln"},
    {"the Pacific Ocean", "the Indian Ocean"},   {"photosynthesis", "fermentation"},
    {"Shakespeare", "Charles Dickens"},          {"the heart", "the kidney"},
    {"London", "Manchester"},                    {"oxygen", "nitrogen"},
    {"the Amazon river", "the Mississippi"},     {"Isaac Newton", "Galileo"},
    {"a triangle", "a hexagon"},                 {"Mount Everest", "Kilimanjaro"},
    {"the Roman Empire", "the Ottoman Empire"},  {"gravity", "friction"},
    {"an elephant", "a rhinoceros"},             {"the piano", "the guitar"},
    {"Jupiter", "Saturn"},                       {"democracy", "dictatorship"},
    {"a butterfly", "a dragonfly"},              {"the Sahara desert", "the Gobi desert"},
};

// For each card of the tuned set, in the same order, a second wrong answer a word or a sound away from
// the card's: the wrong answers a learner gives are often that near, and they share all but that word.
const char* const frenchNearMisses[] = {
    "la tour Montparnasse", "Calais", "le château de Chambord", "Victor Lanoux", "la Saône",
    "Napoléon trois", "mille sept cent quatre-vingt-treize", "la photographie", "le corps", "une prune",
    "le chien", "la plume", "l'océan Pacifique", "le mont Ventoux", "Jules Verne",
    "la Révolution russe", "le potage", "une discothèque", "la citrouille", "le beau temps",
    "Marie Antoinette", "la gravure", "un rectangle", "le corbeau", "la gloire",
    "la lumière", "un enfant", "l'Espagne", "le violoncelle", "l'halogène",
    "une campagne", "le missionnaire", "la raquette", "Jeanne Moreau", "le Doubs",
    "une étoile de mer", "la diplomatie", "le pavillon", "Claude Debussy", "la mer Baltique",
};

const char* const englishNearMisses[] = {
    "the chloroplast", "George Harrison", "the Arctic Ocean", "photography", "Shackleton",
    "the head", "Lisbon", "hydrogen", "the Amazon forest", "Isaac Asimov",
    "a rectangle", "Mount Vesuvius", "the Persian Empire", "density", "an antelope",
    "the cello", "Neptune", "bureaucracy", "a firefly", "the Mojave desert",
};

const Pair spanishPairs[] = {
    {"el jardín de las delicias", "la casa blanca"}, {"Madrid", "Sevilla"},
    {"el perro", "el gato"},                       {"la manzana", "la naranja"},
    {"Miguel de Cervantes", "Federico García Lorca"}, {"el río Ebro", "el río Tajo"},
    {"la biblioteca", "la panadería"},             {"el corazón", "el pulmón"},
    {"la luna", "el sol"},                         {"la primavera", "el otoño"},
    {"Pablo Picasso", "Salvador Dalí"},            {"el océano Pacífico", "el mar Mediterráneo"},
    {"la guitarra", "el piano"},                   {"el caballo", "la vaca"},
    {"la montaña", "el valle"},                    {"el museo del Prado", "la Alhambra"},
    {"la democracia", "la monarquía"},             {"el chocolate", "el café"},
    {"la mariposa", "la abeja"},                   {"el triángulo", "el cuadrado"},
};

const Pair russianPairs[] = {
    {"весна", "осень"},       {"Москва", "Петербург"}, {"собака", "кошка"},     {"книга", "газета"},
    {"молоко", "вода"},       {"красный", "зелёный"},  {"Пушкин", "Толстой"},   {"солнце", "луна"},
    {"дом", "окно"},          {"река Волга", "река Дон"}, {"спасибо", "пожалуйста"}, {"учитель", "ученик"},
    {"зима", "лето"},         {"хлеб", "сыр"},         {"город", "деревня"},    {"яблоко", "груша"},
    {"музыка", "картина"},    {"друг", "брат"},        {"море", "озеро"},       {"звезда", "планета"},
};

struct Voice {
    std::string name;   // "fr+f3", "slt"
    bool flite = false; // else espeak-ng
    int speed = 175;    // words a minute (espeak-ng)
    std::filesystem::path recording = {}; // a person's take, said whatever the text
    std::string family() const { return !recording.empty() ? "recorded" : flite ? "flite" : "espeak-ng"; }
};

struct Room {
    enum class Noise { floor, babble, pink, brown, white } noise = Noise::floor;
    double snr = 0;      // dB, for babble, pink and brown
    bool reverb = false; // a small room's reverberation
    bool pause = false;  // the answer said in two halves, 0.9 s apart
    std::string reverberance = "50 50 60"; // sox's reverb: reverberance, high frequencies damped, room scale (%)
    int speed = 0;                         // words a minute in place of the voice's own; 0 keeps it
    double pinkFloor = 0;                  // dBFS: a quiet room's floor of pink noise in place of the white one
    bool clean = false;                    // no floor at all: a recording's digital silence around the words
    std::string name() const {
        if (clean) return "quiet, digital silence";
        if (pinkFloor < 0) return fmt::format("quiet, pink floor {} dBFS", pinkFloor);
        if (reverb) return reverberance == Room{}.reverberance ? "reverb" : "reverb " + reverberance;
        if (pause) return "pause";
        if (speed) return fmt::format("{} words a minute", speed);
        switch (noise) {
        case Noise::floor: return "quiet";
        case Noise::babble: return fmt::format("babble {} dB", snr);
        case Noise::pink: return fmt::format("pink {} dB", snr);
        case Noise::brown: return fmt::format("brown {} dB", snr);
        case Noise::white: return fmt::format("white {} dB", snr);
        }
        return "";
    }
};

std::filesystem::path folder() {
    static std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellorin-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        return std::filesystem::path(pattern);
    }();
    return dir;
}

std::filesystem::path freshFile(const char* stem) {
    static int made = 0;
    return folder() / fmt::format("{}-{}.wav", stem, made++);
}

// 16-bit PCM, 16 kHz mono.
void writeTake(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (float sample : samples) {
        auto value = static_cast<int16_t>(std::lrint(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
        u16(static_cast<uint16_t>(value));
    }
}

std::vector<float> spoken(const std::string& text, const Voice& voice) {
    if (!voice.recording.empty())
        return SoundFile::readForRecognizer(voice.recording).value_or(std::vector<float>{});
    auto path = freshFile("say");
    if (voice.flite) {
        QStringList arguments{"-voice", QString::fromStdString(voice.name), "-t", QString::fromStdString(text),
                              "-o", QString::fromStdString(path.string())};
        // Another pace than the voice's own, at which it speaks about 175 words a minute.
        if (voice.speed != 175) arguments << "--setf" << QString("duration_stretch=%1").arg(175.0 / voice.speed);
        QProcess::execute("flite", arguments);
    } else {
        QProcess::execute("espeak-ng", {"-v", QString::fromStdString(voice.name), "-s", QString::number(voice.speed),
                                        "-w", QString::fromStdString(path.string()), QString::fromStdString(text)});
    }
    auto samples = SoundFile::readForRecognizer(path).value_or(std::vector<float>{});
    std::filesystem::remove(path);
    return samples;
}

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float sample : samples) sum += double(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Noise the length of `length` samples, at unit RMS.
std::vector<float> noiseOf(Room::Noise kind, size_t length, std::mt19937& random,
                           const std::vector<std::vector<float>>& talkers) {
    std::normal_distribution<float> white(0.0f, 1.0f);
    std::vector<float> noise(length, 0.0f);
    if (kind == Room::Noise::white) {
        for (auto& sample : noise) sample = white(random);
    } else if (kind == Room::Noise::pink) {
        // Paul Kellet's filter of white noise.
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (auto& sample : noise) {
            double w = white(random);
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            sample = static_cast<float>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
            b6 = w * 0.115926;
        }
    } else if (kind == Room::Noise::brown) {
        double level = 0;
        for (auto& sample : noise) {
            level = 0.995 * level + 0.1 * white(random);
            sample = static_cast<float>(level);
        }
    } else if (kind == Room::Noise::babble) {
        // Other talkers, each from a place of its own, looped.
        for (const auto& talker : talkers) {
            if (talker.empty()) continue;
            size_t offset = std::uniform_int_distribution<size_t>(0, talker.size() - 1)(random);
            for (size_t i = 0; i < length; ++i) noise[i] += talker[(i + offset) % talker.size()];
        }
    }
    double level = rms(noise);
    if (level > 0)
        for (auto& sample : noise) sample = static_cast<float>(sample / level);
    return noise;
}

std::vector<float> reverberated(const std::vector<float>& samples, const std::string& setting) {
    auto dry = freshFile("dry"), wet = freshFile("wet");
    writeTake(dry, samples);
    QStringList arguments{QString::fromStdString(dry.string()), QString::fromStdString(wet.string()), "reverb"};
    arguments += QString::fromStdString(setting).split(' ', Qt::SkipEmptyParts);
    QProcess::execute("sox", arguments);
    auto out = SoundFile::readForRecognizer(wet).value_or(samples);
    std::filesystem::remove(dry);
    std::filesystem::remove(wet);
    return out;
}

// A take of `text`: 0.4 s of the room before the words, 2 s after.
std::filesystem::path take(const std::string& text, const Voice& speaker, const Room& room, std::mt19937& random,
                           const std::vector<std::vector<float>>& talkers) {
    Voice voice = speaker;
    if (room.speed && !voice.flite && voice.recording.empty()) voice.speed = room.speed;
    std::vector<float> words;
    if (room.pause) {
        auto parts = Phonemizer::words(text);
        size_t half = std::max<size_t>(1, parts.size() / 2);
        std::string first, second;
        for (size_t i = 0; i < parts.size(); ++i) (i < half ? first : second) += (i % half ? " " : "") + parts[i];
        words = spoken(first, voice);
        if (!second.empty()) {
            words.insert(words.end(), 14400, 0.0f);
            auto rest = spoken(second, voice);
            words.insert(words.end(), rest.begin(), rest.end());
        }
    } else {
        words = spoken(text, voice);
    }
    if (room.reverb) words = reverberated(words, room.reverberance);
    const double speech = rms(words) > 0 ? rms(words) : 0.1;
    std::vector<float> samples(6400, 0.0f);
    samples.insert(samples.end(), words.begin(), words.end());
    samples.insert(samples.end(), 32000, 0.0f);
    if (room.pinkFloor < 0) {
        const auto pink = noiseOf(Room::Noise::pink, samples.size(), random, talkers);
        const double level = std::pow(10.0, room.pinkFloor / 20.0);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] += static_cast<float>(pink[i] * level);
    } else if (!room.clean) {
        std::normal_distribution<float> floor(0.0f, 0.003f);
        for (float& sample : samples) sample += floor(random);
    }
    if (room.noise != Room::Noise::floor) {
        auto noise = noiseOf(room.noise, samples.size(), random, talkers);
        const double level = speech / std::pow(10.0, room.snr / 20.0);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] += static_cast<float>(noise[i] * level);
    }
    auto path = freshFile("take");
    writeTake(path, samples);
    return path;
}

enum class Kind { answer, wrong, command, reply, chatter };

struct Judged {
    Kind kind;
    std::string set, language, room, family;
    std::string expected; // the card's answer, or the command spoken
    std::string transcript;
    bool anyAnswer = true;
    std::optional<Verification> verification;
    bool nearMiss = false; // a wrong answer a word or a sound away from the card's
    // For the walk's phrases set: what the walk should do with the turn ("stop", "keep", "dive", or "" for an
    // answer), and the card's answer the turn was heard for.
    std::string does = {}, card = {};
};

struct Listening {
    std::vector<Judged> judged;
    double audioSeconds = 0;
    double cpuSeconds = 0;
};

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One answer turn through the listener, timed as a walk's.
ListenResult heardThrough(Listening& run, const std::filesystem::path& file, const std::string& locale,
                          const ExpectedSpeech& expected) {
    using namespace std::chrono_literals;
    const double before = threadSeconds();
    auto listener = vellorin::waitFor(SpeechListener::prepare({{file, std::nullopt}}, locale));
    listener->expectSpeech(expected);
    listener->startCapture();
    auto result = vellorin::waitFor(listener->listen(std::nullopt, 1800ms, 30000ms, 8000ms, std::nullopt));
    listener->shutdown();
    run.cpuSeconds += threadSeconds() - before;
    run.audioSeconds += result.totalSeconds;
    return result;
}

// VELLORIN_BENCH_SOURCE=sound-server (beside tests/with-pulse.sh) also says
// each take into the virtual microphone and hears it through the listener's
// own capture, as a walk does, in real time; VELLORIN_BENCH_EVERY=N keeps
// one turn in N, so that a run takes minutes rather than hours.
struct SoundServerSource {
    std::optional<vellorin::testing::VirtualMicrophone> microphone;
    std::map<std::string, std::shared_ptr<SpeechListener>> listeners; // kept capturing, as a walk's
    int every = 1;
    int turns = 0;
    int agreeing = 0, compared = 0;

    static SoundServerSource& shared() {
        static SoundServerSource source;
        return source;
    }
    bool on() const { return microphone.has_value(); }

    SpeechListener& listener(const std::string& locale) {
        auto& listener = listeners[locale];
        if (!listener) {
            auto home = Hearing::resolve(locale);
            vellorin::waitFor(SpeechModels::shared().install(*home, {*home}));
            listener = std::make_shared<SpeechListener>(*home, SpeechListener::Dependencies{});
            listener->startCapture();
            vellorin::testing::VirtualMicrophone::flowing(listener->sink());
        }
        return *listener;
    }

    ListenResult heard(const std::filesystem::path& file, const std::string& locale,
                       const ExpectedSpeech& expected) {
        using namespace std::chrono_literals;
        SpeechListener& over = listener(locale);
        over.expectSpeech(expected);
        QTimer::singleShot(100ms, [this, file] { microphone->say(file); });
        auto result = vellorin::waitFor(over.listen(std::nullopt, 1800ms, 30000ms, 8000ms, std::nullopt));
        microphone->waitUntilSaid();
        return result;
    }
};

struct Language {
    std::string code, locale;
    std::vector<Pair> pairs;
    std::vector<Voice> tuned, heldOut;
    std::vector<const char*> nearMisses = {}; // per card, as the near misses above
    std::vector<Voice> wide = {};             // the wide tuned set's voices: neither set's
};

std::vector<Voice> espeak(std::initializer_list<const char*> names, int speed = 175) {
    std::vector<Voice> voices;
    for (const char* name : names) voices.push_back({name, false, speed});
    return voices;
}

template <size_t N> std::vector<Pair> pairsOf(const Pair (&pairs)[N]) {
    return {pairs, pairs + N};
}

// What the walk expects of the card: its answer among the deck's, the commands of the walk's language.
ExpectedSpeech cardSpeech(const Language& language, size_t card) {
    const bool teacherLanguage = language.code == "fr" || language.code == "en";
    BundleCard asked;
    asked.expected_answer = language.pairs[card].answer;
    std::vector<std::string> deck;
    for (const Pair& pair : language.pairs) deck.push_back(pair.answer);
    return WalkSpeech::answerAmong(asked, deck, language.code, teacherLanguage ? language.code : "fr");
}

// What the walk expects after the verdict on a card: its replies, and the card's answer said again.
ExpectedSpeech replyTurn(const Language& language, size_t card) {
    BundleCard asked;
    asked.expected_answer = language.pairs[card].answer;
    return WalkSpeech::replyAfter(asked, language.code, language.code);
}

void judgeTurn(Listening& run, Kind kind, const std::string& set, const Language& language, const Room& room,
               const Voice& voice, const std::string& said, const std::string& expectedText,
               const ExpectedSpeech& expected, std::mt19937& random, const std::vector<std::vector<float>>& talkers,
               bool nearMiss = false) {
    auto file = take(said, voice, room, random, talkers);
    // VELLORIN_BENCH_KINDS="command reply" hears turns of those kinds alone (answer, wrong, command, reply,
    // chatter); the others' takes are still made, so that every turn heard draws the noise it always did.
    if (const char* kinds = std::getenv("VELLORIN_BENCH_KINDS")) {
        static const char* names[] = {"answer", "wrong", "command", "reply", "chatter"};
        if (!QString(kinds).split(' ', Qt::SkipEmptyParts).contains(names[static_cast<int>(kind)])) {
            std::filesystem::remove(file);
            return;
        }
    }
    auto& source = SoundServerSource::shared();
    if (source.on() && source.turns++ % source.every != 0) {
        std::filesystem::remove(file);
        return;
    }
    ListenResult result = heardThrough(run, file, language.locale, expected);
    run.judged.push_back({kind, set, language.code, room.name(), voice.family(), expectedText, result.transcript,
                          !expected.answers.empty(), result.verification, nearMiss});
    if (source.on()) {
        ListenResult live = source.heard(file, language.locale, expected);
        run.judged.push_back({kind, set + " (sound server)", language.code, room.name(), voice.family(), expectedText,
                              live.transcript, !expected.answers.empty(), live.verification, nearMiss});
        ++source.compared;
        source.agreeing += live.transcript == result.transcript;
    }
    std::filesystem::remove(file);
}

// The babble's talkers: the language's own wrong answers, in voices of the set.
std::vector<std::vector<float>> babbleTalkers(const Language& language, const std::vector<Voice>& voices) {
    std::vector<std::vector<float>> talkers;
    for (size_t t = 0; t < 4; ++t) {
        std::vector<float> talker;
        for (size_t i = t; i < language.pairs.size(); i += 4) {
            auto words = spoken(language.pairs[i].wrong, voices[(t + i) % voices.size()]);
            talker.insert(talker.end(), words.begin(), words.end());
            talker.insert(talker.end(), 1600, 0.0f);
        }
        talkers.push_back(std::move(talker));
    }
    return talkers;
}

// The tuned set's noisy rooms, whose kinds and levels the held-out set does not use.
std::vector<Room> tunedRooms() {
    return {Room{Room::Noise::white, 15, false, false}, Room{Room::Noise::white, 8, false, false},
            Room{Room::Noise::babble, 12, false, false}};
}

// Mild noise, a little louder than the voice's own room: a wrong answer that differs from the card's by a
// word is heard in it as nearly the card's, as a right one is in a loud room. Levels the held-out set
// does not use.
std::vector<Room> mildRooms() {
    return {Room{Room::Noise::white, 24, false, false}, Room{Room::Noise::babble, 22, false, false},
            Room{Room::Noise::babble, 17, false, false}, Room{Room::Noise::white, 19, false, false}};
}

// Conditions the held-out set has kinds of and the rooms above lack, where its commands were lost: pink and
// brown noise, a reverberant room and the voices at other speeds, at levels and settings of their own.
std::vector<Room> extendedRooms() {
    std::vector<Room> rooms;
    for (auto noise : {Room::Noise::pink, Room::Noise::brown})
        for (double snr : {14.0, 7.0}) rooms.push_back(Room{noise, snr, false, false});
    Room reverberant{Room::Noise::floor, 0, true, false};
    reverberant.reverberance = "65 40 80";
    rooms.push_back(reverberant);
    for (int speed : {145, 200}) {
        Room room;
        room.speed = speed;
        rooms.push_back(room);
    }
    return rooms;
}

// Half of the cards in each room, answered and answered wrong, and every command, the voices in turn; the
// babble's talkers are voices of the same set.
void roomTurns(Listening& run, const std::string& set, const Language& language,
               const std::vector<Room>& rooms, const std::vector<Voice>& voices, std::mt19937& random) {
    const auto talkers = babbleTalkers(language, voices);
    const size_t N = language.pairs.size(), V = voices.size();
    const auto& commands = commandWords(language.code);
    for (size_t r = 0; r < rooms.size(); ++r) {
        if (const char* only = std::getenv("VELLORIN_BENCH_ROOM"); only && rooms[r].name() != only) continue;
        for (size_t i = r % 2; i < N; i += 2) {
            ExpectedSpeech expected = cardSpeech(language, i);
            judgeTurn(run, Kind::answer, set, language, rooms[r], voices[(i / 2 + r) % V],
                      language.pairs[i].answer, language.pairs[i].answer, expected, random, talkers);
            judgeTurn(run, Kind::wrong, set, language, rooms[r], voices[(i / 2 + r + 1) % V],
                      language.pairs[i].wrong, language.pairs[i].answer, expected, random, talkers);
        }
        for (size_t c = 0; c < commands.size(); ++c) {
            ExpectedSpeech expected = cardSpeech(language, (c * 7 + r) % N);
            judgeTurn(run, Kind::command, set, language, rooms[r], voices[(c + r) % V], commands[c],
                      commands[c], expected, random, talkers);
        }
    }
}

// Every phrase of the walk's rules beyond the command words and the replies, in the quiet room, the voices in
// turn: said in place of an answer where the rules read it there, and after a verdict.
void phraseTurns(Listening& run, const std::string& set, const Language& language, const std::vector<Voice>& voices,
                 std::mt19937& random) {
    if (language.code != "fr" && language.code != "en") return;
    const Room quiet;
    const auto& base = commandWords(language.code);
    const auto& commands = WalkSpeech::answerCommands(language.code);
    size_t turn = 0;
    for (size_t c = 0; c < commands.size(); ++c) {
        if (std::find(base.begin(), base.end(), commands[c]) != base.end()) continue;
        judgeTurn(run, Kind::command, set, language, quiet, voices[turn++ % voices.size()], commands[c], commands[c],
                  cardSpeech(language, c % language.pairs.size()), random, {});
    }
    const auto& replies = WalkSpeech::replyWords(language.code);
    const auto& after = WalkSpeech::afterVerdict(language.code);
    for (size_t r = 0; r < after.size(); ++r) {
        if (std::find(replies.begin(), replies.end(), after[r]) != replies.end()) continue;
        judgeTurn(run, Kind::reply, set, language, quiet, voices[turn++ % voices.size()], after[r], after[r],
                  replyTurn(language, r % language.pairs.size()), random, {});
    }
}

// A card's answer with a request to talk said after it, each request in each room, the voices in turn.
void requestTurns(Listening& run, const std::string& set, const Language& language, const std::vector<Room>& rooms,
                  const std::vector<Voice>& voices, std::mt19937& random) {
    if (language.code != "fr" && language.code != "en") return;
    const auto talkers = babbleTalkers(language, voices);
    const auto& requests = WalkSpeech::answerEndRequests(language.code);
    const size_t N = language.pairs.size();
    size_t turn = 0;
    for (size_t r = 0; r < rooms.size(); ++r)
        for (size_t q = 0; q < requests.size(); ++q, ++turn) {
            const size_t card = (turn * 7 + r) % N;
            const std::string answer = language.pairs[card].answer;
            judgeTurn(run, Kind::command, set, language, rooms[r], voices[turn % voices.size()],
                      answer + ", " + requests[q], answer + " " + requests[q], cardSpeech(language, card), random,
                      talkers);
        }
}

void tunedSet(Listening& run, const Language& language, std::mt19937& random) {
    const Room quiet;
    const bool teacherLanguage = language.code == "fr" || language.code == "en";
    const size_t N = language.pairs.size();
    for (size_t i = 0; i < N; ++i) {
        ExpectedSpeech expected = cardSpeech(language, i);
        for (const auto& voice : language.tuned) {
            judgeTurn(run, Kind::answer, "tuned", language, quiet, voice, language.pairs[i].answer,
                      language.pairs[i].answer, expected, random, {});
            judgeTurn(run, Kind::wrong, "tuned", language, quiet, voice, language.pairs[i].wrong,
                      language.pairs[i].answer, expected, random, {});
        }
    }
    if (!teacherLanguage) return;
    const auto& commands = commandWords(language.code);
    for (size_t c = 0; c < commands.size(); ++c) {
        ExpectedSpeech expected = cardSpeech(language, c % N);
        for (const auto& voice : language.tuned)
            judgeTurn(run, Kind::command, "tuned", language, quiet, voice, commands[c], commands[c], expected, random,
                      {});
    }
    roomTurns(run, "tuned", language, tunedRooms(), language.tuned, random);
    // The moment after a verdict: the replies the walk acts on, and answers
    // spoken there, which must not be taken for one.
    const auto& replies = WalkSpeech::replyWords(language.code);
    for (size_t r = 0; r < replies.size(); ++r) {
        const ExpectedSpeech expected = replyTurn(language, r % N);
        const auto& voice = language.tuned[r % language.tuned.size()];
        judgeTurn(run, Kind::reply, "tuned", language, quiet, voice, replies[r], replies[r], expected, random, {});
    }
    for (size_t i = 0; i < N; i += 2) {
        const ExpectedSpeech expected = replyTurn(language, i);
        const auto& voice = language.tuned[i % language.tuned.size()];
        for (const char* said : {language.pairs[i].answer, language.pairs[i].wrong})
            judgeTurn(run, Kind::chatter, "tuned", language, quiet, voice, said, language.pairs[i].answer, expected,
                      random, {});
    }
    // After the rest, so that the turns above draw the noise they always did.
    roomTurns(run, "tuned", language, mildRooms(), language.tuned, random);
    // Each card's near miss in the quiet room and in the two mild rooms of its half.
    const auto rooms = mildRooms();
    const auto talkers = babbleTalkers(language, language.tuned);
    for (size_t i = 0; i < language.nearMisses.size() && i < N; ++i) {
        ExpectedSpeech expected = cardSpeech(language, i);
        const size_t V = language.tuned.size();
        judgeTurn(run, Kind::wrong, "tuned", language, quiet, language.tuned[(i + 1) % V], language.nearMisses[i],
                  language.pairs[i].answer, expected, random, {}, true);
        for (size_t r = i % 2; r < rooms.size(); r += 2)
            judgeTurn(run, Kind::wrong, "tuned", language, rooms[r], language.tuned[(i + r) % V],
                      language.nearMisses[i], language.pairs[i].answer, expected, random, talkers, true);
    }
    // Last, so that every turn before draws the noise it always did and the set without them stays comparable.
    roomTurns(run, "tuned", language, extendedRooms(), language.tuned, random);
    phraseTurns(run, "phrases, tuned voices", language, language.tuned, random);
    std::vector<Room> requestRooms = tunedRooms();
    requestRooms.insert(requestRooms.begin(), quiet);
    requestTurns(run, "requests, tuned voices", language, requestRooms, language.tuned, random);
    // Every card's answers said after a verdict by each tuned voice, those above excepted: a turn that expects
    // every phrase of the walk's tables has a near phrase for much speech, and the few above told too little.
    if (!teacherLanguage) return;
    for (size_t i = 0; i < N; ++i) {
        const ExpectedSpeech expected = replyTurn(language, i);
        for (size_t v = 0; v < language.tuned.size(); ++v) {
            if (i % 2 == 0 && v == i % language.tuned.size()) continue;
            for (const char* said : {language.pairs[i].answer, language.pairs[i].wrong})
                judgeTurn(run, Kind::chatter, "tuned", language, quiet, language.tuned[v], said, language.pairs[i].answer,
                          expected, random, {});
        }
    }
}

std::vector<Room> heldOutRooms() {
    std::vector<Room> rooms{Room{}};
    for (auto noise : {Room::Noise::babble, Room::Noise::pink, Room::Noise::brown})
        for (double snr : {20.0, 10.0, 5.0}) rooms.push_back(Room{noise, snr, false, false});
    rooms.push_back(Room{Room::Noise::floor, 0, true, false});
    rooms.push_back(Room{Room::Noise::floor, 0, false, true});
    // Last, so that the rooms before draw the noise they always did: a microphone's floor in a quiet room.
    Room quietest;
    quietest.pinkFloor = -60;
    rooms.push_back(quietest);
    Room clean;
    clean.clean = true;
    rooms.push_back(clean);
    return rooms;
}

void heldOutSet(Listening& run, const Language& language, std::mt19937& random) {
    roomTurns(run, "held-out", language, heldOutRooms(), language.heldOut, random);
    phraseTurns(run, "phrases, held-out voices", language, language.heldOut, random);
    requestTurns(run, "requests, held-out voices", language, heldOutRooms(), language.heldOut, random);
}

// The walk's phrases, said by voices neither set uses, in every place the rules read them: each stop as an
// answer and after a verdict, each keep and request to talk after a verdict, each request to talk at the end
// of a right answer; and the deck's answers, right and wrong, as answers and after a verdict, which must not be
// taken for one. In the quiet room and in one whose floor is pink noise at -60 dBFS. Judged by what the walk
// does with what was heard (see walkDoes). VELLORIN_BENCH_VOICES="fr+m3/170 fr+f4/140" (flite's as
// "flite:slt" or "flite:slt/150", words a minute) names the voices, of the language measured.
std::vector<Voice> phraseVoices(const std::string& language) {
    std::string names = language == "en" ? "en-us+m3/170 en-gb+f3/140 en-029+m1/165" : "fr+m3/170 fr+f4/140 fr-be+m1/165";
    if (const char* given = std::getenv("VELLORIN_BENCH_VOICES")) names = given;
    std::vector<Voice> voices;
    for (const QString& item : QString::fromStdString(names).split(' ', Qt::SkipEmptyParts)) {
        if (item.startsWith("flite:")) {
            voices.push_back({item.mid(6).section('/', 0, 0).toStdString(), true, item.section('/', 1, 1).toInt() ?: 175});
            continue;
        }
        voices.push_back({item.section('/', 0, 0).toStdString(), false, item.section('/', 1, 1).toInt() ?: 175});
    }
    return voices;
}

void walkPhraseSet(Listening& run, const Language& language, std::mt19937& random) {
    if (language.code != "fr" && language.code != "en") return;
    using enum TutorRules::Phrases;
    const auto voices = phraseVoices(language.code);
    const size_t N = language.pairs.size(), V = voices.size();
    Room pinkFloor;
    pinkFloor.pinkFloor = -60;
    size_t turn = 0;
    auto judge = [&](Kind kind, const std::string& set, const Room& room, const std::string& said,
                     const std::string& expectedText, const ExpectedSpeech& expected, const std::string& does,
                     size_t card) {
        const size_t before = run.judged.size();
        judgeTurn(run, kind, set, language, room, voices[turn++ % V], said, expectedText, expected, random, {});
        for (size_t j = before; j < run.judged.size(); ++j) {
            run.judged[j].does = does;
            run.judged[j].card = language.pairs[card].answer;
        }
    };
    auto afterVerdict = [&](size_t card) { return replyTurn(language, card); };
    for (const Room& room : {Room{}, pinkFloor}) {
        size_t card = 0;
        for (const std::string& phrase : WalkSpeech::tablePhrases(stop, language.code)) {
            card = (card + 7) % N;
            judge(Kind::command, "walk phrases, as an answer", room, phrase, phrase, cardSpeech(language, card),
                  "stop", card);
        }
        for (const auto& [table, does] : {std::pair{stop, "stop"}, std::pair{keep, "keep"}, std::pair{dive, "dive"}})
            for (const std::string& phrase : WalkSpeech::tablePhrases(table, language.code)) {
                card = (card + 7) % N;
                judge(Kind::reply, "walk phrases, after a verdict", room, phrase, phrase, afterVerdict(card), does,
                      card);
            }
        for (const std::string& phrase : WalkSpeech::tablePhrases(answerDive, language.code)) {
            card = (card + 7) % N;
            const std::string answer = language.pairs[card].answer;
            judge(Kind::command, "walk phrases, end of an answer", room, answer + ", " + phrase,
                  answer + " " + phrase, cardSpeech(language, card), "dive", card);
        }
        for (size_t i = 0; i < N; ++i) {
            judge(Kind::answer, "walk phrases, as an answer", room, language.pairs[i].answer, language.pairs[i].answer,
                  cardSpeech(language, i), "", i);
            judge(Kind::wrong, "walk phrases, as an answer", room, language.pairs[i].wrong, language.pairs[i].answer,
                  cardSpeech(language, i), "", i);
            judge(Kind::chatter, "walk phrases, after a verdict", room,
                  i % 2 ? language.pairs[i].wrong : language.pairs[i].answer, language.pairs[i].answer,
                  afterVerdict(i), "", i);
        }
    }
}

// The starter deck's answers as a learner meets them in a walk, said by voices neither set uses (named as the walk
// phrases' are, VELLORIN_BENCH_VOICES), each card among the deck's others, in the quiet room (a pink floor at -60
// dBFS) and in pink noise at 20 and 10 dB; wrong, each card answered with the answer of the card seven on.
std::vector<Voice> starterVoices(const std::string& language) {
    if (std::getenv("VELLORIN_BENCH_VOICES")) return phraseVoices(language);
    if (language == "en")
        return {{"en-us+f3", false, 150}, {"en+m2", false, 175}, {"en-gb-x-rp", false, 135}, {"en-us+m4", false, 190}};
    return {{"fr+f3", false, 150}, {"fr+m2", false, 175}, {"fr-be+f3", false, 135}, {"fr+m6", false, 190}};
}

std::vector<Room> starterRooms() {
    Room quiet;
    quiet.pinkFloor = -60;
    return {quiet, Room{Room::Noise::pink, 20, false, false}, Room{Room::Noise::pink, 10, false, false}};
}

void starterSet(Listening& run, const Language& language, std::mt19937& random) {
    if (language.code != "fr" && language.code != "en") return;
    const auto& cards = StarterDeck::cards(language.code == "en" ? TeacherLanguage::en : TeacherLanguage::fr);
    std::vector<std::string> deck;
    for (const auto& card : cards) deck.emplace_back(card.back);
    const auto voices = starterVoices(language.code);
    const size_t N = deck.size();
    for (const Room& room : starterRooms()) {
        if (const char* only = std::getenv("VELLORIN_BENCH_ROOM"); only && room.name() != only) continue;
        for (size_t v = 0; v < voices.size(); ++v)
            for (size_t i = 0; i < N; ++i) {
                BundleCard asked;
                asked.expected_answer = deck[i];
                const ExpectedSpeech expected = WalkSpeech::answerAmong(asked, deck, language.code, language.code);
                const size_t before = run.judged.size();
                judgeTurn(run, Kind::answer, "starter", language, room, voices[v], deck[i], deck[i], expected, random, {});
                judgeTurn(run, Kind::wrong, "starter", language, room, voices[(v + 1) % voices.size()], deck[(i + 7) % N],
                          deck[i], expected, random, {});
                // Judged as the grader is sent it: a number card's digits where the words are a way of saying them.
                for (size_t j = before; j < run.judged.size(); ++j)
                    run.judged[j].transcript = WalkSpeech::asWritten(asked, language.code, run.judged[j].transcript);
            }
    }
}

// Cards whose answers are written in digits, each said in the ways people say it, and a wrong number not in
// the deck; heard as a walk hears them (the answer's spoken forms, the deck's other numbers as said) and
// judged as the grader is sent them. Voices of the tuned and the held-out sets, in the quiet room and in
// babble at 20 dB and pink noise at 10 dB.
struct NumberCard {
    const char* written;
    std::vector<const char*> said;
    const char* wrong;
};

const std::vector<NumberCard>& numberCards(const std::string& language) {
    static const std::vector<NumberCard> english{
        {"1789", {"seventeen eighty-nine", "seventeen hundred and eighty-nine", "one thousand seven hundred and eighty-nine"},
         "seventeen ninety-three"},
        {"1492", {"fourteen ninety-two", "fourteen hundred and ninety-two"}, "fifteen twenty-one"},
        {"1066", {"ten sixty-six"}, "eleven hundred"},
        {"1945", {"nineteen forty-five", "nineteen hundred and forty-five"}, "nineteen eighteen"},
        {"the 4th of July", {"the fourth of July"}, "the fifth of November"},
        {"3.14", {"three point one four"}, "two point seven one"},
        {"212", {"two hundred and twelve", "two hundred twelve"}, "one hundred"}};
    static const std::vector<NumberCard> french{
        {"1789", {"mille sept cent quatre-vingt-neuf", "dix-sept cent quatre-vingt-neuf"},
         "mille sept cent quatre-vingt-treize"},
        {"1515", {"mille cinq cent quinze", "quinze cent quinze"}, "mille cinq cent vingt-cinq"},
        {"14 juillet", {"quatorze juillet"}, "quatre août"},
        {"1er mai", {"premier mai"}, "huit mai"},
        {"3,14", {"trois virgule quatorze", "trois virgule un quatre"}, "deux virgule sept"},
        {"80", {"quatre-vingts"}, "soixante-dix"},
        {"1945", {"mille neuf cent quarante-cinq", "dix-neuf cent quarante-cinq"}, "mille neuf cent dix-huit"}};
    static const std::vector<NumberCard> none;
    return language == "en" ? english : language == "fr" ? french : none;
}

void numberSet(Listening& run, const Language& language, std::mt19937& random) {
    const auto& cards = numberCards(language.code);
    if (cards.empty()) return;
    std::vector<std::string> deck;
    for (const auto& card : cards) deck.push_back(card.written);
    const std::vector<Room> rooms{Room{}, Room{Room::Noise::babble, 20, false, false},
                                  Room{Room::Noise::pink, 10, false, false}};
    for (const auto& [set, voices] : {std::pair{"numbers, tuned voices", &language.tuned},
                                      std::pair{"numbers, held-out voices", &language.heldOut}}) {
        const auto talkers = babbleTalkers(language, *voices);
        size_t turn = 0;
        for (const Room& room : rooms) {
            for (const auto& number : cards) {
                BundleCard card;
                card.expected_answer = number.written;
                const ExpectedSpeech expected = WalkSpeech::answerAmong(card, deck, language.code, language.code);
                auto judge = [&](Kind kind, const char* said) {
                    const size_t before = run.judged.size();
                    judgeTurn(run, kind, set, language, room, (*voices)[turn++ % voices->size()], said, number.written,
                              expected, random, talkers);
                    // Judged as the grader is sent it: the card's digits where the words are a way of saying them.
                    for (size_t j = before; j < run.judged.size(); ++j)
                        run.judged[j].transcript = WalkSpeech::asWritten(card, language.code, run.judged[j].transcript);
                };
                for (const char* said : number.said) judge(Kind::answer, said);
                judge(Kind::wrong, number.wrong);
            }
        }
    }
}

// Wrong answers a word from the card's (a month, a number's last word, a name's last word) beside the card's
// answer said right, by voices and at speeds neither set uses, in a quiet room whose floor is pink noise at
// -60 dBFS and in pink noise at 20 dB; heard as a walk hears them and judged as the grader is sent them.
// Measured alone (VELLORIN_BENCH_SET=one-word), not in a whole run.
struct OneWordCard {
    const char* written;
    const char* said;
    std::vector<const char*> wrong;
};

const std::vector<OneWordCard>& oneWordCards(const std::string& language) {
    static const std::vector<OneWordCard> english{
        {"the 4th of July", "the fourth of July", {"the fourth of June", "the fourth of January"}},
        {"1989", "nineteen eighty-nine", {"eighteen eighty-nine", "nineteen eighty-eight"}},
        {"1789", "seventeen eighty-nine", {"seventeen ninety-nine"}},
        {"1945", "nineteen forty-five", {"nineteen forty-four"}},
        {"1492", "fourteen ninety-two", {"fourteen ninety-three"}},
        {"212", "two hundred and twelve", {"two hundred and thirteen"}},
        {"3.14", "three point one four", {"three point one five"}},
        {"Isaac Newton", "Isaac Newton", {"Isaac Hayes"}},
        {"George Washington", "George Washington", {"George Orwell"}},
        {"Mount Everest", "Mount Everest", {"Mount Rainier"}},
        {"the Roman Empire", "the Roman Empire", {"the Roman Senate"}}};
    static const std::vector<OneWordCard> french{
        {"1789", "mille sept cent quatre-vingt-neuf", {"mille sept cent quatre-vingt-treize"}},
        {"1515", "mille cinq cent quinze", {"mille cinq cent seize"}},
        {"14 juillet", "quatorze juillet", {"quatorze juin", "quatorze janvier"}},
        {"1er mai", "premier mai", {"premier juin"}},
        {"1945", "mille neuf cent quarante-cinq", {"mille neuf cent quarante-quatre"}},
        {"80", "quatre-vingts", {"quatre-vingt-un"}},
        {"Victor Hugo", "Victor Hugo", {"Victor Vasarely"}},
        {"Marie Curie", "Marie Curie", {"Marie Laurencin"}},
        {"Claude Monet", "Claude Monet", {"Claude François"}},
        {"Jules César", "Jules César", {"Jules Ferry"}}};
    static const std::vector<OneWordCard> none;
    return language == "en" ? english : language == "fr" ? french : none;
}

std::vector<Voice> oneWordVoices(const std::string& language) {
    if (language == "en") {
        std::vector<Voice> voices{{"kal", true, 175}, {"awb", true, 150}, {"rms", true, 190}};
        for (auto v : espeak({"en+m2", "en-gb-x-rp", "en-us+m3"}, 150)) voices.push_back(v);
        for (auto v : espeak({"en+f2", "en-029+m3", "en+m3"}, 185)) voices.push_back(v);
        voices.push_back({"en-us+f5", false, 130});
        return voices;
    }
    auto voices = espeak({"fr+m2", "fr+m4", "fr-ch+m1"}, 140);
    for (auto v : espeak({"fr+m8", "fr-be+f1", "fr-ch+f5"}, 185)) voices.push_back(v);
    voices.push_back({"fr+f3", false, 160});
    voices.push_back({"fr+m3", false, 130});
    return voices;
}

void oneWordSet(Listening& run, const Language& language, std::mt19937& random) {
    const auto& cards = oneWordCards(language.code);
    if (cards.empty()) return;
    std::vector<std::string> deck;
    for (const auto& card : cards) deck.push_back(card.written);
    const auto voices = oneWordVoices(language.code);
    const auto talkers = babbleTalkers(language, voices);
    Room quiet;
    quiet.pinkFloor = -60;
    for (const Room& room : {quiet, Room{Room::Noise::pink, 20, false, false}}) {
        for (const auto& number : cards) {
            BundleCard card;
            card.expected_answer = number.written;
            const ExpectedSpeech expected = WalkSpeech::answerAmong(card, deck, language.code, language.code);
            for (const Voice& voice : voices) {
                auto judge = [&](Kind kind, const char* said) {
                    const size_t before = run.judged.size();
                    judgeTurn(run, kind, "one word off", language, room, voice, said, number.written, expected, random,
                              talkers, kind == Kind::wrong);
                    for (size_t j = before; j < run.judged.size(); ++j)
                        run.judged[j].transcript = WalkSpeech::asWritten(card, language.code, run.judged[j].transcript);
                };
                judge(Kind::answer, number.said);
                for (const char* wrong : number.wrong) judge(Kind::wrong, wrong);
            }
        }
    }
}

// The wide tuned set: rooms of the held-out set's kinds at levels and settings neither set uses, said by
// voices and at speeds of neither, so that a rule chosen on the tuned set meets the variety the held-out
// set has without being chosen on it.
std::vector<Room> wideRooms() {
    std::vector<Room> rooms{Room{}};
    for (auto noise : {Room::Noise::babble, Room::Noise::pink, Room::Noise::brown})
        for (double snr : {16.0, 8.0, 4.0})
            rooms.push_back(Room{noise, snr, false, false});
    Room reverberant{Room::Noise::floor, 0, true, false};
    reverberant.reverberance = "60 30 70";
    rooms.push_back(reverberant);
    rooms.push_back(Room{Room::Noise::floor, 0, false, true});
    Room quietest;
    quietest.pinkFloor = -70;
    rooms.push_back(quietest);
    return rooms;
}

void wideSet(Listening& run, const Language& language, std::mt19937& random) {
    roomTurns(run, "tuned-wide", language, wideRooms(), language.wide, random);
}

// People's voices, where the system has them: pocketsphinx's own test takes (Debian's pocketsphinx-testdata),
// two speakers' answers and a third's read sentences, each the answer of a card whose deck holds the others'
// texts; said again for the next card with its own text out of the deck, as a wrong answer (for the playing
// cards a word or two away). In the held-out set's rooms but the pause, which a take cannot be cut for.
struct Recorded {
    std::filesystem::path file;
    std::string answer;
};

std::vector<Recorded> recordings() {
    const std::filesystem::path data = "/usr/share/pocketsphinx/test/data";
    if (!std::filesystem::exists(data / "cards" / "001.wav")) return {};
    std::vector<Recorded> takes{
        {data / "cards" / "001.wav", "ten of clubs"},
        {data / "cards" / "002.wav", "four queen of clubs"},
        {data / "cards" / "003.wav", "seven of clubs"},
        {data / "cards" / "004.wav", "five five"},
        {data / "cards" / "005.wav", "eight of spades four of clubs seven of hearts"}};
    const std::string book = "librivox/sense_and_sensibility_01_austen_64kb-0";
    for (const auto& [number, text] : std::vector<std::pair<std::string, std::string>>{
             {"880", "he was not an ill disposed young man"},
             {"890", "unless to be rather cold hearted and rather selfish is to be ill disposed"},
             {"920", "had he married a more amiable woman he might have been made still more respectable "
                     "than he was"},
             {"930", "he might even have been made amiable himself"},
             {"870",
              "and mister john dashwood had then leisure to consider how much there might be prudently in "
              "his power to do for them"}})
        takes.push_back({data / (book + number + ".wav"), text});
    // Raw 16-bit samples at 16 kHz, made a file the recognizer's reader takes.
    const auto forward = freshFile("forward");
    QProcess::execute("sox", {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                              QString::fromStdString((data / "goforward.raw").string()),
                              QString::fromStdString(forward.string())});
    takes.push_back({forward, "go forward ten meters"});
    return takes;
}

void recordedSet(Listening& run, const Language& english, std::mt19937& random) {
    const auto takes = recordings();
    if (takes.empty()) {
        fmt::print("no recorded takes: install Debian's pocketsphinx-testdata\n");
        return;
    }
    const auto talkers = babbleTalkers(english, english.heldOut);
    auto deck = [&](size_t card, std::optional<size_t> left) {
        ExpectedSpeech expected;
        expected.answers = {takes[card].answer};
        for (size_t j = 0; j < takes.size(); ++j)
            if (j != card && j != left) expected.competitors.push_back(takes[j].answer);
        expected.commands = WalkSpeech::answerCommands("en");
        return expected;
    };
    for (const Room& room : heldOutRooms()) {
        if (room.pause) continue;
        for (size_t i = 0; i < takes.size(); ++i) {
            Voice person{"", false, 175, takes[i].file};
            judgeTurn(run, Kind::answer, "recorded", english, room, person, takes[i].answer, takes[i].answer,
                      deck(i, std::nullopt), random, talkers);
            const size_t next = (i + 1) % takes.size();
            judgeTurn(run, Kind::wrong, "recorded", english, room, person, takes[i].answer,
                      takes[next].answer, deck(next, i), random, talkers);
        }
    }
}

// The transcript a turn's scores give at other margins.
std::string decided(const Judged& judged, const Acceptance& margins) {
    if (!judged.verification) return judged.transcript;
    return margins.decide(*judged.verification, judged.anyAnswer, judged.language);
}

struct Rates {
    int answers = 0, heard = 0, wrong = 0, accepted = 0, commandTurns = 0, commandsHeard = 0, others = 0,
        othersAsCommands = 0, replies = 0, repliesHeard = 0, chatter = 0, chatterAsReplies = 0;
    static std::string share(int n, int d) { return d ? fmt::format("{:.1f} %", 100.0 * n / d) : "—"; }
};

template <typename Transcript>
Rates ratesOf(const std::vector<const Judged*>& judged, const std::vector<std::string>& commands,
              Transcript transcript) {
    Rates r;
    // A request to talk heard at the end of an answer is a command too.
    auto isCommand = [&](const std::string& text) {
        return std::find(commands.begin(), commands.end(), text) != commands.end() ||
               TutorRules::splitAnswer(text, "").dive;
    };
    for (const Judged* j : judged) {
        const std::string text = transcript(*j);
        switch (j->kind) {
        case Kind::answer:
            ++r.answers;
            r.heard += text == j->expected;
            ++r.others;
            r.othersAsCommands += isCommand(text);
            break;
        case Kind::wrong:
            ++r.wrong;
            r.accepted += text == j->expected;
            ++r.others;
            r.othersAsCommands += isCommand(text);
            break;
        case Kind::command:
            ++r.commandTurns;
            r.commandsHeard += text == j->expected;
            break;
        case Kind::reply:
            ++r.replies;
            r.repliesHeard += text == j->expected;
            break;
        case Kind::chatter:
            ++r.chatter;
            r.chatterAsReplies += text != j->expected && isCommand(text);
            break;
        }
    }
    return r;
}

// Every text a walk acts on as a command, in an answer or after a verdict.
std::vector<std::string> commandsOf(const std::string& language) {
    const std::string code = language == "fr" || language == "en" ? language : "fr";
    std::vector<std::string> commands = WalkSpeech::afterVerdict(code);
    for (const std::string& command : WalkSpeech::answerCommands(code))
        if (std::find(commands.begin(), commands.end(), command) == commands.end()) commands.push_back(command);
    return commands;
}

void printTable(const std::vector<Judged>& all) {
    fmt::print("\n| set | language | room | voices | answers heard | wrong taken for the card's | commands heard | "
               "other speech taken for a command |\n|---|---|---|---|---|---|---|---|\n");
    // `nearMisses`: with them (none), without them (false) or them alone (true); `extended` the same for the
    // tuned set's extended rooms.
    auto isExtended = [](const Judged& j) {
        const auto rooms = extendedRooms();
        return j.set == "tuned" &&
               std::any_of(rooms.begin(), rooms.end(), [&](const Room& r) { return r.name() == j.room; });
    };
    auto line = [&](const std::string& set, const std::string& language, const std::string& room,
                    const std::string& family, std::optional<bool> nearMisses = std::nullopt,
                    const std::vector<Room>& rooms = {}, std::optional<bool> extended = std::nullopt) {
        std::vector<const Judged*> rows;
        auto inRooms = [&](const std::string& name) {
            return rooms.empty() || std::any_of(rooms.begin(), rooms.end(), [&](const Room& r) { return r.name() == name; });
        };
        for (const auto& j : all)
            if (j.set == set && j.language == language && (room.empty() || j.room == room) && inRooms(j.room) &&
                (!extended || isExtended(j) == *extended) &&
                (family.empty() || j.family == family) && j.kind != Kind::reply && j.kind != Kind::chatter &&
                (!nearMisses || j.nearMiss == *nearMisses))
                rows.push_back(&j);
        if (rows.empty()) return;
        Rates r = ratesOf(rows, commandsOf(language), [](const Judged& j) { return j.transcript; });
        const std::string where = !rooms.empty()                 ? "before mild rooms and near misses"
                                  : extended                     ? (*extended ? "extended rooms" : "before extended rooms")
                                  : nearMisses && *nearMisses    ? (room.empty() ? "all" : room) + ", near misses"
                                  : room.empty()                 ? "all"
                                                                 : room;
        fmt::print("| {} | {} | {} | {} | {} ({}) | {} | {} | {} |\n", set, language, where,
                   family.empty() ? "all" : family, Rates::share(r.heard, r.answers), r.answers,
                   Rates::share(r.accepted, r.wrong), Rates::share(r.commandsHeard, r.commandTurns),
                   Rates::share(r.othersAsCommands, r.others));
    };
    for (const char* language : {"en", "fr", "es", "ru"}) {
        if (SoundServerSource::shared().on()) {
            line("tuned (sound server)", language, "", "");
            line("held-out (sound server)", language, "", "");
        }
        line("tuned", language, "", "");
        line("tuned", language, "", "", std::nullopt, {}, false);
        line("tuned", language, "", "", std::nullopt, {}, true);
        for (const auto& room : extendedRooms()) line("tuned", language, room.name(), "");
        std::vector<Room> before = tunedRooms();
        before.insert(before.begin(), Room{});
        line("tuned", language, "", "", false, before);
        line("tuned", language, Room{}.name(), "", false);
        for (const auto& room : tunedRooms()) line("tuned", language, room.name(), "");
        for (const auto& room : mildRooms()) line("tuned", language, room.name(), "", false);
        line("tuned", language, "", "", true);
        line("tuned", language, Room{}.name(), "", true);
        for (const auto& room : mildRooms()) line("tuned", language, room.name(), "", true);
        line("tuned-wide", language, "", "");
        for (const auto& room : wideRooms())
            line("tuned-wide", language, room.name(), "");
        line("held-out", language, "", "");
        for (const auto& room : heldOutRooms()) line("held-out", language, room.name(), "");
        line("held-out", language, "", "espeak-ng");
        line("held-out", language, "", "flite");
        for (const char* set : {"numbers, tuned voices", "numbers, held-out voices"}) {
            line(set, language, "", "");
            for (const char* room : {"quiet", "babble 20 dB", "pink 10 dB"}) line(set, language, room, "");
        }
        line("one word off", language, "", "");
        for (const char* room : {"quiet, pink floor -60 dBFS", "pink 20 dB"}) line("one word off", language, room, "");
        line("one word off", language, "", "espeak-ng");
        line("one word off", language, "", "flite");
        for (const char* set : {"requests, tuned voices", "requests, held-out voices"}) {
            line(set, language, "", "");
            for (const auto& room : heldOutRooms()) line(set, language, room.name(), "");
            for (const auto& room : tunedRooms()) line(set, language, room.name(), "");
        }
        line("starter", language, "", "");
        for (const auto& room : starterRooms()) {
            line("starter", language, room.name(), "");
            line("starter", language, room.name(), "espeak-ng");
            line("starter", language, room.name(), "flite");
        }
        line("recorded", language, "", "");
        for (const auto& room : heldOutRooms())
            line("recorded", language, room.name(), "");
    }
    // The phrases of the walk's rules said alone: those not heard as themselves, and what they were heard as.
    for (const char* language : {"en", "fr"}) {
        for (const char* set : {"phrases, tuned voices", "phrases, held-out voices"}) {
            int said = 0, heard = 0;
            std::vector<std::string> missed;
            for (const auto& j : all) {
                if (j.set != set || j.language != language) continue;
                ++said;
                if (j.transcript == j.expected) ++heard;
                else missed.push_back(fmt::format("{} {} as \u00ab{}\u00bb", j.kind == Kind::command ? "answer" : "after",
                                                  j.expected, j.transcript));
            }
            if (said)
                fmt::print("\n{} {}: {} of {} phrases heard; missed: {}\n", language, set, heard, said,
                           fmt::join(missed, "; "));
        }
    }
    fmt::print("\n| language | replies heard after a verdict | answers said there taken for a reply |\n|---|---|---|\n");
    for (const char* language : {"en", "fr"}) {
        std::vector<const Judged*> rows;
        for (const auto& j : all)
            if (j.language == language && (j.kind == Kind::reply || j.kind == Kind::chatter) &&
                j.set.find("sound server") == std::string::npos && !j.set.starts_with("phrases"))
                rows.push_back(&j);
        Rates r = ratesOf(rows, commandsOf(language), [](const Judged& j) { return j.transcript; });
        fmt::print("| {} | {} | {} |\n", language, Rates::share(r.repliesHeard, r.replies),
                   Rates::share(r.chatterAsReplies, r.chatter));
    }
}

// What the walk does with a turn of the walk's phrases set as heard: "stop", "keep", "dive", "graded" (an
// answer heard, graded at the end of an answer only with the request split off), or "" (nothing: asked again,
// or the walk moves on).
std::string walkDoes(const Judged& j) {
    const std::string& heard = j.transcript;
    if (j.set == "walk phrases, after a verdict") {
        switch (TutorRules::intent(heard, false, j.card).kind) {
        case WalkIntent::Kind::stop: return "stop";
        case WalkIntent::Kind::keep: return "keep";
        case WalkIntent::Kind::dive: return "dive";
        case WalkIntent::Kind::none: return "";
        }
    }
    if (TutorRules::isStopRequest(heard)) return "stop";
    if (heard.empty() || isUnmatchedSpeech(heard)) return "";
    const auto split = TutorRules::splitAnswer(heard, j.card);
    if (split.dive) return TutorRules::normalized(split.said) == TutorRules::normalized(j.card) ? "dive" : "graded, dive";
    const auto intent = TutorRules::intent(heard, false, j.card).kind;
    if (intent == WalkIntent::Kind::keep) return "keep";
    return "graded";
}

void printWalkPhrases(const std::vector<Judged>& all) {
    for (const char* language : {"en", "fr"}) {
        std::map<std::string, std::vector<const Judged*>> places; // "set | room"
        for (const auto& j : all)
            if (j.language == language && j.set.starts_with("walk phrases")) places[j.set + " | " + j.room].push_back(&j);
        if (places.empty()) continue;
        fmt::print("\n{}: the walk's phrases by voices neither set uses (what the walk does with what was heard)\n"
                   "| place | room | phrases that did what they say | graded | answers taken for a command |\n"
                   "|---|---|---|---|---|\n",
                   language);
        std::vector<std::string> missed;
        int allSaid = 0, allDone = 0, allOthers = 0, allTaken = 0;
        for (const auto& [place, turns] : places) {
            int said = 0, done = 0, graded = 0, others = 0, taken = 0;
            for (const Judged* j : turns) {
                const std::string does = walkDoes(*j);
                if (j->does.empty()) {
                    ++others;
                    taken += does == "stop" || does == "keep" || does.ends_with("dive");
                    continue;
                }
                ++said;
                done += does == j->does;
                graded += does.starts_with("graded");
                if (does != j->does)
                    missed.push_back(fmt::format("{} \u00ab{}\u00bb as \u00ab{}\u00bb ({})", place, j->expected,
                                                 j->transcript, does.empty() ? "nothing" : does));
            }
            allSaid += said, allDone += done, allOthers += others, allTaken += taken;
            fmt::print("| {} | {} of {} | {} | {} of {} |\n", place, done, said, graded, taken, others);
        }
        fmt::print("| all | {} of {} | | {} of {} |\n", allDone, allSaid, allTaken, allOthers);
        for (const auto& miss : missed) fmt::print("  missed: {}\n", miss);
    }
}

// The stops searched again where an answer turn matched nothing (see ExpectedSpeech::askedIfUnmatched), at other
// margins over their words and leads over the card's answer: per set, the stops said that end the walk and the
// other speech that would. A turn searched so is heard as the stop its second search decides on, else as nothing;
// a turn not searched so is heard as it was. Measure with the loosest margins built in (VELLORIN_BENCH_STOP), for
// a search another one hangs on (the next command) is made only for a stop those margins take.
void printStopSweep(const std::vector<Judged>& all, const std::string& language) {
    std::map<std::string, std::vector<const Judged*>> sets;
    for (const auto& j : all)
        if (j.language == language && j.anyAnswer && j.verification) sets[j.set].push_back(&j);
    bool any = false;
    for (const auto& [set, rows] : sets)
        for (const Judged* j : rows)
            any = any || j->verification->stopSearch;
    if (!any) return;
    const Acceptance built = Acceptance::of(language, language);
    fmt::print("\n{}, stops searched again where an answer turn matched nothing, at these margins over their "
               "words / "
               "leads over the card's answer / leads over the next command where the card's answer fits "
               "nowhere / over their words where the card's answer fits too (built "
               "in {} / {} / {} / {}):\n",
               language, built.stopWords, built.stopLead, built.stopNextAlone, built.stopWordsOverCard);
    auto stopSaid = [](const Judged& j) {
        return j.kind == Kind::command &&
               (j.does.empty() ? TutorRules::isStopRequest(j.expected) : j.does == "stop");
    };
    struct Point {
        double words, lead, nextAlone, overCard;
    };
    std::vector<Point> points;
    for (double words : {-14.0, -15.0, -16.0, -17.6, -19.0, -20.0, -22.0, -24.0})
        for (double lead : {16.0, 14.0, 12.0, 10.5, 8.0, 6.0, 4.0, 2.0})
            points.push_back({words, lead, built.stopNextAlone, words});
    // Where the card's answer fits nowhere in the search again, the lead over the next command asking
    // something else.
    for (double nextAlone : {-HUGE_VAL, 4.0, 5.0, 6.0, 7.0, 7.5, 8.0, 9.0})
        points.push_back({built.stopWords, built.stopLead, nextAlone, built.stopWordsOverCard});
    // Where it fits too, over their words.
    for (double overCard : {-17.6, -19.0, -20.0, -21.0, -22.0, -23.0, -24.0, -26.0, -28.0})
        points.push_back({built.stopWords, built.stopLead, built.stopNextAlone, overCard});
    for (const auto& [words, lead, nextAlone, overCard] : points) {
        Acceptance margins = built.forStopsSearchedAgain();
        margins.replyWords = words;
        margins.replyLead = lead;
        margins.replyNextAlone = nextAlone;
        margins.replyWordsOverCard = overCard;
        fmt::print("  {:.1f} / {:.1f} / {:.1f} / {:.1f}:", words, lead, nextAlone, overCard);
        std::vector<std::string> taken;
        for (const auto& [set, rows] : sets) {
            int stops = 0, heard = 0, others = 0, othersTaken = 0;
            for (const Judged* j : rows) {
                const auto& v = *j->verification;
                // Only a turn that matched nothing is heard as its search again decides.
                const bool searchedAgain = v.stopSearch && !v.stopLeadOverAnswer;
                const bool stop =
                    searchedAgain ? TutorRules::isStopRequest(margins.decide(*v.stopSearch, false, language))
                                  : TutorRules::isStopRequest(j->transcript);
                if (stopSaid(*j)) {
                    ++stops;
                    heard += stop;
                } else {
                    ++others;
                    othersTaken += stop;
                    if (stop && searchedAgain)
                        taken.push_back(fmt::format("{} {} {} «{}»", set, j->room, j->family, j->expected));
                }
            }
            fmt::print(" | {}: stops {} of {}, other speech {} of {}", set, heard, stops, othersTaken,
                       others);
        }
        fmt::print("\n");
        for (const auto& turn : taken)
            fmt::print("    taken for a stop: {}\n", turn);
    }
}

// Each set at other limits on a command's frames per sound of its words.
void printSoundLengthSweep(const std::vector<Judged>& all, const std::string& language) {
    std::map<std::string, std::vector<const Judged*>> sets;
    for (const auto& j : all)
        if (j.language == language && j.kind != Kind::reply && j.kind != Kind::chatter)
            sets[j.set].push_back(&j);
    if (sets.empty()) return;
    const bool teacherLanguage = language == "fr" || language == "en";
    const Acceptance built = Acceptance::of(language, teacherLanguage ? language : "fr");
    fmt::print(
        "\n{}, commands whose words take at least this share of the turn's speech and leave at most this "
        "share of their stretch to fillers (built in {} and {}):\n",
        language, built.commandCover, built.commandGap);
    for (double cover : {0.0, 0.2, 0.22, 0.24, 0.26, 0.28, 0.3, 0.35, 0.4})
        for (double gap : {HUGE_VAL, 0.6, 0.5})
            for (const auto& [set, rows] : sets) {
                Acceptance margins = built;
                margins.commandCover = cover;
                margins.commandGap = gap;
                Rates r =
                    ratesOf(rows, commandsOf(language), [&](const Judged& j) { return decided(j, margins); });
                fmt::print("  {:.2f} / {:.1f} {}: commands heard {}, other speech taken for one {} ({}), "
                           "answers heard {}\n",
                           cover, gap, set, Rates::share(r.commandsHeard, r.commandTurns),
                           Rates::share(r.othersAsCommands, r.others), r.othersAsCommands,
                           Rates::share(r.heard, r.answers));
                for (const Judged* j : rows)
                    if (j->verification && decided(*j, margins) != j->transcript) {
                        const Verification& v = *j->verification;
                        const auto next = Acceptance::withNextCommand(v);
                        fmt::print(
                            "    {} {} \"{}\": {} -> {} (cover {:.2f}, gap {:.2f}; next {:.2f}, {:.2f})\n",
                            j->room, j->family, j->expected, j->transcript, decided(*j, margins),
                            Acceptance::cover(v), Acceptance::gap(v), next ? Acceptance::cover(*next) : NAN,
                            next ? Acceptance::gap(*next) : NAN);
                    }
            }
}

// The numbers sets at other shares of places at which the card's answer must beat the near answers (its
// numbers a little off), judged as the grader is sent them; and each turn heard as the card's, with its share.
void printNearSweep(const std::vector<Judged>& all, const std::string& language) {
    std::map<std::string, std::vector<const Judged*>> sets;
    for (const auto& j : all)
        if (j.language == language && j.set.starts_with("numbers")) sets[j.set].push_back(&j);
    if (sets.empty()) return;
    const Acceptance built = Acceptance::of(language, language);
    fmt::print("\n{}, number cards whose answer must beat the near answers at this share of its places (built in "
               "{}):\n",
               language, built.nearBeaten);
    auto asSent = [&](const Judged& j, const Acceptance& margins) {
        BundleCard card;
        card.expected_answer = j.expected;
        return WalkSpeech::asWritten(card, language, decided(j, margins));
    };
    for (double share : {0.0, 0.25, 0.5, 0.75, 1.0})
        for (const auto& [set, rows] : sets) {
            Acceptance margins = built;
            margins.nearBeaten = share;
            Rates r = ratesOf(rows, commandsOf(language), [&](const Judged& j) { return asSent(j, margins); });
            fmt::print("  {:.2f} {}: answers heard {}, wrong taken for the card's {}\n", share, set,
                       Rates::share(r.heard, r.answers), Rates::share(r.accepted, r.wrong));
        }
    Acceptance open = built;
    open.nearBeaten = 0;
    for (const auto& [set, rows] : sets)
        for (const Judged* j : rows)
            if (j->verification && j->verification->nearBeaten && asSent(*j, open) == j->expected)
                fmt::print("    {} {} {} {} \"{}\": beaten at {:.2f}\n", set, j->room, j->family,
                           j->kind == Kind::answer ? "right" : "wrong", j->expected, *j->verification->nearBeaten);
}

// The tuned set at other margins, one margin moved at a time.
void printSweep(const std::vector<Judged>& all, const std::string& language) {
    std::vector<const Judged*> rows;
    for (const auto& j : all)
        if ((j.set == "tuned" || j.set == "tuned-wide") && j.language == language) rows.push_back(&j);
    if (rows.empty()) return;
    const auto commands = commandsOf(language);
    // Spanish and Russian walks give their commands in French, as cardSpeech has them.
    const bool teacherLanguage = language == "fr" || language == "en";
    const Acceptance built = Acceptance::of(language, teacherLanguage ? language : "fr");
    auto at = [&](auto change) {
        Acceptance margins = built;
        change(margins);
        return ratesOf(rows, commands, [&](const Judged& j) { return decided(j, margins); });
    };
    fmt::print("\n{} (tuned), answers from a margin of (built in {}) and over their words of (built in {}):\n",
               language, built.answer, built.answerWords);
    for (double m : {-8.0, -6.0, -4.0, -3.0, -2.0, -1.0, 0.0, 1.0})
        for (double words : {-HUGE_VAL, -4.0, -2.0, -1.0, 0.0, 2.0}) {
            Rates r = at([&](Acceptance& a) { a.answer = m, a.answerWords = words; });
            fmt::print("  {:>5.1f} / {:>4.1f}: heard {}, wrong accepted {}\n", m, words, Rates::share(r.heard, r.answers),
                       Rates::share(r.accepted, r.wrong));
        }
    fmt::print("{} (tuned), answers also from a margin plus {} times their lead over the next answer of (built in {}):\n",
               language, built.leadWeight, built.sure);
    for (double sure : {-HUGE_VAL, -10.0, -8.0, -6.0, -4.0, -2.0, 0.0, 2.0, 4.0, 6.0, 8.0, 10.0, 12.0, HUGE_VAL}) {
        Rates r = at([&](Acceptance& a) { a.sure = sure; });
        fmt::print("  {:>5.1f}: heard {}, wrong accepted {}\n", sure, Rates::share(r.heard, r.answers),
                   Rates::share(r.accepted, r.wrong));
    }
    fmt::print("{} (tuned), answers in a loud room from a margin of (built in {}), the loud room's margins whole where "
               "the voice stands at most (built in {}) dB above the room, moving to the quiet room's at {} dB:\n",
               language, built.loudAnswer.value_or(built.answer), built.loudFrom, built.quietFrom);
    for (double loud : {-12.0, -10.5, -9.0, -7.5, -6.0, -4.5, -3.0})
        for (double from : {HUGE_VAL, 25.0, 22.0, 20.0, 18.0, 15.0, 12.0}) {
            Rates r = at([&](Acceptance& a) { a.loudAnswer = loud, a.loudFrom = from; });
            fmt::print("  {:>5.1f} / {:>4.1f}: heard {}, wrong accepted {}\n", loud, from, Rates::share(r.heard, r.answers),
                       Rates::share(r.accepted, r.wrong));
        }
    fmt::print("{} (tuned), commands from a margin of (built in {}), over their words of (built in {}) and a lead over "
               "the answers of (built in {}):\n",
               language, built.command, built.commandWords, built.lead);
    for (double m : {-6.0, -2.0, 0.0, 1.0, 2.0, 4.0})
        for (double words : {-HUGE_VAL, 0.0, 2.0, 4.0, 6.0})
            for (double lead : {0.0, 0.5, 2.0, 5.0}) {
                Rates r = at([&](Acceptance& a) { a.command = m, a.commandWords = words, a.lead = lead; });
                fmt::print("  {:>5.1f} / {:>4.1f} / {:>4.1f}: commands heard {}, other speech as a command {}\n", m, words,
                           lead, Rates::share(r.commandsHeard, r.commandTurns),
                           Rates::share(r.othersAsCommands, r.others));
            }
    fmt::print("{} (tuned), commands also from a margin over their words from one zero of (built in {}):\n", language,
               built.commandEvenWords);
    for (double even : {-HUGE_VAL, -30.0, -25.0, -22.0, -20.0, -18.0, -16.0, -14.0, -12.0, -10.0, -8.0}) {
        Rates r = at([&](Acceptance& a) { a.commandEvenWords = even; });
        fmt::print("  {:>5.1f}: commands heard {}, other speech as a command {}\n", even,
                   Rates::share(r.commandsHeard, r.commandTurns), Rates::share(r.othersAsCommands, r.others));
    }
    fmt::print("{} (tuned), commands from a lead over the best answer from one zero of (built in {}):\n", language,
               built.commandEvenLead);
    for (double even : {-HUGE_VAL, -4.0, -2.0, -1.0, -0.5, -0.15, 0.0, 0.5, 1.0, 2.0, 4.0, 6.0}) {
        Rates r = at([&](Acceptance& a) { a.commandEvenLead = even; });
        fmt::print("  {:>5.2f}: commands heard {}, other speech as a command {}\n", even,
                   Rates::share(r.commandsHeard, r.commandTurns), Rates::share(r.othersAsCommands, r.others));
    }
    fmt::print("{} (tuned), answers also from a margin over their words from one zero of (built in {}):\n", language,
               built.answerEvenWords);
    for (double even : {-HUGE_VAL, -25.0, -20.0, -18.0, -16.0, -14.0, -12.0, -10.0, -8.0, -6.0}) {
        Rates r = at([&](Acceptance& a) { a.answerEvenWords = even; });
        fmt::print("  {:>5.1f}: heard {}, wrong accepted {}\n", even, Rates::share(r.heard, r.answers),
                   Rates::share(r.accepted, r.wrong));
    }
    fmt::print("{} (tuned), replies from a margin of (built in {}):\n", language, built.reply);
    for (double m : {-4.0, -2.0, -1.0, 0.0, 1.0}) {
        Rates r = at([&](Acceptance& a) { a.reply = m; });
        fmt::print("  {:>5.1f}: replies heard {}, answers said there taken for one {}\n", m,
                   Rates::share(r.repliesHeard, r.replies), Rates::share(r.chatterAsReplies, r.chatter));
    }
}

void writeTurns(const std::vector<Judged>& all, const std::filesystem::path& path) {
    static const char* kinds[] = {"answer", "wrong", "command", "reply", "chatter"};
    std::ofstream out(path);
    out << "set\tlanguage\troom\tfamily\tkind\texpected\ttranscript\tanswer\tanswer margin\tcommand\t"
           "command margin\tcommand lead\tanswer frames\tcommand frames\tspeech frames\tanswer words margin\t"
           "command words margin\tanswer lead\tframes\tloop phones\tloud room\tscores at each offset\t"
           "voice over room\tanswer words (frames:margin;)\tspots\tcommand words (frames:margin;)\tnear "
           "miss\t"
           "command even margin\tcommand even words margin\tanswer even margin\tanswer even words margin\t"
           "command even lead\tnext command|margin|words margin|lead\tanswer sounds at each offset\t"
           "command cover|gap\tnext command cover|gap\tnear beaten\tstop search command|margin|words margin|lead|next "
           "lead\tlead over the card's own\tcard\tstop search's lead over the answer heard\tnear lead at each place\tanswer stretch\t"
           "stop's lead over the best answer\n";
    for (const auto& j : all) {
        out << j.set << '\t' << j.language << '\t' << j.room << '\t' << j.family << '\t'
            << kinds[static_cast<int>(j.kind)] << '\t' << j.expected << '\t' << j.transcript;
        if (const auto& v = j.verification) {
            out << '\t' << v->answer.value_or("") << '\t' << v->answerMargin << '\t'
                << v->command.value_or("") << '\t' << v->commandMargin << '\t';
            if (v->commandLead) out << *v->commandLead;
            out << '\t' << v->answerFrames << '\t' << v->commandFrames << '\t' << v->speechFrames << '\t'
                << v->answerWordsMargin << '\t' << v->commandWordsMargin << '\t';
            if (v->answerLead) out << *v->answerLead;
            out << '\t' << v->frames << '\t' << v->loopPhones << '\t' << v->loudRoom << '\t';
            // answer, its margin, over its words; command, its margin, over its words, its lead; the answer's
            // lead, the frames, the loop's phones; one offset after another
            for (const auto& at : v->atOffsets)
                out << at.answer.value_or("") << '|' << at.answerMargin << '|' << at.answerWordsMargin << '|'
                    << at.command.value_or("") << '|' << at.commandMargin << '|' << at.commandWordsMargin << '|'
                    << (at.commandLead ? fmt::format("{}", *at.commandLead) : std::string()) << '|'
                    << (at.answerLead ? fmt::format("{}", *at.answerLead) : std::string()) << '|' << at.frames << '|'
                    << at.loopPhones << ';';
            out << '\t' << v->voiceOverRoom << '\t';
            for (const auto& word : v->answerWordScores) out << word.frames << ':' << word.margin << ';';
            // each command spotted: its score over the loop in its frames, and those frames
            out << '\t';
            for (const auto& spot : v->spots) out << spot.command << '|' << spot.score << '|' << spot.frames << ';';
            out << '\t';
            for (const auto& word : v->commandWordScores) out << word.frames << ':' << word.margin << ';';
        } else {
            out << "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        }
        out << '\t' << j.nearMiss;
        if (const auto& v = j.verification)
            out << '\t' << v->commandEvenMargin << '\t' << v->commandEvenWordsMargin << '\t' << v->answerEvenMargin
                << '\t' << v->answerEvenWordsMargin << '\t' << v->commandEvenLead << '\t'
                << (v->nextCommand ? fmt::format("{}|{}|{}|{}", v->nextCommand->command, v->nextCommand->margin,
                                                 v->nextCommand->wordsMargin,
                                                 v->nextCommand->lead ? *v->nextCommand->lead : NAN)
                                   : std::string());
        else out << "\t\t\t\t\t\t";
        // the card's answer's sounds aligned at each place, each with its frames
        out << '\t';
        if (const auto& v = j.verification)
            for (const auto& at : v->atOffsets) {
                for (const auto& [sound, frames] : at.answerSounds) out << sound << ':' << frames << ',';
                out << ';';
            }
        out << '\t';
        if (const auto& v = j.verification) {
            out << Acceptance::cover(*v) << '|' << Acceptance::gap(*v) << '\t';
            if (const auto next = Acceptance::withNextCommand(*v))
                out << Acceptance::cover(*next) << '|' << Acceptance::gap(*next);
            out << '\t';
            if (v->nearBeaten) out << *v->nearBeaten;
            out << '\t';
            if (const auto& stop = v->stopSearch)
                out << stop->command.value_or("") << '|' << stop->commandMargin << '|' << stop->commandWordsMargin << '|'
                    << (stop->commandLead ? fmt::format("{}", *stop->commandLead) : std::string()) << '|'
                    << (stop->nextCommand ? fmt::format("{}", stop->commandMargin - stop->nextCommand->margin)
                                          : std::string());
            out << '\t';
            if (v->leadOverCard) out << *v->leadOverCard;
        } else {
            out << "\t\t\t\t";
        }
        // the card's answer the turn was heard for
        out << '\t' << (j.card.empty() ? j.expected : j.card) << '\t';
        if (j.verification && j.verification->stopLeadOverAnswer) out << *j.verification->stopLeadOverAnswer;
        // at each place: its answer, whether the card's answer beat the near answers, a near answer's lead
        out << '\t';
        if (const auto& v = j.verification)
            for (const auto& at : v->atOffsets)
                out << at.answer.value_or("") << '|'
                    << (at.nearBeaten ? fmt::format("{}", *at.nearBeaten) : std::string()) << '|'
                    << (at.nearLead ? fmt::format("{}", *at.nearLead) : std::string()) << ';';
        out << '\t';
        if (j.verification && j.verification->answerStretch) out << *j.verification->answerStretch;
        out << '\t';
        if (j.verification && j.verification->stopLeadOverBestAnswer) out << *j.verification->stopLeadOverBestAnswer;
        out << '\n';
    }
}

void SpeechRecognition(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench_SpeechRecognition";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    Diag::setDirectoryOverride(folder());
    const std::vector<Language> languages = {
        {"fr",
         "fr-FR",
         pairsOf(frenchPairs),
         espeak({"fr", "fr+f3", "fr+m3"}),
         [] {
             auto voices = espeak({"fr-be", "fr-ch+f2", "fr+m7", "fr+f5"}, 120);
             for (auto v : espeak({"fr-ch", "fr+m1", "fr-be+f4"}, 220))
                 voices.push_back(v);
             voices.push_back({"fr+m5", false, 160});
             // A voice and speed a learner's walk was heard with.
             voices.push_back({"fr+f2", false, 150});
             return voices;
         }(),
         {std::begin(frenchNearMisses), std::end(frenchNearMisses)},
         [] {
             auto voices = espeak({"fr-ch+m4", "fr+f1"}, 130);
             for (auto v : espeak({"fr-be+m2", "fr+f4"}, 210))
                 voices.push_back(v);
             for (auto v : espeak({"fr+m6", "fr-ch+f3"}, 160))
                 voices.push_back(v);
             return voices;
         }()},
        {"en",
         "en-US",
         pairsOf(englishPairs),
         espeak({"en-us", "en-us+f3", "en-gb"}),
         [] {
             std::vector<Voice> voices{{"slt", true}, {"rms", true}, {"awb", true}, {"kal16", true}};
             for (auto v : espeak({"en-gb-scotland", "en-029+f2"}, 120))
                 voices.push_back(v);
             for (auto v : espeak({"en-us+m7", "en-gb-x-rp+f4"}, 220))
                 voices.push_back(v);
             return voices;
         }(),
         {std::begin(englishNearMisses), std::end(englishNearMisses)},
         [] {
             auto voices = espeak({"en-us+m4", "en-gb+f1"}, 130);
             for (auto v : espeak({"en-gb-x-rp+m2", "en-us+f4"}, 210))
                 voices.push_back(v);
             for (auto v : espeak({"en-gb+m6", "en-029+f1"}, 160))
                 voices.push_back(v);
             return voices;
         }()},
        {"es", "es-ES", pairsOf(spanishPairs), espeak({"es", "es+f3", "es-419"}), {}},
        {"ru", "ru-RU", pairsOf(russianPairs), espeak({"ru", "ru+f3", "ru+m3"}), {}},
    };
    // VELLORIN_BENCH_LANGUAGE=fr (or en, es, ru) measures one language alone;
    // VELLORIN_BENCH_SET=tuned, tuned-wide, held-out, numbers or recorded one set alone (walk-phrases, the walk's
    // phrases by voices of neither set, only so); VELLORIN_BENCH_ROOM="pause"
    // (a room's name as the table gives it) the noisy rooms' turns of that room alone, in noise drawn unlike
    // a whole run's.
    const char* only = std::getenv("VELLORIN_BENCH_LANGUAGE");
    const char* set = std::getenv("VELLORIN_BENCH_SET");
    // VELLORIN_BENCH_FRONT_END="hp ns1 agc" (any of them, or "off") and
    // VELLORIN_BENCH_DECODER="keep-noise keep-silence vad=3 lw=3 all-sounds offsets=4 every-score
    // quiet-room=30 room-floor=42 (or none) voice-alone=en,fr beam=1e-60 wbeam=1e-40 even-commands=fr,en even-answers=fr,en next-command=en,fr
    // wider-commands=en,fr wider-beams=1e-64,1e-48 commands-whole=none" (wider-commands=none for none)
    // try other settings.
    if (const char* front = std::getenv("VELLORIN_BENCH_FRONT_END")) {
        const std::string text = front;
        FrontEndSettings settings;
        settings.highPass = text.find("hp") != std::string::npos;
        settings.gainControl = text.find("agc") != std::string::npos;
        settings.noiseSuppression = -1;
        if (auto at = text.find("ns"); at != std::string::npos && at + 2 < text.size())
            settings.noiseSuppression = text[at + 2] - '0';
        FrontEndSettings::setCurrent(settings);
    }
    if (const char* decoder = std::getenv("VELLORIN_BENCH_DECODER")) {
        const std::string text = decoder;
        DecoderSettings settings = DecoderSettings::current();
        settings.removeNoise = text.find("keep-noise") == std::string::npos;
        settings.removeSilence = text.find("keep-silence") == std::string::npos;
        if (auto at = text.find("vad="); at != std::string::npos)
            settings.voiceThreshold = std::stod(text.substr(at + 4));
        if (auto at = text.find("lw="); at != std::string::npos)
            settings.verifierWeight = std::stod(text.substr(at + 3));
        if (auto at = text.find("quiet-room="); at != std::string::npos)
            settings.quietRoom = std::stod(text.substr(at + 11));
        if (auto at = text.find("room-floor="); at != std::string::npos)
            settings.roomFloor = text.substr(at + 11).starts_with("none") ? HUGE_VAL : std::stod(text.substr(at + 11));
        auto languagesAfter = [&text](const std::string& option, std::set<std::string>& in) {
            const auto at = text.find(option);
            if (at == std::string::npos) return;
            in.clear();
            for (const QString& code : QString::fromStdString(text.substr(at + option.size()))
                                           .section(' ', 0, 0)
                                           .split(',', Qt::SkipEmptyParts))
                in.insert(code.toStdString());
        };
        languagesAfter("voice-alone=", settings.voiceAloneIn);
        languagesAfter("even-commands=", settings.evenCommandsIn);
        languagesAfter("even-replies=", settings.everySoundRepliesIn);
        languagesAfter("even-answers=", settings.evenAnswersIn);
        languagesAfter("next-command=", settings.nextCommandIn);
        languagesAfter("wider-commands=", settings.widerCommandsIn);
        if (auto at = text.find("wider-beams="); at != std::string::npos) {
            const QStringList beams = QString::fromStdString(text.substr(at + 12)).section(' ', 0, 0).split(',');
            settings.widerBeam = beams.value(0).toDouble();
            settings.widerWordBeam = beams.value(1, beams.value(0)).toDouble();
        }
        if (auto at = text.find("offsets="); at != std::string::npos)
            settings.offsets = std::max(1, std::stoi(text.substr(at + 8)));
        if (text.find("all-sounds") != std::string::npos) settings.everySoundIn = {"en", "fr", "es", "ru"};
        if (text.find("active-sounds") != std::string::npos) settings.everySoundIn.clear();
        settings.everyScore = text.find("every-score") != std::string::npos;
        if (text.find("commands-whole=none") != std::string::npos) settings.commandsWholeIn.clear();
        if (auto at = (" " + text).find(" beam="); at != std::string::npos)
            settings.beam = std::stod(text.substr(at + 5));
        if (auto at = text.find("wbeam="); at != std::string::npos) settings.wordBeam = std::stod(text.substr(at + 6));

        DecoderSettings::setCurrent(settings);
    }
    // VELLORIN_BENCH_PRONUNCIATIONS="r-dropped r-as-l bare-nasals+r-dropped voices=fr,fr-be dictionary
    // dictionary-english command:r-as-l answer:o-as-ao-l commands-unjoined whole-commands=fr,en whole-answers=fr one-sound-commands=none
    // one-sound-answers=fr one-sound-replies=fr in-context=none" (or "none") tries other renderings of words; whole-… and one-sound-… name
    // the languages whose texts are said as one word, or whose words of one sound are said with their neighbour,
    // in-context= those whose answers' words are also said as inside their text;
    // dictionary-english takes English words from the model's dictionary alone, command:TABLE gives the
    // commands' words that rendering too (answer:TABLE French answers' words), commands-unjoined leaves a sound two of their words share twice.
    if (const char* pronunciations = std::getenv("VELLORIN_BENCH_PRONUNCIATIONS")) {
        Phonemizer::PronunciationSettings settings;
        settings.variants.clear();
        settings.frenchAnswerVariants.clear();
        for (const QString& item : QString(pronunciations).split(' ', Qt::SkipEmptyParts)) {
            if (item == "dictionary") settings.dictionaryVariants = true;
            else if (item == "dictionary-english") settings.spokenEnglish = false;
            else if (item.startsWith("command:")) settings.commandVariants.push_back(item.mid(8).toStdString());
            else if (item.startsWith("answer:")) settings.frenchAnswerVariants.push_back(item.mid(7).toStdString());
            else if (item == "commands-unjoined") settings.commandsJoined = false;
            else if (item.startsWith("whole-") || item.startsWith("one-sound-") || item.startsWith("in-context=")) {
                auto& in = item.startsWith("whole-commands=")     ? settings.wholeCommandsIn
                           : item.startsWith("whole-answers=")    ? settings.wholeAnswersIn
                           : item.startsWith("in-context=")       ? settings.inContextIn
                           : item.startsWith("one-sound-commands=") ? settings.oneSoundCommandsIn
                           : item.startsWith("one-sound-replies=")  ? settings.oneSoundRepliesIn
                                                                  : settings.oneSoundAnswersIn;
                in.clear();
                for (const QString& code : item.section('=', 1).split(',', Qt::SkipEmptyParts))
                    if (code != "none") in.insert(code.toStdString());
            }
            else if (item.startsWith("voices=")) {
                settings.voices.clear();
                for (const QString& voice : item.mid(7).split(',', Qt::SkipEmptyParts))
                    settings.voices.push_back(voice.toStdString());
            } else if (item != "none") settings.variants.push_back(item.toStdString());
        }
        Phonemizer::PronunciationSettings::setCurrent(settings);
    }
    {
        const auto p = Phonemizer::PronunciationSettings::current();
        fmt::print("pronunciations: variants {} (commands' also {}, joined across words {}; French answers' also {}), French voices {}, "
                   "dictionary variants {}, espeak-ng's English too {}, commands said as one word in {} (answers in {}), "
                   "a word of one sound with its neighbour in commands in {} (answers in {}, replies also so in {}), "
                   "answers' words as in their text in {}\n",
                   fmt::join(p.variants, " "), fmt::join(p.commandVariants, " "), p.commandsJoined,
                   fmt::join(p.frenchAnswerVariants, " "), fmt::join(p.voices, " "), p.dictionaryVariants, p.spokenEnglish, fmt::join(p.wholeCommandsIn, ","),
                   fmt::join(p.wholeAnswersIn, ","), fmt::join(p.oneSoundCommandsIn, ","),
                   fmt::join(p.oneSoundAnswersIn, ","), fmt::join(p.oneSoundRepliesIn, ","), fmt::join(p.inContextIn, ","));
        const auto f = FrontEndSettings::current();
        const auto d = DecoderSettings::current();
        fmt::print(
            "front end: high-pass {}, noise suppression {}, gain control {}; recognizer: noise removed {}, "
            "silence removed {} (voice threshold {}), verifier's grammar weight {}, "
            "every sound scored in {}, places within a frame scored {}, every score measured {}, a loud room "
            "below {} dB, a room at most {} dB under the voice, its turn searched over its voice alone in {}, beams {} and {} at a word's end, commands "
            "measured from one zero in {} (answers in {}), searched again with beams {} and {} where they reached "
            "no end in {}\n",
            f.highPass, f.noiseSuppression, f.gainControl, d.removeNoise, d.removeSilence, d.voiceThreshold,
            d.verifierWeight, fmt::join(d.everySoundIn, " "), d.offsets, d.everyScore, d.quietRoom,
            d.roomFloor, fmt::join(d.voiceAloneIn, " "), d.beam, d.wordBeam, fmt::join(d.evenCommandsIn, " "),
            fmt::join(d.evenAnswersIn, " "), d.widerBeam, d.widerWordBeam, fmt::join(d.widerCommandsIn, " "));
    }
    // VELLORIN_BENCH_ANSWER_LEAD="en=1.5 fr=2" sets the least lead an answer needs over the next best.
    if (const char* leads = std::getenv("VELLORIN_BENCH_ANSWER_LEAD"))
        for (const QString& item : QString(leads).split(' ', Qt::SkipEmptyParts))
            setLeastAnswerLead(item.section('=', 0, 0).toStdString(), item.section('=', 1).toDouble());
    // VELLORIN_BENCH_EVEN_LEAD_OVER_HEARD="en=0" sets what a command needs from one zero over an answer heard
    // by its margins ("en=-1e300" hears as before that rule).
    if (const char* leads = std::getenv("VELLORIN_BENCH_EVEN_LEAD_OVER_HEARD"))
        for (const QString& item : QString(leads).split(' ', Qt::SkipEmptyParts))
            setEvenLeadOverHeardAnswer(item.section('=', 0, 0).toStdString(), item.section('=', 1).toDouble());
    // VELLORIN_BENCH_LEAD_OVER_CARD="en=0 fr=0" sets the least lead another card's answer needs over the card's
    // own ("fr=-1e300" hears as before that rule).
    if (const char* leads = std::getenv("VELLORIN_BENCH_LEAD_OVER_CARD"))
        for (const QString& item : QString(leads).split(' ', Qt::SkipEmptyParts))
            setLeastLeadOverCard(item.section('=', 0, 0).toStdString(), item.section('=', 1).toDouble());
    // VELLORIN_BENCH_NEAR_LEAD="fr=2 en=1" sets the lead over the card's forms a near answer needs to beat the
    // card's answer at a place ("fr=-1e300" hears as before that rule).
    if (const char* leads = std::getenv("VELLORIN_BENCH_NEAR_LEAD"))
        for (const QString& item : QString(leads).split(' ', Qt::SkipEmptyParts))
            setLeastNearLead(item.section('=', 0, 0).toStdString(), item.section('=', 1).toDouble());
    // VELLORIN_BENCH_STOP="fr=-24/1" sets what a stop searched again where an answer turn matched nothing needs over
    // its words and over the card's answer; "fr=-17.6/10.5/-20" also what it needs over its words where the card's
    // answer fits that search too ("/nan" there: its words margin alone).
    if (const char* stop = std::getenv("VELLORIN_BENCH_STOP"))
        for (const QString& item : QString(stop).split(' ', Qt::SkipEmptyParts)) {
            const QString values = item.section('=', 1);
            const std::string language = item.section('=', 0, 0).toStdString();
            setStopMargins(language, values.section('/', 0, 0).toDouble(), values.section('/', 1, 1).toDouble());
            if (const QString overCard = values.section('/', 2, 2); !overCard.isEmpty())
                setStopWordsOverCard(language, overCard == "nan" ? -HUGE_VAL : overCard.toDouble());
        }
    // VELLORIN_BENCH_STOP_OVER_ANSWER="fr=5" sets what a stop searched again where an answer turn matched nothing needs
    // over the best answer of the turn's own search ("fr=-1e300" hears as before that rule).
    if (const char* over = std::getenv("VELLORIN_BENCH_STOP_OVER_ANSWER"))
        for (const QString& item : QString(over).split(' ', Qt::SkipEmptyParts))
            setStopOverBestAnswer(item.section('=', 0, 0).toStdString(), item.section('=', 1).toDouble());
    // VELLORIN_BENCH_PHRASE_COMMAND="en=4" sets what a command other than the command words needs over the turn
    // ("en=-1e300" hears as before that rule).
    if (const char* phrase = std::getenv("VELLORIN_BENCH_PHRASE_COMMAND"))
        for (const QString& item : QString(phrase).split(' ', Qt::SkipEmptyParts))
            setPhraseCommandMargin(item.section('=', 0, 0).toStdString(), item.section('=', 1).toDouble());
    // VELLORIN_BENCH_PHRASE_OVER_ANSWER="fr=-10/0" sets how near an answer heard the best command must come for the
    // phrases searched again where a turn matches nothing to be searched beside it, and what their best needs over
    // it for the turn to be heard as nothing ("fr=1e300/1e300" hears as before that rule).
    if (const char* over = std::getenv("VELLORIN_BENCH_PHRASE_OVER_ANSWER"))
        for (const QString& item : QString(over).split(' ', Qt::SkipEmptyParts)) {
            const QString values = item.section('=', 1);
            setPhraseOverAnswer(item.section('=', 0, 0).toStdString(), values.section('/', 0, 0).toDouble(),
                                values.section('/', 1, 1).toDouble());
        }
    // VELLORIN_BENCH_STRETCH_BESIDE_STOP="fr=6" sets how far an answer heard where those phrases are searched beside
    // it may stretch one of its sounds ("fr=1e300" hears as before that rule).
    if (const char* stretch = std::getenv("VELLORIN_BENCH_STRETCH_BESIDE_STOP"))
        for (const QString& item : QString(stretch).split(' ', Qt::SkipEmptyParts))
            setStretchBesideStop(item.section('=', 0, 0).toStdString(), item.section('=', 1).toDouble());
    // VELLORIN_BENCH_WEAKEST_WORD="fr=-18/2" sets what an answer's weakest word needs and the lead that spares it
    // ("fr=-1e300/0" hears as before that rule).
    if (const char* weakest = std::getenv("VELLORIN_BENCH_WEAKEST_WORD"))
        for (const QString& item : QString(weakest).split(' ', Qt::SkipEmptyParts)) {
            const QString values = item.section('=', 1);
            setWeakestWord(item.section('=', 0, 0).toStdString(), values.section('/', 0, 0).toDouble(),
                           values.section('/', 1, 1).toDouble());
        }
    for (const char* language : {"en", "fr"}) {
        const Acceptance margins = Acceptance::of(language);
        fmt::print("{}: an answer's least lead over the next {}, its weakest word {} where it leads by less than {}, "
                   "another card's answer's least lead over the card's own {}, a command's from one zero over an "
                   "answer heard by its margins {}\n",
                   language, leastAnswerLead(language), margins.weakestWord, margins.weakWordLead,
                   margins.leastLeadOverCard, margins.evenLeadOverHeardAnswer);
    }
    if (const char* source = std::getenv("VELLORIN_BENCH_SOURCE"); source && std::string(source) == "sound-server") {
        if (!vellorin::testing::VirtualMicrophone::available()) {
            state.SkipWithError("the sound server's source needs the private server of tests/with-pulse.sh");
            return;
        }
        SoundServerSource::shared().microphone.emplace();
        if (const char* every = std::getenv("VELLORIN_BENCH_EVERY")) SoundServerSource::shared().every = std::max(1, std::atoi(every));
    }
    for (auto _ : state) {
        Listening run;
        for (const auto& language : languages) {
            if (only && language.code != only) continue;
            // Each set of each language draws its own noise, so that a part measured alone is heard alike.
            if (!set || std::string(set) == "tuned") {
                std::mt19937 random(7);
                tunedSet(run, language, random);
            }
            if ((!set || std::string(set) == "held-out") && !language.heldOut.empty()) {
                std::mt19937 random(11);
                heldOutSet(run, language, random);
            }
            if ((!set || std::string(set) == "tuned-wide") && !language.wide.empty()) {
                std::mt19937 random(13);
                wideSet(run, language, random);
            }
            if (!set || std::string(set) == "numbers") {
                std::mt19937 random(19);
                numberSet(run, language, random);
            }
            // Not part of a whole run: voices of their own.
            if (set && std::string(set) == "one-word") {
                std::mt19937 random(29);
                oneWordSet(run, language, random);
            }
            // Not part of a whole run: voices of its own, named or by default.
            if (set && std::string(set) == "walk-phrases") {
                std::mt19937 random(23);
                walkPhraseSet(run, language, random);
            }
            if (set && std::string(set) == "starter") {
                std::mt19937 random(29);
                starterSet(run, language, random);
            }
            if ((!set || std::string(set) == "recorded") && language.code == "en") {
                std::mt19937 random(17);
                recordedSet(run, language, random);
            }
        }
        printTable(run.judged);
        printWalkPhrases(run.judged);
        if (const auto& source = SoundServerSource::shared(); source.on())
            fmt::print("\nthe sound server's turns heard as their recordings were: {}\n",
                       Rates::share(source.agreeing, source.compared));
        // VELLORIN_BENCH_TURNS=FILE keeps every turn's scores, one a line, to try other rules on.
        if (const char* turns = std::getenv("VELLORIN_BENCH_TURNS")) writeTurns(run.judged, turns);
        for (const char* language : {"en", "fr", "es", "ru"}) printSweep(run.judged, language);
        for (const char* language : {"en", "fr"})
            printSoundLengthSweep(run.judged, language);
        for (const char* language : {"en", "fr"}) printNearSweep(run.judged, language);
        for (const char* language : {"en", "fr"}) printStopSweep(run.judged, language);
        const double factor = run.audioSeconds > 0 ? run.cpuSeconds / run.audioSeconds : 0;
        fmt::print("\n{} turns, {:.0f} s of audio listened to, real-time factor {:.3f} (processor time over audio)\n",
                   run.judged.size(), run.audioSeconds, factor);
        state.counters["turns"] = double(run.judged.size());
        state.counters["rtf"] = factor;
    }
    std::filesystem::remove_all(folder());
}

BENCHMARK(SpeechRecognition)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
