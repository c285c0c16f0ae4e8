#pragma once
// Unlocks the login keyring of the private gnome-keyring that private_keyring.sh started, as the
// desktop does once the operator types the keyring's password: the same daemon, the keyring
// unlocked in place. Only inside private_keyring.sh, which gives the password.

#include <expected>
#include <string>

namespace qv::testing {

std::expected<void, std::string> unlock_private_keyring();

}  // namespace qv::testing
