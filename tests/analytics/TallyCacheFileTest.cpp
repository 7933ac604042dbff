#include "AnalyticsTestSupport.h"

#include "analytics/TallyCacheFile.h"
#include "analytics/TallyInternal.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "tests/support/HangCatcher.h"

#include <functional>
#include <random>
#include <sys/stat.h>

namespace {

class TallyCacheFileTest : public antest::AnalyticsTest {
protected:
    // A journal of eight saves of one event each, "f0" to "f7", as the engine writes them:
    // its bytes, and where each frame starts and ends.
    void SetUp() override {
        AnalyticsTest::SetUp();
        m_path = TallyUtility::cacheFilePath();
        std::optional<uint64_t> end;
        for (int i = 0; i < 8; ++i) {
            TallyCacheFile::Records records;
            auto event = std::make_shared<AnEvent>();
            event->event_id = "f" + std::to_string(i);
            event->label = "a label of some length";
            records[TallyCacheFile::kEvent].push_back(event);
            const uint64_t start = end.value_or(8);
            end = end ? TallyCacheFile::append(m_path, *end, records) : TallyCacheFile::write(m_path, records);
            ASSERT_TRUE(end);
            m_frames.emplace_back(start, *end);
        }
        m_bytes = fwtest::readFile(m_path);
    }

    // The event names the bytes read as.
    static std::optional<std::vector<std::string>> namesIn(const std::string& bytes) {
        auto contents = TallyCacheFile::parse(fnd::Data(bytes.begin(), bytes.end()));
        if (!contents) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (const auto& record : contents->records[TallyCacheFile::kEvent]) {
            names.push_back(dynamic_cast<AnEvent&>(*record).event_id);
        }
        return names;
    }
    // The names of the frames the bytes [from, to) leave whole; an insertion is a range of
    // no length, which spoils the frame it falls within.
    std::vector<std::string> intactBesides(size_t from, size_t to) const {
        std::vector<std::string> names;
        for (size_t i = 0; i < m_frames.size(); ++i) {
            const auto [start, end] = m_frames[i];
            const bool touched = from == to ? start < from && from < end : from < end && start < to;
            if (!touched) {
                names.push_back("f" + std::to_string(i));
            }
        }
        return names;
    }

    struct Damage {
        std::string what;
        std::string bytes;
        std::vector<std::string> intact;
        bool cutShort = false; // reads as the last save cut short, which is no damage
    };
    Damage overwritten(const std::string& what, size_t at, const std::string& with) const {
        std::string bytes = m_bytes;
        bytes.replace(at, with.size(), with);
        return { what, bytes, intactBesides(at, at + with.size()) };
    }
    Damage inserted(const std::string& what, size_t at, const std::string& with) const {
        std::string bytes = m_bytes;
        bytes.insert(at, with);
        return { what, bytes, intactBesides(at, at) };
    }

    std::string m_path;
    std::vector<std::pair<size_t, size_t>> m_frames;
    std::string m_bytes;
};

std::string littleEndian(uint32_t value) {
    return { static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
             static_cast<char>(value >> 24) };
}

// Damage anywhere costs only the frames it touches: the reader finds the next whole frame
// after it, invents no record, and keeps the damaged file aside; a start and a save after
// it keep every intact frame.
TEST_F(TallyCacheFileTest, DamageCostsOnlyTheFramesItTouches) {
    ASSERT_EQ(namesIn(m_bytes), intactBesides(0, 0));
    // Every single-bit flip, read alone: the reader's part.
    {
        fnd::LogCapture quiet;
        size_t losing = 0;
        size_t flips = 0;
        std::string firstLoss;
        for (size_t byte = 0; byte < m_bytes.size(); ++byte) {
            fwtest::movedOn();
            for (int bit = 0; bit < 8; ++bit, ++flips) {
                std::string bytes = m_bytes;
                bytes[byte] = static_cast<char>(bytes[byte] ^ (1 << bit));
                if (namesIn(bytes) != intactBesides(byte, byte + 1)) {
                    ++losing;
                    if (firstLoss.empty()) {
                        firstLoss = "byte " + std::to_string(byte) + " bit " + std::to_string(bit);
                    }
                }
            }
            quiet.clear();
        }
        EXPECT_EQ(losing, 0u) << "of " << flips
                              << " flips lose an intact frame or invent one; the first: " << firstLoss;
    }

    std::vector<Damage> cases;
    for (size_t i = 0; i < m_frames.size(); ++i) {
        const auto [start, end] = m_frames[i];
        const std::string frame = "frame " + std::to_string(i);
        cases.push_back(overwritten(frame + " zeroed", start, std::string(end - start, '\0')));
        for (uint32_t length : { 0u, 1u, 0x7fffffffu, 0xffffffffu }) {
            cases.push_back(overwritten(frame + " of length " + std::to_string(length), start, littleEndian(length)));
            // The last frame running past the end of the file is what an append that was cut
            // short leaves.
            cases.back().cutShort = i + 1 == m_frames.size() && length > end - start;
        }
        cases.push_back(overwritten(frame + " bit flipped in its name", m_bytes.find("f" + std::to_string(i), start),
                                    std::string(1, static_cast<char>('f' ^ 0x02))));
    }
    cases.push_back(overwritten("the mark", 0, "TALLYJ2\n"));
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        std::string noise(1 + random() % 4, '\0');
        for (auto& c : noise) {
            c = static_cast<char>(random());
        }
        const size_t at = 8 + random() % (m_bytes.size() - 8 - noise.size());
        const std::string where = std::to_string(noise.size()) + " random bytes at " + std::to_string(at);
        cases.push_back(round % 2 ? inserted(where + " inserted", at, noise) : overwritten(where, at, noise));
    }
    // Between two frames: nothing is lost, and the bytes are kept aside all the same.
    cases.push_back(inserted("garbage between frames 3 and 4", m_frames[4].first, "garbage"));

    const std::string aside = TallyCacheFile::damagedPath(m_path);
    for (const auto& c : cases) {
        fwtest::movedOn();
        SCOPED_TRACE(c.what);
        fnd::LogCapture quiet;
        ::unlink(aside.c_str());
        fwtest::writeFile(m_path, c.bytes);
        EXPECT_EQ(namesIn(c.bytes), c.intact);
        EXPECT_EQ(antest::eventNamesAfterRestart(), c.intact);
        const bool onlyZeros = c.what.find("zeroed") != std::string::npos;
        if (onlyZeros || c.cutShort) {
            EXPECT_FALSE(fnd::FileManager::fileExists(aside)); // nothing that could be read is lost
        } else {
            EXPECT_EQ(fwtest::readFile(aside), c.bytes);
            struct stat info {};
            ASSERT_EQ(::stat(aside.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        }
        auto event = std::make_shared<AnEvent>();
        event->event_id = "after";
        TallyInternal::sharedInstance().events.push_back(event);
        ASSERT_TRUE(TallyInternal::sharedInstance().archiveCacheToFile());
        if (!onlyZeros && !c.cutShort) {
            EXPECT_EQ(fwtest::readFile(aside), c.bytes); // the save wrote over none of it
        }
        auto expected = c.intact;
        expected.push_back("after");
        EXPECT_EQ(antest::eventNamesAfterRestart(), expected);
    }
}

// Each damaged cache file keeps a copy of its own: a second damage after the first file was
// written anew does not write over the first one's copy (before, both had one name), and a
// start that reads the same damaged file again keeps no second copy of it.
TEST_F(TallyCacheFileTest, EachDamagedFileKeepsACopyOfItsOwn) {
    fnd::LogCapture quiet;
    std::vector<std::string> damaged;
    for (size_t frame : { 2, 5 }) {
        std::string bytes = m_bytes;
        bytes[m_frames[frame].first + 20] ^= 0x04;
        damaged.push_back(bytes);
        fwtest::writeFile(m_path, bytes);
        antest::eventNamesAfterRestart();
        antest::eventNamesAfterRestart();                                  // a start that saved nothing
        ASSERT_TRUE(TallyInternal::sharedInstance().archiveCacheToFile()); // written anew
    }
    const std::string name = std::filesystem::path(m_path).filename().string();
    EXPECT_EQ(antest::copiesKeptAside(m_path),
              (std::map<std::string, std::string> { { name + ".corrupt", damaged[0] },
                                                    { name + ".corrupt-2", damaged[1] } }));
}

// A cache file that cannot be read at all is said in one line that names it and says why:
// before, one whose mark was damaged and which held no whole frame was told in two lines, the
// first saying that records after the damage were read, and a link in a loop in its place
// was taken for no file, without a word. A link is not followed wherever it leads: before,
// the records of a cache file outside were read through it, and sent.
TEST_F(TallyCacheFileTest, AFileThatCannotBeReadIsSaidInOneRightLine) {
    const fwtest::TempDir outside;
    const std::string target = outside.file("journal");
    const struct {
        const char* what;
        std::string why;
        std::function<void()> place;
    } cases[] = {
        { "no frame after a damaged mark", "it holds no record that can be read",
          [&] { fwtest::writeFile(m_path, "TALLYJ2\n" + std::string(300, 'x')); } },
        { "a link in a loop", "a symbolic link, not a regular file",
          [&] { std::filesystem::create_symlink(m_path, m_path); } },
        { "a link to a whole cache file outside", "a symbolic link, not a regular file",
          [&] {
              fwtest::writeFile(target, m_bytes);
              std::filesystem::create_symlink(target, m_path);
          } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_path);
        c.place();
        fnd::LogCapture log;
        EXPECT_TRUE(antest::eventNamesAfterRestart().empty());
        std::vector<std::string> told;
        for (const auto& line : log.lines()) {
            if (line.find("cache file") != std::string::npos) {
                told.push_back(line);
            }
        }
        ASSERT_EQ(told.size(), 1u) << testing::PrintToString(log.lines());
        EXPECT_NE(told[0].find("cannot be read"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(TallyCacheFile::damagedPath(m_path)), std::string::npos) << told[0];
        std::filesystem::remove(TallyCacheFile::damagedPath(m_path));
    }
    EXPECT_TRUE(fwtest::readFile(target) == m_bytes) << "its bytes changed";
}

// The cache file in a folder that a link leads to (the caches folder a link out of the home)
// is not the program's own: it is neither read nor written over, and nothing of the run is
// packed, which is said in one line. Before, its records were read, and sent.
TEST_F(TallyCacheFileTest, ACacheFileInALinkedFolderIsNeitherReadNorWrittenOver) {
    const fwtest::TempDir outside;
    const std::string name = std::filesystem::path(m_path).filename().string();
    fwtest::writeFile(outside.file(name), m_bytes);
    const std::string linked = fnd::Paths::homeDirectory() + "/" + m_dir.path().filename().string();
    std::filesystem::create_symlink(outside.path(), linked);
    TallyUtility::setCacheDirectoryForTesting(linked);
    fnd::LogCapture log;
    EXPECT_TRUE(antest::eventNamesAfterRestart().empty());
    auto& engine = TallyInternal::sharedInstance();
    engine.events.push_back(std::make_shared<AnEvent>());
    EXPECT_FALSE(engine.archiveCacheToFile());
    EXPECT_FALSE(engine.generateEnvelopeFile());
    EXPECT_TRUE(fwtest::readFile(outside.file(name)) == m_bytes) << "its bytes changed";
    EXPECT_TRUE(TallyUtility::envelopeFiles().empty());
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.find("the cache file is not read") != std::string::npos &&
                                       line.find(linked + " is a symbolic link") != std::string::npos;
                            }),
              1)
        << testing::PrintToString(lines);
    std::filesystem::remove(linked);
}

// The cache file as a link to a file outside the home, symbolic or hard: whatever the start
// does with it, what the link leads to keeps its bytes and its permissions. Before, a damaged
// or unreadable one was narrowed to 0600 there, and an append wrote there (through a hard link
// still, after symbolic ones were left alone).
TEST_F(TallyCacheFileTest, NothingOutsideTheHomeChangesThroughALinkInItsPlace) {
    fnd::LogCapture quiet;
    std::string damaged = m_bytes;
    damaged[m_frames[2].first + 20] ^= 0x04;
    TallyCacheFile::Records more;
    more[TallyCacheFile::kEvent].push_back(std::make_shared<AnEvent>());
    const struct {
        const char* what;
        std::string bytes;
        std::function<void(const std::string& path)> use;
    } cases[] = {
        { "a damaged file is read", damaged, [](const std::string& path) { TallyCacheFile::read(path); } },
        { "an unreadable file is kept aside", "unreadable",
          [](const std::string& path) { TallyCacheFile::keepAside(path, fnd::posixError(EBADMSG, "unreadable")); } },
        { "a save is appended", m_bytes,
          [&](const std::string& path) { EXPECT_FALSE(TallyCacheFile::append(path, m_frames.back().second, more)); } },
    };
    const fwtest::TempDir outside;
    for (const auto& c : cases) {
        for (bool hard : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (hard ? ", a hard link" : ", a symbolic link"));
            const std::string target = outside.file("journal");
            std::filesystem::remove(target);
            fwtest::writeFile(target, c.bytes);
            ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
            std::filesystem::remove(m_path);
            hard ? std::filesystem::create_hard_link(target, m_path) : std::filesystem::create_symlink(target, m_path);
            c.use(m_path);
            EXPECT_TRUE(fwtest::readFile(target) == c.bytes) << "its bytes changed";
            EXPECT_EQ(fnd::FileManager::attributes(target)->permissions, 0644u);
        }
    }
}

} // namespace
