#pragma once

// Pieces of the serial port class that every platform backend shares: the port name filter
// and the time-out arithmetic. Pure functions, so one table test covers all backends.

#include <JUX/defines.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace JUX::serialPortList {

// One entry offered to the filter: its text, or nothing for an entry that holds no text
// (a registry value of another type).
using t_portName = std::optional<std::string>;

// "COM" (upper case) followed by 1 to 9 decimal digits gives the number; the text counts only up
// to its first NUL. Anything else gives nothing.
std::optional<uint32> parse_comPortName(std::string_view text);

// The numbers of all accepted names, ascending; duplicates stay.
std::vector<uint32> filter_comPortNames(const std::vector<t_portName>& names);

// The numbers that fit a uint8 (0 to 255), in the same order; larger ones are dropped.
std::vector<uint8> narrow_comPortNumbers(const std::vector<uint32>& numbers);

// Milliseconds allowed per written byte: 12 bit times rounded up, so 1 from 12000 baud up.
// 0 for a baud rate of 0, which never configures a port.
uint32 get_writeTimeoutMultiplier(uint32 baudRate);

// The longest a write of numberOfBytes may take: numberOfBytes x multiplier + timeout_ms.
uint64 get_writeTimeout_ms(uint32 numberOfBytes, uint32 writeTimeoutMultiplier, uint32 timeout_ms);

} // namespace JUX::serialPortList
