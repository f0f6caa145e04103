#include "cli/selftest/AccountSetup.hpp"

#include "core/base/Keychain.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <stdexcept>

namespace vellorin::CLI {

std::string shownAddress(const QUrl& base) {
    if (base.isEmpty()) {
        return inEnglish() ? "no address (set VERUDUVA_API or the setting \"veruduvaAPI\")"
                         : "aucune adresse (renseigne VERUDUVA_API ou le réglage « veruduvaAPI »)";
    }
    return base.toString(QUrl::FullyEncoded | QUrl::RemovePassword).toStdString();
}

std::optional<std::string> serviceSetupProblem(const QUrl& base) {
    try {
        VeruduvaClient::requireUsableAddress(base);
    } catch (const VeruduvaClient::Failure& failure) {
        return failure.description();
    }
    if (VeruduvaClient::configuredCredentials()) return std::nullopt;
    const Keychain::Setup setup = Keychain::currentSetup();
    const Keychain::Read read = Keychain::read(setup, Keychain::Item::bearerToken);
    // A keyring that refused, or a token file others can read, has its own words.
    if (read.kind == Keychain::Read::Kind::refused) return VeruduvaClient::Failure::keychainRefused(read.status).description();
    const bool en = inEnglish();
    std::string how;
    if (setup.mode == Keychain::Mode::scratch) {
        const auto file = Keychain::fallbackPath(setup, Keychain::Item::bearerToken, Keychain::Creating::no);
        const std::string path = file ? file->string() : std::string("credentials/veruduva-bearer-token.txt");
        how = en ? "put the service's token alone on the one line of " + path + ", readable by you only (chmod 600)."
                 : "mets le jeton du service seul sur l’unique ligne de " + path + ", lisible par toi seul (chmod 600).";
    } else {
        const std::string command = "secret-tool store --label=\"Veruduva token\" xdg:schema "
                                    "app.veruduva.vellorin.GenericPassword service app.veruduva.vellorin account "
                                    "veruduva-bearer-token";
        how = en ? "store the service's token in the keyring item \"veruduva-bearer-token\": " + command
                 : "range le jeton du service dans le trousseau, élément « veruduva-bearer-token » : " + command;
    }
    return VeruduvaClient::Failure::notSignedIn().description() + (en ? " It has no token: " : " Il n’a pas de jeton : ") +
           how;
}

void requireServiceSetUp(const QUrl& base) {
    if (auto problem = serviceSetupProblem(base)) throw std::runtime_error(*problem);
}

QCoro::Task<std::shared_ptr<VeruduvaClient>> sessionClient(QUrl base) {
    requireServiceSetUp(base);
    std::shared_ptr<VeruduvaClient> client = VeruduvaClient::ephemeral(base);
    QCoro::Task<> session = client->obtainSession();
    co_await std::move(session);
    co_return client;
}

} // namespace vellorin::CLI
