#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/channel.h"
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

}  // namespace

// ---------------------------------------------------------------------------------------
// Worker

struct CredentialWorker::Shared {
    struct Request {
        Call call;
        std::string password;
    };
    std::optional<Sender<Request>> requests;
    std::optional<Receiver<Reply>> replies;
};

CredentialWorker::CredentialWorker(std::shared_ptr<CredentialStore> store) : shared_(std::make_shared<Shared>()) {
    auto [request_tx, request_rx] = channel<Shared::Request>();
    auto [reply_tx, reply_rx] = channel<Reply>();
    shared_->requests.emplace(std::move(request_tx));
    shared_->replies.emplace(std::move(reply_rx));
    try {
        std::thread([store = std::move(store), requests = std::move(request_rx), replies = std::move(reply_tx)]() mutable {
            // Ends once the worker is dropped and every request asked before has been served.
            while (auto request = requests.recv()) {
                Reply reply{request->call, std::optional<std::string>{}};
                try {
                    switch (request->call) {
                        case Call::Load: reply.result = store->load(); break;
                        case Call::Store:
                            if (auto r = store->store(request->password); !r) reply.result = std::unexpected(r.error());
                            break;
                        case Call::Remove:
                            if (auto r = store->remove(); !r) reply.result = std::unexpected(r.error());
                            break;
                    }
                } catch (...) {
                    reply.result = std::unexpected(CredentialError{CredentialError::Kind::Failed, "unknown error"});
                }
                (void)replies.send(std::move(reply));
            }
        }).detach();
    } catch (...) {
        std::fputs("credential store thread could not be started\n", stderr);
        std::abort();
    }
}

CredentialWorker::~CredentialWorker() = default;

void CredentialWorker::ask(Call call, std::string password) {
    (void)shared_->requests->send(Shared::Request{call, std::move(password)});
    ++pending_;
}

void CredentialWorker::load() { ask(Call::Load, {}); }
void CredentialWorker::store(std::string password) { ask(Call::Store, std::move(password)); }
void CredentialWorker::remove() { ask(Call::Remove, {}); }

std::optional<CredentialWorker::Reply> CredentialWorker::take_reply() {
    auto reply = shared_->replies->try_recv();
    if (!reply) return std::nullopt;
    --pending_;
    return std::move(*reply);
}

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
