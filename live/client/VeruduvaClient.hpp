// The single gateway to the tutor service: grading, speech, voice
// configuration, question variants, mnemonics, answer pictures, generated
// decks, walk-session close reports and the conversation address.
//
// A client is made for each use and is cheap: it holds the base address, the
// bearer token and a transport shared by every client of its thread. It acts
// as an actor confined to the thread that made it: every call runs there, one
// at a time between suspension points, so several calls may be in flight and
// resume one after another; the token is touched only there. Hold clients by
// shared_ptr: a resend of pending close reports keeps its client alive.
//
// The base address comes from VERUDUVA_API, then the setting "veruduvaAPI".
// There is no built-in address: without one every operation fails before
// anything is sent. Only https is accepted, except on loopback hosts where
// http is allowed too. The token never reaches the diagnostics log.
#pragma once

#include "core/base/Keychain.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/media/WebCardImage.hpp"
#include "live/client/ServiceFailure.hpp"
#include "live/client/ServiceTransport.hpp"
#include "live/client/WalkSessionClose.hpp"

#include <QByteArray>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <utility>
#include <vector>

namespace vellorin {

class VeruduvaClient : public std::enable_shared_from_this<VeruduvaClient> {
public:
    // The client's error.
    using Failure = ServiceFailure;

    struct VoiceConfig {
        std::string fingerprint; // "voiceFingerprint"
        std::string language;
        friend bool operator==(const VoiceConfig&, const VoiceConfig&) = default;
    };

    struct GradeReply {
        std::string contentVerdict; // "correct", "partial" or another word of the service
        std::string spokenFeedback;
        std::optional<std::string> enrichment;
        double confidence = 0;
        friend bool operator==(const GradeReply&, const GradeReply&) = default;
    };

    struct GeneratedCard {
        std::string front;
        std::string back;
        friend bool operator==(const GeneratedCard&, const GeneratedCard&) = default;
    };

    struct GeneratedDeck {
        std::string deck;
        std::vector<GeneratedCard> cards;
        friend bool operator==(const GeneratedDeck&, const GeneratedDeck&) = default;
    };

    enum class SpeechKind { question, feedback };
    static std::string_view rawValue(SpeechKind kind);

    using WalkFailure = vellorin::WalkFailure;
    using WalkSessionClose = vellorin::WalkSessionClose;

    struct DiveEndpoint {
        QUrl url;
        std::string token;
    };

    // Where the token step obtains a token: by reading the keychain item
    // "veruduva-bearer-token" again (tests stand in their own reader).
    using TokenSource = std::function<Keychain::Read()>;
    static TokenSource keychainTokens();

    // What reaches the tutor service from this device: a usable base address and a token.
    struct Credentials {
        QUrl base;
        std::string token;
    };
    // The credentials configured on this device, or none when the tutor
    // service is not set up here. Reads the keychain item again each call.
    static std::optional<Credentials> configuredCredentials(TokenSource tokens = keychainTokens());

    VeruduvaClient(QUrl baseURL, bool persisted, std::shared_ptr<ServiceTransport> session,
                   std::optional<std::filesystem::path> testWalkFailureDirectory,
                   TokenSource tokens = keychainTokens());

    // A throw-away client for self-tests: not persisted, no folder, no token.
    static std::shared_ptr<VeruduvaClient> ephemeral(QUrl baseURL);
    // The base address: VERUDUVA_API when set, else the setting "veruduvaAPI";
    // an empty URL when the value chosen does not parse with a scheme.
    static QUrl baseURL();
    // Runs generateCards on a client made as the application's.
    static QCoro::Task<GeneratedDeck> generateDeck(std::string source, std::optional<std::string> deck, int count,
                                                   std::string language);

    // Throws the client's failure when `base` cannot carry a request (none
    // set, or plain http to another computer).
    static void requireUsableAddress(const QUrl& base);
    // Obtains the session now rather than at the first request; throws as a
    // request would.
    QCoro::Task<> obtainSession();

    const QUrl& base() const { return baseAddress; }
    bool isPersisted() const { return persisted; }
    const std::optional<std::string>& bearer() const { return token; }
    void setBearer(std::optional<std::string> value) { token = std::move(value); }
    // The limit on each whole request of the operations (45 s; tests shorten it).
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit = limit; }

    QCoro::Task<VoiceConfig> voiceConfig(std::string language, std::optional<std::string> walkSession);
    QCoro::Task<GradeReply> grade(std::string front, std::string back, std::string asked, std::string transcript,
                                  std::optional<double> onsetSeconds, std::string language,
                                  std::optional<std::string> cardLanguage,
                                  std::optional<std::string> answerLanguage,
                                  std::optional<std::string> walkSession);
    QCoro::Task<std::vector<std::string>> variants(std::string front, std::string back, std::string language,
                                                   std::optional<std::string> cardLanguage);
    QCoro::Task<std::string> mnemonic(std::string front, std::string back, std::string notetype, std::string deck,
                                      std::vector<std::pair<std::string, std::string>> fields, int64_t lapses,
                                      int64_t priorReviews, std::vector<std::string> avoid, bool isOcclusion,
                                      std::vector<QByteArray> images, std::string language,
                                      std::optional<std::string> cardLanguage);
    QCoro::Task<std::optional<WebCardImage>> cardImage(BundleCard card, std::vector<int64_t> excluding);
    QCoro::Task<GeneratedDeck> generateCards(std::string source, std::optional<std::string> deck, int count,
                                             std::string language);
    QCoro::Task<QByteArray> speak(std::string text, SpeechKind kind, std::string language,
                                  std::optional<std::string> walkSession);
    QCoro::Task<DiveEndpoint> diveEndpoint();
    // Obtains a fresh bearer token (the keychain item read again) for the
    // next request; throws keychainRefused or notSignedIn.
    QCoro::Task<> authenticate();

    // Sends one close report; never throws. A report with a failure is saved
    // first and removed once accepted, else resent by a later walk.
    QCoro::Task<> closeWalkSession(WalkSessionClose report);

    // The pending close-report folder: the test folder, else for the
    // application's client walk-failures/<key> in the support folder.
    std::optional<std::filesystem::path> pendingWalkDirectory() const;
    // Resends saved reports, oldest first, stopping at the first failure.
    QCoro::Task<> retryWalkFailures();
    // Prunes the folder and lists the reports to resend, oldest first.
    static std::vector<std::pair<std::filesystem::path, WalkSessionClose>>
    pendingWalks(const std::filesystem::path& folder, int64_t nowMs);

    // The failure of a non-2xx reply.
    static Failure failure(const QByteArray& body, int status);

private:
    template <typename T> QCoro::Task<T> withSession(std::function<QCoro::Task<T>(std::string)> body);
    QCoro::Task<QByteArray> perform(ServiceRequest request);
    // perform, giving the whole 2xx reply.
    QCoro::Task<ServiceResponse> exchange(ServiceRequest request);
    ServiceRequest request(ServiceRequest::Method method, const QString& path, const std::string* token,
                           const std::optional<std::string>& walkSession) const;
    QCoro::Task<QByteArray> post(QString path, QByteArray body, std::optional<std::string> walkSession);
    QCoro::Task<QByteArray> get(QString path, std::optional<std::string> walkSession);
    QCoro::Task<std::string> currentToken();
    QCoro::Task<bool> postWalkClose(WalkSessionClose report);
    // Reads the item again; throws keychainRefused or notSignedIn.
    std::string obtainToken() const;

    QUrl baseAddress;
    std::optional<std::string> token;
    std::shared_ptr<ServiceTransport> session;
    bool persisted;
    std::optional<std::filesystem::path> testWalkFailureDirectory;
    TokenSource tokens;
    std::chrono::milliseconds timeLimit{45000};
};

// The application's client: the configured base address, persisted, the
// shared transport, and the keychain item's token when it can be read.
namespace AIProvisioning {
std::shared_ptr<VeruduvaClient> client();
}

} // namespace vellorin
