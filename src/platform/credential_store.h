#pragma once
// The operating system's protected store for the one stream password of this user.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

struct CredentialError {
    // Unavailable: the store cannot be reached at all (no session bus, no keyring, locked).
    // Failed: the store answered but refused the operation.
    enum class Kind { Unavailable, Failed };
    Kind kind = Kind::Failed;
    std::string text;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored password, or nothing when none is stored.
    virtual std::expected<std::optional<std::string>, CredentialError> load() = 0;
    virtual std::expected<void, CredentialError> store(std::string_view password) = 0;
    virtual std::expected<void, CredentialError> remove() = 0;
};

// The text a locked keyring's load gives: its lookup would only try to prompt for the keyring's
// password and, where no prompt can show, read as "nothing stored".
inline constexpr const char* kKeyringLocked = "キーリングがロックされています";

// The Secret Service through libsecret when a session bus is there, else the unavailable store.
std::unique_ptr<CredentialStore> open_system_credential_store();
std::unique_ptr<CredentialStore> make_secret_service_store();
std::unique_ptr<CredentialStore> make_unavailable_credential_store(std::string reason);

// Runs a store's calls on a thread of their own, one at a time in the order asked, so that a
// slow or locked keyring (a tenth of a second or more per call) never holds up a frame. The
// replies are taken without waiting. Dropping the worker lets a call under way finish on its
// thread, which then ends; no reply is waited for.
class CredentialWorker {
public:
    enum class Call { Load, Store, Remove };
    struct Reply {
        Call call;
        // Load: the stored password or nothing; Store and Remove: nothing on success.
        std::expected<std::optional<std::string>, CredentialError> result;
    };

    explicit CredentialWorker(std::shared_ptr<CredentialStore> store);
    ~CredentialWorker();
    CredentialWorker(const CredentialWorker&) = delete;
    CredentialWorker& operator=(const CredentialWorker&) = delete;

    void load();
    // A read for a reader other than the frame (a streaming thread about to log in): the answer
    // goes to `answer`, called on the worker's thread, never to `take_reply` nor into `pending`.
    using LoadAnswer = std::function<void(std::expected<std::optional<std::string>, CredentialError>)>;
    void load(LoadAnswer answer);
    void store(std::string password);
    void remove();
    // The oldest reply not yet taken, if one has come.
    std::optional<Reply> take_reply();
    // Calls asked for whose replies have not been taken yet.
    std::size_t pending() const { return pending_; }

private:
    struct Shared;
    void ask(Call call, std::string password, LoadAnswer answer = {});
    std::shared_ptr<Shared> shared_;
    std::size_t pending_ = 0;
};

// For tests: keeps the password in memory; `fail_with`, while set, makes every operation fail with it.
class MemoryCredentialStore : public CredentialStore {
public:
    std::optional<std::string> password;
    std::optional<CredentialError> fail_with;

    std::expected<std::optional<std::string>, CredentialError> load() override;
    std::expected<void, CredentialError> store(std::string_view password) override;
    std::expected<void, CredentialError> remove() override;
};

}  // namespace qv::platform
