#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyringClient.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SecretStore.h"
#include "tests/support/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using fnd::SecretStore;

namespace {

unsigned modeOf(const std::string& path) {
    return fnd::FileManager::attributes(path)->permissions;
}

// Sets the process umask for the scope.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST(SecretStoreTest, KeepsSecretsByServiceAndAccount) {
    fwtest::TempDir dir;
    SecretStore store(dir.file("secrets.json"));
    EXPECT_EQ(store.backend(), SecretStore::Backend::File);
    EXPECT_EQ(*store.get("svc", "pwd"), std::nullopt);
    ASSERT_FALSE(store.set("svc", "pwd", "p\xC3\xA4ss \"w0rd\""));
    ASSERT_FALSE(store.set("svc", "other", ""));
    ASSERT_FALSE(store.set("svc2", "pwd", "second"));
    EXPECT_EQ(*store.get("svc", "pwd"), std::optional<std::string>("p\xC3\xA4ss \"w0rd\""));
    EXPECT_EQ(*store.get("svc", "other"), std::optional<std::string>(""));
    EXPECT_EQ(*store.get("svc2", "pwd"), std::optional<std::string>("second"));

    // A second store on the same file sees the same secrets, as after a restart.
    SecretStore again(dir.file("secrets.json"));
    EXPECT_EQ(*again.get("svc", "pwd"), std::optional<std::string>("p\xC3\xA4ss \"w0rd\""));
    ASSERT_FALSE(again.remove("svc", "pwd"));
    ASSERT_FALSE(again.remove("svc", "never stored"));
    EXPECT_EQ(*store.get("svc", "pwd"), std::nullopt);
    EXPECT_EQ(*store.get("svc2", "pwd"), std::optional<std::string>("second"));
}

TEST(SecretStoreTest, TheTemporaryFileOfAKilledWriteGoesAtTheNextStart) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file(".secrets.json.a1B2c3"), R"({"svc": {"pwd": "hunter2")");
    fwtest::writeFile(dir.file("secrets.json"), R"({"svc": {"pwd": "kept"}})");
    SecretStore store(dir.file("secrets.json"));
    EXPECT_FALSE(fnd::FileManager::fileExists(dir.file(".secrets.json.a1B2c3")));
    EXPECT_EQ(*store.get("svc", "pwd"), std::optional<std::string>("kept"));
}

TEST(SecretStoreTest, TheFileIsReadableByItsOwnerOnly) {
    fwtest::TempDir dir;
    UmaskScope permissive(0);
    std::string path = dir.file("Library/secrets.json");
    SecretStore store(path);
    ASSERT_FALSE(store.set("svc", "pwd", "secret"));
    EXPECT_EQ(modeOf(path), 0600u);
    ASSERT_FALSE(store.set("svc", "pwd", "changed"));
    EXPECT_EQ(modeOf(path), 0600u);

    // Someone widened it: the next use narrows it again.
    ::chmod(path.c_str(), 0644);
    fnd::LogCapture capture;
    EXPECT_EQ(*store.get("svc", "pwd"), std::optional<std::string>("changed"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_TRUE(capture.contains("narrowed"));
    EXPECT_FALSE(capture.contains("changed"));
}

TEST(SecretStoreTest, ABrokenFileIsKeptAsideWithoutLoggingItsContents) {
    fwtest::TempDir dir;
    std::string path = dir.file("secrets.json");
    fwtest::writeFile(path, "{\"svc\": {\"pwd\": \"hunter2\"");
    ::chmod(path.c_str(), 0600);
    fnd::LogCapture capture;
    SecretStore store(path);
    EXPECT_EQ(*store.get("svc", "pwd"), std::nullopt);
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_FALSE(capture.contains("hunter2"));
    EXPECT_EQ(fwtest::readFile(path + ".corrupt"), "{\"svc\": {\"pwd\": \"hunter2\"");
    ASSERT_FALSE(store.set("svc", "pwd", "fresh"));
    EXPECT_EQ(*store.get("svc", "pwd"), std::optional<std::string>("fresh"));
    EXPECT_EQ(capture.lines().size(), 1u);

    fwtest::writeFile(path, "{\"svc\": {\"pwd\": 5}}");
    EXPECT_EQ(*store.get("svc", "pwd"), std::nullopt) << "a number is no secret";
    EXPECT_TRUE(fnd::FileManager::fileExists(path + ".corrupt-2"));
}

// A link in the file's place, to secrets kept elsewhere, is not followed: their values are
// neither read nor sent, and the link is kept aside like a broken file, in one line that
// says so without a secret; what it leads to is left as it is. Before, the secrets it led
// to were read (and sent) as the store's own.
TEST(SecretStoreTest, ALinkInTheFilesPlaceIsNotFollowed) {
    fwtest::TempDir dir;
    const fwtest::TempDir outside;
    const std::string theirs = R"({"svc": {"pwd": "hunter2"}})";
    fwtest::writeFile(outside.file("secrets.json"), theirs);
    const std::string path = dir.file("secrets.json");
    std::filesystem::create_symlink(outside.file("secrets.json"), path);
    fnd::LogCapture capture;
    SecretStore store(path);
    EXPECT_EQ(*store.get("svc", "pwd"), std::nullopt);
    ASSERT_EQ(capture.lines().size(), 1u) << testing::PrintToString(capture.lines());
    EXPECT_NE(capture.lines()[0].find(path + ": a symbolic link"), std::string::npos) << capture.lines()[0];
    EXPECT_FALSE(capture.contains("hunter2"));
    EXPECT_TRUE(std::filesystem::is_symlink(path + ".corrupt"));
    ASSERT_FALSE(store.set("svc", "pwd", "fresh"));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(*store.get("svc", "pwd"), std::optional<std::string>("fresh"));
    EXPECT_EQ(fwtest::readFile(outside.file("secrets.json")), theirs);
}

TEST(SecretStoreTest, FailuresAreErrorsNotLostSecrets) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("blocked"), "");
    SecretStore store(dir.file("blocked/secrets.json"));
    auto error = store.set("svc", "pwd", "secret");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription.find("secret\""), std::string::npos);
}

TEST(SecretStoreTest, TheStandardStoreUsesTheFileWhenForced) {
    // The test programs set FLOWWALLET_SECRET_STORE=file.
    SecretStore& standard = SecretStore::standard();
    EXPECT_EQ(standard.backend(), SecretStore::Backend::File);
    EXPECT_EQ(standard.filePath(), fnd::Paths::libraryDirectory() + "/secrets.json");
    ASSERT_FALSE(standard.set("svc", "acct", "v"));
    EXPECT_EQ(modeOf(standard.filePath()), 0600u);
    ASSERT_FALSE(standard.remove("svc", "acct"));
}

TEST(KeyringClientTest, NoSessionBusMeansNoKeyringAndNoWait) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::optional<std::string> previous = address ? std::optional<std::string>(address) : std::nullopt;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(fnd::KeyringClient::connect(0.5));
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    EXPECT_FALSE(fnd::KeyringClient::connect(0.5));

    // A bus socket that takes the connection and then never answers: the time limit ends
    // the wait.
    fwtest::TempDir dir;
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un socketAddress {};
    socketAddress.sun_family = AF_UNIX;
    std::string socketPath = dir.file("bus");
    std::snprintf(socketAddress.sun_path, sizeof socketAddress.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    EXPECT_FALSE(fnd::KeyringClient::connect(0.5));
    ::close(listener);

    if (previous) {
        setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

// Runs only inside a desktop session (or under dbus-run-session with a keyring daemon).
TEST(KeyringClientTest, RoundTripThroughTheSessionKeyring) {
    auto keyring = fnd::KeyringClient::connect(2.0);
    if (!keyring) {
        GTEST_SKIP() << "no Secret Service on this session bus";
    }
    const std::string account = "test-" + std::to_string(::getpid());
    ASSERT_FALSE(keyring->store("flowwallet.test", account, "s3cret \xE5\xAF\x86"));
    EXPECT_EQ(*keyring->lookup("flowwallet.test", account), std::optional<std::string>("s3cret \xE5\xAF\x86"));
    ASSERT_FALSE(keyring->clear("flowwallet.test", account));
    EXPECT_EQ(*keyring->lookup("flowwallet.test", account), std::nullopt);
    EXPECT_FALSE(keyring->clear("flowwallet.test", account)) << "clearing what is not there succeeds";
}
