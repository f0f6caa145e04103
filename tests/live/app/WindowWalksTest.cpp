// The window's walks: the tutor service counts as set up exactly when a usable
// address and a usable token are configured on this computer.
#include "live/app/WindowWalks.hpp"

#include "core/base/Keychain.hpp"
#include "core/base/Settings.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::StoreSandbox;

TEST(WindowWalks, TheTutorIsSetUpWithAUsableAddressAndTokenOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::optional<std::string> token; // none: no keychain item
        bool setUp;
    };
    const Case cases[] = {
        {"nothing configured", std::nullopt, std::nullopt, false},
        {"a token without an address", std::nullopt, "secret", false},
        {"an address without a token", "https://tutor.example", std::nullopt, false},
        {"a blank token", "https://tutor.example", " \n", false},
        {"a token with a control character", "https://tutor.example", "se\x01" "cret", false},
        {"plain http off this computer", "http://tutor.example", "secret", false},
        {"https and a token", "https://tutor.example", "secret\n", true},
        {"http on the loopback address", "http://127.0.0.1:8080", "secret", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StoreSandbox sandbox; // scratch mode: the token is a file of the support folder
        if (test.address) sandbox.settings->setString("veruduvaAPI", *test.address);
        if (test.token) Keychain::save(Keychain::Item::bearerToken, *test.token);
        EXPECT_EQ(WindowWalks::tutorSetUp(), test.setUp);
        std::optional<VeruduvaClient::Credentials> credentials = VeruduvaClient::configuredCredentials();
        ASSERT_EQ(credentials.has_value(), test.setUp);
        if (credentials) EXPECT_EQ(credentials->token, "secret");
    }
}

} // namespace
} // namespace vellorin
