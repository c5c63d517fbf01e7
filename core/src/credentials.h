#pragma once
// Credential store over the Linux kernel key retention service. Service "corvane", entries
// "username" and "password".

#include <memory>
#include <string>
#include <string_view>

#include "error.h"

namespace corvane {

inline constexpr std::string_view kCredentialService = "corvane";
inline constexpr std::string_view kMissingEntryText = "No matching entry found in secure storage";

// Errors are plain texts: callers place them in their own messages uninterpreted.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::expected<void, std::string> set(std::string_view entry, std::string_view secret) = 0;
    virtual std::expected<std::string, std::string> get(std::string_view entry) = 0;
};

// The process-wide default store (the kernel keyring).
CredentialStore& default_credential_store();

}  // namespace corvane
