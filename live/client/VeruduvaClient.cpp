// The client's requests: base address, request building, the token step with
// its one renewal after a 401, the failure mapping and every operation.
#include "live/client/VeruduvaClient.hpp"

#include "core/base/Environment.hpp"
#include "core/base/Json.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/base/Config.hpp"
#include "live/client/WalkCloseQueue.hpp"

#include <QHostAddress>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vellorin {

namespace {

QByteArray writeBody(const nlohmann::json& body) {
    return QByteArray::fromStdString(writeJson(body));
}

bool isLoopbackHost(const QString& host) {
    // The name is matched as text and no lookup takes place; any other host must be a literal
    // loopback address, since setAddress fails on a name.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Why the base address cannot carry a request, or none when it can.
std::optional<VeruduvaClient::Failure> addressProblem(const QUrl& base) {
    // Returned as a value and not thrown, so that request can throw it while configuredCredentials
    // merely answers none. The status 0 says that no HTTP reply was involved.
    if (base.isEmpty() || !base.isValid() || base.scheme().isEmpty() || base.host().isEmpty()) {
        return VeruduvaClient::Failure::service(
            "no_service_address",
            inEnglish() ? "No tutor service address is set. Set VERUDUVA_API or the setting \"veruduvaAPI\" to the "
                        "service's https address."
                      : "Aucune adresse du service du prof n’est définie. Renseigne VERUDUVA_API ou le réglage "
                        "« veruduvaAPI » avec l’adresse https du service.",
            0);
    }
    // The scheme decides: https passes with any host, http only with a loopback host, and
    // everything else, ws included, is refused.
    const QString scheme = base.scheme().toLower();
    if (scheme == QLatin1String("https")) return std::nullopt;
    if (scheme == QLatin1String("http") && isLoopbackHost(base.host())) return std::nullopt;
    return VeruduvaClient::Failure::service(
        "insecure_service_address",
        inEnglish() ? "The tutor service address must use https (http only for this computer's own loopback "
                    "address). Check VERUDUVA_API or the setting \"veruduvaAPI\"."
                  : "L’adresse du service du prof doit être en https (http seulement pour l’adresse locale de cet "
                    "ordinateur). Vérifie VERUDUVA_API ou le réglage « veruduvaAPI ».",
        0);
}

// The stored token without the line end an editor or `echo` leaves; a token
// holding any other control character would corrupt the request's headers and
// counts as none.
std::optional<std::string> usableToken(const Keychain::Read& read) {
    // A refused read and an absent item look the same from here on. A caller that must tell them
    // apart, as obtainToken does, has to look at the kind first.
    if (read.kind != Keychain::Read::Kind::found) return std::nullopt;
    std::string token = text::trimmed(read.text);
    if (token.empty()) return std::nullopt;
    // The bytes are taken as unsigned; as signed chars those from 0x80 up could be negative and
    // would count as control characters.
    for (unsigned char c : token) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    return token;
}

std::string cut(const std::string& text, int64_t characters) { return text::graphemePrefix(text, characters); }

// A 2xx JSON body as an object; anything else is malformedResponse.
template <typename F> auto decodeReply(const QByteArray& body, F&& read) {
    try {
        // The parser dies when this function returns, and the object and its strings point into
        // it. So read must return copies, never views. A Failure that read throws itself matches
        // neither catch and passes through unchanged.
        simdjson::dom::parser parser;
        auto object = json::asObject(json::parse(parser, std::string_view(body.constData(), size_t(body.size()))));
        return read(object);
    } catch (const JsonReadError&) {
        throw VeruduvaClient::Failure::malformedResponse();
    } catch (const simdjson::simdjson_error&) {
        throw VeruduvaClient::Failure::malformedResponse();
    }
}

// Whether a reply's content type can be speech: audio, untyped bytes, or none given.
bool speechType(const std::optional<QByteArray>& contentType) {
    // "Audio/MPEG; rate=16000" is reduced to "audio/mpeg" and passes; "application/json" does not.
    if (!contentType) return true;
    const QByteArray type = contentType->split(';').front().trimmed().toLower();
    return type.isEmpty() || type.startsWith("audio/") || type == "application/octet-stream";
}

// The offline text of a request that ran out of time.
std::string noAnswerInTime() {
    return inEnglish() ? "the service did not answer in time." : "le service n\u2019a pas r\u00e9pondu \u00e0 temps.";
}

std::optional<std::string> optionalText(json::Object object, std::string_view key) {
    auto value = json::optionalString(object, key);
    if (!value) return std::nullopt;
    // Copied, because the view points into the parser's memory, which ends with decodeReply.
    return std::string(*value);
}

} // namespace

std::string_view VeruduvaClient::rawValue(SpeechKind kind) {
    return kind == SpeechKind::question ? "question" : "feedback";
}

// MARK: Construction and the base address

VeruduvaClient::TokenSource VeruduvaClient::keychainTokens() {
    // The read happens at each call and not when the source is made, so a later renewal sees a
    // token stored in the meantime.
    return [] { return Keychain::read(Keychain::Item::bearerToken); };
}

VeruduvaClient::VeruduvaClient(QUrl baseURL, bool persisted, std::shared_ptr<ServiceTransport> session,
                               std::optional<std::filesystem::path> testWalkFailureDirectory, TokenSource tokens)
    : baseAddress(std::move(baseURL)), session(std::move(session)), persisted(persisted),
      testWalkFailureDirectory(std::move(testWalkFailureDirectory)), tokens(std::move(tokens)) {}

std::shared_ptr<VeruduvaClient> VeruduvaClient::ephemeral(QUrl baseURL) {
    // Not persisted: such a client sends no language header and, having no test directory either,
    // keeps no failed close reports.
    return std::make_shared<VeruduvaClient>(std::move(baseURL), false, ServiceTransport::shared(), std::nullopt);
}

QUrl VeruduvaClient::baseURL() {
    std::optional<std::string> candidate = Environment::value("VERUDUVA_API");
    // The setting is consulted only when the variable gives no value at all; a variable that comes
    // back as an empty string ends in the empty address below.
    if (!candidate) candidate = Settings::shared().string("veruduvaAPI");
    if (!candidate || candidate->empty()) return {};
    // Strict parsing rejects a malformed address where the default mode would try to repair it.
    // The empty URL returned for it is what addressProblem reports as no_service_address.
    QUrl url(QString::fromStdString(*candidate), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return {};
    return url;
}

void VeruduvaClient::requireUsableAddress(const QUrl& base) {
    if (auto problem = addressProblem(base)) throw *problem;
}

// Answers none for any obstacle, be it the address, a missing token or a refused keychain, and so
// cannot say which one it was. An empty token source counts as having no token.
std::optional<VeruduvaClient::Credentials> VeruduvaClient::configuredCredentials(TokenSource tokens) {
    QUrl base = baseURL();
    if (addressProblem(base)) return std::nullopt;
    std::optional<std::string> token = usableToken(tokens ? tokens() : Keychain::Read::absent());
    if (!token) return std::nullopt;
    return Credentials{std::move(base), std::move(*token)};
}

std::shared_ptr<VeruduvaClient> AIProvisioning::client() {
    auto client = std::make_shared<VeruduvaClient>(VeruduvaClient::baseURL(), true, ServiceTransport::shared(),
                                                   std::nullopt);
    // A missing token is no error at this point: the client is returned all the same, and the
    // first signed request reports the problem. generateDeck relies on this, since cards can be
    // asked for without a token.
    client->setBearer(usableToken(Keychain::read(Keychain::Item::bearerToken)));
    return client;
}

QCoro::Task<VeruduvaClient::GeneratedDeck> VeruduvaClient::generateDeck(std::string source,
                                                                        std::optional<std::string> deck, int count,
                                                                        std::string language) {
    // The client is held in this coroutine's frame until the reply is in. Returning the inner task
    // without awaiting it would destroy the client while its request still runs.
    auto client = AIProvisioning::client();
    co_return co_await client->generateCards(std::move(source), std::move(deck), count, std::move(language));
}

// MARK: Requests

ServiceRequest VeruduvaClient::request(ServiceRequest::Method method, const QString& path, const std::string* bearer,
                                       const std::optional<std::string>& walkSession) const {
    // Checked for each request before any header is set, so a bearer token is not put on a request
    // to a plain http address outside this computer.
    if (auto problem = addressProblem(baseAddress)) throw *problem;
    QUrl relative(path, QUrl::StrictMode);
    // A path that does not parse becomes an empty URL and ends in the failure below, so nothing is
    // sent to the bare base address by mistake.
    QUrl url = relative.isValid() ? baseAddress.resolved(relative) : QUrl();
    if (!url.isValid() || url.isEmpty()) throw Failure::malformedResponse();
    ServiceRequest request;
    request.method = method;
    request.url = url;
    if (persisted) request.setHeader("x-veruduva-language", inEnglish() ? "en" : "fr");
    if (walkSession) request.setHeader("x-veruduva-walk-session", QByteArray::fromStdString(*walkSession));
    // A null bearer builds an unsigned request, which generateCards uses before sign-in. The token
    // is copied into the header, so the pointer need only be valid during this call.
    if (bearer) request.setHeader("Authorization", "Bearer " + QByteArray::fromStdString(*bearer));
    if (method == ServiceRequest::Method::post) request.setHeader("Content-Type", "application/json");
    request.timeout = timeLimit;
    return request;
}

QCoro::Task<QByteArray> VeruduvaClient::perform(ServiceRequest request) {
    // Keeps the body alone; speak calls exchange directly because it needs the reply's headers
    // too.
    ServiceResponse response = co_await exchange(std::move(request));
    co_return std::move(response.body);
}

QCoro::Task<ServiceResponse> VeruduvaClient::exchange(ServiceRequest request) {
    // Sorts the outcomes into the client's own failures: no answer is offline, a body over the cap
    // is malformedResponse, and a status outside 200 to 299 goes through failure(). Callers can
    // thus tell by the kind of Failure alone what went wrong, without knowing TransportError.
    ServiceResponse response;
    std::optional<Failure> offline;
    try {
        response = co_await session->send(std::move(request));
    } catch (const TransportError& error) {
        // A time-out gets a text in the teacher's language; other errors keep the transport's own
        // description. Both keep the error number.
        offline = Failure::offline(error.timedOut() ? noAnswerInTime() : std::string(error.what()), error.code);
    }
    if (offline) throw *offline;
    // A body past the cap is never handed on: the reply cannot be what was asked.
    if (response.overCap) throw Failure::malformedResponse();
    // The cap is tested before the status, so an oversized 401 is malformedResponse and starts no
    // token renewal.
    if (response.status >= 200 && response.status <= 299) co_return response;
    // This also takes redirects, which the transport does not follow, and status 0, an answer that
    // was not HTTP.
    throw failure(response.body, response.status);
}

VeruduvaClient::Failure VeruduvaClient::failure(const QByteArray& body, int status) {
    // Expects {"error": {"code", "message"}}. Whatever goes wrong in reading it, such as an HTML
    // page from a proxy, leads to the general text below. The status is kept on both ways out, so
    // withSession recognises a 401 whatever its body.
    try {
        simdjson::dom::parser parser;
        auto envelope = json::asObject(json::parse(parser, std::string_view(body.constData(), size_t(body.size()))));
        auto payload = json::requiredObject(envelope, "error");
        std::string code(json::requiredString(payload, "code"));
        std::string message = text::shownLine(json::requiredString(payload, "message"));
        return Failure::service(std::move(code), std::move(message), status);
    } catch (const std::exception&) {
    }
    const bool en = inEnglish();
    std::string message;
    // A 503 without a readable body becomes code "http_503" with the text about trouble; a 404
    // becomes "http_404" with the number in its text.
    if (status >= 500) {
        message = en ? "Veruduva is having trouble right now. Try again shortly."
                     : "Veruduva rencontre un problème en ce moment. Réessaie dans un instant.";
    } else {
        message = en ? fmt::format("Veruduva refused that request (HTTP {}).", status)
                     : fmt::format("Veruduva a refusé cette requête (HTTP {}).", status);
    }
    return Failure::service(fmt::format("http_{}", status), std::move(message), status);
}

std::string VeruduvaClient::obtainToken() const {
    Keychain::Read read = tokens ? tokens() : Keychain::Read::absent();
    // Must come before usableToken, which would turn a refusal into none and report it as not
    // signed in. generateCards goes on unsigned only for notSignedIn, so a refused keychain still
    // reaches the user as an error.
    if (read.kind == Keychain::Read::Kind::refused) throw Failure::keychainRefused(read.status);
    auto usable = usableToken(read);
    if (!usable) throw Failure::notSignedIn();
    return *usable;
}

// Runs body with the cached token, and a second time with a fresh one if the service answers 401.
// Body must therefore be repeatable and must not move out of what it captured. It is taken by
// value so that the function, and with it the captures its coroutine refers to, stays alive in
// this frame through both runs.
template <typename T> QCoro::Task<T> VeruduvaClient::withSession(std::function<QCoro::Task<T>(std::string)> body) {
    // The token is obtained by reading the keychain item again, so what is
    // obtained is already stored there: nothing needs writing back.
    if (!token) token = obtainToken();
    // A copy, because another request on this client may replace the member while this one waits.
    // The comparison after a 401 must be with the token that was actually sent.
    const std::string used = *token;
    std::optional<Failure> refused;
    try {
        co_return co_await body(used);
    } catch (const Failure& failure) {
        // Only a 401 from the service is worth a new token; offline, malformed and other refusals
        // go straight to the caller.
        if (failure.kind != Failure::Kind::service || failure.status != 401) throw;
        // Kept for later because C++ allows no co_await inside a catch block; the second attempt
        // has to happen after it.
        refused = failure;
    }
    // One renewal, and only to a token other than the one just refused.
    std::string fresh = obtainToken();
    // If "A" was refused and "A" is still stored, the first 401 is thrown again without a second
    // request. If "B" is stored by now, body runs once more with "B", and a 401 for that one goes
    // to the caller. When obtainToken finds nothing usable, its own failure replaces the 401.
    if (fresh == used) throw *refused;
    token = fresh;
    co_return co_await body(fresh);
}

// The lambdas live in these plain functions, not in the coroutines that await
// them: GCC 12 destroys a temporary of a co_await expression twice when the
// awaited task throws.
QCoro::Task<QByteArray> VeruduvaClient::get(QString path, std::optional<std::string> walkSession) {
    // The lambda holds a bare this, so the client must outlive the returned task.
    return withSession<QByteArray>(
        [this, path = std::move(path), walkSession = std::move(walkSession)](std::string bearer) -> QCoro::Task<QByteArray> {
            co_return co_await perform(request(ServiceRequest::Method::get, path, &bearer, walkSession));
        });
}

QCoro::Task<std::string> VeruduvaClient::currentToken() {
    // Sends nothing: the body only hands the token back, so it cannot meet a 401. The result is
    // the cached or newly read token, which the service may still refuse.
    return withSession<std::string>([](std::string bearer) -> QCoro::Task<std::string> { co_return bearer; });
}

QCoro::Task<> VeruduvaClient::obtainSession() {
    (void)co_await currentToken();
}

QCoro::Task<QByteArray> VeruduvaClient::post(QString path, QByteArray body, std::optional<std::string> walkSession) {
    return withSession<QByteArray>(
        [this, path = std::move(path), body = std::move(body),
         walkSession = std::move(walkSession)](std::string bearer) -> QCoro::Task<QByteArray> {
            ServiceRequest built = request(ServiceRequest::Method::post, path, &bearer, walkSession);
            // Copied and not moved, since withSession may call this lambda again after a 401 and
            // the second request needs the same body. QByteArray shares its data, so the copy is
            // cheap.
            built.body = body;
            co_return co_await perform(std::move(built));
        });
}

// MARK: Operations

QCoro::Task<VeruduvaClient::VoiceConfig> VeruduvaClient::voiceConfig(std::string language,
                                                                     std::optional<std::string> walkSession) {
    // The language is a teacher language code, but it is escaped all the same
    // so that no caller can change the query.
    const QString path = QStringLiteral("/v1/tutor/config?language=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(language)));
    QByteArray body = co_await get(path, walkSession);
    VoiceConfig config = decodeReply(body, [](json::Object object) {
        return VoiceConfig{std::string(json::requiredString(object, "voiceFingerprint")),
                           std::string(json::requiredString(object, "language"))};
    });
    // A walk that has just received its configuration shows that the service is reachable and the
    // token accepted, a good moment to resend reports left by earlier walks.
    if (walkSession && pendingWalkDirectory()) {
        // Started and not awaited: a QCoro task runs at once and goes on after its Task object is
        // gone, so the configuration does not wait for the resends. The shared pointer passed as a
        // parameter lives in the coroutine's frame and keeps the client alive until then. The
        // client must be owned by a shared_ptr, or shared_from_this throws.
        [](std::shared_ptr<VeruduvaClient> self) -> QCoro::Task<> {
            co_await self->retryWalkFailures();
        }(shared_from_this());
    }
    co_return config;
}

QCoro::Task<VeruduvaClient::GradeReply>
VeruduvaClient::grade(std::string front, std::string back, std::string asked, std::string transcript,
                      std::optional<double> onsetSeconds, std::string language,
                      std::optional<std::string> cardLanguage, std::optional<std::string> answerLanguage,
                      std::optional<std::string> walkSession) {
    nlohmann::json body = {{"front", front},
                           {"back", back},
                           {"asked", asked},
                           {"transcript", transcript},
                           {"language", language}};
    // Sent in milliseconds: 1.25 s becomes 1250. This and the two languages below are left out
    // when unknown, not sent as null.
    if (onsetSeconds) body["onsetMs"] = *onsetSeconds * 1000;
    if (cardLanguage) body["cardLanguage"] = *cardLanguage;
    if (answerLanguage) body["answerLanguage"] = *answerLanguage;
    QByteArray reply = co_await post(QStringLiteral("/v1/tutor/grade"), writeBody(body), walkSession);
    co_return decodeReply(reply, [](json::Object object) {
        GradeReply grade;
        grade.contentVerdict = json::requiredString(object, "contentVerdict");
        grade.spokenFeedback = json::requiredString(object, "spokenFeedback");
        // The one field that may be missing; without any of the other three the whole reply is
        // malformedResponse.
        grade.enrichment = optionalText(object, "enrichment");
        grade.confidence = json::requiredDouble(object, "confidence");
        return grade;
    });
}

QCoro::Task<std::vector<std::string>> VeruduvaClient::variants(std::string front, std::string back,
                                                               std::string language,
                                                               std::optional<std::string> cardLanguage) {
    nlohmann::json body = {{"front", front}, {"back", back}, {"language", language}};
    if (cardLanguage) body["cardLanguage"] = *cardLanguage;
    QByteArray reply = co_await post(QStringLiteral("/v1/tutor/variants"), writeBody(body), std::nullopt);
    co_return decodeReply(reply, [](json::Object object) {
        std::vector<std::string> texts;
        // The order of the reply is kept, and an empty array gives an empty list, not a failure.
        for (auto item : json::requiredArray(object, "variants")) texts.emplace_back(json::toString(item, "variant"));
        return texts;
    });
}

QCoro::Task<std::string> VeruduvaClient::mnemonic(std::string front, std::string back, std::string notetype,
                                                  std::string deck,
                                                  std::vector<std::pair<std::string, std::string>> fields,
                                                  int64_t lapses, int64_t priorReviews, std::vector<std::string> avoid,
                                                  bool isOcclusion, std::vector<QByteArray> images,
                                                  std::string language, std::optional<std::string> cardLanguage) {
    nlohmann::json fieldList = nlohmann::json::array();
    // Sent as a list of name and value pairs. A JSON object keyed by name would lose the order of
    // the fields and merge two of the same name.
    for (const auto& [name, value] : fields) fieldList.push_back({{"name", name}, {"value", value}});
    nlohmann::json imageList = nlohmann::json::array();
    // JSON has no type for raw bytes, so each picture travels as base64 text.
    for (const auto& image : images) imageList.push_back(image.toBase64().toStdString());
    nlohmann::json body = {{"front", front},         {"back", back},     {"notetype", notetype},
                           {"deck", deck},           {"fields", fieldList}, {"lapses", lapses},
                           {"priorReviews", priorReviews}, {"avoid", avoid}, {"isOcclusion", isOcclusion},
                           {"language", language},   {"images", imageList}};
    if (cardLanguage) body["cardLanguage"] = *cardLanguage;
    QByteArray reply = co_await post(QStringLiteral("/v1/tutor/mnemonic"), writeBody(body), std::nullopt);
    co_return decodeReply(reply,
                          [](json::Object object) { return std::string(json::requiredString(object, "mnemonic")); });
}

QCoro::Task<std::optional<WebCardImage>> VeruduvaClient::cardImage(BundleCard card, std::vector<int64_t> excluding) {
    // Only the first 20 ids are kept; a caller with more should put those that matter most in
    // front.
    if (excluding.size() > 20) excluding.resize(20);
    nlohmann::json body = {{"front", cut(card.spoken_question, 4000)},
                           {"back", cut(card.expected_answer, 4000)},
                           {"deck", cut(card.home_deck, 400)},
                           {"exclude", excluding},
                           {"language", std::string(TeacherLanguage::current().rawValue())}};
    QByteArray reply = co_await post(QStringLiteral("/v1/tutor/image"), writeBody(body), std::nullopt);
    co_return decodeReply(reply, [](json::Object object) -> std::optional<WebCardImage> {
        auto image = json::optionalObject(object, "image");
        // No picture is a valid answer and gives none. A picture that is there but cannot be read
        // is malformedResponse, so the two stay distinct.
        if (!image) return std::nullopt;
        // The object is written back to text because fromJSON parses for itself.
        auto record = WebCardImage::fromJSON(simdjson::minify(*image));
        if (!record) throw Failure::malformedResponse();
        return record;
    });
}

QCoro::Task<VeruduvaClient::GeneratedDeck> VeruduvaClient::generateCards(std::string source,
                                                                         std::optional<std::string> deck, int count,
                                                                         std::string language) {
    // The count is forced into 4 to 20: asking for 2 gives 4, asking for 50 gives 20. The source
    // is shortened without notice to the caller.
    nlohmann::json body = {{"source", cut(source, 24000)}, {"count", std::clamp(count, 4, 20)}, {"language", language}};
    if (deck) {
        std::string name = text::trimmed(*deck);
        // A name of nothing but blanks is left out, just like an absent one.
        if (!name.empty()) body["deck"] = cut(name, 200);
    }
    // Built once, so that the signed and the unsigned attempt send the same bytes.
    const QByteArray bytes = writeBody(body);
    const QString path = QStringLiteral("/v1/tutor/cards");
    QByteArray reply;
    bool unsigned_ = false;
    try {
        reply = co_await post(path, bytes, std::nullopt);
    } catch (const Failure& failure) {
        // Only a missing token leads to the unsigned attempt. A token refused with 401 stays an
        // error while the same one is stored, but if it has been removed in the meantime the
        // renewal throws notSignedIn and the request goes out unsigned.
        if (failure.kind != Failure::Kind::notSignedIn) throw;
        // Only noted here, because co_await is not allowed inside the catch block.
        unsigned_ = true;
    }
    if (unsigned_) {
        // Generated decks are offered before sign-in: the same request goes once
        // more without a token.
        ServiceRequest built = request(ServiceRequest::Method::post, path, nullptr, std::nullopt);
        built.body = bytes;
        reply = co_await perform(std::move(built));
    }
    co_return decodeReply(reply, [](json::Object object) {
        GeneratedDeck generated;
        generated.deck = json::requiredString(object, "deck");
        for (auto item : json::requiredArray(object, "cards")) {
            auto card = json::asObject(item, "card");
            generated.cards.push_back({std::string(json::requiredString(card, "front")),
                                       std::string(json::requiredString(card, "back"))});
        }
        return generated;
    });
}

QCoro::Task<QByteArray> VeruduvaClient::speak(std::string text, SpeechKind kind, std::string language,
                                              std::optional<std::string> walkSession) {
    nlohmann::json body = {{"text", text}, {"kind", std::string(rawValue(kind))}, {"language", language}};
    // Uses withSession itself instead of post, which returns the body alone and would lose the
    // content type checked below.
    return withSession<QByteArray>(
        [this, bytes = writeBody(body), walkSession = std::move(walkSession)](std::string bearer) -> QCoro::Task<QByteArray> {
            ServiceRequest built = request(ServiceRequest::Method::post, QStringLiteral("/v1/tutor/speak"), &bearer,
                                           walkSession);
            built.body = bytes;
            ServiceResponse reply = co_await exchange(std::move(built));
            // A reply typed as something else (a JSON error sent with 200) is
            // not speech, whatever its size: cached, its line would be silent.
            if (!speechType(reply.header("Content-Type"))) throw Failure::malformedResponse();
            co_return std::move(reply.body);
        });
}

QCoro::Task<VeruduvaClient::DiveEndpoint> VeruduvaClient::diveEndpoint() {
    // Checked here because this URL is not built by request(), and checked first so that a bad
    // address is reported before any token is read.
    if (auto problem = addressProblem(baseAddress)) throw *problem;
    // The token is handed out as cached or stored, without asking the service. The renewal after a
    // 401 does not cover it, so whoever opens the connection has to deal with a refusal.
    std::string bearer = co_await currentToken();
    QUrl url = baseAddress;
    QString path = url.path();
    // Gives the same result with or without a closing slash: "/api" and "/api/" both lead to
    // "/api/v1/tutor/dive", and an empty path to "/v1/tutor/dive".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("v1/tutor/dive"));
    // The check above lets http through for loopback hosts only, so an unencrypted ws address
    // stays on this computer.
    url.setScheme(baseAddress.scheme().toLower() == QLatin1String("http") ? QStringLiteral("ws")
                                                                          : QStringLiteral("wss"));
    if (!url.isValid()) throw Failure::malformedResponse();
    co_return DiveEndpoint{url, bearer};
}

QCoro::Task<> VeruduvaClient::authenticate() {
    // Reads the token anew even when one is cached, unlike withSession. If the read throws, the
    // assignment does not happen and the cached token stays.
    token = obtainToken();
    co_return;
}

// MARK: Close reports

namespace {
int64_t nowMs() {
    // Wall-clock time since the Unix epoch, not a steady clock, whose values would mean nothing to
    // a later run of the program.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

std::optional<std::filesystem::path> VeruduvaClient::pendingWalkDirectory() const {
    // A test directory comes first and applies even to a client that is not persisted. Otherwise
    // only a persisted client has a queue.
    if (testWalkFailureDirectory) return testWalkFailureDirectory;
    if (!persisted) return std::nullopt;
    try {
        // The folder depends on the base address, so reports meant for one service are not looked
        // for under another.
        return Config::supportDirectory() / "walk-failures" / WalkCloseQueue::folderKey(baseAddress);
    } catch (const std::exception&) {
        // Without a support directory there is no queue, but reports can still be posted directly,
        // so this is not an error.
        return std::nullopt;
    }
}

std::vector<std::pair<std::filesystem::path, VeruduvaClient::WalkSessionClose>>
VeruduvaClient::pendingWalks(const std::filesystem::path& folder, int64_t now) {
    return WalkCloseQueue::prune(folder, now);
}

QCoro::Task<> VeruduvaClient::closeWalkSession(WalkSessionClose report) {
    std::optional<WalkCloseQueue::Claim> claim;
    // Only a report with a failure is worth saving; a normal end of a walk is posted once and then
    // forgotten.
    std::optional<std::filesystem::path> folder = report.failure ? pendingWalkDirectory() : std::nullopt;
    // A session reference that yields no uuid cannot be saved, but its report is still posted
    // below.
    std::optional<std::string> uuid = folder ? WalkCloseQueue::uuidOf(report.sessionRef) : std::nullopt;
    if (folder && uuid) {
        // Saved before posting, so the report survives if the post fails or the program ends
        // meanwhile. The claim taken next is held through the post and keeps a resend from sending
        // the same file at that time.
        auto file = WalkCloseQueue::save(*folder, *uuid, report);
        claim.emplace(WalkCloseQueue::Claim::take(file));
        // The returned list is not needed here; the call is made for the pruning alone.
        pendingWalks(*folder, nowMs());
        // Another client's resend got there first and posts it.
        if (!*claim) co_return;
    }
    bool posted = false;
    // A failed post does not reach the caller: the end of a walk must not fail because its report
    // could not be delivered.
    try {
        posted = co_await postWalkClose(report);
    } catch (const std::exception&) {
        // A saved report waits for the next walk; an unsaved one is lost.
    }
    // The file goes only once the service has accepted the report; until then retryWalkFailures
    // can find it. A report that was never saved has no claim to remove.
    if (posted && claim) claim->remove();
}

QCoro::Task<> VeruduvaClient::retryWalkFailures() {
    auto folder = pendingWalkDirectory();
    if (!folder) co_return;
    // The list is read once, so a report saved while this loop waits is left for a later walk.
    for (auto& [file, report] : pendingWalks(*folder, nowMs())) {
        auto claim = WalkCloseQueue::Claim::take(file);
        // Someone else is already sending this one, so it is passed over, not counted as a
        // failure.
        if (!claim) continue;
        bool posted = false;
        try {
            posted = co_await postWalkClose(report);
        } catch (const std::exception&) {
        }
        // The first failure ends the round, since the rest would probably meet the same trouble.
        // If the second of three fails, the first is gone and the other two stay for the next
        // walk.
        if (!posted) co_return;
        claim.remove();
    }
}

// Returns true or throws, never false: perform throws for every reply outside 200 to 299. Both
// callers catch that and take it as not posted.
QCoro::Task<bool> VeruduvaClient::postWalkClose(WalkSessionClose report) {
    nlohmann::json body = {{"sessionRef", report.sessionRef},       {"startedAtMs", report.startedAtMs},
                           {"cards", report.cards},                 {"queuedCards", report.queuedCards},
                           {"ttsSeconds", report.ttsSeconds},       {"ttsCachedSeconds", report.ttsCachedSeconds},
                           {"upstreamErrors", report.upstreamErrors}, {"micDrops", report.micDrops},
                           {"endReason", report.endReason}};
    if (report.failure) {
        // The failure's keys are sent only when the walk failed, and the number only when there is
        // one.
        body["failureStep"] = std::string(WalkFailure::rawValue(report.failure->step));
        body["failureCode"] = report.failure->code;
        if (report.failure->number) body["failureNumber"] = *report.failure->number;
    }
    if (report.endedAtMs) body["endedAt"] = *report.endedAtMs;
    // The session reference goes into the body and also, as a copy, into the walk session header.
    // The body is written out before the lambda is made, so a second run after a 401 sends the
    // same bytes.
    return withSession<bool>([this, bytes = writeBody(body),
                              walkSession = std::optional<std::string>(report.sessionRef)](
                                 std::string bearer) -> QCoro::Task<bool> {
        ServiceRequest built =
            request(ServiceRequest::Method::post, QStringLiteral("/v1/tutor/session/close"), &bearer, walkSession);
        built.body = bytes;
        // Shorter than the client's usual limit, so the end of a walk does not hang on a slow
        // service. It applies to each attempt: with a token renewal the two together can take up
        // to 16 s.
        built.timeout = std::chrono::seconds(8);
        QByteArray ignored = co_await perform(std::move(built));
        co_return true;
    });
}

} // namespace vellorin
