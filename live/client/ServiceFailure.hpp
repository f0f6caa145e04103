// The tutor service client's error: the service's own answer, no way to
// reach it, a refused keychain, no sign-in, or an answer it could not read.
// Its text is chosen in the teacher language each time it is asked for
// (what() included).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace vellorin {

class ServiceFailure : public std::exception {
public:
    enum class Kind { service, offline, keychainRefused, notSignedIn, malformedResponse };

    static ServiceFailure service(std::string code, std::string message, int status);
    static ServiceFailure offline(std::string underlying, std::optional<int> urlCode);
    static ServiceFailure keychainRefused(int32_t status);
    static ServiceFailure notSignedIn();
    static ServiceFailure malformedResponse();

    Kind kind = Kind::malformedResponse;
    std::string code;              // service
    std::string message;           // service
    int status = 0;                // service: the HTTP status, 0 for a non-HTTP answer
    std::string underlying;        // offline
    std::optional<int> urlCode;    // offline
    int32_t keychainStatus = 0;    // keychainRefused

    std::string description() const;
    const char* what() const noexcept override;

private:
    mutable std::string text;
};

} // namespace vellorin
