/*
 * Builds the tutor client's errors and turns them into readable text. Each factory sets the kind
 * and the fields that belong to it and leaves the rest at their defaults; description later picks
 * the wording by that kind. Because the text is composed on request, a failure made before a
 * change of teacher language reads in the new one afterwards, except for the service's own
 * message, which was fixed when the failure was made.
 */
#include "live/client/ServiceFailure.hpp"

#include "core/base/Keychain.hpp"
#include "core/base/TeacherLanguage.hpp"

#include <fmt/format.h>

namespace vellorin {

ServiceFailure ServiceFailure::service(std::string code, std::string message, int status) {
    ServiceFailure failure;
    failure.kind = Kind::service;
    failure.code = std::move(code);
    failure.message = std::move(message);
    failure.status = status;
    return failure;
}

ServiceFailure ServiceFailure::offline(std::string underlying, std::optional<int> urlCode) {
    ServiceFailure failure;
    failure.kind = Kind::offline;
    failure.underlying = std::move(underlying);
    failure.urlCode = urlCode;
    return failure;
}

ServiceFailure ServiceFailure::keychainRefused(int32_t status) {
    ServiceFailure failure;
    failure.kind = Kind::keychainRefused;
    failure.keychainStatus = status;
    return failure;
}

ServiceFailure ServiceFailure::notSignedIn() {
    ServiceFailure failure;
    failure.kind = Kind::notSignedIn;
    return failure;
}

ServiceFailure ServiceFailure::malformedResponse() {
    ServiceFailure failure;
    failure.kind = Kind::malformedResponse;
    return failure;
}

std::string ServiceFailure::description() const {
    const bool en = inEnglish();
    switch (kind) {
    case Kind::service:
        // Passed through unchanged; the code and the HTTP status do not appear in the text.
        return message;
    case Kind::offline:
        return (en ? "Couldn't reach Veruduva: " : "Impossible de joindre Veruduva\u00A0: ") + underlying;
    case Kind::keychainRefused:
        // This status gets instructions instead of a number, since the user can cure it by
        // changing the file's permissions.
        if (keychainStatus == Keychain::status::readableByOthers) {
            const auto file = Keychain::fallbackPath(Keychain::currentSetup(), Keychain::Item::bearerToken,
                                                     Keychain::Creating::no);
            // With no path to show, a relative name keeps the chmod advice complete.
            const std::string path = file ? file->string() : "credentials/veruduva-bearer-token.txt";
            return en ? "The token file " + path +
                            " can be read by other users of this computer, so it was not used. Make it yours "
                            "alone with: chmod 600 " + path
                      : "Le fichier du jeton " + path +
                            " est lisible par d’autres utilisateurs de cet ordinateur\u00A0; il n’a pas été "
                            "utilisé. Rendez-le privé avec\u00A0: chmod 600 " + path;
        }
        return en ? fmt::format("The keyring refused to hand over this device's voice tutor token (status {}).",
                                keychainStatus)
                  : fmt::format("Le trousseau a refusé de donner le jeton du prof vocal de cet appareil (statut {}).",
                                keychainStatus);
    case Kind::notSignedIn:
        return en ? "This device isn't set up for the voice tutor yet."
                  : "Cet appareil n’est pas encore configuré pour le prof vocal.";
    case Kind::malformedResponse:
        return en ? "Veruduva sent something this app couldn't read."
                  : "Veruduva a renvoyé une réponse que cette application n’a pas pu lire.";
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

// Composing the text allocates and may throw, which would end the program in a noexcept function;
// a fixed literal is returned instead.
const char* ServiceFailure::what() const noexcept {
    try {
        // Kept in the object so that the returned pointer outlives this call. The next what() on
        // the same object overwrites it.
        text = description();
    } catch (...) {
        return "Veruduva client failure";
    }
    return text.c_str();
}

} // namespace vellorin
