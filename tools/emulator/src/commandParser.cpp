/*
 * Turns the program's byte stream into commands: LineSplitter gathers bytes up to a line feed, and
 * parseCommand looks the finished line up in a fixed table and returns an id with its argument
 * text. Arguments are not checked here; judging the value is left to the caller. A caller feeds
 * bytes until `complete` is set, takes the line, then feeds what is left.
 */
#include "commandParser.h"

#include <array>
#include <cstring>

namespace emulator {

namespace {

constexpr size_t c_lineMax = 4096;

struct t_entry {
    const char* text;
    e_command id;
    bool takesArgument;
};

constexpr std::array<t_entry, 21> c_commands = {{
    {"*IDN?", e_command::IDENTIFY, false},
    {"*RST", e_command::RESET, false},
    {":SETT:GPWR", e_command::GET_POWER_MODE, false},
    {":SETT:GOSR", e_command::GET_OSR, false},
    {":CHAN:MGET", e_command::GET_MINIMUM_CHANNEL, false},
    {":SETT:SPWR", e_command::SET_POWER_MODE, true},
    {":SETT:SOSR", e_command::SET_OSR, true},
    {":CHAN:MSET", e_command::SET_MINIMUM_CHANNEL, true},
    {":BUFF:ERAS", e_command::ERASE_BUFFER, false},
    {":ACCU:VOLT", e_command::BATTERY_VOLTAGE, false},
    {":ACCU:CURR", e_command::BATTERY_CURRENT, false},
    {":ACCU:TEMP", e_command::BATTERY_TEMPERATURE, false},
    {":ACCU:CHAP", e_command::BATTERY_CHARGE, false},
    {":ACCU:STAT", e_command::BATTERY_STATE, false},
    {":MEAS:TEMP", e_command::SENSOR_TEMPERATURE, false},
    {":READ:TIME", e_command::UPTIME, false},
    {":CHAN:GCUR", e_command::CURRENT_CHANNEL, false},
    {":READ:CURB", e_command::READ_CURRENT, false},
    {":READ:VOLB", e_command::READ_VOLTAGE, true},
    {":DEVI:UPDA", e_command::UPDATE, true},
    {"", e_command::EMPTY, false},
}};

// A carriage return from a terminal user is tolerated at the end of a command.
std::string trimmed(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
    return line;
}

} // namespace

t_command parseCommand(const std::string& line) {
    const std::string text = trimmed(line);
    for (const t_entry& entry : c_commands) {
        const size_t length = std::strlen(entry.text);
        if (!entry.takesArgument) {
            // A command without an argument must match whole, so even a trailing blank makes it
            // UNKNOWN.
            if (text == entry.text) return {entry.id, {}};
            continue;
        }
        if (text.compare(0, length, entry.text) != 0) continue;
        if (text.size() == length) return {entry.id, {}};
        // ":READ:VOLB 1" gives the argument "1"; ":READ:VOLB1" has no blank after the word and
        // ends as UNKNOWN.
        if (text[length] == ' ') return {entry.id, text.substr(length + 1)};
    }
    return {e_command::UNKNOWN, {}};
}

size_t LineSplitter::feed(const char* data, size_t length, bool& complete) {
    const void* end = std::memchr(data, '\n', length);
    complete = end != nullptr;
    // Of "ab\ncd" this takes 3 bytes, keeps "ab" and leaves "cd" for the next call.
    const size_t taken = complete ? static_cast<const char*>(end) - data + 1 : length;
    // A line that never ends is noise, not a command: keep memory bounded.
    if (m_line.size() > c_lineMax) m_line.clear();
    m_line.append(data, complete ? taken - 1 : taken);
    return taken;
}

std::string LineSplitter::takeLine() {
    std::string line;
    // The swap leaves m_line empty, so the next line starts afresh.
    line.swap(m_line);
    return line;
}

} // namespace emulator
