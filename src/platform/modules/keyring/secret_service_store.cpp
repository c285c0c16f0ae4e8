#include <libsecret/secret.h>

#include <cstring>
#include <string>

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

// Whether an item carries the attribute `name` with `value`. gnome-keyring shows an item of a
// collection that it loaded locked (a login keyring that was not unlocked at log-in) with each
// attribute only hashed, as "gkr:compat:hashed:NAME" holding the MD5 of the value, and with the
// generic schema in place of its own.
bool has_attribute(GHashTable* attributes, const char* name, const char* value) {
    const auto* plain = static_cast<const char*>(g_hash_table_lookup(attributes, name));
    if (plain != nullptr && std::strcmp(plain, value) == 0) return true;
    const std::string hashed_name = std::string("gkr:compat:hashed:") + name;
    const auto* hashed = static_cast<const char*>(g_hash_table_lookup(attributes, hashed_name.c_str()));
    if (hashed == nullptr) return false;
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, value, -1);
    const bool same = g_ascii_strcasecmp(hashed, digest) == 0;
    g_free(digest);
    return same;
}

struct StoredItems {
    bool locked = false;
    bool unlocked = false;
};

// Where the stream password is stored, looked at without any attempt to unlock, which would
// prompt. The search leaves out the schema's name: gnome-keyring matches that name only against
// items it can read, so a collection loaded locked would look empty. Items of other programs
// that happen to share the attribute are told apart by the schema's name, plain or hashed.
std::expected<StoredItems, CredentialError> find_stored_items() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error != nullptr) return std::unexpected(take_error(error));
    GHashTable* attributes = secret_attributes_build(stream_password_schema(), kAttribute, kEntry, nullptr);
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error != nullptr) return std::unexpected(take_error(error));
    StoredItems found;
    for (GList* i = items; i != nullptr; i = i->next) {
        SecretItem* item = SECRET_ITEM(i->data);
        GHashTable* held = secret_item_get_attributes(item);
        const bool ours = held != nullptr && has_attribute(held, "xdg:schema", stream_password_schema()->name) &&
                          has_attribute(held, kAttribute, kEntry);
        if (held != nullptr) g_hash_table_unref(held);
        if (!ours) continue;
        (secret_item_get_locked(item) ? found.locked : found.unlocked) = true;
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

CredentialError locked_error() { return {CredentialError::Kind::Unavailable, kKeyringLocked}; }

class SecretServiceStore : public CredentialStore {
public:
    std::expected<std::optional<std::string>, CredentialError> load() override {
        auto stored = find_stored_items();
        if (!stored) return std::unexpected(stored.error());
        if (stored->locked && !stored->unlocked) return std::unexpected(locked_error());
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
        // Clearing skips, without a word, what a locked collection holds: the password would
        // come back once the keyring is unlocked.
        auto left = find_stored_items();
        if (!left) return std::unexpected(left.error());
        if (left->locked) return std::unexpected(locked_error());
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
