/*
 * Tests of how recording sessions live on disk and how sample rates are derived. The fixture
 * points the local application data at a temporary folder, so startSession, endSession and
 * markRates act on real files without touching the user's own. Those calls work on shared globals:
 * the device settings go in first, startSession or markRates then turns them into stream rates,
 * and the tests read the result back through the streams and the folder contents. Ownership is
 * probed with symbolic links, foreign files and a forked process holding a folder lock. The tests
 * that read /proc, fork or use flock need a Linux system.
 */
#include "deviceState.h"
#include "platformPaths.h"
#include "sampleStream.h"
#include "session.h"

#include "common/tempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a string because a later setenv may invalidate the pointer
    // getenv returned. An empty optional means the variable was unset, which the destructor
    // restores differently from a variable set to an empty string.
    explicit ScopedEnv(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) m_saved = value;
    }
    ~ScopedEnv() {
        if (m_saved)
            ::setenv(m_name, m_saved->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    void set(const std::string& value) { ::setenv(m_name, value.c_str(), 1); }
    void clear() { ::unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_saved;
};

// Creates missing parent folders too, and overwrites an existing file with a single byte.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Sorted because directory iteration has no defined order. The comparison is by byte, so digits
// come before capitals and capitals before small letters: "2020-..." < "Photos" < "stray.txt".
// Links are listed by their own name, and a missing folder throws.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Appending an empty batch adds no samples but still reports the time and rate the next sample
// would get, so a test can read the current rate without disturbing the stream.
double rateOf(SampleStream& stream, double* firstTime = nullptr) {
    double time = 0;
    double rate = 0;
    stream.append({}, time, rate);
    if (firstTime) *firstTime = time;
    return rate;
}

// Both settings change under one lock, so a reader holding the mutex never sees a new oversampling
// with an old power mode. Streams keep their rate until startSession or markRates runs.
void setSettings(const std::string& osr, const std::string& powerMode) {
    std::lock_guard lock(dataUpdaterMutex);
    deviceSetting_osr = osr;
    deviceSetting_powerMode = powerMode;
}

// Every test gets a sessions root of its own through the local application data folder.
class SessionTest : public ::testing::Test {
protected:
    // The root is only computed here, not created. If the temporary folder is missing, the fatal
    // assertion keeps the test body from running, so nothing is written elsewhere.
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty());
        xdgDataHome.set((temp.path() / "data").string());
        root = temp.path() / "data" / "KIVO" / "Sessions";
        setSettings("16384", "VLP");
        historyMinutes = 10;
    }
    // Runs before the members are destroyed, so the session ends while its folder and environment
    // are still in place. It also runs after tests that already ended their session or never
    // started one.
    void TearDown() override { endSession(); }

    // Declared first and so destroyed last, after XDG_DATA_HOME has its old value back.
    TempFolder temp;
    ScopedEnv xdgDataHome{"XDG_DATA_HOME"};
    fs::path root;
};

TEST_F(SessionTest, SessionsRootFollowsTheLocalApplicationData) {
    ScopedEnv home("HOME");
    struct Case {
        const char* name;
        const char* xdg; // nullptr: unset
        const char* home;
        fs::path expected;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME first", "/x/data", "/h", "/x/data/KIVO/Sessions"},
        {"else HOME", nullptr, "/h", "/h/.local/share/KIVO/Sessions"},
        {"relative XDG_DATA_HOME ignored", "data", "/h", "/h/.local/share/KIVO/Sessions"},
        {"empty XDG_DATA_HOME ignored", "", "/h", "/h/.local/share/KIVO/Sessions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer clears the variable while "" sets it to an empty value; the table tells
        // these two apart. Both variables are written for each case, so nothing carries over from
        // the case before.
        c.xdg ? xdgDataHome.set(c.xdg) : xdgDataHome.clear();
        c.home ? home.set(c.home) : home.clear();
        EXPECT_EQ(sessionsRoot(), c.expected);
    }
}

// Without a local application data folder the root lies in the shared temporary folder, and
// only folders that really belong to this user are used there.
TEST_F(SessionTest, SessionsRootInTheTemporaryFolderMustBeOurOwn) {
    ScopedEnv home("HOME");
    ScopedEnv tmpdir("TMPDIR");
    xdgDataHome.clear();
    home.clear();
    const fs::path shared = temp.path() / "tmp";
    const fs::path elsewhere = temp.path() / "elsewhere";
    fs::create_directories(shared);
    // The decoy has its own "Sessions" folder, so a followed link would lead to a complete path
    // and the mistake would show in its contents.
    fs::create_directories(elsewhere / "Sessions");
    touch(elsewhere / "Sessions" / "keep");
    tmpdir.set(shared.string());

    EXPECT_EQ(sessionsRoot(), shared / "KIVO" / "Sessions");
    EXPECT_TRUE(fs::is_directory(shared / "KIVO" / "Sessions"));

    // A link placed at the name by someone else is never followed.
    fs::remove_all(shared / "KIVO");
    fs::create_directory_symlink(elsewhere, shared / "KIVO");
    // An empty path is how sessionsRoot refuses; the startSession below must cope with it and
    // leave the decoy alone.
    EXPECT_TRUE(sessionsRoot().empty());
    startSession();
    EXPECT_EQ(entries(elsewhere / "Sessions"), std::vector<std::string>{"keep"});
}

TEST_F(SessionTest, StartSessionCreatesAFolderNamedByTimeAndProcessId) {
    // The format has a fixed width with the largest unit first, so comparing two stamps as text
    // also orders them by time.
    auto stamp = [] {
        char text[64];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", &local);
        return std::string(text);
    };
    // The stamps on either side of startSession bracket the time in the folder name, so the test
    // holds even if the second changes in between.
    const std::string before = stamp();
    startSession();
    const std::string after = stamp();

    EXPECT_EQ(sessionFolder.parent_path(), root);
    const std::string name = sessionFolder.filename().string();
    const std::string pid = std::to_string(::getpid());
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_)" + pid)))
        << name;
    // The first 19 characters are the time, as in "2024-05-06_07-08-09"; the underscore and
    // process id follow.
    EXPECT_GE(name.substr(0, 19), before);
    EXPECT_LE(name.substr(0, 19), after);
    EXPECT_EQ(entries(sessionFolder), (std::vector<std::string>{"current.bin", "voltage0.bin",
                                                                "voltage1.bin", "voltage2.bin"}));
    EXPECT_NEAR(rateOf(stream_current), 20.83, 0.01);
    for (SampleStream& stream : stream_voltage)
        EXPECT_NEAR(rateOf(stream), 20.83, 0.01);
}

// Only session folders are deleted, and in them only the spill files: what the user or
// anybody else put under the root stays, and links are neither followed nor deleted.
TEST_F(SessionTest, StartSessionDeletesOnlyWhatItCreated) {
    startSession();
    // Holds nothing but spill files, so the whole folder must go.
    const fs::path old = root / "2020-01-01_00-00-00_1";
    for (const char* name : {"current.bin", "voltage0.bin", "voltage1.bin", "voltage2.bin"})
        touch(old / name);
    // Mixed content: the spill file goes, but the recording keeps itself and its folder.
    const fs::path shared = root / "2020-01-01_00-00-00_2";
    touch(shared / "voltage1.bin");
    touch(shared / "recording.csv");
    const fs::path outside = temp.path() / "outside";
    touch(outside / "current.bin");
    fs::create_directory_symlink(outside, root / "2020-01-01_00-00-00_3");
    // The folder is real but its spill file is a link, so the link stays and keeps the folder with
    // it.
    const fs::path linkedFile = root / "2020-01-01_00-00-00_4";
    fs::create_directories(linkedFile);
    fs::create_symlink(outside / "current.bin", linkedFile / "current.bin");
    touch(root / "stray.txt");
    // The file has a spill file's name, but its folder is not named like a session, so it must
    // stay.
    touch(root / "Photos" / "current.bin");

    double time = 0;
    double rate = 0;
    // Puts samples into the first session so that the size check at the end proves the restart
    // emptied the stream.
    stream_current.append(std::vector<float>(10, 1.0f), time, rate);
    startSession();
    EXPECT_EQ(entries(root),
              (std::vector<std::string>{"2020-01-01_00-00-00_2", "2020-01-01_00-00-00_3",
                                        "2020-01-01_00-00-00_4", sessionFolder.filename().string(),
                                        "Photos", "stray.txt"}));
    EXPECT_EQ(entries(shared), std::vector<std::string>{"recording.csv"});
    EXPECT_EQ(entries(outside), std::vector<std::string>{"current.bin"});
    EXPECT_TRUE(fs::is_symlink(linkedFile / "current.bin"));
    EXPECT_EQ(entries(root / "Photos"), std::vector<std::string>{"current.bin"});
    // Even when started in the same second (the same name), the files are fresh.
    EXPECT_EQ(fs::file_size(sessionFolder / "current.bin"), 0u);
    EXPECT_EQ(stream_current.size(), 0u);
}

// A sessions root, or its "KIVO" folder, that is a link is not used: the folder it leads to
// keeps everything and gets no session folder; the streams run from memory.
TEST_F(SessionTest, ALinkedSessionsRootIsNotUsed) {
    const fs::path elsewhere = temp.path() / "elsewhere";
    const fs::path kivo = temp.path() / "data" / "KIVO";
    struct Case {
        const char* name;
        fs::path link;
    };
    const Case cases[] = {{"linked root", kivo / "Sessions"}, {"linked KIVO folder", kivo}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link itself and not its target, so clearing up after the previous
        // case does not reach through it.
        fs::remove_all(kivo);
        fs::remove_all(elsewhere);
        touch(elsewhere / "Sessions" / "2020-01-01_00-00-00_1" / "current.bin");
        touch(elsewhere / "Sessions" / "notes.txt");
        fs::create_directories(c.link.parent_path());
        // Either link makes the root resolve to the same elsewhere/Sessions, so the same checks
        // serve both cases.
        fs::create_directory_symlink(c.link == kivo ? elsewhere : elsewhere / "Sessions", c.link);

        startSession();
        EXPECT_EQ(entries(elsewhere / "Sessions"),
                  (std::vector<std::string>{"2020-01-01_00-00-00_1", "notes.txt"}));
        // The listing above shows only the top level; this looks inside the folder, whose name and
        // file would otherwise qualify for deletion.
        EXPECT_TRUE(fs::exists(elsewhere / "Sessions" / "2020-01-01_00-00-00_1" / "current.bin"));
        double time = 0;
        double rate = 0;
        stream_current.append(std::vector<float>(10, 1.0f), time, rate);
        // Ten in the second case as well, not twenty, because startSession empties the stream even
        // without a usable root.
        EXPECT_EQ(stream_current.size(), 10u);
    }
}

// The other running copy is a child process that holds the folder's lock.
TEST_F(SessionTest, StartSessionSparesAFolderAnotherCopyHolds) {
    const fs::path other = root / "2020-01-01_00-00-00_99999";
    touch(other / "current.bin");
    // Built before the fork, since the child must not allocate memory.
    const std::string otherPath = other.string();
    // The child writes to "ready" once it has the lock, and then blocks on "release", which keeps
    // the lock held while the parent tests.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls between fork and _exit.
        const int folder = ::open(otherPath.c_str(), O_RDONLY | O_DIRECTORY);
        char byte = 0;
        if (folder < 0 || ::flock(folder, LOCK_EX) != 0) ::_exit(1);
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        if (::read(release[0], &byte, 1) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    // If the child fails it exits without writing. The parent has closed its own write end, so the
    // read then returns 0 and the assertion fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    startSession();
    EXPECT_TRUE(fs::exists(other / "current.bin"));
    // Our own folder is held the same way while the session runs.
    platform::FolderLock probe;
    EXPECT_FALSE(probe.tryAcquire(sessionFolder));

    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    int status = 0;
    // Waiting for the exit guarantees that the child's lock is gone before the next startSession,
    // which is then expected to delete the folder.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(ready[0]);
    ::close(release[1]);

    startSession();
    EXPECT_FALSE(fs::exists(other));
}

TEST_F(SessionTest, EndSessionDeletesTheFolderAndKeepsTheRoot) {
    startSession();
    double time = 0;
    double rate = 0;
    stream_voltage[2].append(std::vector<float>(100, 2.0f), time, rate);
    // Copied so the test can show that endSession leaves sessionFolder naming the deleted folder.
    const fs::path folder = sessionFolder;
    endSession();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(root));
    EXPECT_EQ(sessionFolder, folder);
    EXPECT_EQ(stream_voltage[2].size(), 100u); // the samples in memory stay
}

// A file the user saved into the session folder survives the session, with its folder.
TEST_F(SessionTest, EndSessionKeepsAForeignFileInTheSessionFolder) {
    startSession();
    touch(sessionFolder / "recording.csv");
    endSession();
    EXPECT_EQ(entries(sessionFolder), std::vector<std::string>{"recording.csv"});
}

TEST_F(SessionTest, MarkRatesRatesAllFourStreams) {
    setSettings("1024", "LP");
    historyMinutes = 1;
    startSession();
    // 8192000 / ((3 * 1024 + 2) * 2 * 2) = 666.23, with 2 as the factor for "LP".
    EXPECT_NEAR(rateOf(stream_current), 666.23, 0.01);
    EXPECT_NEAR(rateOf(stream_voltage[1]), 666.23, 0.01);

    setSettings("-1", "LP"); // a negative rate changes nothing
    markRates();
    EXPECT_NEAR(rateOf(stream_voltage[0]), 666.23, 0.01);

    setSettings("16384", "VLP"); // no sample yet: re-rates the first segment
    markRates();
    // Starts at a value the stream would not report, so the zero below must have been written by
    // append.
    double firstTime = -1;
    EXPECT_NEAR(rateOf(stream_current, &firstTime), 20.83, 0.01);
    EXPECT_EQ(firstTime, 0.0);

    double time = 0;
    double rate = 0;
    // With samples present, the next markRates starts a new segment instead of re-rating the
    // first. The 100 samples at 20.83 per second fill about 4.80 seconds, which is where the new
    // rate must begin.
    stream_current.append(std::vector<float>(100, 0.0f), time, rate);
    setSettings("16384", "HR");
    markRates();
    EXPECT_NEAR(rateOf(stream_current, &firstTime), 83.33, 0.01);
    EXPECT_NEAR(firstTime, 100 / nominalSampleRate("16384", "VLP"), 1e-9);
}

// The sign test matters: a failed fcntl returns -1, which has every bit set and would otherwise
// pass as close-on-exec.
bool closesOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// Every descriptor of this process open on a file under `folder`.
std::vector<int> descriptorsUnder(const fs::path& folder) {
    // The links in /proc hold resolved paths, so the folder is resolved as well. The trailing
    // slash keeps "..._12" from matching "..._123" and leaves out a descriptor open on the folder
    // itself.
    const std::string prefix = fs::canonical(folder).string() + "/";
    std::vector<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // The error code keeps a descriptor that vanishes during the walk from throwing; such
        // entries are skipped.
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with(prefix))
            fds.push_back(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

TEST(PlatformFiles, OpenFileClosesOnExec) {
    TempFolder temp;
    ASSERT_FALSE(temp.path().empty());
    const fs::path file = temp.path() / "data.bin";
    // "wb" comes first because it creates the file that "rb" and "r+b" need.
    for (const char* mode : {"wb", "rb", "ab", "r+b"}) {
        SCOPED_TRACE(mode);
        std::FILE* f = platform::openFile(file, mode);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(closesOnExec(::fileno(f)));
        std::fclose(f);
    }
    // The "x" flag fails on an existing file, so this mode needs a name not used above.
    std::FILE* created = platform::openFile(temp.path() / "new.csv", "wbx");
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(closesOnExec(::fileno(created)));
    std::fclose(created);
}

// The spill files are held open for the whole session: a file dialog started meanwhile must
// not inherit them.
TEST_F(SessionTest, SpillFilesAreNotInheritedBySpawnedPrograms) {
    startSession();
    const std::vector<int> fds = descriptorsUnder(sessionFolder);
    // Four streams with two handles each. Without this check an empty list would let the loop pass
    // having tested nothing.
    EXPECT_GE(fds.size(), 8u); // a writing and a reading handle per stream
    for (int fd : fds)
        EXPECT_TRUE(closesOnExec(fd)) << "descriptor " << fd;
}

// Each row pairs the raw setting strings with the numbers they should count as. Only the exact
// "HR" and "LP" give 1 and 2, and other modes give 4. The oversampling is read as a leading
// integer, so "512xyz" counts as 512, while text without a number or a value beyond int falls back
// to 16384.
TEST(NominalSampleRate, FollowsPowerModeAndOversampling) {
    struct Case {
        const char* osr;
        const char* powerMode;
        double osrValue;
        double prescaler;
    };
    const Case cases[] = {
        {"16384", "HR", 16384, 1},       {"16384", "LP", 16384, 2}, {"16384", "VLP", 16384, 4},
        {"16384", "hr", 16384, 4},       {"16384", "", 16384, 4},   {"16384", "HRX", 16384, 4},
        {"1024", "LP", 1024, 2},         {"", "HR", 16384, 1},      {"abc", "HR", 16384, 1},
        {"512xyz", "HR", 512, 1},        {"  +128", "HR", 128, 1},  {"-1", "HR", -1, 1},
        {"99999999999", "HR", 16384, 1}, // beyond int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.osr) + " / " + c.powerMode);
        EXPECT_DOUBLE_EQ(nominalSampleRate(c.osr, c.powerMode),
                         8192000.0 / ((3 * c.osrValue + 2) * 2 * c.prescaler));
    }
    EXPECT_NEAR(nominalSampleRate("16384", "VLP"), 20.83, 0.01);
    EXPECT_NEAR(nominalSampleRate("16384", "HR"), 83.33, 0.01);
    EXPECT_NEAR(nominalSampleRate("1024", "LP"), 666.23, 0.01);
    // A negative oversampling is passed through, not replaced: 3 * -1 + 2 = -1 gives -1024000.
    // Such a rate is what markRates ignores in the test above.
    EXPECT_LT(nominalSampleRate("-1", "VLP"), 0.0);
}

} // namespace
