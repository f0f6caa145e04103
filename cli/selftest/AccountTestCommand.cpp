#include "cli/selftest/AccountSetup.hpp"
#include "cli/selftest/AccountTestCommand.hpp"

#include "cli/command/LiveCommands.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/LanguageRecognizer.hpp"
#include "core/media/ImageCodec.hpp"
#include "core/walk/TutorRules.hpp"
#include "live/client/Await.hpp"
#include "live/client/ServiceTransport.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <fmt/format.h>
#include <memory>
#include <optional>

namespace vellorin::CLI {

namespace {

using Client = std::shared_ptr<VeruduvaClient>;

// The card the painter fixtures are about.
const std::string guernica = "Qui a peint Guernica ?";
const std::string painter = "Pablo Picasso";
const std::string surname = "Picasso";

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

// The address as printed: a password in it is never shown.
std::string printed(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded | QUrl::RemovePassword).toStdString();
}

// A GET through the shared road with no header of ours, so no token and no
// language: what any caller on the network could send.
QCoro::Task<ServiceResponse> plainGet(QUrl url, std::chrono::milliseconds timeout) {
    ServiceRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    std::shared_ptr<ServiceTransport> road = ServiceTransport::shared();
    std::optional<VeruduvaClient::Failure> offline;
    ServiceResponse response;
    try {
        QCoro::Task<ServiceResponse> sending = road->send(std::move(request));
        response = co_await std::move(sending);
    } catch (const TransportError& error) {
        offline = VeruduvaClient::Failure::offline(error.what(), error.code);
    }
    if (offline) throw *offline;
    co_return response;
}

// A run of three ASCII letters: words of a Latin-script language.
bool hasLatinWord(const std::string& text) {
    int run = 0;
    for (unsigned char c : text) {
        run = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? run + 1 : 0;
        if (run >= 3) return true;
    }
    return false;
}

bool leaks(const std::string& question) {
    const std::string lowered = text::lowercased(question);
    return lowered.find(text::lowercased(surname)) != std::string::npos ||
           question.find("1937") != std::string::npos;
}

// What the walk and the card tools rely on, asked of the test's client in turn.
QCoro::Task<> featureChecks(SelfTest::Tally& tally, Client client, std::string teacher) {
    QCoro::Task<VeruduvaClient::VoiceConfig> asking = client->voiceConfig(teacher, std::nullopt);
    const VeruduvaClient::VoiceConfig voice = co_await std::move(asking);
    tally.check("the teacher's voice is the server's decision", voice.fingerprint,
                !voice.fingerprint.empty() && voice.language == teacher);

    const std::string back = painter + ", 1937";
    QCoro::Task<VeruduvaClient::GradeReply> grading = client->grade(
        guernica, back, guernica, "picasso", 2.4, teacher, std::nullopt, std::nullopt, std::nullopt);
    const VeruduvaClient::GradeReply meaning = co_await std::move(grading);
    tally.check("a spoken answer is graded on meaning",
                meaning.contentVerdict + " (" + fmt::format("{:.2f}", meaning.confidence) + ") — " +
                    meaning.spokenFeedback,
                !meaning.contentVerdict.empty() && !meaning.spokenFeedback.empty());

    const std::string spanishQuestion = "¿Quién pintó el Guernica?";
    grading = client->grade(spanishQuestion, painter + ", en 1937", spanishQuestion, "Velázquez", 2.4,
                            teacher, std::string("es"), std::nullopt, std::nullopt);
    const VeruduvaClient::GradeReply spanish = co_await std::move(grading);
    tally.check("a Spanish card is corrected in Spanish",
                spanish.contentVerdict + " — " + spanish.spokenFeedback,
                LanguageRecognizer::standard().dominantLanguage(spanish.spokenFeedback) == "es");

    const std::string crossQuestion = "The answer is correct.";
    grading = client->grade(crossQuestion, "הַתְּשׁוּבָה נְכוֹנָה.", crossQuestion, "התשובה נכון", 2.4, "en",
                            std::string("en"), std::string("he"), std::nullopt);
    const VeruduvaClient::GradeReply cross = co_await std::move(grading);
    tally.check("a cross-language card grades grammar strictly and explains in the question's language",
                cross.contentVerdict + " — " + cross.spokenFeedback,
                (cross.contentVerdict == "partial" || cross.contentVerdict == "wrong") &&
                    hasLatinWord(cross.spokenFeedback));

    const int late = gradeNumber(TutorRules::gradeOutcome("correct", "", std::nullopt, 1.0, 30.0).finalGrade);
    tally.check("timing is judged here, never by the service",
                "a correct answer 30 s late is capped at " + std::to_string(late), late == 2);

    QCoro::Task<std::vector<std::string>> rewording = client->variants(guernica, back, teacher, std::nullopt);
    const std::vector<std::string> reworded = co_await std::move(rewording);
    bool leaked = false;
    for (const auto& question : reworded)
        leaked = leaked || leaks(question);
    tally.check("no rephrasing gives the answer away",
                reworded.empty()
                    ? "none survived the answer-contract check, so the card keeps its own wording"
                    : joined(reworded, " / "),
                !leaked);

    QCoro::Task<std::string> hooking = client->mnemonic(
        guernica, back, "Basic", "HdA", {{"Back Extra", "Huile sur toile, musée Reina Sofía, Madrid."}}, 3,
        11, {}, false, {}, teacher, std::nullopt);
    const std::string wholeCard = co_await std::move(hooking);
    tally.check("a memory hook is written from the whole card", wholeCard, !wholeCard.empty());

    // A square of pure blue, the whole of the card's answer.
    ImageCodec::Pixels blue{128, 128, {}};
    for (int pixel = 0; pixel < 128 * 128; ++pixel)
        blue.rgb += std::string("\x00\x00\xff", 3);
    const std::optional<std::string> jpeg = ImageCodec::jpeg(blue, 0.72);
    if (!jpeg) throw TestFailure("could not encode the visual hint fixture");
    hooking = client->mnemonic("De quelle couleur est ce carré ?", "", "Basic", "Couleurs", {}, 1, 0, {},
                               false, {QByteArray::fromStdString(*jpeg)}, teacher, std::nullopt);
    const std::string pictureOnly = co_await std::move(hooking);
    tally.check("a picture-only answer gets a memory hook", pictureOnly, !pictureOnly.empty());

    // The hook panel shows a failure through the plain exception it reaches
    // the panel as; the service's words must survive that road.
    const std::string explanation = "Memory hooks are paused for this account until tomorrow.";
    std::string shown;
    try {
        std::rethrow_exception(
            std::make_exception_ptr(VeruduvaClient::Failure::service("hint_quota", explanation, 429)));
    } catch (const std::exception& bridged) {
        shown = bridged.what();
    }
    tally.check("hint errors preserve the service's explanation", "", shown == explanation);

    QCoro::Task<QByteArray> speaking =
        client->speak(guernica, VeruduvaClient::SpeechKind::question, teacher, std::nullopt);
    const QByteArray audio = co_await std::move(speaking);
    const bool mpeg = !audio.isEmpty() && (uint8_t(audio[0]) == 0xFF || audio.startsWith("ID3"));
    tally.check("the teacher speaks", std::to_string(audio.size()) + " bytes of mp3",
                audio.size() > 1000 && mpeg);
}

QCoro::Task<> accountTestRun(std::ostream& out) {
    // This platform's keyring is never asked to unlock by anything the test
    // reads, so no prompt can appear while it runs.
    const Keychain::Inventory before = Keychain::inventory();
    const QUrl base = VeruduvaClient::baseURL();
    out << "Veruduva service — " << shownAddress(base) << '\n';
    out.flush();
    requireServiceSetUp(base);

    QCoro::Task<ServiceResponse> asking =
        plainGet(base.resolved(QUrl(QStringLiteral("/v1/readiness"))), std::chrono::milliseconds(60000));
    const ServiceResponse ready = co_await std::move(asking);
    const Readiness readiness = Readiness::decoded(ready.body);
    SelfTest::Tally tally(out);
    std::string detail = readiness.service + " / " + readiness.environment;
    if (!readiness.problems.empty()) detail += " — " + joined(readiness.problems, ", ");
    tally.check("the hostname serves production, ready", detail,
                readiness.ready && readiness.environment == "production");

    Client client = VeruduvaClient::ephemeral(base);
    const std::string teacher(TeacherLanguage::current().rawValue());
    QCoro::Task<> session = client->obtainSession();
    co_await std::move(session);
    QCoro::Task<> features = featureChecks(tally, client, teacher);
    co_await std::move(features);

    asking = plainGet(base.resolved(QUrl(QStringLiteral("/v1/tutor/config"))), std::chrono::seconds(60));
    const ServiceResponse probed = co_await std::move(asking);
    const int status = probed.status;
    tally.check("the tutor refuses a caller with no session", "HTTP " + std::to_string(status),
                status == 401);

    const KeychainVerdict keychain = credentialsAsFound(before);
    tally.check("this computer is not signed in by running the test", keychain.detail, keychain.ok);
    tally.finish("accounttest", "account test passed — the production service is ready for walks");
}

} // namespace

Readiness Readiness::decoded(const QByteArray& body) {
    try {
        simdjson::dom::parser parser;
        auto object =
            json::asObject(json::parse(parser, std::string_view(body.constData(), size_t(body.size()))));
        Readiness readiness;
        readiness.ready = json::requiredBool(object, "ready");
        readiness.service = json::requiredString(object, "service");
        readiness.environment = json::requiredString(object, "environment");
        for (auto problem : json::requiredArray(object, "problems")) {
            readiness.problems.emplace_back(json::toString(problem, "problem"));
        }
        return readiness;
    } catch (const std::exception& unreadable) {
        throw std::runtime_error(std::string("the readiness reply could not be read: ") + unreadable.what());
    }
}

void accountTest(const Words&, std::ostream& out) {
    ensureLiveApplication();
    blockingWait(accountTestRun(out));
}

} // namespace vellorin::CLI
