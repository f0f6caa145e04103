// How well the recognizer hears expected answers: a table of French and
// English questions' answers spoken by several espeak-ng voices over a noise
// floor, each answer judged against its card (the deck's other answers as
// competitors, the walk's command words), a wrong answer not in the deck for
// each card, and every command word. Reports, for a sweep of acceptance
// margins, the expected answers heard, wrong answers accepted, commands heard,
// answers misheard as commands, and the real-time factor of recognition.
#include "live/speech/SoundFile.hpp"
#include "live/speech/SpeechRecognizer.hpp"
#include "core/base/Diag.hpp"

#include <QProcess>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

namespace {

using namespace vellorin;

struct Pair {
    const char* answer;
    const char* wrong; // a wrong answer that is not in the deck
};

const Pair french[] = {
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

const Pair english[] = {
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

const char* frenchVoices[] = {"fr", "fr+f3", "fr+m3"};
const char* englishVoices[] = {"en-us", "en-us+f3", "en-gb"};

struct Judged {
    enum class Kind { answer, wrong, command } kind;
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
    auto recognizer = makeRecognizer(Hearing{locale, false}, expected);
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
    const auto& commands = commandWords(language);
    for (size_t i = 0; i < N; ++i) {
        ExpectedSpeech expected;
        expected.answers = {pairs[i].answer};
        for (size_t j = 0; j < N; ++j) {
            if (j != i) expected.competitors.push_back(pairs[j].answer);
        }
        expected.commands = commands;
        for (const char* voice : voices) {
            for (auto kind : {Judged::Kind::answer, Judged::Kind::wrong}) {
                const char* said = kind == Judged::Kind::answer ? pairs[i].answer : pairs[i].wrong;
                auto result = recognize(run, spoken(said, voice, random), locale, expected);
                run.judged.push_back({kind, pairs[i].answer, result.candidate.value_or(""),
                                      result.margin.value_or(-1e9), result.text});
            }
        }
    }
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
}

struct Rates {
    double heard = 0, wrongAccepted = 0, commandsHeard = 0, answersAsCommands = 0;
};

Rates rates(const std::vector<Judged>& judged, const std::vector<std::string>& commands, double margin) {
    int answers = 0, heard = 0, wrong = 0, accepted = 0, commandTurns = 0, commandsHeard = 0, asCommands = 0;
    for (const auto& j : judged) {
        bool acceptedText = !j.candidate.empty() && j.margin >= margin;
        std::string text = acceptedText ? j.candidate : std::string();
        bool isCommand = std::find(commands.begin(), commands.end(), text) != commands.end();
        switch (j.kind) {
        case Judged::Kind::answer:
            ++answers;
            heard += text == j.expected;
            asCommands += isCommand;
            break;
        case Judged::Kind::wrong:
            ++wrong;
            accepted += text == j.expected;
            break;
        case Judged::Kind::command:
            ++commandTurns;
            commandsHeard += text == j.expected;
            break;
        }
    }
    auto share = [](int n, int d) { return d ? 100.0 * n / d : 0.0; };
    return {share(heard, answers), share(accepted, wrong), share(commandsHeard, commandTurns),
            share(asCommands, answers)};
}

void report(benchmark::State& state, const char* name, const Run& run, const std::vector<std::string>& commands) {
    double builtIn = acceptanceMargin(name);
    fmt::print("\n{} ({} turns, real-time factor {:.3f})\n", name, run.judged.size(),
               run.recognitionSeconds / run.audioSeconds);
    fmt::print("{:>8} {:>8} {:>8} {:>9} {:>13}\n", "margin", "heard%", "wrong%", "command%", "ans->command%");
    for (double margin : {-6.0, -5.0, -4.0, -3.0, -2.0, -1.0, -0.5, 0.0, 1.0, 2.0}) {
        Rates r = rates(run.judged, commands, margin);
        fmt::print("{:>8.1f} {:>8.1f} {:>8.1f} {:>9.1f} {:>13.1f}{}\n", margin, r.heard, r.wrongAccepted,
                   r.commandsHeard, r.answersAsCommands, margin == builtIn ? "  <- built in" : "");
    }
    Rates built = rates(run.judged, commands, builtIn);
    state.counters[std::string(name) + "_heard%"] = built.heard;
    state.counters[std::string(name) + "_wrong_accepted%"] = built.wrongAccepted;
    state.counters[std::string(name) + "_commands_heard%"] = built.commandsHeard;
    state.counters[std::string(name) + "_answers_as_commands%"] = built.answersAsCommands;
    state.counters[std::string(name) + "_rtf"] = run.recognitionSeconds / run.audioSeconds;
}

void SpeechRecognition(benchmark::State& state) {
    Diag::setDirectoryOverride(folder());
    for (auto _ : state) {
        std::mt19937 random(7);
        Run fr, en;
        judgeLanguage(fr, french, frenchVoices, "fr-FR", random);
        judgeLanguage(en, english, englishVoices, "en-US", random);
        report(state, "fr", fr, commandWords("fr"));
        report(state, "en", en, commandWords("en"));
    }
    std::filesystem::remove_all(folder());
}

BENCHMARK(SpeechRecognition)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
