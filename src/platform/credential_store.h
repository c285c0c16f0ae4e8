#pragma once
// The operating system's protected store for the one stream password of this user.

#include <expected>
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

// The Secret Service through libsecret when a session bus is there, else the unavailable store.
std::unique_ptr<CredentialStore> open_system_credential_store();
std::unique_ptr<CredentialStore> make_secret_service_store();
std::unique_ptr<CredentialStore> make_unavailable_credential_store(std::string reason);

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
