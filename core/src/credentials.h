#pragma once
// Credential store over the Linux kernel key retention service. Service "corvane", entries
// "username" and "password".

#include <expected>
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

// The process-wide default store (the kernel keyring). Keys are "user" keys described as
// "corvane:<entry>", held in the user's persistent keyring, or in the user keyring where the
// kernel offers no persistent keyrings, readable and writable only by the owning user.
CredentialStore& default_credential_store();

// One entry ("corvane", name) of a store: used for one operation, then dropped.
class CredentialEntry {
public:
    CredentialEntry(CredentialStore& store, std::string name)
        : store_(&store), name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    std::expected<void, std::string> set_password(std::string_view secret) const {
        return store_->set(name_, secret);
    }
    std::expected<std::string, std::string> get_password() const { return store_->get(name_); }

private:
    CredentialStore* store_;
    std::string name_;
};

// The entry `name` of `store`, or of the default store when null.
std::expected<CredentialEntry, std::string> get_entry(std::string_view name,
                                                      CredentialStore* store = nullptr);

}  // namespace corvane
