#include "session.h"

#include "deviceState.h"
#include "platformPaths.h"
#include "sampleStream.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <system_error>

std::filesystem::path sessionFolder;

namespace {

// Held on sessionFolder while this copy owns it, so that the session start of another running
// copy (which deletes everything else under the root) leaves it alone.
platform::FolderLock sessionLock;

// A folder being created by another copy may be deleted before its owner locks it; the
// owner then creates it again.
constexpr int c_createAttempts = 5;

void stopStreams() {
    stream_current.stop();
    for (SampleStream& stream : stream_voltage)
        stream.stop();
}

// No folder, no spill file: the stream then runs from memory alone.
std::filesystem::path spillFile(const std::filesystem::path& folder, const std::string& name) {
    return folder.empty() ? folder : folder / name;
}

void startStreams(const std::filesystem::path& folder) {
    stream_current.start(spillFile(folder, "current.bin"));
    for (size_t n = 0; n < stream_voltage.size(); ++n)
        stream_voltage[n].start(spillFile(folder, "voltage" + std::to_string(n) + ".bin"));
}

// Folders are deleted only while we hold their lock: a folder another running copy holds
// stays. Files and links are deleted as they are (links are not followed).
void deleteEntry(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
        platform::FolderLock lock;
        if (!lock.tryAcquire(entry.path())) return;
        std::filesystem::remove_all(entry.path(), error);
        return;
    }
    std::filesystem::remove_all(entry.path(), error);
}

void deleteEverythingUnder(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::directory_iterator entries(root, error);
    const std::filesystem::directory_iterator end;
    // An error while stepping ends the listing; what is left is tried at the next start.
    while (!error && entries != end) {
        deleteEntry(*entries);
        entries.increment(error);
    }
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
    // The temporary folder is shared with other users, and everything under the root is
    // deleted at each start: use it only when both folders are real and our own.
    const std::filesystem::path kivo = temp / "KIVO";
    const std::filesystem::path root = kivo / "Sessions";
    if (!platform::makeOwnFolder(kivo) || !platform::makeOwnFolder(root)) return {};
    return root;
}

void startSession() {
    const std::filesystem::path root = sessionsRoot();
    std::error_code error;
    if (!root.empty()) std::filesystem::create_directories(root, error);

    stopStreams();
    // Our own previous folder is deleted like any other, so its lock goes first.
    sessionLock.release();
    if (!root.empty()) {
        deleteEverythingUnder(root);
        sessionFolder = root / sessionName();
        createAndLock(sessionFolder);
        startStreams(sessionFolder);
    } else {
        // The streams run without spill files rather than not at all.
        startStreams({});
    }
    markRates();
}

void endSession() {
    stopStreams();
    if (!sessionFolder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(sessionFolder, error);
    }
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
