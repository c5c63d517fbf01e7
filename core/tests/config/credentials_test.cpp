// The kernel keyring store, exercised only inside a fresh user namespace: that namespace has its
// own user and persistent keyrings, so the real entries of whoever runs the tests are never read
// or overwritten. The outer tests re-run this binary under `unshare --user --map-root-user`; the
// inner tests refuse to run anywhere else.

#include "config.h"
#include "credentials.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <keyutils.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kModeVar = "CORVANE_KEYRING_TEST_NS";
constexpr const char* kSecretVar = "CORVANE_KEYRING_TEST_SECRET";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The initial user namespace maps the whole 32-bit id range; a namespace made by
// `unshare --map-root-user` maps a single id.
bool in_private_user_namespace() {
    return read_file("/proc/self/uid_map").find("4294967295") == std::string::npos;
}

// Inner tests run only when the outer test started them in a private namespace.
#define REQUIRE_PRIVATE_NAMESPACE(mode)                                                  \
    do {                                                                                 \
        const char* m = std::getenv(kModeVar);                                           \
        if (!m || std::string_view(m) != (mode)) {                                       \
            GTEST_SKIP() << "runs only inside its own user namespace";                   \
        }                                                                                \
        ASSERT_TRUE(in_private_user_namespace()) << "refusing to touch the real keyring"; \
    } while (0)

struct ChildResult {
    int status = -1;
    std::string output;
};

// Runs `script` with sh inside a new user namespace, $1 being this test binary.
ChildResult run_in_namespace(const std::string& script, const std::string& mode,
                             const std::string& secret = "") {
    std::string out_path = (fs::temp_directory_path() / "corvane-keyring-out-XXXXXX").string();
    const int out_fd = ::mkstemp(out_path.data());
    if (out_fd < 0) return {};
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_fd, STDOUT_FILENO);
        ::dup2(out_fd, STDERR_FILENO);
        ::setenv(kModeVar, mode.c_str(), 1);
        ::setenv(kSecretVar, secret.c_str(), 1);
        ::execlp("unshare", "unshare", "--user", "--map-root-user", "sh", "-c", script.c_str(), "sh",
                 self.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out_fd);
    ChildResult result;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.output = read_file(out_path);
    ::unlink(out_path.c_str());
    return result;
}

// Every inner test must have run and passed: a skip would mean the namespace was not entered.
void expect_all_passed(const ChildResult& r, int count) {
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr(fmt::format("[  PASSED  ] {} test", count))) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("SKIPPED"))) << r.output;
}

TEST(KeyringStore, BehavesInAPrivateNamespace) {
    const auto r = run_in_namespace("exec \"$1\" --gtest_filter='KeyringInNamespace.*'", "single");
    expect_all_passed(r, 3);
}

// A later run of the same user, in another process, finds what an earlier run stored.
TEST(KeyringStore, SecretsOutliveTheProcessThatStoredThem) {
    std::random_device rd;
    const std::string secret = fmt::format("s3cret-{:x}{:x}", rd(), rd());
    const auto save = run_in_namespace(
        "\"$1\" --gtest_filter=KeyringTwoRuns.Save && \"$1\" --gtest_filter=KeyringTwoRuns.Read",
        "two-runs", secret);
    EXPECT_EQ(save.status, 0) << save.output;
    EXPECT_THAT(save.output, Not(HasSubstr("SKIPPED"))) << save.output;
    // Two separate gtest runs, one test each.
    std::size_t passed = 0;
    for (std::size_t at = save.output.find("[  PASSED  ] 1 test"); at != std::string::npos;
         at = save.output.find("[  PASSED  ] 1 test", at + 1)) {
        ++passed;
    }
    EXPECT_EQ(passed, 2u) << save.output;
}

TEST(KeyringInNamespace, SaveReadOverwriteAndMissingEntry) {
    REQUIRE_PRIVATE_NAMESPACE("single");
    CredentialStore& store = default_credential_store();

    const auto missing = store.get("password");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No matching entry found in secure storage");

    ASSERT_TRUE(store.set("username", "alice"));
    EXPECT_EQ(store.get("username"), "alice");
    ASSERT_TRUE(store.set("username", "b\xc3\xb6" "b with spaces"));
    EXPECT_EQ(store.get("username"), "b\xc3\xb6" "b with spaces");
    EXPECT_FALSE(store.get("password"));

    const auto entry = get_entry("password");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->set_password("pw"));
    EXPECT_EQ(entry->get_password(), "pw");
}

TEST(KeyringInNamespace, KeysAreOwnerOnlyAndInThePersistentKeyring) {
    REQUIRE_PRIVATE_NAMESPACE("single");
    ASSERT_TRUE(default_credential_store().set("username", "alice"));

    const long ring = keyctl_get_persistent(static_cast<uid_t>(-1), KEY_SPEC_PROCESS_KEYRING);
    ASSERT_GE(ring, 0) << "persistent keyrings are expected on this kernel";
    const long key = keyctl_search(static_cast<key_serial_t>(ring), "user", "corvane:username", 0);
    ASSERT_GE(key, 0);
    char* description = nullptr;
    ASSERT_GE(keyctl_describe_alloc(static_cast<key_serial_t>(key), &description), 0);
    const std::string text = description;
    std::free(description);
    // type;uid;gid;perm;description - possessor and user: view, read, write, search, setattr.
    EXPECT_THAT(text, ::testing::StartsWith("user;"));
    EXPECT_THAT(text, ::testing::EndsWith(";2f2f0000;corvane:username"));
}

TEST(KeyringInNamespace, ConfigMigrationFillsTheRealStore) {
    REQUIRE_PRIVATE_NAMESPACE("single");
    const corvane::testing::TempDir dir("corvane-mig");
    const std::string path = (dir.path() / "config.toml").string();
    std::ofstream(path) << "[broker]\nbase_url = \"https://dx.example\"\n"
                           "username = \"carol\"\npassword = \"hunter2\"\n";

    const auto config = Config::load(path);
    ASSERT_TRUE(config) << config.error().display();
    EXPECT_FALSE(config->broker.username);
    EXPECT_EQ(default_credential_store().get("username"), "carol");
    EXPECT_EQ(default_credential_store().get("password"), "hunter2");
    const std::string rewritten = read_file(path);
    EXPECT_THAT(rewritten, Not(HasSubstr("carol")));
    EXPECT_THAT(rewritten, Not(HasSubstr("hunter2")));
}

TEST(KeyringTwoRuns, Save) {
    REQUIRE_PRIVATE_NAMESPACE("two-runs");
    const char* secret = std::getenv(kSecretVar);
    ASSERT_TRUE(secret && *secret);
    ASSERT_FALSE(default_credential_store().get("password")) << "namespace must start empty";
    ASSERT_TRUE(default_credential_store().set("password", secret));
}

TEST(KeyringTwoRuns, Read) {
    REQUIRE_PRIVATE_NAMESPACE("two-runs");
    const char* secret = std::getenv(kSecretVar);
    ASSERT_TRUE(secret && *secret);
    EXPECT_EQ(default_credential_store().get("password"), std::string(secret));
}

}  // namespace
}  // namespace corvane
