#include "credentials.h"

#include <keyutils.h>
#include <string.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "util/errno_text.h"

namespace corvane {

namespace {

// Owner-only access: the possessor and the owning user may view, read, update, find and
// re-permission the key; group and others get nothing, and nobody may link it elsewhere.
constexpr key_perm_t kSecretPerm = KEY_POS_VIEW | KEY_POS_READ | KEY_POS_WRITE | KEY_POS_SEARCH |
                                   KEY_POS_SETATTR | KEY_USR_VIEW | KEY_USR_READ | KEY_USR_WRITE |
                                   KEY_USR_SEARCH | KEY_USR_SETATTR;

std::string key_description(std::string_view entry) {
    return fmt::format("{}:{}", kCredentialService, entry);
}

// The keyring that holds the secrets. A key added to the session keyring of a process that has
// none (services, cron, CI, containers) dies with that process, so later runs would find
// nothing; the persistent keyring outlives sessions and is shared by every login of the user.
// It is linked into this process's keyring only, so that the process possesses it.
key_serial_t secrets_keyring() {
    const long persistent = keyctl_get_persistent(static_cast<uid_t>(-1), KEY_SPEC_PROCESS_KEYRING);
    if (persistent >= 0) return static_cast<key_serial_t>(persistent);
    return KEY_SPEC_USER_KEYRING;
}

class KeyringCredentialStore final : public CredentialStore {
public:
    std::expected<void, std::string> set(std::string_view entry, std::string_view secret) override {
        const std::string description = key_description(entry);
        const key_serial_t key = add_key("user", description.c_str(), secret.data(), secret.size(),
                                         secrets_keyring());
        if (key < 0) {
            return std::unexpected(
                fmt::format("Failed to store secret in kernel keyring: {}", util::errno_text(errno)));
        }
        if (keyctl_setperm(key, kSecretPerm) < 0) {
            const int err = errno;
            // A key we cannot restrict must not stay behind with looser permissions.
            keyctl_invalidate(key);
            return std::unexpected(
                fmt::format("Failed to set kernel keyring permissions: {}", util::errno_text(err)));
        }
        return {};
    }

    std::expected<std::string, std::string> get(std::string_view entry) override {
        const std::string description = key_description(entry);
        const long key = keyctl_search(secrets_keyring(), "user", description.c_str(), 0);
        if (key < 0) return std::unexpected(lookup_error(errno));

        void* buffer = nullptr;
        const int len = keyctl_read_alloc(static_cast<key_serial_t>(key), &buffer);
        if (len < 0) return std::unexpected(lookup_error(errno));
        std::string secret(static_cast<const char*>(buffer), static_cast<std::size_t>(len));
        explicit_bzero(buffer, static_cast<std::size_t>(len));
        std::free(buffer);
        return secret;
    }

private:
    static std::string lookup_error(int err) {
        // Expired or revoked keys are as good as absent.
        if (err == ENOKEY || err == EKEYEXPIRED || err == EKEYREVOKED) {
            return std::string(kMissingEntryText);
        }
        return fmt::format("Failed to read kernel keyring: {}", util::errno_text(err));
    }
};

}  // namespace

CredentialStore& default_credential_store() {
    static KeyringCredentialStore store;
    return store;
}

std::expected<CredentialEntry, std::string> get_entry(std::string_view name,
                                                      CredentialStore* store) {
    return CredentialEntry(store ? *store : default_credential_store(), std::string(name));
}

}  // namespace corvane
