#include "recorder.h"

#include "csvCells.h"
#include "deviceState.h"
#include "platformPaths.h"
#include "session.h"
#include "utf8Sequence.h"
#include "version.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <system_error>

Recorder recorder;

// ---------------------------------------------------------------------------------------------
// Header and file name
// ---------------------------------------------------------------------------------------------

namespace {

// Without a device (its connection has ended), the last one's: the session being exported
// is that device's.
t_deviceIdentity copyHeaderStrings() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    if (device_model.empty() && !lastDevice.model.empty()) return lastDevice;
    return {device_model,           device_serialNumber,     device_softwareVersion,
            device_hardwareVersion, deviceSetting_powerMode, deviceSetting_osr};
}

std::string localTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char buffer[64] = "";
    if (platform::localTime(now, local)) std::strftime(buffer, sizeof buffer, format, &local);
    return buffer;
}

std::string rateText(double rate) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", rate);
    return buffer;
}

bool forbiddenInFileName(char c) {
    return static_cast<unsigned char>(c) < 32 ||
           std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
}

// `text` cut to at most `bytes`, never inside a UTF-8 character; a byte that starts no
// well-formed character counts as one, so the cut is at most three bytes earlier than asked.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = 0;
    for (std::size_t next = 0; next <= bytes; next = utf8CharacterEnd(text, next))
        end = next;
    return text.substr(0, end);
}

// Shares `room` bytes between model and serial number: a part that fits half keeps all of it,
// the other gets the rest.
void fitNameParts(std::string& model, std::string& serialNumber, std::size_t room) {
    if (model.size() + serialNumber.size() <= room) return;
    const std::size_t half = room / 2;
    if (model.size() <= half) {
        serialNumber = utf8Prefix(serialNumber, room - model.size());
    } else if (serialNumber.size() <= half) {
        model = utf8Prefix(model, room - serialNumber.size());
    } else {
        model = utf8Prefix(model, room - half);
        serialNumber = utf8Prefix(serialNumber, half);
    }
}

} // namespace

std::string csvHeader(const char* kind) {
    const t_deviceIdentity s = copyHeaderStrings();
    std::string header;
    header += "Model," + s.model + '\n';
    header += "Serial Number," + s.serialNumber + '\n';
    header += "Software Version," + s.softwareVersion + '\n';
    header += "Hardware Version," + s.hardwareVersion + '\n';
    header += std::string("Viewer Version,") + viewerVersion + viewerBuild + '\n';
    header += "Power Mode," + s.powerMode + '\n';
    header += "OSR," + s.osr + '\n';
    header += "Sample Rate [Sps]," + rateText(nominalSampleRate(s.osr, s.powerMode)) + '\n';
    header += "Date," + localTimeText("%Y-%m-%d %H:%M:%S") + '\n';
    header += std::string("Content,") + kind + '\n';
    header += "Note,Times in Seconds since the Start of the Session; empty Value Cells are "
              "invalid or lost Samples\n";
    header += '\n';
    header += "Time Current [s],Current [A],Time Voltage 0 [s],Voltage 0 [V],Time Voltage 1 "
              "[s],Voltage 1 [V],Time Voltage 2 [s],Voltage 2 [V]\n";
    return header;
}

std::string csvNamePart(const std::string& text) {
    std::string part = text;
    part.erase(std::remove_if(part.begin(), part.end(), forbiddenInFileName), part.end());
    return part;
}

std::string csvSuggestedName() {
    // The device the header names, the last one after its connection ended.
    const t_deviceIdentity device = copyHeaderStrings();
    std::string model = device.model;
    std::string serialNumber = device.serialNumber;
    serialNumber.erase(std::remove(serialNumber.begin(), serialNumber.end(), ' '),
                       serialNumber.end());
    model = csvNamePart(model);
    serialNumber = csvNamePart(serialNumber);
    if (model.empty()) model = "ZAV";
    const std::string tail = '_' + localTimeText("%Y-%m-%d_%H-%M-%S") + ".csv";
    const std::size_t fixedBytes = 1 + tail.size() + c_csvNameSuffixRoom;
    fitNameParts(model, serialNumber, c_fileNameBytes - fixedBytes);
    return model + '_' + serialNumber + tail;
}

// ---------------------------------------------------------------------------------------------
// Recorder
// ---------------------------------------------------------------------------------------------

Recorder::~Recorder() {
    stop();
}

bool Recorder::start(const std::filesystem::path& file, const std::string& header) {
    std::lock_guard<std::mutex> gate(m_blockGate);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) return false;
    m_file = platform::openFile(file, "wb");
    if (!m_file) return false;
    m_path = file;
    m_identityKnown = platform::fileIdentity(m_file, m_identity);
    // The writer's first pass writes the header.
    m_unwritten = header;
    m_headerUnwritten = header.size();
    m_fileBytes = 0;
    m_rowsEnd = 0;
    for (auto& queue : m_pending)
        queue.clear();
    m_refused = false;
    m_lostRows = 0;
    m_stopRequested = false;
    // Started under the lock, so the writer's first pass begins after start has returned.
    try {
        m_writer = std::thread(&Recorder::writer, this);
    } catch (const std::system_error&) {
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    return true;
}

void Recorder::feed(uint32 stream, const std::vector<float>& values, double firstTime,
                    double rate) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_file || m_stopRequested || stream >= c_channels) return;
        auto& queue = m_pending[stream];
        for (size_t i = 0; i < values.size(); ++i) {
            const double time = rate > 0.0 ? firstTime + static_cast<double>(i) / rate : 0.0;
            queue.emplace_back(time, values[i]);
        }
    }
    m_wake.notify_one();
}

bool Recorder::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_file) return false;
        m_stopRequested = true;
    }
    // Without the lock, so the writer can finish its last pass.
    m_wake.notify_one();
    if (m_writer.joinable()) m_writer.join();

    std::lock_guard<std::mutex> lock(m_mutex);
    // Refused writes that went in later cost nothing; lost rows do, and so does a header still
    // refused at the end. Flush and close count too, or a full disk would pass for a complete
    // recording.
    bool written =
        m_lostRows == 0 && !m_refused && std::fflush(m_file) == 0 && !std::ferror(m_file);
    if (std::fclose(m_file) != 0) written = false;
    m_file = nullptr;
    return written;
}

void Recorder::endFeeds() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_file) return;
        m_stopRequested = true;
    }
    m_wake.notify_one();
}

bool Recorder::feedsEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr && m_stopRequested;
}

bool Recorder::isActive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr;
}

std::filesystem::path Recorder::file() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}

bool Recorder::writesTo(const platform::t_fileIdentity& identity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr && m_identityKnown && m_identity == identity;
}

bool Recorder::writesRefused() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr && m_refused;
}

uint64 Recorder::lostRows() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lostRows;
}

size_t Recorder::completeRows() const {
    size_t rows = std::numeric_limits<size_t>::max();
    for (const auto& queue : m_pending)
        rows = std::min(rows, queue.size());
    return rows;
}

size_t Recorder::longestQueue() const {
    size_t rows = 0;
    for (const auto& queue : m_pending)
        rows = std::max(rows, queue.size());
    return rows;
}

// Complete rows, or, once a queue runs past the limit because another channel falls behind,
// enough rows to bring it back to half the limit.
size_t Recorder::rowsToTake() const {
    const size_t longest = longestQueue();
    const size_t overflow = longest > c_pendingLimit ? longest - c_pendingLimit / 2 : 0;
    return std::max(completeRows(), overflow);
}

// Waits until rows can be taken, a stop is asked, or 100 ms have passed; true for the last pass.
bool Recorder::waitForWork(std::unique_lock<std::mutex>& lock) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!m_stopRequested && rowsToTake() == 0) {
        if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout) break;
    }
    return m_stopRequested;
}

void Recorder::takeRows(size_t count, std::array<std::vector<t_pair>, c_channels>& rows) {
    for (uint32 s = 0; s < c_channels; ++s) {
        auto& queue = m_pending[s];
        const size_t n = std::min(count, queue.size());
        rows[s].assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

// Appends the rows to `text`.
void Recorder::formatRows(const std::array<std::vector<t_pair>, c_channels>& rows, size_t count,
                          std::string& text) {
    for (size_t r = 0; r < count; ++r) {
        for (uint32 s = 0; s < c_channels; ++s) {
            const bool present = r < rows[s].size();
            const t_pair pair = present ? rows[s][r] : t_pair(0.0, 0.0f);
            appendCsvPair(text, pair.first, pair.second, present, s + 1 == c_channels);
        }
    }
}

// Writes the unwritten text at its own place in the file, past the C runtime's buffer, which
// would drop what a refused write did not take and so leave a row cut in two. True when all of
// it reached the file.
bool Recorder::writeUnwritten(std::FILE* file) {
    if (m_unwritten.empty()) return true;
    const uint64 done =
        platform::writeFileAt(file, m_fileBytes, m_unwritten.data(), m_unwritten.size());
    const size_t rowEnd = done > 0 ? m_unwritten.rfind('\n', done - 1) : std::string::npos;
    if (rowEnd != std::string::npos) m_rowsEnd = m_fileBytes + rowEnd + 1;
    m_fileBytes += done;
    m_unwritten.erase(0, done);
    m_headerUnwritten -= std::min<size_t>(static_cast<size_t>(done), m_headerUnwritten);
    return m_unwritten.empty();
}

// The rows of samples in the unwritten text from `from` on; the header's lines are no rows.
uint64 Recorder::unwrittenRowsFrom(size_t from) const {
    from = std::max(from, m_headerUnwritten);
    if (from >= m_unwritten.size()) return 0;
    return static_cast<uint64>(std::count(m_unwritten.begin() + static_cast<std::ptrdiff_t>(from),
                                          m_unwritten.end(), '\n'));
}

// Keeps only what the file needs next once the unwritten rows pass their limit: the rest of
// the header, which is written whole whenever the disk takes it, or else the rest of the row
// the file ends in. Returns the number of rows given up. Every row ends in a line feed.
uint64 Recorder::limitUnwritten() {
    if (m_unwritten.size() <= c_unwrittenLimit) return 0;
    const size_t rowEnd = m_unwritten.find('\n', m_headerUnwritten > 0 ? m_headerUnwritten - 1 : 0);
    if (rowEnd == std::string::npos) return 0;
    const uint64 rows = unwrittenRowsFrom(rowEnd + 1);
    m_unwritten.resize(rowEnd + 1);
    return rows;
}

void Recorder::writer() {
    // Kept from pass to pass, so a steady recording reuses their capacity.
    std::array<std::vector<t_pair>, c_channels> rows;
    bool refused = false; // as last told to m_refused
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool last = waitForWork(lock);
        std::FILE* file = m_file;
        const size_t count = last ? longestQueue() : rowsToTake();
        takeRows(count, rows);
        lock.unlock();

        // A refused write (a full disk) is tried again at each pass, every 100 ms at least.
        formatRows(rows, count, m_unwritten);
        const bool refusedNow = !writeUnwritten(file);
        uint64 lost = refusedNow ? limitUnwritten() : 0;
        // Still refused at the stop: the file ends after its last whole row.
        if (last && refusedNow) {
            lost += unwrittenRowsFrom(0);
            platform::truncateFile(file, m_rowsEnd);
        }
        if (refusedNow != refused || lost > 0) {
            refused = refusedNow;
            std::lock_guard<std::mutex> relock(m_mutex);
            m_refused = refusedNow;
            m_lostRows += lost;
        }
        if (last) return;
    }
}
