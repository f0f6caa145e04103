#include "cli/SpeechCLI.hpp"

#include "cli/command/LiveCommands.hpp"
#include "core/base/AnswerWait.hpp"
#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ISO.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/speech/BufferSink.hpp"
#include "live/speech/Hearing.hpp"
#include "live/speech/SoundFile.hpp"
#include "live/speech/SpeechListener.hpp"
#include "live/speech/SpeechModels.hpp"
#include "live/speech/SpeechRecognizer.hpp"
#include "live/speech/WaitFor.hpp"
#include "live/walk/WalkSpeech.hpp"

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>

namespace vellorin::CLI {

namespace {


// Compact, keys sorted (nlohmann's objects are), "/" escaped as "\/".
std::string jsonLine(const nlohmann::json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    for (char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

double thousandths(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

double unixNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The collection, when there is one to expect answers from.
std::optional<Store> collection() {
    try {
        double now = unixNow();
        return Store::load(SyncManager::shared(), {}, [now] { return now; });
    } catch (const std::exception& error) {
        Diag::log(std::string("stt: no collection to expect answers from: ") + error.what());
        return std::nullopt;
    }
}

// A turn with no card behind it expects this collection's answers in the
// language, the learner's own; without a collection, the recognizer's own default.
std::optional<ExpectedSpeech> speechOfTheCollection(const std::string& language) {
    const std::optional<Store> store = collection();
    if (!store) return std::nullopt;
    return WalkSpeech::anyAnswer(store->cards, LanguageGuide(store->cards, language), language);
}

} // namespace

std::string listenLogLine(const ListenResult& result, const Words& context, double now) {
    nlohmann::json line = nlohmann::json::object();
    line["ts"] = ISO::plain().format(now);
    line["transcript"] = result.transcript;
    line["total_s"] = thousandths(result.totalSeconds);
    if (result.onsetSeconds) line["onset_s"] = thousandths(*result.onsetSeconds);
    if (!context.empty()) line["context"] = context;
    return jsonLine(line);
}

std::filesystem::path appendListenLog(const ListenResult& result, const Words& context) {
    std::filesystem::path logs = Config::supportDirectory() / "logs";
    createPrivateFolders(logs);
    std::filesystem::path file = logs / "listen.jsonl";
    std::string bytes = listenLogLine(result, context, unixNow()) + "\n";
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary | std::ios::ate);
        if (!stream) throw std::runtime_error("cannot open " + file.string() + " for writing");
        // A last line cut short gets its line end first, so two turns never share a line.
        if (stream.tellp() > 0) {
            stream.seekg(-1, std::ios::end);
            if (stream.get() != '\n') bytes.insert(bytes.begin(), '\n');
            stream.seekp(0, std::ios::end);
        }
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        stream.flush();
        if (!stream) throw std::runtime_error("cannot write " + file.string());
    } else {
        writeFileAtomically(file, bytes);
    }
    return file;
}

void listen(const Words& context, std::ostream& out) {
    ensureLiveApplication();
    out << "Preparing (fr-FR model, mic access)…\n" << std::flush;
    auto listener = vellorin::waitFor(SpeechListener::prepare(context));
    if (context.empty()) listener->expectSpeech(speechOfTheCollection(listener->home().language()));
    out << "🎤 Speak — stops after 1.8 s of silence (max 30 s).\n" << std::flush;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const int64_t wait = AnswerWait::seconds();
    ListenResult result = vellorin::waitFor(listener->listen(
        std::nullopt, milliseconds(1800), seconds(std::max<int64_t>(wait + 22, 30)), seconds(wait), std::nullopt,
        [&out](const std::string& text) { out << "\r… " << text << std::flush; }));
    listener->shutdown();
    out << "\n—\n";
    out << "Transcript: " << (result.transcript.empty() ? std::string("(nothing heard)") : result.transcript) << '\n';
    char line[96];
    if (result.onsetSeconds) {
        std::snprintf(line, sizeof line, "Onset: %.2f s (delay before first word)", *result.onsetSeconds);
        out << line << '\n';
    }
    std::snprintf(line, sizeof line, "Listened for %.1f s", result.totalSeconds);
    out << line << '\n' << std::flush;
    out << "Log: " << appendListenLog(result, context).string() << '\n';
}

void hear(const HearArguments& arguments, std::ostream& out) {
    ensureLiveApplication();
    const std::string code = arguments.language.value_or(std::string(TeacherLanguage::current().rawValue()));
    auto refuse = [&](const std::string& error) {
        out << jsonLine({{"error", error}, {"language", code}}) << '\n';
        throw EndProcess{1};
    };
    auto hearing = Hearing::resolve(code);
    if (!hearing) refuse("no transcriber on this system hears " + code);
    if (!vellorin::waitFor(SpeechModels::shared().install(*hearing, {*hearing})))
        refuse("the " + hearing->text() + " model could not be installed");

    auto samples = SoundFile::readForRecognizer(arguments.file);
    if (!samples) throw std::runtime_error("cannot read " + arguments.file + " as audio");
    // A recording cut tight around the words still gets the quiet the
    // recognizer measures its noise floor on.
    const size_t quiet = 8000;
    samples->insert(samples->begin(), quiet, 0.0f);
    samples->insert(samples->end(), quiet, 0.0f);
    // The whole file is at hand: only the final search runs over it.
    auto transcribe = [&](const ExpectedSpeech& expected) {
        auto recognizer = makeRecognizer(*hearing, expected, Partials::none);
        constexpr size_t block = 1600;
        for (size_t at = 0; at < samples->size(); at += block) {
            size_t n = std::min(block, samples->size() - at);
            recognizer->accept(std::span<const float>(samples->data() + at, n));
        }
        return recognizer->finish().text;
    };
    // The language heard is the learner's own, whatever the teacher speaks: it decides which cards are
    // answered in it and the language of the commands.
    const std::string language = hearing->language();
    std::string transcript;
    if (const std::optional<Store> store = collection()) {
        const LanguageGuide guide(store->cards, language);
        transcript = transcribe(WalkSpeech::anyAnswer(store->cards, guide, language));
        // Heard as a card's answer: heard again as the walk hears that card, among its deck's answers and
        // the near misses of its numbers.
        if (const BundleCard* card = WalkSpeech::cardAnswered(store->cards, guide, language, transcript))
            transcript = transcribe(WalkSpeech(*store, {*card}, guide).answer(*card, language));
    } else {
        transcript = transcribe({});
    }
    // As in a turn: unmatched speech needs a voice, else it was only noise.
    if (transcript == unmatchedSpeechMarker(hearing->language())) {
        VoiceActivity voice(SpeechClock::system(), VoiceActivity::initialFloor);
        for (size_t at = 0; at < samples->size() && !voice.heardAVoice(); at += 2048) {
            size_t n = std::min<size_t>(2048, samples->size() - at);
            voice.process(AudioBuffer{SpeechRecognizer::format, {samples->begin() + at, samples->begin() + at + n}});
        }
        if (!voice.heardAVoice()) transcript.clear();
    }
    const char* blank = " \t\r\n";
    size_t first = transcript.find_first_not_of(blank);
    transcript = first == std::string::npos ? "" : transcript.substr(first, transcript.find_last_not_of(blank) - first + 1);
    out << jsonLine({{"dictation", hearing->dictation},
                     {"heard_as", hearing->locale},
                     {"language", code},
                     {"transcript", transcript}})
        << '\n';
}

} // namespace vellorin::CLI
