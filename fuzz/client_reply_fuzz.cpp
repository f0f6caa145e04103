// Fuzzes the tutor service client's reading of replies: a stand-in transport
// answers every request with the input's status and body, and each operation
// either gives its value or fails with the client's own error. The first byte
// picks the operation and whether the reply is a success or a refusal; a saved
// walk close report is read from the same bytes.
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/Await.hpp"
#include "live/client/ServiceTransport.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace vellorin;

namespace {

class Answering : public ServiceTransport {
public:
    int status = 200;
    QByteArray body;
    QCoro::Task<ServiceResponse> send(ServiceRequest request) override {
        ServiceResponse response;
        response.status = status;
        response.body = body.left(static_cast<qsizetype>(request.maxBodyBytes));
        response.headers = {{"Content-Type", "application/json"}};
        co_return response;
    }
};

// Nothing of a run may reach the real settings or support folder.
struct Quiet {
    TemporaryFolder folder{"vellorin-fuzz-client-"};
    Settings settings{folder.path() / "settings.json", {}, [](const std::string&) {}};
    Settings::SharedOverride override{settings};
    Quiet() { TeacherLanguage::setOverride(TeacherLanguage::en); }
};

template <typename T> void run(QCoro::Task<T>&& task) {
    try {
        (void)blockingWait(std::move(task));
    } catch (const VeruduvaClient::Failure& failure) {
        (void)failure.description();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_client_reply";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static Quiet quiet;
    if (size == 0) return 0;

    auto transport = std::make_shared<Answering>();
    const std::uint8_t choice = data[0];
    static constexpr int statuses[] = {200, 200, 200, 401, 404, 429, 500, 503};
    transport->status = statuses[(choice >> 4) & 7];
    transport->body = QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    auto client = std::make_shared<VeruduvaClient>(QUrl("https://tutor.invalid/base"), false, transport,
                                                   std::nullopt, [] { return Keychain::Read::found("token"); });

    switch (choice & 7) {
    case 0: run(client->voiceConfig("en", std::nullopt)); break;
    case 1: run(client->grade("front", "back", "asked", "heard", 1.5, "en", "fr", "fr", std::nullopt)); break;
    case 2: run(client->variants("front", "back", "en", std::nullopt)); break;
    case 3: run(client->mnemonic("front", "back", "Basic", "Deck", {{"Front", "front"}}, 1, 2, {}, false, {}, "en",
                                 std::nullopt));
        break;
    case 4: run(client->cardImage(BundleCard{}, {1, 2})); break;
    case 5: run(client->generateCards("source text", "Deck", 8, "en")); break;
    case 6: (void)VeruduvaClient::failure(transport->body, transport->status).description(); break;
    default:
        try {
            (void)VeruduvaClient::WalkSessionClose::decoded(
                std::string_view(transport->body.constData(), static_cast<std::size_t>(transport->body.size())));
        } catch (const JsonReadError&) {
        }
        break;
    }
    return 0;
}
