#include <libsecret/secret.h>

#include "platform/credential_store.h"
#include "platform/modules.h"
#include "platform/shared_module.h"

namespace qv::platform {
namespace {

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

// Whether the stream password is stored only in locked collections. Looked at without any
// attempt to unlock, which would prompt.
std::expected<bool, CredentialError> stored_only_locked() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error != nullptr) return std::unexpected(take_error(error));
    GHashTable* attributes = secret_attributes_build(stream_password_schema(), kAttribute, kEntry, nullptr);
    GList* items = secret_service_search_sync(service, stream_password_schema(), attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error != nullptr) return std::unexpected(take_error(error));
    bool any = false, all_locked = true;
    for (GList* i = items; i != nullptr; i = i->next) {
        any = true;
        if (!secret_item_get_locked(SECRET_ITEM(i->data))) all_locked = false;
    }
    g_list_free_full(items, g_object_unref);
    return any && all_locked;
}

class SecretServiceStore : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> load() override {
        auto locked = stored_only_locked();
        if (!locked) return std::unexpected(locked.error());
        if (*locked) return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, kKeyringLocked});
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

std::unique_ptr<CredentialStore> make_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace

QV_MODULE_ENTRY const void* qv_keyring_module(std::uint32_t abi) {
    static const KeyringModule table{&make_store};
    return abi == kModuleAbi ? &table : nullptr;
}

}  // namespace qv::platform
