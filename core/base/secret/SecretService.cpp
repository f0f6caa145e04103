// The Secret Service store over libsecret. The Secret Service is reached
// through secret_service_* directly rather than secret_password_*, whose
// backend selection may pick a local file store: outside scratch mode a
// credential is either in the session's Secret Service or not stored at all.
// GLib errors are turned into status codes in statusOf() only.
//
// Built both into a library that programs link and into the module the
// executable loads; either way only the table at the end is visible outside.
#include "core/base/secret/SecretServiceModule.hpp"

#include "core/base/Keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

#ifndef VELLORIN_APPLICATION_ID
// A build may define its own id beforehand. It has to be a string literal, because schema() joins
// a suffix to it at compile time.
#define VELLORIN_APPLICATION_ID "app.veruduva.vellorin"
#endif

namespace vellorin::Keychain {

namespace {

// Built once on first use and kept for the life of the process, so the returned pointer stays
// valid for each call that passes it to libsecret.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        // Zeroing the whole struct matters: libsecret reads the attribute list up to the first
        // entry without a name, so the entries after "account" have to stay null.
        SecretSchema s{};
        s.name = VELLORIN_APPLICATION_ID ".GenericPassword";
        // With no flags set, libsecret matches the schema name as well as the attributes, so
        // changing the name would hide items stored under the old one.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using HashPtr = std::unique_ptr<GHashTable, HashUnref>;

// Expects a non-null error. Codes are only meaningful within their domain, so the domain is
// compared first.
int32_t statusOf(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return status::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return status::itemNotFound;
        default:
            return status::internalComponent;
        }
    }
    // Has to come before the general G_IO_ERROR test below, which would otherwise report a
    // cancelled call as notAvailable.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) return status::userCanceled;
    // No session bus, no Secret Service on it, or no answer from it.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return status::notAvailable;
    return status::internalComponent;
}

// The table owns its keys and values and frees them with g_free, hence the copies. g_strndup also
// adds the terminating NUL that a string_view need not have. Without an account the table matches
// every account of the service, as list() needs.
HashPtr attributes(std::string_view service, std::optional<std::string_view> account) {
    HashPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strndup(service.data(), service.size()));
    if (account)
        g_hash_table_insert(table.get(), g_strdup("account"), g_strndup(account->data(), account->size()));
    return table;
}

// The session's service, or the status that says why there is none.
std::unique_ptr<SecretService, ObjectUnref> connect(int32_t& statusOut) {
    GError* raw = nullptr;
    // The returned reference belongs to the caller. The flag has a session ready for transferring
    // secrets before any store or lookup.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) {
        statusOut = error ? statusOf(error.get()) : status::notAvailable;
        return nullptr;
    }
    statusOut = status::success;
    return std::unique_ptr<SecretService, ObjectUnref>(service);
}

class SecretServiceStore final : public SecretStore {
public:
    int32_t remove(std::string_view service, std::string_view account) override {
        // Left unset here because connect() writes it on both of its paths.
        int32_t code;
        auto connection = connect(code);
        if (!connection) return code;
        GError* raw = nullptr;
        const auto attrs = attributes(service, account);
        // FALSE has two meanings: with an error the call failed, without one nothing matched. The
        // error is therefore tested first.
        const gboolean removed =
            secret_service_clear_sync(connection.get(), schema(), attrs.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return statusOf(error.get());
        return removed ? status::success : status::itemNotFound;
    }

    int32_t add(std::string_view service, std::string_view account, std::string_view bytes) override {
        int32_t code;
        auto connection = connect(code);
        if (!connection) return code;
        const auto attrs = attributes(service, account);
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain"));
        const std::string label = std::string(service) + " " + std::string(account);
        GError* raw = nullptr;
        // The null collection means the default one. An item that already has these attributes is
        // replaced, so adding the same service and account twice leaves one item with the newer
        // bytes.
        const gboolean stored = secret_service_store_sync(connection.get(), schema(), attrs.get(), nullptr,
                                                          label.c_str(), value.get(), nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return statusOf(error.get());
        return stored ? status::success : status::internalComponent;
    }

    Lookup lookup(std::string_view service, std::string_view account) override {
        int32_t code;
        auto connection = connect(code);
        if (!connection) return {code, {}};
        const auto attrs = attributes(service, account);
        GError* raw = nullptr;
        // A null result without an error means that no item matched, which becomes itemNotFound
        // below.
        std::unique_ptr<SecretValue, ValueUnref> value(
            secret_service_lookup_sync(connection.get(), schema(), attrs.get(), nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return {statusOf(error.get()), {}};
        if (!value) return {status::itemNotFound, {}};
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        // The bytes belong to the SecretValue, so they are copied before it is released. The
        // explicit length keeps any NUL bytes inside the secret, and null data gives an empty
        // string.
        return {status::success, std::string(data ? data : "", data ? length : 0)};
    }

    Listing list(std::string_view service) override {
        int32_t code;
        auto connection = connect(code);
        if (!connection) return {code, {}};
        const auto attrs = attributes(service, std::nullopt);
        GError* raw = nullptr;
        // Without SECRET_SEARCH_ALL the search would return at most one item. Secrets are not
        // requested, since only attributes and times are read.
        GList* found = secret_service_search_sync(connection.get(), schema(), attrs.get(), SECRET_SEARCH_ALL,
                                                  nullptr, &raw);
        ErrorPtr error(raw);
        if (error) {
            g_list_free_full(found, g_object_unref);
            return {statusOf(error.get()), {}};
        }
        Listing listing;
        for (GList* node = found; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            Listed listed;
            // The item hands out a new reference to its attribute table, which HashPtr releases on
            // each pass.
            HashPtr itemAttributes(secret_item_get_attributes(item));
            if (itemAttributes) {
                const auto* account =
                    static_cast<const gchar*>(g_hash_table_lookup(itemAttributes.get(), "account"));
                if (account) listed.account = account;
            }
            const guint64 modified = secret_item_get_modified(item);
            // The service counts seconds since the Unix epoch; zero leaves `modified` at its
            // default.
            if (modified > 0) listed.modified = Time(std::chrono::seconds(static_cast<int64_t>(modified)));
            listing.items.push_back(std::move(listed));
        }
        // Frees the list nodes and drops the reference held on each item; an empty result is a
        // null list, which is accepted too.
        g_list_free_full(found, g_object_unref);
        return listing;
    }
};

// One shared instance without data members: each operation makes its own connection, so nothing
// carries over between calls.
SecretStore& store() {
    static SecretServiceStore store;
    return store;
}

} // namespace

} // namespace vellorin::Keychain

// C linkage keeps the symbol name unmangled, so it can be looked up by name in the loaded module,
// and gives this const object the external linkage a namespace-scope const otherwise lacks.
extern "C" __attribute__((visibility("default"))) const vellorin::Keychain::SecretServiceModule vellorin_secret_service = {
    &vellorin::Keychain::store};
