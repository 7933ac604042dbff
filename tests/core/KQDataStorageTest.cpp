/*
 * Exercises KQDataStorage, which saves and reads text values under string keys, singly or in fixed
 * groups. Values end up in one of two files, the user defaults or, for secrets, the secret store,
 * and the tests read both files as raw text to see where a value went. The standard stores are
 * shared by the tests, so the fixture clears the keys before each one. Where a test must prove
 * that a value reached the disk, it opens a second UserDefaults on the same path instead of asking
 * the store that wrote it.
 */
#include "core/KQDataStorage.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SecretStore.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <thread>

using Info = KQDataStorage::Info;

namespace {

// Keys cleared before each test, wherever their values are stored. A test that saves under a
// further key has to add it here, or its value stays for the tests that follow.
const char* const kAllKeys[] = { "uname",       "sex",         "birthDay",    "address",       "headImg",
                                 "qq",          "discount",    "ip",          "port",          "host1",
                                 "port1",       "host3",       "port3",       "mdopDXKey",     "mdopDXSecret",
                                 "mdopIsstart", "account",     "pwd",         "isRemActPwd",   "param",
                                 "code",        "lBinBalance", "deviceToken", "loginOutValue", "desKey",
                                 "oldData",     "ispState21" };

class KQDataStorageTest : public testing::Test {
protected:
    // Clearing comes before a test and not after it, so values left by a test that stopped at a
    // failed ASSERT do not reach the next one.
    void SetUp() override {
        for (const char* key : kAllKeys) {
            KQDataStorage::saveInfo(std::nullopt, key);
        }
        // Every carrier's sums, which the background writers' test leaves behind.
        for (const char* isp : { "0", "1", "2", "3" }) {
            for (const char* state : { "1", "2" }) {
                KQDataStorage::saveIspStateFlow(std::nullopt, isp, state);
            }
        }
    }

    // The defaults file as it is on disk.
    static std::string defaultsFile() { return fwtest::readFile(fnd::UserDefaults::standard().filePath()); }
    // Raw text of the file that holds the secret values, apart from the defaults file.
    static std::string secretsFile() { return fwtest::readFile(fnd::SecretStore::standard().filePath()); }
};

} // namespace

TEST_F(KQDataStorageTest, SavingNothingRemovesTheKey) {
    KQDataStorage::saveInfo("192.168.1.10", "ip");
    EXPECT_EQ(KQDataStorage::readInfo("ip"), std::optional<std::string>("192.168.1.10"));
    KQDataStorage::saveInfo(std::nullopt, "ip");
    EXPECT_EQ(KQDataStorage::readInfo("ip"), std::nullopt);
    EXPECT_EQ(defaultsFile().find("192.168.1.10"), std::string::npos) << "the removal reached the disk";
}

TEST_F(KQDataStorageTest, ReadsNumbersAsTextAndOtherKindsAsNothing) {
    fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
    // These two go straight into the defaults to plant a number and a date, since the storage's
    // own calls save text. The number reads as its decimal text, the date as nothing.
    defaults.setInteger("port", 9099);
    defaults.setDate("oldData", 5);
    EXPECT_EQ(KQDataStorage::readInfo("port"), std::optional<std::string>("9099"));
    EXPECT_EQ(KQDataStorage::readInfo("oldData"), std::nullopt);
    EXPECT_EQ(KQDataStorage::readInfo("no such key"), std::nullopt);
}

TEST_F(KQDataStorageTest, EveryWriteIsOnDiskAtOnce) {
    // Nothing here asks for a flush: the save calls themselves must have written the file, or the
    // second store below would not find the values.
    KQDataStorage::saveIpPortInfo({ { "ip", "10.0.0.2" }, { "port", "9099" } });
    KQDataStorage::saveLoginOutStatue("1");
    // A second store on the same file stands for the next start of the application.
    fnd::UserDefaults nextStart(fnd::UserDefaults::standard().filePath());
    EXPECT_EQ(nextStart.string("ip"), std::optional<std::string>("10.0.0.2"));
    EXPECT_EQ(nextStart.string("port"), std::optional<std::string>("9099"));
    EXPECT_EQ(nextStart.string("loginOutValue"), std::optional<std::string>("1"));
}

TEST_F(KQDataStorageTest, GroupReadsStopAtTheFirstMissingKey) {
    KQDataStorage::saveLoginInfo({ { "uname", "13800000000" },
                                   { "sex", "1" },
                                   { "birthDay", "1990-01-01" },
                                   { "headImg", "http://img/1.png" },
                                   { "qq", "10001" },
                                   { "discount", "95" } });
    // The group is read in a fixed order that ends at the first absent key. The values behind the
    // gap are still stored, as the single read of qq shows, so a short result does not mean that
    // the rest was never saved.
    EXPECT_EQ(KQDataStorage::readLoginInfo(),
              (Info { { "uname", "13800000000" }, { "sex", "1" }, { "birthDay", "1990-01-01" } }))
        << "no address: the keys after it are left out";
    EXPECT_EQ(KQDataStorage::readInfo("qq"), std::optional<std::string>("10001"));

    // Credentials are read flag first: without it nothing at all.
    KQDataStorage::saveActPwd({ { "account", "13800000000" }, { "pwd", "secret" } });
    EXPECT_EQ(KQDataStorage::readActPwd(), Info {});
    KQDataStorage::saveInfo("1", "isRemActPwd");
    EXPECT_EQ(KQDataStorage::readActPwd(),
              (Info { { "isRemActPwd", "1" }, { "account", "13800000000" }, { "pwd", "secret" } }));

    // The group starts with ip, so a port on its own is not returned although it is stored.
    KQDataStorage::saveInfo("9099", "port");
    EXPECT_EQ(KQDataStorage::readIpPortInfo(), Info {}) << "a store without ip reads as empty";
}

// A group save treats the dictionary as the whole new state: a key left out is removed, not kept.
// To change one field, a caller has to pass the other fields along with it.
TEST_F(KQDataStorageTest, AGroupSaveRemovesTheKeysTheDictionaryLacks) {
    Info full { { "uname", "u" },   { "sex", "0" }, { "birthDay", "b" }, { "address", "a" },
                { "headImg", "h" }, { "qq", "q" },  { "discount", "90" } };
    KQDataStorage::saveLoginInfo(full);
    EXPECT_EQ(KQDataStorage::readLoginInfo(), full);
    Info withoutQq = full;
    withoutQq.erase("qq");
    KQDataStorage::saveLoginInfo(withoutQq);
    EXPECT_EQ(KQDataStorage::readInfo("qq"), std::nullopt);
    // The five are uname, sex, birthDay, address and headImg; discount is still stored but comes
    // after the gap.
    EXPECT_EQ(KQDataStorage::readLoginInfo().size(), 5u) << "stops at the removed qq";
}

// The key is "ispState" followed by carrier and state, so carrier 2 in state 1 is ispState21.
// Swapping the two arguments names ispState12, a different sum, which is why the last read finds
// nothing.
TEST_F(KQDataStorageTest, CarrierSumsFormTheirKeyFromCarrierAndState) {
    KQDataStorage::saveIspStateFlow("2048", "2", "1");
    EXPECT_EQ(KQDataStorage::readInfo("ispState21"), std::optional<std::string>("2048"));
    KQDataStorage::saveInfo("512", "ispState21");
    EXPECT_EQ(KQDataStorage::readIspStateFlow("2", "1"), std::optional<std::string>("512"));
    EXPECT_EQ(KQDataStorage::readIspStateFlow("1", "2"), std::nullopt);
}

TEST_F(KQDataStorageTest, SingleKeyPairs) {
    KQDataStorage::saveLBinBalanceInfo("12.50");
    KQDataStorage::saveDeviceTokenInfo("0a1b2c3d 4e5f");
    KQDataStorage::saveLoginOutStatue("0");
    EXPECT_EQ(KQDataStorage::readLBinBalanceInfo(), std::optional<std::string>("12.50"));
    EXPECT_EQ(KQDataStorage::readDeviceTokenInfo(), std::optional<std::string>("0a1b2c3d 4e5f"));
    EXPECT_EQ(KQDataStorage::readLoginOutStatue(), std::optional<std::string>("0"));
    KQDataStorage::saveDeviceTokenInfo(std::nullopt);
    EXPECT_EQ(KQDataStorage::readDeviceTokenInfo(), std::nullopt);
}

TEST_F(KQDataStorageTest, SecretsStayOutOfTheDefaultsFile) {
    // The password mixes ASCII with multi-byte UTF-8, so it also shows that such text comes back
    // unchanged. The hyphen after the last escape ends it; a hex digit there would be read as part
    // of the escape.
    const std::string password = "pw-\xE5\xAF\x86\xE7\xA0\x81-7731";
    KQDataStorage::saveActPwd({ { "account", "13800000000" }, { "pwd", password }, { "isRemActPwd", "1" } });
    // Here the password sits inside a longer text, so the check below fails if param is written to
    // the defaults, even with pwd itself kept out.
    KQDataStorage::saveLastParam(
        { { "param", "{\"uname\":\"13800000000\",\"upass\":\"" + password + "\"}" }, { "code", "100021" } });
    KQDataStorage::saveDirectFlowInfo({ { "host1", "10.0.0.172" },
                                        { "port1", "80" },
                                        { "host3", "10.0.0.200" },
                                        { "port3", "80" },
                                        { "mdopDXKey", "key-id" },
                                        { "mdopDXSecret", "carrier-secret-5521" },
                                        { "mdopIsstart", "1" } });
    KQDataStorage::saveInfo("session-key-8841", "desKey");

    // Read once, after the last save, so it shows what the whole series of saves left in the
    // defaults.
    std::string defaults = defaultsFile();
    for (const std::string& secret :
         { password, std::string("carrier-secret-5521"), std::string("session-key-8841") }) {
        EXPECT_EQ(defaults.find(secret), std::string::npos) << secret;
        // A secret's absence from the defaults would also hold if nothing had been saved, so the
        // secrets file is searched as well.
        EXPECT_NE(secretsFile().find("carrier"), std::string::npos);
    }
    EXPECT_NE(defaults.find("13800000000"), std::string::npos) << "the account itself is no secret";
    // Only the file's owner may read or write it.
    EXPECT_EQ(fnd::FileManager::attributes(fnd::SecretStore::standard().filePath())->permissions, 0600u);

    EXPECT_EQ(KQDataStorage::readActPwd().at("pwd"), password);
    EXPECT_EQ(KQDataStorage::readLastParam().at("code"), "100021");
    EXPECT_NE(KQDataStorage::readLastParam().at("param").find(password), std::string::npos);
    // A group read ends at the first absent key, so seven entries show that the plain and the
    // secret members are joined again without a gap.
    EXPECT_EQ(KQDataStorage::readDirectFlowInfo().size(), 7u);
    EXPECT_EQ(KQDataStorage::readInfo("desKey"), std::optional<std::string>("session-key-8841"));
}

TEST_F(KQDataStorageTest, ClearingThePassword) {
    KQDataStorage::saveActPwd({ { "account", "13800000000" }, { "pwd", "secret" }, { "isRemActPwd", "1" } });
    // The login screen clears it to the empty text, which still is a value.
    KQDataStorage::saveInfo("", "pwd");
    // An empty text is a present value and does not end the group read. After the removal below,
    // the same read has no pwd entry at all.
    EXPECT_EQ(KQDataStorage::readActPwd(),
              (Info { { "isRemActPwd", "1" }, { "account", "13800000000" }, { "pwd", "" } }));
    KQDataStorage::saveInfo(std::nullopt, "pwd");
    EXPECT_EQ(KQDataStorage::readInfo("pwd"), std::nullopt);
    EXPECT_EQ(KQDataStorage::readActPwd().count("pwd"), 0u);
    // The closing quote ties the search to a stored value that ends in this word, so the bare word
    // elsewhere in the file does not match.
    EXPECT_EQ(secretsFile().find("secret\""), std::string::npos);
}

TEST_F(KQDataStorageTest, APlainCopyInTheDefaultsIsDroppedWhenTheSecretIsSaved) {
    fnd::UserDefaults::standard().setString("pwd", "old-plain-copy");
    // Puts the plain copy on disk first, so that its absence later proves a removal and not just a
    // value that was never written.
    fnd::UserDefaults::standard().synchronize();
    KQDataStorage::saveInfo("new", "pwd");
    EXPECT_EQ(defaultsFile().find("old-plain-copy"), std::string::npos);
    EXPECT_EQ(KQDataStorage::readInfo("pwd"), std::optional<std::string>("new"));
}

// Four threads write at once, each to its own two carrier keys, so the last value of each key is
// known. The keys share one file, and a writer that saved an outdated copy of it would undo
// another's update.
TEST_F(KQDataStorageTest, BackgroundWritersOfBalancesLoseNothing) {
    std::vector<std::thread> writers;
    for (int isp = 0; isp < 4; ++isp) {
        // The carrier number is captured by value, because the loop goes on changing its variable
        // while the thread runs.
        writers.emplace_back([isp] {
            for (int state = 1; state <= 2; ++state) {
                for (int round = 0; round < 10; ++round) {
                    KQDataStorage::saveIspStateFlow(std::to_string(isp * 100 + state * 10 + round), std::to_string(isp),
                                                    std::to_string(state));
                }
            }
            // The one key the threads share; they write the same text, so it does not matter which
            // comes last.
            KQDataStorage::saveLBinBalanceInfo("1.00");
        });
    }
    // Joining makes sure the last write is done before the file is read; destroying a thread that
    // was not joined would end the program.
    for (auto& writer : writers) {
        writer.join();
    }
    fnd::UserDefaults nextStart(fnd::UserDefaults::standard().filePath());
    for (int isp = 0; isp < 4; ++isp) {
        for (int state = 1; state <= 2; ++state) {
            // Round 9 is the last for each key, so carrier 3 in state 2 must end at 300 + 20 + 9 =
            // 329.
            EXPECT_EQ(nextStart.string("ispState" + std::to_string(isp) + std::to_string(state)),
                      std::optional<std::string>(std::to_string(isp * 100 + state * 10 + 9)));
        }
    }
}
