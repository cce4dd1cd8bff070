#include "recorder.h"

#include "deviceState.h"
#include "platformPaths.h"
#include "session.h"
#include "version.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

Recorder recorder;

// ---------------------------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------------------------

namespace {

// Room for any double in "%.7f" (309 integer digits, sign, point, 7 decimals), so even an absurd
// time is written whole instead of cut.
constexpr size_t c_cellBuffer = 352;

// std::to_chars with a precision gives the same bytes as printf in the C locale for these two
// forms ("%.7f", "%.7g"), inf and -inf included, at a fraction of the cost.
void appendFormatted(std::string& line, double value, std::chars_format format) {
    char buffer[c_cellBuffer];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, 7);
    line.append(buffer, result.ptr);
}

} // namespace

void appendCsvTime(std::string& line, double time) {
    appendFormatted(line, time, std::chars_format::fixed);
}

void appendCsvValue(std::string& line, float value) {
    if (std::isnan(value)) return;
    appendFormatted(line, static_cast<double>(value), std::chars_format::general);
}

void Recorder::appendCsvCells(std::string& line, double time, float value, bool present,
                              bool last) {
    if (present) {
        appendCsvTime(line, time);
        line += ',';
        appendCsvValue(line, value);
    } else {
        line += ',';
    }
    line += last ? '\n' : ',';
}

// ---------------------------------------------------------------------------------------------
// Header and file name
// ---------------------------------------------------------------------------------------------

namespace {

struct t_headerStrings {
    std::string model;
    std::string serialNumber;
    std::string softwareVersion;
    std::string hardwareVersion;
    std::string powerMode;
    std::string osr;
};

t_headerStrings copyHeaderStrings() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    return {device_model,           device_serialNumber,     device_softwareVersion,
            device_hardwareVersion, deviceSetting_powerMode, deviceSetting_osr};
}

std::string localTimeText(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char buffer[64] = "";
    if (localtime_r(&now, &local)) std::strftime(buffer, sizeof buffer, format, &local);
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

} // namespace

std::string csvHeader(const char* kind) {
    const t_headerStrings s = copyHeaderStrings();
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
    std::string model;
    std::string serialNumber;
    {
        std::lock_guard<std::mutex> lock(dataUpdaterMutex);
        model = device_model;
        serialNumber = device_serialNumber;
    }
    serialNumber.erase(std::remove(serialNumber.begin(), serialNumber.end(), ' '),
                       serialNumber.end());
    model = csvNamePart(model);
    serialNumber = csvNamePart(serialNumber);
    if (model.empty()) model = "ZAV";
    return model + '_' + serialNumber + '_' + localTimeText("%Y-%m-%d_%H-%M-%S") + ".csv";
}

// ---------------------------------------------------------------------------------------------
// Recorder
// ---------------------------------------------------------------------------------------------

Recorder::~Recorder() {
    stop();
}

bool Recorder::start(const std::filesystem::path& file, const std::string& header) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) return false;
    m_file = platform::openFile(file, "wb");
    if (!m_file) return false;
    // A failed header write sets the stream's error indicator, which stop reports.
    std::fputs(header.c_str(), m_file);
    for (auto& queue : m_pending)
        queue.clear();
    m_error = false;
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
    // Rows may still sit in the C runtime's buffer: flush and close count too, or a full disk
    // would pass for a complete recording.
    bool written = !m_error && std::fflush(m_file) == 0 && !std::ferror(m_file);
    if (std::fclose(m_file) != 0) written = false;
    m_file = nullptr;
    return written;
}

bool Recorder::isActive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr;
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

void Recorder::formatRows(const std::array<std::vector<t_pair>, c_channels>& rows, size_t count,
                          std::string& text) {
    text.clear();
    for (size_t r = 0; r < count; ++r) {
        for (uint32 s = 0; s < c_channels; ++s) {
            const bool present = r < rows[s].size();
            const t_pair pair = present ? rows[s][r] : t_pair(0.0, 0.0f);
            appendCsvCells(text, pair.first, pair.second, present, s + 1 == c_channels);
        }
    }
}

void Recorder::writer() {
    // Kept from pass to pass, so a steady recording reuses their capacity.
    std::string text;
    std::array<std::vector<t_pair>, c_channels> rows;
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool last = waitForWork(lock);
        std::FILE* file = m_file;
        const size_t count = last ? longestQueue() : rowsToTake();
        takeRows(count, rows);
        lock.unlock();

        formatRows(rows, count, text);
        if (!text.empty() && std::fputs(text.c_str(), file) < 0) {
            std::lock_guard<std::mutex> relock(m_mutex);
            m_error = true;
        }
        if (last) return;
    }
}
