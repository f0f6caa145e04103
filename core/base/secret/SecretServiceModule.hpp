// The Secret Service store as the keychain's module provides it: libsecret
// and GLib take long to load, so the program loads them on the first call.
#pragma once

namespace vellorin::Keychain {

class SecretStore;

struct SecretServiceModule {
    SecretStore& (*store)();
};

} // namespace vellorin::Keychain
