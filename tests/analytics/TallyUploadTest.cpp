#include "EngineTestSupport.h"

#include "analytics/AnUtil.h"
#include "analytics/TallyEnvelope.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/Gate.h"
#include "tests/support/HangCatcher.h"
#include "tests/support/RawServer.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

class TallyUploadTest : public antest::EngineTest {
protected:
    // A real envelope file, made as the engine makes them, aged by the given seconds.
    std::string makeEnvelopeFile(double ageSeconds, const std::string& eventName) {
        Tally::event(eventName);
        settle();
        auto& engine = TallyInternal::sharedInstance();
        const auto before = TallyUtility::envelopeFiles();
        EXPECT_TRUE(engine.generateEnvelopeFile());
        for (const auto& path : TallyUtility::envelopeFiles()) {
            if (std::find(before.begin(), before.end(), path) == before.end()) {
                setAge(path, ageSeconds);
                return path;
            }
        }
        ADD_FAILURE() << "no envelope file made";
        return {};
    }
    static void setAge(const std::string& path, double ageSeconds) {
        const double when = fnd::now() - ageSeconds;
        timeval times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
        times[0].tv_usec = times[1].tv_usec = 0;
        ::utimes(path.c_str(), times);
    }
    static void writeSized(const std::string& path, size_t size) { fwtest::writeFile(path, std::string(size, 'x')); }
    // The bytes of the collector's answer with the code: 1 takes an upload, any other refuses it.
    static std::string answer(int32_t code) {
        auto buffer = std::make_shared<AtMemoryBuffer>();
        AtBinaryProtocol protocol(buffer);
        AtResponse response;
        response.setResp_code(code);
        response.write(protocol);
        const fnd::Data bytes = buffer->getBuffer();
        return std::string(bytes.begin(), bytes.end());
    }
    static std::string takenAnswer() { return answer(1); }
};

TEST_F(TallyUploadTest, ValidityFilterBySizeAndAge) {
    struct Case {
        size_t size;
        double age;
        bool kept;
    };
    const Case cases[] = {
        { 10, 0, false },     { 11, 0, true },        { 262143, 0, true },
        { 262144, 0, false }, { 100, 1209600, true }, { 100, 1209601, false },
    };
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = TallyUtility::generateEnvelopeFileNameWithTS(std::to_string(1000 + i));
        writeSized(path, cases[i].size);
        setAge(path, cases[i].age);
        paths.push_back(path);
    }
    auto list = paths;
    TallyInternal::sharedInstance().validateEnvelopeFiles(list);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const bool inList = std::find(list.begin(), list.end(), paths[i]) != list.end();
        EXPECT_EQ(inList, cases[i].kept) << cases[i].size << " bytes, " << cases[i].age << " s";
        EXPECT_EQ(fnd::FileManager::fileExists(paths[i]), cases[i].kept) << i;
    }
    // Oldest first.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.front(), paths[4]);
}

// Something in an envelope's place that is no file is no envelope to send: each is told in a
// line naming it and why, and taken away (a folder is left where it is). Before, each was
// removed without a word, and a folder was kept as an envelope, then taken for one sent.
TEST_F(TallyUploadTest, WhatIsNoFileInAnEnvelopesPlaceIsToldAndNotSent) {
    const std::string envelope = TallyUtility::generateEnvelopeFileNameWithTS("1000");
    writeSized(envelope, 100);
    std::vector<std::string> paths { envelope };
    std::vector<std::string> whys;
    for (const auto kind : fwtest::kNotAFile) {
        paths.push_back(TallyUtility::generateEnvelopeFileNameWithTS(std::to_string(1001 + paths.size())));
        const std::string why = fwtest::makeNotAFile(paths.back(), kind);
        // A link is refused as a link, wherever it leads.
        whys.push_back(kind == fwtest::NotAFile::LinkLoop ? "a symbolic link, not a regular file" : why);
    }
    fnd::LogCapture told;
    auto list = paths;
    TallyInternal::sharedInstance().validateEnvelopeFiles(list);
    EXPECT_EQ(list, std::vector<std::string> { envelope });
    ASSERT_EQ(told.lines().size(), whys.size()) << testing::PrintToString(told.lines());
    for (size_t i = 0; i < whys.size(); ++i) {
        EXPECT_NE(told.lines()[i].find(paths[i + 1]), std::string::npos) << told.lines()[i];
        EXPECT_NE(told.lines()[i].find(whys[i]), std::string::npos) << told.lines()[i];
        const bool folder = fwtest::kNotAFile[i] == fwtest::NotAFile::Folder;
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(paths[i + 1])), folder) << paths[i + 1];
    }
    std::filesystem::remove_all(paths[2]);
}

// Only what the program wrote in its envelope folder is sent. A link named like an envelope
// (to the home's secrets, to an envelope outside the folder, to the folder's own identity
// file) is said in one line naming it and removed unsent, what it leads to left as it is;
// the envelopes in a folder that a link leads to (the envelope folder itself a link) are
// neither sent nor removed, and that is said once. Before, what a link led to was posted as
// it was.
TEST_F(TallyUploadTest, OnlyWhatTheProgramWroteIsSent) {
    startApp(1);
    const fwtest::TempDir outside;
    const std::string envelope = outside.file("1000_envelope.log"); // one the collector would take
    std::filesystem::rename(makeEnvelopeFile(100, "not-ours"), envelope);
    const std::string envelopeBytes = fwtest::readFile(envelope);
    const std::string secrets = m_dir.file("secrets.json");
    fwtest::writeFile(secrets, R"({"password": "the user's own"})");
    const std::string folder = TallyUtility::tallyDirectory();
    ASSERT_TRUE(std::filesystem::is_regular_file(TallyUtility::exchangeIdentityPath()));
    const std::pair<std::string, std::string> links[] = {
        { folder + "/1001_envelope.log", secrets },
        { folder + "/1002_envelope.log", envelope },
        { folder + "/1003_envelope.log", "exchangeIdentity.json" },
    };
    for (const auto& [link, target] : links) {
        std::filesystem::create_symlink(target, link);
    }
    makeEnvelopeFile(50, "ours");
    fnd::LogCapture log;
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "ours" });
    EXPECT_EQ(m_collector->requestCount(), m_collector->counts().envelopes); // none refused
    const auto lines = log.lines();
    for (const auto& entry : links) {
        const std::string& link = entry.first;
        SCOPED_TRACE(link);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.find(link + ": a symbolic link") != std::string::npos &&
                                           line.find("removed unsent") != std::string::npos;
                                }),
                  1)
            << testing::PrintToString(lines);
    }
    EXPECT_EQ(fwtest::readFile(secrets), R"({"password": "the user's own"})");
    EXPECT_TRUE(fwtest::readFile(envelope) == envelopeBytes) << "its bytes changed";
    EXPECT_TRUE(std::filesystem::is_regular_file(TallyUtility::exchangeIdentityPath()));

    // With the folder a link, its envelopes are not sent, and the records are packed into
    // none there (none would be sent): they stay in the cache file, each said once. Before,
    // they were packed into envelopes where the link led, and taken out of the cache file.
    std::filesystem::remove_all(folder);
    std::filesystem::create_symlink(outside.path(), folder);
    auto& engine = TallyInternal::sharedInstance();
    for (int upload = 0; upload < 2; ++upload) {
        Tally::event("while-the-folder-is-a-link");
        settle();
        EXPECT_FALSE(engine.generateEnvelopeFile());
        engine.beginPerformJob();
        settle();
    }
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "ours" });
    for (const auto& entry : std::filesystem::directory_iterator(outside.path())) {
        EXPECT_EQ(entry.path().string(), envelope) << "written where the link leads";
    }
    EXPECT_TRUE(fwtest::readFile(envelope) == envelopeBytes) << "its bytes changed";
    EXPECT_EQ(antest::eventNamesAfterRestart(), std::vector<std::string>(2, "while-the-folder-is-a-link"));
    const auto later = log.lines();
    for (const std::string& said :
         { "envelope files in " + folder + " are not sent", folder + " is a symbolic link: no envelope is written" }) {
        EXPECT_EQ(std::count_if(later.begin(), later.end(),
                                [&](const std::string& line) { return line.find(said) != std::string::npos; }),
                  1)
            << said << " " << testing::PrintToString(later);
    }
    // The folder the program's own again, the records go.
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    startApp(1);
    EXPECT_EQ(m_collector->eventNames(),
              (std::vector<std::string> { "ours", "while-the-folder-is-a-link", "while-the-folder-is-a-link" }));
}

// A file named like an envelope is sent only when its bytes are an envelope the program
// writes: a hard link to the home's secrets (a regular file, and after the secrets are
// written anew the name's only one) and bytes of an envelope's size that are none are each
// said in one line naming them and removed unsent, what the link shares left as it is.
// Before, both were posted.
TEST_F(TallyUploadTest, AFileNamedLikeAnEnvelopeIsSentOnlyWhenItIsOne) {
    startApp(1);
    const std::string secrets = m_dir.file("secrets.json");
    const std::string secret = R"({"flowwallet": {"pwd": "the user's own"}})";
    fwtest::writeFile(secrets, secret);
    const std::string ours = makeEnvelopeFile(30, "ours");
    const std::string link = TallyUtility::generateEnvelopeFileNameWithTS("1000");
    ASSERT_EQ(::link(secrets.c_str(), link.c_str()), 0);
    setAge(link, 60);
    const std::string sized = TallyUtility::generateEnvelopeFileNameWithTS("1001");
    std::string noise = fwtest::readFile(ours);
    std::mt19937 random(1);
    for (char& byte : noise) {
        byte = static_cast<char>(random());
    }
    fwtest::writeFile(sized, noise);
    setAge(sized, 50);
    const auto requests = m_collector->requestCount();
    fnd::LogCapture log;
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "ours" });
    EXPECT_EQ(m_collector->requestCount() - requests, 1);
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
    const auto lines = log.lines();
    for (const auto& path : { link, sized }) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.find(path + " is no envelope the program wrote") != std::string::npos &&
                                           line.find("removed unsent") != std::string::npos;
                                }),
                  1)
            << path << " " << testing::PrintToString(lines);
    }
    EXPECT_EQ(fwtest::readFile(secrets), secret);
}

// What is sent is only what the program wrote, whatever stands in the envelope folder and
// whenever it is put there. Over many seeds, the folder holds envelopes the engine made and,
// under envelopes' names, hard links to the home's secrets, bytes of an envelope's size,
// envelopes cut short and envelopes with one bit flipped (copies, or the engine's own in
// their place); and while the upload runs, each time a post arrives, a file of the folder
// may be put in the place of another (after the upload's check, before its read). Every
// body posted is a whole envelope the engine made, every envelope the engine made that
// nothing touched is posted once, and nothing is left in the folder.
TEST_F(TallyUploadTest, WhatIsSentIsOnlyWhatTheProgramWrote) {
    startApp(1);
    const std::string folder = TallyUtility::tallyDirectory();
    const std::string secrets = m_dir.file("secrets.json");
    fwtest::writeFile(secrets, R"({"flowwallet": {"desKey": "omAwo8B5jws=", "pwd": "the user's own"}})");
    const std::string taken = takenAnswer();
    std::mutex mutex; // guards the three below, which the server's threads share with the test
    std::vector<std::string> bodies;
    std::set<std::string> replaced; // names a file was put in the place of while the upload ran
    std::mt19937 serverRandom;
    // Puts something foreign in the place of a file named like an envelope: a hard link to
    // the secrets, or bytes of its size.
    auto replaceSomeFile = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().string().ends_with("_envelope.log")) {
                names.push_back(entry.path().string());
            }
        }
        if (names.empty()) {
            return;
        }
        const std::string target = names[serverRandom() % names.size()];
        const std::string staged = folder + "/.replacement";
        if (serverRandom() % 2 == 0) {
            ASSERT_EQ(::link(secrets.c_str(), staged.c_str()), 0);
        } else {
            std::string bytes(std::filesystem::file_size(target), '\0');
            for (char& byte : bytes) {
                byte = static_cast<char>(serverRandom());
            }
            fwtest::writeFile(staged, bytes);
        }
        std::filesystem::rename(staged, target);
        std::filesystem::remove(staged); // still there when the target was a link to the secrets too
        replaced.insert(target);
    };
    fwtest::RawServer server([&](fwtest::RawServer::Connection& connection) {
        while (auto request = connection.readRequest()) {
            {
                std::lock_guard lock(mutex);
                bodies.push_back(request->substr(request->find("\r\n\r\n") + 4));
                if (serverRandom() % 3 == 0) {
                    replaceSomeFile();
                }
            }
            connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/x-tagged-binary\r\nContent-Length: " +
                             std::to_string(taken.size()) + "\r\n\r\n" + taken);
        }
    });
    pointHostsAt(server.port(), 1);
    auto& engine = TallyInternal::sharedInstance();
    for (unsigned seed = 1; seed <= 150; ++seed) {
        fwtest::movedOn();
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        {
            std::lock_guard lock(mutex);
            bodies.clear();
            replaced.clear();
            serverRandom.seed(seed);
        }
        std::map<std::string, std::string> made; // by name, the bytes of each envelope the engine made
        const size_t count = 1 + random() % 4;
        for (size_t i = 0; i < count; ++i) {
            auto event = std::make_shared<AnEvent>();
            event->event_id = "seed " + std::to_string(seed) + " #" + std::to_string(i);
            engine.events.push_back(event);
            const auto before = TallyUtility::envelopeFiles();
            ASSERT_TRUE(engine.generateEnvelopeFile());
            for (const auto& path : TallyUtility::envelopeFiles()) {
                if (std::find(before.begin(), before.end(), path) == before.end()) {
                    made[path] = fwtest::readFile(path);
                    setAge(path, random() % 100);
                }
            }
        }
        ASSERT_EQ(made.size(), count);
        std::set<std::string> written; // every envelope the engine made, as it made it
        for (const auto& [path, bytes] : made) {
            written.insert(bytes);
        }
        std::set<std::string> touched; // the engine's files that no longer hold what it made
        const size_t foreign = 1 + random() % 5;
        for (size_t i = 0; i < foreign; ++i) {
            auto original = std::next(made.begin(), static_cast<long>(random() % made.size()));
            std::string bytes = original->second;
            const int kind = static_cast<int>(random() % 4);
            if (kind == 0) {
                bytes.clear(); // a hard link to the secrets
            } else if (kind == 1) {
                for (char& byte : bytes) {
                    byte = static_cast<char>(random());
                }
            } else if (kind == 2) {
                bytes.resize(random() % bytes.size());
            } else {
                const size_t bit = random() % (bytes.size() * 8);
                bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
            }
            // In the place of one the engine made, or under a name of its own.
            const bool inPlace = kind != 0 && random() % 3 == 0;
            const std::string path =
                inPlace ? original->first : TallyUtility::generateEnvelopeFileNameWithTS(std::to_string(2000 + i));
            if (kind == 0) {
                ASSERT_EQ(::link(secrets.c_str(), path.c_str()), 0);
            } else {
                fwtest::writeFile(path, bytes);
            }
            setAge(path, random() % 100);
            if (inPlace) {
                touched.insert(path);
            }
        }
        engine.beginPerformJob();
        settle();
        std::lock_guard lock(mutex);
        std::map<std::string, int> posted;
        for (const auto& body : bodies) {
            EXPECT_TRUE(written.count(body)) << "posted " << body.size() << " bytes that the engine did not make";
            ++posted[body];
        }
        for (const auto& [path, bytes] : made) {
            if (!touched.count(path) && !replaced.count(path)) {
                EXPECT_EQ(posted[bytes], 1) << path;
            } else {
                EXPECT_LE(posted[bytes], 1) << path;
            }
        }
        EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

// Eleven files (an earlier version could leave them): an upload takes the oldest ten, and
// the eleventh waits for the next; none is deleted unsent.
TEST_F(TallyUploadTest, ElevenFilesPostTheOldestTenFirstAndTheLastNext) {
    startApp(1);
    m_collector->setFailureMode(collector::FailureMode::Status500);
    std::vector<std::string> expected;
    std::string newest;
    for (int i = 0; i < 11; ++i) {
        expected.push_back("e" + std::to_string(i));
        // The engine packs no eleventh: the oldest steps aside meanwhile.
        const std::string aside = m_dir.file("aside");
        if (i == 10) {
            std::filesystem::rename(TallyUtility::envelopeFiles().front(), aside);
        }
        newest = makeEnvelopeFile(1000 - i * 10, expected.back());
        if (i == 10) {
            std::filesystem::rename(aside, TallyUtility::generateEnvelopeFileNameWithTS("1000"));
            setAge(TallyUtility::generateEnvelopeFileNameWithTS("1000"), 1000);
        }
    }
    m_collector->setFailureMode(collector::FailureMode::None);
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string>(expected.begin(), expected.end() - 1));
    EXPECT_EQ(TallyUtility::envelopeFiles(), std::vector<std::string> { newest });
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_EQ(m_collector->eventNames(), expected);
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
}

// With ten envelope files waiting (the collector failed), a sign-in packs no eleventh: what
// it closes waits in the cache file, and every record arrives once the collector takes them.
TEST_F(TallyUploadTest, WithTenFilesWaitingASignInKeepsItsRecordsInTheCacheFile) {
    startApp(1);
    m_collector->setFailureMode(collector::FailureMode::Status500);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        expected.push_back("e" + std::to_string(i));
        makeEnvelopeFile(100 - i, expected.back());
    }
    const auto files = TallyUtility::envelopeFiles();
    expected.push_back("before-sign-in");
    Tally::event(expected.back());
    Tally::profileSignInWithPUID("u1");
    settle();
    EXPECT_EQ(TallyUtility::envelopeFiles(), files);
    EXPECT_TRUE(fnd::FileManager::fileExists(TallyUtility::cacheFilePath()));
    const auto sessionsBefore = m_collector->counts().sessions;
    m_collector->setFailureMode(collector::FailureMode::None);
    for (int round = 0; round < 2; ++round) { // the ten files first, then the rest
        post(ui::kApplicationWillResignActiveNotification);
        settle();
        post(ui::kApplicationDidBecomeActiveNotification);
        settle();
    }
    EXPECT_EQ(m_collector->eventNames(), expected);
    EXPECT_EQ(m_collector->counts().sessions - sessionsBefore, 3); // the sign-in's and the two after it
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
}

// A file the collector read and refused (a status-200 answer whose code is not 1) will be
// refused again: it goes, and the files behind it are sent in the same run.
TEST_F(TallyUploadTest, ARefusedEnvelopeStandsInTheWayOfNone) {
    // The first upload is refused; the others go on to the collector.
    const std::string refused = answer(0);
    fwtest::RawServer server([&](fwtest::RawServer::Connection& connection) {
        if (connection.index() == 0 && connection.readRequest()) {
            connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/x-tagged-binary\r\nContent-Length: " +
                             std::to_string(refused.size()) + "\r\n\r\n" + refused);
        }
        connection.tunnelTo(m_collector->port());
    });
    startApp(1);
    makeEnvelopeFile(60, "refused");
    makeEnvelopeFile(50, "a");
    makeEnvelopeFile(40, "b");
    pointHostsAt(server.port(), 1);
    const auto failed = TallyConfig::integerWithKey("anFailedRequests").value_or(0);
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    pointHostsAt(m_collector->port(), 1);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(m_collector->eventNames(), (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
    EXPECT_EQ(TallyConfig::integerWithKey("anFailedRequests"), failed + 1); // the refusal counts as failed

    // Refused whole: each file is answered, and each goes.
    m_collector->setFailureMode(collector::FailureMode::RefusedCode);
    makeEnvelopeFile(20, "c");
    makeEnvelopeFile(10, "d");
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
    EXPECT_EQ(TallyConfig::integerWithKey("anFailedRequests"), failed + 3);
}

// No answer, another status or type, no body, a body that is not the collector's answer
// (the upload goes over plain http), a transfer that did not complete though its bytes read
// as an answer, or an answer that trickles on past the deadline: nothing acknowledges the
// file.
TEST_F(TallyUploadTest, EveryFailureInTransitLeavesTheFilesInPlace) {
    const std::string taken = takenAnswer();
    // How a server standing in for the collector sends its status-200 answer of the
    // collector's type.
    enum class Sent { Whole, Unfinished, Trickled };
    struct Case {
        collector::FailureMode mode;
        std::optional<std::string> body; // when set, that server answers with these bytes
        Sent sent { Sent::Whole };
    };
    const Case cases[] = {
        { collector::FailureMode::Status500, std::nullopt },
        { collector::FailureMode::WrongType, std::nullopt },
        { collector::FailureMode::EmptyBody, std::nullopt },
        { collector::FailureMode::None, "<html>Welcome</html>" },
        { collector::FailureMode::None, taken.substr(0, taken.size() - 1) }, // cut short
        { collector::FailureMode::None, std::string(1, '\0') },              // no code
        // The whole answer, then the connection ends before the length it announced.
        { collector::FailureMode::None, taken, Sent::Unfinished },
        // A byte a second, never silent for long, never done.
        { collector::FailureMode::None, taken, Sent::Trickled },
    };
    startApp(1);
    const auto lastPost = TallyConfig::doubleWithKey("lastPostInterval");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " " << c.body.value_or("").size() << " "
                                        << static_cast<int>(c.sent));
        m_collector->setFailureMode(c.mode);
        std::optional<fwtest::RawServer> server;
        if (c.body) {
            server.emplace([body = *c.body, sent = c.sent](fwtest::RawServer::Connection& connection) {
                while (connection.readRequest()) {
                    const size_t announced = body.size() + (sent == Sent::Whole ? 0 : 10);
                    connection.write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/x-tagged-binary\r\nContent-Length: " +
                        std::to_string(announced) + "\r\n\r\n");
                    if (sent != Sent::Trickled) {
                        connection.write(body);
                        if (sent == Sent::Unfinished) {
                            connection.close();
                            return;
                        }
                        continue;
                    }
                    for (size_t at = 0; connection.pause(1); at = (at + 1) % body.size()) {
                        connection.write(body.substr(at, 1));
                    }
                    return;
                }
            });
            pointHostsAt(server->port(), 1);
        }
        // The deadline of a real post is minutes; the trickle's verdict does not depend on it.
        AnWorker::setPostDeadlineForTesting(c.sent == Sent::Trickled ? 2 : 0);
        makeEnvelopeFile(5, "e");
        const auto files = TallyUtility::envelopeFiles();
        const auto failed = TallyConfig::integerWithKey("anFailedRequests").value_or(0);
        TallyInternal::sharedInstance().beginPerformJob();
        settle();
        EXPECT_EQ(TallyUtility::envelopeFiles(), files);
        EXPECT_GT(TallyConfig::integerWithKey("anFailedRequests").value_or(0), failed);
        pointHostsAt(m_collector->port(), 1);
    }
    AnWorker::setPostDeadlineForTesting(0);
    // Nothing was delivered, so the last-post time has not moved.
    EXPECT_EQ(TallyConfig::doubleWithKey("lastPostInterval"), lastPost);
    m_collector->setFailureMode(collector::FailureMode::None);
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
    EXPECT_EQ(m_collector->eventNames().size(), std::size(cases));
}

TEST_F(TallyUploadTest, AFailedHostNeverDeletesPendingFiles) {
    startApp(1);
    TallyConfig::setConfigure(fnd::DefaultsValue("2"), "anDefcon"); // a failure used to sweep them
    pointHostsAt(1, 1);
    makeEnvelopeFile(5, "a");
    makeEnvelopeFile(4, "b");
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_EQ(TallyUtility::envelopeFiles().size(), 2u);
}

TEST_F(TallyUploadTest, TheFallbackHostTakesOverFromADeadPrimary) {
    startApp(1);
    pointHostsAt(1, m_collector->port());
    makeEnvelopeFile(5, "via-fallback");
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "via-fallback" });
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
}

TEST_F(TallyUploadTest, InTheBackgroundWithoutBackgroundTimeOneFileIsSent) {
    startApp(1);
    m_collector->setFailureMode(collector::FailureMode::Status500);
    makeEnvelopeFile(30, "a");
    makeEnvelopeFile(20, "b");
    m_collector->setFailureMode(collector::FailureMode::None);
    Tally::setBackgroundTaskEnabled(false);
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    TallyInternal::sharedInstance().beginPerformJob();
    settle();
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "a" });
}

// The application goes to the background, without background time, while the worker sends
// the second of three files: the upload ends after that file and the third waits. The
// worker reads the state after each file; the change comes on the main thread with nothing
// else between the two threads (the server tells the test it holds the second file through
// a flag that orders nothing), as it may in the application.
TEST_F(TallyUploadTest, GoingToTheBackgroundMidUploadEndsItAfterTheFileUnderWay) {
    const std::string taken = takenAnswer();
    std::atomic<bool> holdingTheSecond { false };
    fwtest::Gate release;
    fwtest::RawServer server([&](fwtest::RawServer::Connection& connection) {
        while (connection.readRequest()) {
            if (server.requestCount() == 2) {
                holdingTheSecond.store(true, std::memory_order_relaxed);
                release.enter();
            }
            connection.write("HTTP/1.1 200 OK\r\nContent-Type: application/x-tagged-binary\r\nContent-Length: " +
                             std::to_string(taken.size()) + "\r\n\r\n" + taken);
        }
    });
    startApp(1);
    makeEnvelopeFile(30, "a");
    makeEnvelopeFile(20, "b");
    const std::string third = makeEnvelopeFile(10, "c");
    Tally::setBackgroundTaskEnabled(false);
    pointHostsAt(server.port(), 1);
    TallyInternal::sharedInstance().beginPerformJob();
    ASSERT_TRUE(fwtest::waitUntil([&] { return holdingTheSecond.load(std::memory_order_relaxed); }));
    post(ui::kApplicationWillResignActiveNotification);
    release.open();
    settle();
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(TallyUtility::envelopeFiles(), std::vector<std::string> { third });
}

// A backlog held through a stretch without network goes out whole, in as many envelopes as
// the collector's caps and the size bounds need: the first holds all that the caps allow,
// the next the one record more, and the collector takes each.
TEST_F(TallyUploadTest, ABacklogBeyondOneEnvelopeGoesOutInSeveral) {
    auto sessions = [](std::vector<size_t> pages) {
        return [=](TallyInternal& engine) {
            for (size_t i = 0; i < pages.size(); ++i) {
                auto record = std::make_shared<AnTerminate>(60);
                record->session_id = "held-" + std::to_string(i);
                record->ts = fnd::now();
                record->pageViews.assign(pages[i], { "page", 2 });
                engine.terminates.push_back(record);
            }
        };
    };
    auto events = [](size_t count, size_t labelBytes, size_t withAttributes = 0) {
        return [=](TallyInternal& engine) {
            uint32_t noise = 12345; // labels that do not compress much
            for (size_t i = 0; i < count; ++i) {
                auto record = std::make_shared<AnEvent>();
                record->event_id = "held";
                record->ts = fnd::now();
                std::string label;
                for (size_t b = 0; b < labelBytes; ++b) {
                    noise = noise * 1103515245u + 12345u;
                    label += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(noise >> 16) % 64];
                }
                record->label = label;
                engine.events.push_back(record);
            }
            for (size_t i = 0; i < withAttributes; ++i) {
                engine.ekv.push_back(AnEkv::initWithId("held", std::string("k"), { { "n", int64_t { 1 } } }, false));
            }
        };
    };
    auto crashes = [](size_t count) {
        return [=](TallyInternal& engine) {
            for (size_t i = 0; i < count; ++i) {
                auto record = std::make_shared<AnError>();
                record->context = "crash " + std::to_string(i);
                record->ts = fnd::now();
                engine.errors.push_back(record);
            }
        };
    };
    using Counts = collector::CollectorCounts;
    struct Case {
        const char* what;
        std::function<void(TallyInternal&)> hold;
        std::vector<Counts> envelopes; // what each holds, in order
    };
    const Case cases[] = {
        { "1,001 sessions", sessions(std::vector<size_t>(1001, 0)), { { .sessions = 1000 }, { .sessions = 1 } } },
        { "two sessions of 6,000 pages",
          sessions({ 6000, 6000 }),
          { { .sessions = 1, .pages = 6000 }, { .sessions = 1, .pages = 6000 } } },
        { "10,001 pages",
          sessions({ 5000, 5000, 1 }),
          { { .sessions = 2, .pages = 10000 }, { .sessions = 1, .pages = 1 } } },
        { "5,001 events", events(5001, 4), { { .events = 5000 }, { .events = 1 } } },
        { "5,001 events, two with attributes", events(4999, 4, 2), { { .events = 5000 }, { .events = 1 } } },
        { "1,001 crash records", crashes(1001), { { .errors = 1000 }, { .errors = 1 } } },
        // Too many bytes for one: halved.
        { "events too long for one envelope", events(120, 4000), { { .events = 60 }, { .events = 60 } } },
    };
    startApp();
    TallyConfig::setConfigure(fnd::DefaultsValue(AnUtil::appVersionString()), "AnAppVersion"); // crashes kept
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = m_collector->counts();
        auto& engine = TallyInternal::sharedInstance();
        c.hold(engine);
        engine.saveAndCleanCache(); // the process ends with them unsent
        Tally::resetForTesting();
        m_collector->setFailureMode(collector::FailureMode::Status500);
        startApp(); // packs them; the upload fails
        const auto files = TallyUtility::envelopeFiles();
        ASSERT_EQ(files.size(), c.envelopes.size());
        Counts expected;
        for (size_t i = 0; i < files.size(); ++i) {
            const auto body = fwtest::readFile(files[i]);
            const auto reading =
                collector::readEnvelope(fnd::Data(body.begin(), body.end()), collector::EnvelopeCaps {});
            ASSERT_TRUE(reading.ok) << reading.failure;
            Counts held;
            for (const auto& session : reading.entry.sessions().value_or(std::vector<AtSession> {})) {
                ++held.sessions;
                held.pages += static_cast<int64_t>(session.pages().value_or(std::vector<AtPage> {}).size());
            }
            for (const auto& message : reading.entry.instant_msgs().value_or(std::vector<AtInstantMsg> {})) {
                held.events += static_cast<int64_t>(message.events().value_or(std::vector<AtEvent> {}).size());
                held.errors += static_cast<int64_t>(message.errors().value_or(std::vector<AtError> {}).size());
            }
            const auto& wanted = c.envelopes[i];
            EXPECT_EQ(std::tuple(held.sessions, held.pages, held.events, held.errors),
                      std::tuple(wanted.sessions, wanted.pages, wanted.events, wanted.errors))
                << "envelope " << i;
            expected.sessions += wanted.sessions;
            expected.pages += wanted.pages;
            expected.events += wanted.events;
            expected.errors += wanted.errors;
        }
        m_collector->setFailureMode(collector::FailureMode::None);
        TallyInternal::sharedInstance().beginPerformJob(); // the engine of the start since
        settle();
        const auto after = m_collector->counts();
        EXPECT_EQ(after.sessions - before.sessions, expected.sessions);
        EXPECT_EQ(after.pages - before.pages, expected.pages);
        EXPECT_EQ(after.events - before.events, expected.events);
        EXPECT_EQ(after.errors - before.errors, expected.errors);
        EXPECT_EQ(after.refused, 0);
        EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
        EXPECT_FALSE(fnd::FileManager::fileExists(TallyUtility::cacheFilePath()));
    }
}

// The size bounds byte for byte: an entry of one byte less than its bound, or one that
// compresses to one byte less than the entity's bound, goes out in one envelope, which the
// collector takes; one byte more and its records go in two.
TEST_F(TallyUploadTest, TheLargestEnvelopeTheSizeBoundsAllowIsTaken) {
    startApp(1);
    auto& engine = TallyInternal::sharedInstance();
    auto& wire = TallyWire::sharedInstance();
    // `count` events whose labels are `labelBytes` long, the last `extra` bytes longer;
    // noise hardly compresses, a run of one letter does.
    auto hold = [&](size_t count, size_t labelBytes, bool noise, size_t extra) {
        engine.events.clear();
        uint32_t seed = 12345;
        for (size_t i = 0; i < count; ++i) {
            auto record = std::make_shared<AnEvent>();
            record->event_id = "bound";
            record->ts = 1767225600;
            std::string label(labelBytes + (i + 1 == count ? extra : 0), 'a');
            for (char& c : label) {
                seed = seed * 1103515245u + 12345u;
                c = noise ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(seed >> 16) % 64] : c;
            }
            record->label = label;
            engine.events.push_back(record);
        }
    };
    auto entryBytes = [&] {
        (void)wire.toData(); // builds the entry, also one it refuses
        auto buffer = std::make_shared<AtMemoryBuffer>();
        AtBinaryProtocol protocol(buffer);
        wire.UALogEntry().write(protocol);
        return buffer->getBuffer().size();
    };
    auto entityBytes = [&] { return AnUtil::deflatedData(*wire.toData())->size(); };
    struct Case {
        const char* what;
        size_t count, labelBytes;
        bool noise;
        std::function<size_t()> measure;
        size_t bound;
    };
    const Case cases[] = {
        { "entry", 1000, 4000, false, entryBytes, 4194304 }, // what the collector inflates at most
        // What keeps an envelope file below the 256 KiB of a valid one.
        { "entity", 100, 2600, true, entityBytes, 209920 },
    };
    m_collector->setFailureMode(collector::FailureMode::Status500);
    int64_t packed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The label length and the extra bytes of the last label that make it one byte short
        // of the bound, and the bound itself. Compressed, a byte more may add two: then the
        // labels are made a little longer and the search starts again.
        size_t labelBytes = c.labelBytes;
        constexpr size_t kNone = SIZE_MAX;
        size_t largest = kNone;
        size_t beyond = kNone;
        for (; labelBytes < c.labelBytes + 20 && beyond == kNone; ++labelBytes) {
            largest = kNone;
            for (size_t extra = 0; extra < 400000 && beyond == kNone;) {
                hold(c.count, labelBytes, c.noise, extra);
                const size_t bytes = c.measure();
                if (bytes + 1 == c.bound) {
                    largest = extra;
                } else if (bytes == c.bound && largest != kNone) {
                    beyond = extra;
                } else if (bytes >= c.bound) {
                    break; // a step over the bound
                }
                extra += bytes + 1 < c.bound ? std::max<size_t>(1, (c.bound - 1 - bytes) / 2) : 1;
            }
        }
        ASSERT_NE(beyond, kNone);
        --labelBytes;
        for (const auto& [extra, envelopes] : { std::pair(largest, 1u), std::pair(beyond, 2u) }) {
            hold(c.count, labelBytes, c.noise, extra);
            const auto before = TallyUtility::envelopeFiles().size();
            ASSERT_TRUE(engine.generateEnvelopeFile());
            EXPECT_EQ(TallyUtility::envelopeFiles().size() - before, envelopes) << extra << " bytes more";
            EXPECT_FALSE(engine.hasJob());
            packed += static_cast<int64_t>(c.count);
        }
    }
    const auto before = m_collector->counts();
    m_collector->setFailureMode(collector::FailureMode::None);
    engine.beginPerformJob();
    settle();
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
    EXPECT_EQ(m_collector->counts().events - before.events, packed);
    EXPECT_EQ(m_collector->counts().refused, 0);
}

// A collector that takes less in one envelope than this client packs answers 413: the
// envelope is split, and split again, until its records are taken, each once, encrypted or
// not. A record that is beyond the collector's cap alone cannot be split, and is dropped
// rather than kept in the way of the others.
TEST_F(TallyUploadTest, AnEnvelopeTooLargeForTheCollectorIsSplitNotLost) {
    collector::CollectorConfig config = antest::patientCollectorConfig();
    config.caps.events = 3;
    config.caps.pages = 1;
    collector::Collector smaller(config);
    ASSERT_TRUE(smaller.start(0));
    startApp(1);
    pointHostsAt(smaller.port(), 1);
    for (const bool encrypted : { false, true }) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        if (encrypted) {
            antest::storeImprint({ { "codex", "1" } });
        }
        const auto before = smaller.counts();
        std::vector<std::string> sent;
        auto& engine = TallyInternal::sharedInstance();
        for (int i = 0; i < 7; ++i) {
            sent.push_back((encrypted ? "sealed-" : "plain-") + std::to_string(i));
            auto event = std::make_shared<AnEvent>();
            event->event_id = sent.back();
            engine.events.push_back(event);
        }
        auto session = std::make_shared<AnTerminate>(30);
        session->pageViews = { { "a", 2 }, { "b", 2 } }; // one page past the cap, in one record
        engine.terminates.push_back(session);
        ASSERT_TRUE(engine.generateEnvelopeFile());
        ASSERT_EQ(TallyUtility::envelopeFiles().size(), 1u);
        for (int run = 0; run < 10 && !TallyUtility::envelopeFiles().empty(); ++run) {
            engine.beginPerformJob();
            settle();
        }
        EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
        auto names = smaller.eventNames();
        names.erase(names.begin(), names.begin() + (before.events));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, sent);
        EXPECT_EQ(smaller.counts().sessions, before.sessions);
    }
}

// A backup restored on another phone keeps the installation's signature under another
// vendor identifier (or none): its envelopes are taken as before.
TEST_F(TallyUploadTest, EnvelopesUnderAnotherVendorIdentifierAreTaken) {
    startApp(); // the signature is made under the test device's vendor identifier
    const std::string vendors[] = { R"("7E6D5C4B-1111-4000-8000-00000000EF01")", "null",
                                    R"("00000000-0000-0000-0000-000000000000")",
                                    R"("4A1B2C3D-0000-4000-8000-00000000ABCD")" };
    std::vector<std::string> sent;
    for (const auto& vendor : vendors) {
        SCOPED_TRACE(vendor);
        antest::deviceSettings(R"("identifierForVendor": )" + vendor + R"(, "interfaces": ["en0"])");
        Tally::resetForTesting();
        startApp();
        sent.push_back("under " + vendor);
        Tally::event(sent.back());
        settle();
        post(ui::kApplicationWillResignActiveNotification);
        settle();
        post(ui::kApplicationDidBecomeActiveNotification);
        settle();
        EXPECT_EQ(m_collector->counts().refused, 0);
        EXPECT_EQ(m_collector->eventNames(), sent);
    }
    // Past the values the version number counts, the entry still names the current one.
    TallyConfig::setConfigure(fnd::DefaultsValue(int64_t { TallyWire::kMaxIdentityVersions }), "anidfvVersionNum");
    antest::deviceSettings(R"("identifierForVendor": "5B6C7D8E-2222-4000-8000-00000000EF02", "interfaces": ["en0"])");
    Tally::resetForTesting();
    startApp();
    sent.push_back("after the counted values");
    Tally::event(sent.back());
    settle();
    post(ui::kApplicationWillResignActiveNotification);
    settle();
    post(ui::kApplicationDidBecomeActiveNotification);
    settle();
    EXPECT_EQ(m_collector->counts().refused, 0);
    EXPECT_EQ(m_collector->eventNames(), sent);
}

TEST_F(TallyUploadTest, RequestCarriesTheEnvelopeHeaders) {
    AnWorker worker({});
    const auto request = worker.setupRequest("http://127.0.0.1:1/app_logs");
    EXPECT_EQ(request.valueForHttpHeaderField("Msg-Type"), "envelope");
    EXPECT_EQ(request.valueForHttpHeaderField("Content-Type"), "envelope");
    const auto sdk = request.valueForHttpHeaderField("X-Tally-Sdk");
    ASSERT_TRUE(sdk);
    EXPECT_EQ(sdk->rfind("iOS/3.6.7 ", 0), 0u);
    EXPECT_EQ(request.valueForHttpHeaderField("X-Tally-UTC"),
              std::to_string(static_cast<long long>(fnd::now() * 1000)));
    EXPECT_TRUE(request.hasExplicitTimeout());
}

} // namespace
