#include "session.h"

#include "deviceState.h"
#include "platformPaths.h"
#include "sampleStream.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <system_error>

std::filesystem::path sessionFolder;
std::atomic<bool> sessionStarted{false};
std::atomic<bool> sessionPending{false};

namespace {

// Held on sessionFolder while this copy owns it, so that the session start of another running
// copy (which deletes the session folders of copies that have ended) leaves it alone.
platform::FolderLock sessionLock;

// A folder being created by another copy may be deleted before its owner locks it; the
// owner then creates it again.
constexpr int c_createAttempts = 5;

// The spill file of channel k: 0 is the current, 1 to 3 the voltages 0 to 2.
std::string spillFileName(size_t channel) {
    if (channel == 0) return "current.bin";
    return "voltage" + std::to_string(channel - 1) + ".bin";
}

constexpr size_t c_spillFiles = 4;

void stopStreams() {
    stream_current.stop();
    for (SampleStream& stream : stream_voltage)
        stream.stop();
}

// No folder, no spill file: the stream then runs from memory alone.
std::filesystem::path spillFile(const std::filesystem::path& folder, size_t channel) {
    return folder.empty() ? folder : folder / spillFileName(channel);
}

void startStreams(const std::filesystem::path& folder) {
    stream_current.start(spillFile(folder, 0));
    for (size_t n = 0; n < stream_voltage.size(); ++n)
        stream_voltage[n].start(spillFile(folder, n + 1));
}

// The names sessionName gives (the time part is empty when the local time could not be had).
bool isSessionFolderName(const std::string& name) {
    static const std::regex pattern(R"((\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)?_\d+)");
    return std::regex_match(name, pattern);
}

bool isRealFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() ==
           std::filesystem::file_type::directory;
}

// Deletes the spill files in a session folder, then the folder when nothing else is left in
// it: whatever else the user put there stays, and links are neither followed nor deleted.
void deleteSessionFiles(const std::filesystem::path& folder) {
    if (!isRealFolder(folder)) return;
    std::error_code error;
    for (size_t k = 0; k < c_spillFiles; ++k) {
        const std::filesystem::path file = folder / spillFileName(k);
        if (std::filesystem::symlink_status(file, error).type() ==
            std::filesystem::file_type::regular)
            std::filesystem::remove(file, error);
    }
    std::filesystem::remove(folder, error); // only an empty folder goes
}

// Only session folders are ours to delete, and only while we hold their lock: a folder
// another running copy holds stays, and so does every other entry.
void deleteEntry(const std::filesystem::directory_entry& entry) {
    if (!isSessionFolderName(entry.path().filename().string())) return;
    if (!isRealFolder(entry.path())) return;
    platform::FolderLock lock;
    if (!lock.tryAcquire(entry.path())) return;
    deleteSessionFiles(entry.path());
}

void deleteSessionFoldersUnder(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::directory_iterator entries(root, error);
    const std::filesystem::directory_iterator end;
    // An error while stepping ends the listing; what is left is tried at the next start.
    while (!error && entries != end) {
        deleteEntry(*entries);
        entries.increment(error);
    }
}

// Folders are deleted under the root: it is used only when it and its "KIVO" folder are real
// folders of this user (created when missing), so nobody else can have placed or redirected
// them. Empty when not.
std::filesystem::path ownRoot(const std::filesystem::path& root) {
    if (root.empty()) return {};
    const std::filesystem::path kivo = root.parent_path();
    std::error_code error;
    std::filesystem::create_directories(kivo.parent_path(), error);
    if (!platform::makeOwnFolder(kivo) || !platform::makeOwnFolder(root)) return {};
    return root;
}

std::string sessionName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char buffer[64] = "";
    if (platform::localTime(now, local))
        std::strftime(buffer, sizeof(buffer), "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(buffer) + "_" + std::to_string(platform::processId());
}

void createAndLock(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < c_createAttempts; ++attempt) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (sessionLock.acquire(folder)) return;
    }
}

} // namespace

std::filesystem::path sessionsRoot() {
    const std::filesystem::path base = platform::localAppDataFolder();
    if (!base.empty()) return base / "KIVO" / "Sessions";

    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    // Without any base folder there is no root: a relative one would be resolved against the
    // working folder, and everything under it deleted.
    if (error || temp.empty() || !temp.is_absolute()) return {};
    // The temporary folder is shared with other users: its root is checked at once.
    return ownRoot(temp / "KIVO" / "Sessions");
}

void startSession() {
    const std::filesystem::path root = ownRoot(sessionsRoot());

    stopStreams();
    // Our own previous folder is deleted like any other, so its lock goes first.
    sessionLock.release();
    if (!root.empty()) {
        deleteSessionFoldersUnder(root);
        sessionFolder = root / sessionName();
        createAndLock(sessionFolder);
        startStreams(sessionFolder);
    } else {
        // The streams run without spill files rather than not at all.
        startStreams({});
    }
    markRates();
    sessionStarted = true;
    sessionPending = false;
}

void endSession() {
    stopStreams();
    if (!sessionFolder.empty()) deleteSessionFiles(sessionFolder);
    sessionLock.release();
}

int oversamplingRatio(const std::string& osr) {
    const char* text = osr.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 16384;
    return static_cast<int>(value);
}

double nominalSampleRate(const std::string& osr, const std::string& powerMode) {
    double prescaler = 4.0;
    if (powerMode == "HR") prescaler = 1.0;
    if (powerMode == "LP") prescaler = 2.0;
    return 8192000.0 / ((3.0 * oversamplingRatio(osr) + 2.0) * 2.0 * prescaler);
}

void markRates() {
    std::string osr;
    std::string powerMode;
    {
        std::lock_guard lock(dataUpdaterMutex);
        osr = deviceSetting_osr;
        powerMode = deviceSetting_powerMode;
    }
    const double rate = nominalSampleRate(osr, powerMode);
    // Stream mutexes are taken one at a time, after dataUpdaterMutex is released.
    stream_current.markRate(rate, static_cast<uint32>(historyMinutes.load()));
    for (SampleStream& stream : stream_voltage)
        stream.markRate(rate, static_cast<uint32>(historyMinutes.load()));
}
