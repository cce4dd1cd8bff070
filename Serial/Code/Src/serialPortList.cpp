/*
 * Turns port names into sorted numbers and works out write time-outs, without state or system
 * calls. Names pass through parse_comPortName one by one, and whatever it rejects is skipped
 * without an error.
 */
#include "serialPortList.h"

#include <algorithm>

namespace JUX::serialPortList {

namespace {

constexpr std::string_view c_prefix = "COM";
constexpr std::size_t c_maxDigits = 9; // nine digits cannot overflow 32 bits

bool is_decimal(std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint32 to_number(std::string_view digits) {
    uint32 value = 0;
    for (char c : digits)
        value = value * 10 + static_cast<uint32>(c - '0');
    return value;
}

} // namespace

std::optional<uint32> parse_comPortName(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    // A bare "COM" stops here, which matters because is_decimal accepts an empty text.
    if (text.size() <= c_prefix.size() || !text.starts_with(c_prefix)) return std::nullopt;
    const std::string_view digits = text.substr(c_prefix.size());
    if (digits.size() > c_maxDigits || !is_decimal(digits)) return std::nullopt;
    return to_number(digits);
}

std::vector<uint32> filter_comPortNames(const std::vector<t_portName>& names) {
    std::vector<uint32> numbers;
    for (const t_portName& name : names) {
        if (!name) continue;
        // Tests for presence, not value, so COM0 is kept as number 0.
        if (const std::optional<uint32> number = parse_comPortName(*name))
            numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::vector<uint8> narrow_comPortNumbers(const std::vector<uint32>& numbers) {
    std::vector<uint8> ports;
    for (uint32 number : numbers)
        if (number <= 255) ports.push_back(static_cast<uint8>(number));
    return ports;
}

// Adding 11999 before dividing rounds 12000 / baudRate up: 9600 baud gives 21599 / 9600 = 2,
// 115200 gives 1.
uint32 get_writeTimeoutMultiplier(uint32 baudRate) {
    if (baudRate == 0) return 0;
    // 64-bit so that rates near the top of uint32 do not wrap to 0.
    return static_cast<uint32>((uint64{baudRate} + 11999) / baudRate);
}

uint64 get_writeTimeout_ms(uint32 numberOfBytes, uint32 writeTimeoutMultiplier, uint32 timeout_ms) {
    // Widened before multiplying, so a large byte count cannot wrap in 32 bits.
    return uint64{numberOfBytes} * writeTimeoutMultiplier + timeout_ms;
}

} // namespace JUX::serialPortList
