#pragma once
// The device's text commands: one line each, the line feed already removed.

#include <string>

namespace emulator {

enum class e_command {
    EMPTY, // the lone line feed that clears the device's input
    IDENTIFY,
    RESET,
    GET_POWER_MODE,
    GET_OSR,
    GET_MINIMUM_CHANNEL,
    SET_POWER_MODE,
    SET_OSR,
    SET_MINIMUM_CHANNEL,
    ERASE_BUFFER,
    BATTERY_VOLTAGE,
    BATTERY_CURRENT,
    BATTERY_TEMPERATURE,
    BATTERY_CHARGE,
    BATTERY_STATE,
    SENSOR_TEMPERATURE,
    UPTIME,
    CURRENT_CHANNEL,
    READ_CURRENT,
    READ_VOLTAGE,
    UPDATE,
    UNKNOWN,
};

struct t_command {
    e_command id = e_command::UNKNOWN;
    std::string argument; // the text after the command word and its blank
};

t_command parseCommand(const std::string& line);

// Splits the byte stream from the program into lines.
class LineSplitter {
public:
    // Appends bytes up to and including the first line feed. Returns the number of bytes
    // taken; `complete` is set when a line ended (it is then in line()).
    size_t feed(const char* data, size_t length, bool& complete);
    std::string takeLine();

private:
    std::string m_line;
};

} // namespace emulator
