// How well the recognizer hears expected answers: a table of French and
// English questions' answers (and, answers only, Spanish and Russian ones, whose
// walks give commands in French) spoken by several espeak-ng voices over a noise
// floor, each answer judged against its card (the deck's other answers as
// competitors, the walk's command words), a wrong answer not in the deck for
// each card, every command word, and the replies after a verdict with answers
// spoken in their place. Reports, for a sweep of acceptance
// margins (answers, commands beside an answer, replies), the expected answers
// heard, wrong answers accepted, commands heard, answers and wrong answers
// misheard as commands, replies heard, answers said after a verdict misheard
// as a reply, and the real-time factor of recognition.
#include "live/speech/SoundFile.hpp"
#include "live/speech/SpeechRecognizer.hpp"
#include "core/base/Diag.hpp"
#include "live/walk/WalkSpeech.hpp"

#include <QProcess>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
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

const char* frenchVoices[] = {"fr", "fr+f3", "fr+m3"};
const char* englishVoices[] = {"en-us", "en-us+f3", "en-gb"};
const char* spanishVoices[] = {"es", "es+f3", "es-419"};
const char* russianVoices[] = {"ru", "ru+f3", "ru+m3"};

struct Judged {
    enum class Kind { answer, wrong, command, reply, chatter } kind;
    std::string expected;  // the card's answer, or the command spoken
    std::string candidate; // the best expected text, empty when none
    double margin = -1e9;
    std::string text;      // the transcript at the built-in margin
};

struct Run {
    std::vector<Judged> judged;
    double audioSeconds = 0;
    double recognitionSeconds = 0;
};

std::filesystem::path folder() {
    static std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellorin-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        return std::filesystem::path(pattern);
    }();
    return dir;
}

std::vector<float> spoken(const std::string& text, const std::string& voice, std::mt19937& random) {
    static int made = 0;
    auto path = folder() / fmt::format("say-{}.wav", made++);
    QProcess::execute("espeak-ng", {"-v", QString::fromStdString(voice), "-w", QString::fromStdString(path.string()),
                                    QString::fromStdString(text)});
    auto samples = SoundFile::readForRecognizer(path).value_or(std::vector<float>{});
    std::filesystem::remove(path);
    // As a turn hears it: 0.6 s before, 0.8 s after, over a room's noise floor.
    samples.insert(samples.begin(), 9600, 0.0f);
    samples.insert(samples.end(), 12800, 0.0f);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (float& sample : samples) sample += noise(random);
    return samples;
}

RecognizerResult recognize(Run& run, const std::vector<float>& samples, const std::string& locale,
                           const ExpectedSpeech& expected) {
    auto begin = std::chrono::steady_clock::now();
    auto recognizer = makeRecognizer(Hearing::resolve(locale).value_or(Hearing{locale, false}), expected);
    for (size_t at = 0; at < samples.size(); at += 1600) {
        recognizer->accept(std::span<const float>(samples.data() + at, std::min<size_t>(1600, samples.size() - at)));
    }
    auto result = recognizer->finish();
    run.recognitionSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.audioSeconds += static_cast<double>(samples.size()) / SpeechRecognizer::format.sampleRate;
    return result;
}

template <size_t N, size_t V>
void judgeLanguage(Run& run, const Pair (&pairs)[N], const char* (&voices)[V], const std::string& locale,
                   std::mt19937& random) {
    std::string language = locale.substr(0, 2);
    // A learner of another language gives his commands in French.
    const bool teacherLanguage = language == "fr" || language == "en";
    const auto& commands = commandWords(teacherLanguage ? language : "fr");
    for (size_t i = 0; i < N; ++i) {
        ExpectedSpeech expected;
        expected.answers = {pairs[i].answer};
        for (size_t j = 0; j < N; ++j) {
            if (j != i) expected.competitors.push_back(pairs[j].answer);
        }
        expected.commands = commands;
        if (!teacherLanguage) expected.commandLanguage = "fr";
        for (const char* voice : voices) {
            for (auto kind : {Judged::Kind::answer, Judged::Kind::wrong}) {
                const char* said = kind == Judged::Kind::answer ? pairs[i].answer : pairs[i].wrong;
                auto result = recognize(run, spoken(said, voice, random), locale, expected);
                run.judged.push_back({kind, pairs[i].answer, result.candidate.value_or(""),
                                      result.margin.value_or(-1e9), result.text});
            }
        }
    }
    if (!teacherLanguage) return;
    for (size_t c = 0; c < commands.size(); ++c) {
        ExpectedSpeech expected;
        expected.answers = {pairs[c % N].answer};
        for (size_t j = 0; j < N; ++j) {
            if (j != c % N) expected.competitors.push_back(pairs[j].answer);
        }
        expected.commands = commands;
        for (const char* voice : voices) {
            auto result = recognize(run, spoken(commands[c], voice, random), locale, expected);
            run.judged.push_back({Judged::Kind::command, commands[c], result.candidate.value_or(""),
                                  result.margin.value_or(-1e9), result.text});
        }
    }
    // The moment after a verdict: the replies the walk acts on, and answers
    // spoken there, which must not be taken for one.
    const auto& replies = WalkSpeech::replyWords(language);
    for (size_t r = 0; r < replies.size(); ++r) {
        ExpectedSpeech expected;
        expected.commands = replies;
        expected.competitors = {pairs[r % N].answer};
        for (const char* voice : voices) {
            auto result = recognize(run, spoken(replies[r], voice, random), locale, expected);
            run.judged.push_back({Judged::Kind::reply, replies[r], result.candidate.value_or(""),
                                  result.margin.value_or(-1e9), result.text});
        }
    }
    for (size_t i = 0; i < N; ++i) {
        ExpectedSpeech expected;
        expected.commands = replies;
        expected.competitors = {pairs[i].answer};
        for (const char* said : {pairs[i].answer, pairs[i].wrong}) {
            auto result = recognize(run, spoken(said, voices[i % V], random), locale, expected);
            run.judged.push_back({Judged::Kind::chatter, pairs[i].answer, result.candidate.value_or(""),
                                  result.margin.value_or(-1e9), result.text});
        }
    }
}

struct Rates {
    double heard = 0, wrongAccepted = 0, commandsHeard = 0, answersAsCommands = 0, wrongAsCommands = 0,
           repliesHeard = 0, answersAsReplies = 0;
};

// The rates with expected texts accepted from `margin`, command words beside
// an answer from `forCommands` and the texts of the replies from `forReplies`.
Rates rates(const std::vector<Judged>& judged, const std::vector<std::string>& commands, double margin,
            double forCommands, double forReplies) {
    int answers = 0, heard = 0, wrong = 0, accepted = 0, commandTurns = 0, commandsHeard = 0, asCommands = 0,
        wrongAsCommands = 0, replyTurns = 0, repliesHeard = 0, chatter = 0, chatterAsReplies = 0;
    auto isCommand = [&](const std::string& text) {
        return std::find(commands.begin(), commands.end(), text) != commands.end();
    };
    for (const auto& j : judged) {
        bool afterVerdict = j.kind == Judged::Kind::reply || j.kind == Judged::Kind::chatter;
        double needed = afterVerdict ? forReplies : isCommand(j.candidate) ? forCommands : margin;
        bool acceptedText = !j.candidate.empty() && j.margin >= needed;
        std::string text = acceptedText ? j.candidate : std::string();
        bool command = isCommand(text);
        switch (j.kind) {
        case Judged::Kind::answer:
            ++answers;
            heard += text == j.expected;
            asCommands += command;
            break;
        case Judged::Kind::wrong:
            ++wrong;
            accepted += text == j.expected;
            wrongAsCommands += command;
            break;
        case Judged::Kind::command:
            ++commandTurns;
            commandsHeard += text == j.expected;
            break;
        case Judged::Kind::reply:
            ++replyTurns;
            repliesHeard += text == j.expected;
            break;
        case Judged::Kind::chatter:
            ++chatter;
            chatterAsReplies += command;
            break;
        }
    }
    auto share = [](int n, int d) { return d ? 100.0 * n / d : 0.0; };
    return {share(heard, answers),        share(accepted, wrong),       share(commandsHeard, commandTurns),
            share(asCommands, answers),   share(wrongAsCommands, wrong), share(repliesHeard, replyTurns),
            share(chatterAsReplies, chatter)};
}

void report(benchmark::State& state, const char* name, const Run& run, const std::vector<std::string>& commands) {
    double builtIn = acceptanceMargin(name), forCommands = commandMargin(name), forReplies = replyMargin(name);
    auto mark = [](double margin, double builtInMargin) { return margin == builtInMargin ? "  <- built in" : ""; };
    fmt::print("\n{} ({} turns, real-time factor {:.3f})\n", name, run.judged.size(),
               run.recognitionSeconds / run.audioSeconds);
    fmt::print("answers, from a margin of:\n{:>8} {:>8} {:>8}\n", "margin", "heard%", "wrong%");
    for (double margin : {-7.0, -6.0, -5.0, -4.0, -3.0, -2.0, -1.0, -0.5, 0.0, 1.0, 2.0}) {
        Rates r = rates(run.judged, commands, margin, forCommands, forReplies);
        fmt::print("{:>8.1f} {:>8.1f} {:>8.1f}{}\n", margin, r.heard, r.wrongAccepted, mark(margin, builtIn));
    }
    fmt::print("commands beside an answer, from a margin of:\n{:>8} {:>9} {:>13} {:>15}\n", "margin", "command%",
               "ans->command%", "wrong->command%");
    for (double margin : {-16.0, -14.0, -12.0, -10.0, -8.0, -6.0, -5.0, -4.0, -3.0, -2.0, -1.0, 0.0}) {
        Rates r = rates(run.judged, commands, builtIn, margin, forReplies);
        fmt::print("{:>8.1f} {:>9.1f} {:>13.1f} {:>15.1f}{}\n", margin, r.commandsHeard, r.answersAsCommands,
                   r.wrongAsCommands, mark(margin, forCommands));
    }
    fmt::print("replies after a verdict, from a margin of:\n{:>8} {:>7} {:>13}\n", "margin", "reply%", "said->reply%");
    for (double margin : {-6.0, -5.0, -4.0, -3.0, -2.0, -1.0, -0.5, 0.0, 1.0, 2.0}) {
        Rates r = rates(run.judged, commands, builtIn, forCommands, margin);
        fmt::print("{:>8.1f} {:>7.1f} {:>13.1f}{}\n", margin, r.repliesHeard, r.answersAsReplies,
                   mark(margin, forReplies));
    }
    for (const auto& j : run.judged) {
        if (j.kind == Judged::Kind::command || j.kind == Judged::Kind::reply)
            fmt::print("  {} «{}»: best «{}» by {:.2f}\n", j.kind == Judged::Kind::command ? "command" : "reply",
                       j.expected, j.candidate, j.margin);
        if (j.kind == Judged::Kind::chatter && std::find(commands.begin(), commands.end(), j.candidate) != commands.end())
            fmt::print("  said after a verdict: best «{}» by {:.2f}\n", j.candidate, j.margin);
    }
    Rates built = rates(run.judged, commands, builtIn, forCommands, forReplies);
    state.counters[std::string(name) + "_heard%"] = built.heard;
    state.counters[std::string(name) + "_wrong_accepted%"] = built.wrongAccepted;
    state.counters[std::string(name) + "_commands_heard%"] = built.commandsHeard;
    state.counters[std::string(name) + "_answers_as_commands%"] = built.answersAsCommands;
    state.counters[std::string(name) + "_wrong_as_commands%"] = built.wrongAsCommands;
    state.counters[std::string(name) + "_replies_heard%"] = built.repliesHeard;
    state.counters[std::string(name) + "_said_as_replies%"] = built.answersAsReplies;
    state.counters[std::string(name) + "_rtf"] = run.recognitionSeconds / run.audioSeconds;
}

void SpeechRecognition(benchmark::State& state) {
    Diag::setDirectoryOverride(folder());
    for (auto _ : state) {
        std::mt19937 random(7);
        Run fr, en, es, ru;
        // VELLORIN_BENCH_LANGUAGE=fr, en, es or ru measures one language alone.
        const char* only = std::getenv("VELLORIN_BENCH_LANGUAGE");
        auto measures = [only](const char* language) { return !only || std::string(only) == language; };
        if (measures("fr")) judgeLanguage(fr, frenchPairs, frenchVoices, "fr-FR", random);
        if (measures("en")) judgeLanguage(en, englishPairs, englishVoices, "en-US", random);
        if (measures("es")) judgeLanguage(es, spanishPairs, spanishVoices, "es-ES", random);
        if (measures("ru")) judgeLanguage(ru, russianPairs, russianVoices, "ru-RU", random);
        if (measures("fr")) report(state, "fr", fr, WalkSpeech::replyWords("fr"));
        if (measures("en")) report(state, "en", en, WalkSpeech::replyWords("en"));
        if (measures("es")) report(state, "es", es, WalkSpeech::replyWords("fr"));
        if (measures("ru")) report(state, "ru", ru, WalkSpeech::replyWords("fr"));
    }
    std::filesystem::remove_all(folder());
}

BENCHMARK(SpeechRecognition)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
