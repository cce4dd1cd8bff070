#include "recorder.h"

#include "deviceState.h"
#include "platformPaths.h"
#include "session.h"
#include "version.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>
#include <system_error>

Recorder recorder;

// ---------------------------------------------------------------------------------------------
// Cells
// ---------------------------------------------------------------------------------------------

namespace {

// Room for any double in "%.7f" (309 integer digits, sign, point, 7 decimals), so even an absurd
// time is written whole instead of cut.
constexpr size_t c_cellBuffer = 352;

// std::to_chars with a precision gives the same bytes as printf in the C locale for these two
// forms ("%.7f", "%.7g"), inf and -inf included.
char* writeFormatted(char* out, double value, std::chars_format format) {
    return std::to_chars(out, out + c_cellBuffer, value, format, 7).ptr;
}

// The export formats eight numbers a row, so the common magnitudes take an exact integer path
// that rounds the binary value half to even at the last digit, as printf does; everything else
// goes through to_chars. Both give the same bytes (the cell tests compare them with printf).
using u128 = unsigned __int128;

constexpr std::array<u128, 33> powersOfTen() {
    std::array<u128, 33> powers{};
    powers[0] = 1;
    for (size_t i = 1; i < powers.size(); ++i)
        powers[i] = powers[i - 1] * 10;
    return powers;
}
constexpr std::array<u128, 33> c_pow10 = powersOfTen();

// round(product * 2^-shift), ties to even; shift below the width of T.
template <typename T> uint64 roundShifted(T product, int shift) {
    if (shift == 0) return static_cast<uint64>(product);
    const T quotient = product >> shift;
    const T rest = product & ((T(1) << shift) - 1);
    const T half = T(1) << (shift - 1);
    const bool up = rest > half || (rest == half && (quotient & 1) != 0);
    return static_cast<uint64>(quotient) + (up ? 1 : 0);
}

// round(m * 10^k * 2^-shift) for m below 2^24: in 64 bits while m * 10^k fits there (k up to
// 11, the magnitudes of currents and voltages), else in 128 bits (k up to 31).
uint64 scaleRounded24(uint64 m, int k, int shift) {
    if (k <= 11)
        return roundShifted(m * static_cast<uint64>(c_pow10[static_cast<size_t>(k)]), shift);
    return roundShifted(static_cast<u128>(m) * c_pow10[static_cast<size_t>(k)], shift);
}

constexpr std::array<char, 200> digitPairs() {
    std::array<char, 200> pairs{};
    for (size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
constexpr std::array<char, 200> c_digitPairs = digitPairs();

// `digits` decimal digits of `value`, zero-padded; two at a time.
char* writeDigits(char* out, uint64 value, int digits) {
    int i = digits;
    for (; i >= 2; i -= 2) {
        std::memcpy(out + i - 2, &c_digitPairs[(value % 100) * 2], 2);
        value /= 100;
    }
    if (i == 1) out[0] = static_cast<char>('0' + value % 10);
    return out + digits;
}

char* writeInteger(char* out, uint64 value) {
    return std::to_chars(out, out + 20, value).ptr;
}

// "%.7f" of a time below 1e11 s in magnitude.
constexpr double c_fastTimeLimit = 1e11;

char* writeFixedSeven(char* out, double time) {
    const auto bits = std::bit_cast<uint64>(time);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64 fraction = bits & ((uint64(1) << 52) - 1);
    // |time| = mantissa * 2^-shift; a subnormal or zero gives 0.
    const int shift = 1075 - biased; // at least 16 below the limit
    uint64 value = 0;
    if (biased != 0 && shift < 127) // else far below the last decimal: 0
        value = roundShifted(static_cast<u128>(fraction | (uint64(1) << 52)) * 10000000, shift);
    if (bits >> 63) *out++ = '-';
    out = writeInteger(out, value / 10000000);
    *out++ = '.';
    return writeDigits(out, value % 10000000, 7);
}

// Seven significant digits `digits` (10^6 to 10^7 - 1) times 10^(exponent - 6) as "%.7g":
// fixed for exponents -4 to 6, else d.dddddde-XX; trailing zeros and a bare point dropped.
// The pieces move eight bytes at a time, so up to 8 bytes past the cell may be overwritten.
char* writeSignificant(char* out, uint64 digits, int exponent) {
    char d[16];
    writeDigits(d, digits, 7);
    int kept = 7;
    while (kept > 1 && d[kept - 1] == '0')
        --kept;
    if (exponent < -4) {
        out[0] = d[0];
        out[1] = '.';
        std::memcpy(out + 2, d + 1, 8);
        out += kept > 1 ? kept + 1 : 1;
        *out++ = 'e';
        *out++ = '-';
        return writeDigits(out, static_cast<uint64>(-exponent), -exponent < 100 ? 2 : 3);
    }
    if (exponent < 0) {
        std::memcpy(out, "0.000000", 8);
        out += 1 - exponent;
        std::memcpy(out, d, 8);
        return out + kept;
    }
    std::memcpy(out, d, 8);
    if (kept <= exponent + 1) return out + exponent + 1;
    out[exponent + 1] = '.';
    std::memcpy(out + exponent + 2, d + exponent + 1, 8);
    return out + kept + 1;
}

// "%.7g" of a float from 1e-24 up to below 1e6 in magnitude (always a normal float).
constexpr double c_fastValueLow = 1e-24;
constexpr double c_fastValueHigh = 1e6;

char* writeGeneralSeven(char* out, float value) {
    const auto bits = std::bit_cast<uint32>(value);
    const auto biased = static_cast<int>((bits >> 23) & 0xFF);
    const uint64 mantissa = (bits & 0x7FFFFF) | 0x800000;
    const int shift = 150 - biased; // |value| = mantissa * 2^-shift, 4 to 103 here
    // floor(log10) of the lower end of the binary interval [2^(b-127), 2^(b-126)): the decimal
    // exponent or one below it (78913 / 2^18 ~ log10(2)).
    int exponent = ((biased - 127) * 78913) >> 18;
    uint64 digits = scaleRounded24(mantissa, 6 - exponent, shift);
    if (digits >= 10000000) {
        // Also when it only rounds up to 10^7: the next exponent gives 10^6 then, or 10^7 again
        // when that one rounds up too.
        ++exponent;
        digits = scaleRounded24(mantissa, 6 - exponent, shift);
        if (digits == 10000000) {
            digits = 1000000;
            ++exponent;
        }
    }
    if (bits >> 31) *out++ = '-';
    return writeSignificant(out, digits, exponent);
}

char* writeTime(char* out, double time) {
    if (std::fabs(time) < c_fastTimeLimit) return writeFixedSeven(out, time);
    return writeFormatted(out, time, std::chars_format::fixed);
}

// Nothing for NaN.
char* writeValue(char* out, float value) {
    if (std::isnan(value)) return out;
    const double magnitude = std::fabs(static_cast<double>(value));
    if (magnitude >= c_fastValueLow && magnitude < c_fastValueHigh)
        return writeGeneralSeven(out, value);
    return writeFormatted(out, static_cast<double>(value), std::chars_format::general);
}

} // namespace

bool writeCsvText(std::FILE* file, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

void appendCsvTime(std::string& line, double time) {
    char buffer[c_cellBuffer];
    line.append(buffer, writeTime(buffer, time));
}

void appendCsvValue(std::string& line, float value) {
    char buffer[c_cellBuffer];
    line.append(buffer, writeValue(buffer, value));
}

// Two cells, two separators and what writeSignificant may overwrite past them.
static_assert(Recorder::c_pairBytes >= 2 * c_cellBuffer + 2 + 8);

char* Recorder::writeCsvCells(char* out, double time, float value, bool present, bool last) {
    if (present) {
        out = writeTime(out, time);
        *out++ = ',';
        out = writeValue(out, value);
    } else {
        *out++ = ',';
    }
    *out++ = last ? '\n' : ',';
    return out;
}

// Both cells go into one buffer and onto the line with one append.
void Recorder::appendCsvCells(std::string& line, double time, float value, bool present,
                              bool last) {
    char buffer[c_pairBytes];
    line.append(buffer, writeCsvCells(buffer, time, value, present, last));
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

// Without a device (its connection has ended), the last one's: the session being exported
// is that device's.
t_headerStrings copyHeaderStrings() {
    std::lock_guard<std::mutex> lock(dataUpdaterMutex);
    if (device_model.empty() && !lastDevice.model.empty()) {
        return {lastDevice.model,           lastDevice.serialNumber, lastDevice.softwareVersion,
                lastDevice.hardwareVersion, lastDevice.powerMode,    lastDevice.osr};
    }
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

// `text` cut to at most `bytes`, never inside a UTF-8 character; a text that is no valid UTF-8
// is cut at most three bytes earlier than asked.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i)
        --end;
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
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file) return false;
    m_file = platform::openFile(file, "wb");
    if (!m_file) return false;
    m_identityKnown = platform::fileIdentity(m_file, m_identity);
    // The writer's first pass writes the header.
    m_unwritten = header;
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
    // Refused writes that went in later cost nothing; lost rows do. Flush and close count too,
    // or a full disk would pass for a complete recording.
    bool written = m_lostRows == 0 && std::fflush(m_file) == 0 && !std::ferror(m_file);
    if (std::fclose(m_file) != 0) written = false;
    m_file = nullptr;
    return written;
}

bool Recorder::isActive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_file != nullptr;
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
            appendCsvCells(text, pair.first, pair.second, present, s + 1 == c_channels);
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
    return m_unwritten.empty();
}

// Keeps only the rest of the row the file ends in once the unwritten rows pass their limit;
// returns the number of rows given up. Every row ends in a line feed.
uint64 Recorder::limitUnwritten() {
    if (m_unwritten.size() <= c_unwrittenLimit) return 0;
    const size_t rowEnd = m_unwritten.find('\n');
    if (rowEnd == std::string::npos) return 0;
    const auto rows = std::count(m_unwritten.begin() + static_cast<std::ptrdiff_t>(rowEnd) + 1,
                                 m_unwritten.end(), '\n');
    m_unwritten.resize(rowEnd + 1);
    return static_cast<uint64>(rows);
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
            lost += static_cast<uint64>(std::count(m_unwritten.begin(), m_unwritten.end(), '\n'));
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
