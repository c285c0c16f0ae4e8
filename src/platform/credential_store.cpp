#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include "platform/session_bus.h"

namespace qv::platform {

// ---------------------------------------------------------------------------------------
// In memory

std::expected<std::optional<std::string>, CredentialError> MemoryCredentialStore::load() {
    if (fail_with) return std::unexpected(*fail_with);
    return password;
}

std::expected<void, CredentialError> MemoryCredentialStore::store(std::string_view value) {
    if (fail_with) return std::unexpected(*fail_with);
    password = std::string(value);
    return {};
}

std::expected<void, CredentialError> MemoryCredentialStore::remove() {
    if (fail_with) return std::unexpected(*fail_with);
    password.reset();
    return {};
}

// ---------------------------------------------------------------------------------------
// Unavailable

namespace {

class UnavailableStore : public CredentialStore {
public:
    explicit UnavailableStore(std::string reason) : error_{CredentialError::Kind::Unavailable, std::move(reason)} {}
    std::expected<std::optional<std::string>, CredentialError> load() override { return std::unexpected(error_); }
    std::expected<void, CredentialError> store(std::string_view) override { return std::unexpected(error_); }
    std::expected<void, CredentialError> remove() override { return std::unexpected(error_); }

private:
    CredentialError error_;
};

// ---------------------------------------------------------------------------------------
// Secret Service (libsecret)

constexpr const char* kAttribute = "entry";
constexpr const char* kEntry = "stream-password";

const SecretSchema* stream_password_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quorvane.StreamPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = kAttribute;
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

// Reaching no service, no collection or a locked one means the store is not usable at all;
// anything else is a refusal by a store that is there.
CredentialError take_error(GError* error) {
    CredentialError out;
    out.text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    bool unavailable = true;
    if (error != nullptr) {
        if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) unavailable = false;
        if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_PROTOCOL) unavailable = false;
        g_error_free(error);
    }
    out.kind = unavailable ? CredentialError::Kind::Unavailable : CredentialError::Kind::Failed;
    return out;
}

class SecretServiceStore : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> load() override {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(stream_password_schema(), nullptr, &error, kAttribute, kEntry,
                                                   nullptr);
        if (error != nullptr) return std::unexpected(take_error(error));
        if (value == nullptr) return std::optional<std::string>{};
        std::string out(value);
        secret_password_free(value);
        return std::optional<std::string>{std::move(out)};
    }

    std::expected<void, CredentialError> store(std::string_view password) override {
        GError* error = nullptr;
        std::string value(password);
        gboolean ok = secret_password_store_sync(stream_password_schema(), SECRET_COLLECTION_DEFAULT,
                                                 "Quorvane stream password", value.c_str(), nullptr, &error,
                                                 kAttribute, kEntry, nullptr);
        if (!ok || error != nullptr) return std::unexpected(take_error(error));
        return {};
    }

    std::expected<void, CredentialError> remove() override {
        GError* error = nullptr;
        secret_password_clear_sync(stream_password_schema(), nullptr, &error, kAttribute, kEntry, nullptr);
        if (error != nullptr) return std::unexpected(take_error(error));
        return {};
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_unavailable_credential_store(std::string reason) {
    return std::make_unique<UnavailableStore>(std::move(reason));
}

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

std::unique_ptr<CredentialStore> open_system_credential_store() {
    // Without a session bus libsecret would try to autolaunch one; never do that.
    if (!session_bus_present()) return make_unavailable_credential_store("セッションバスがありません");
    return make_secret_service_store();
}

}  // namespace qv::platform
