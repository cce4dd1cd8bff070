// Arbitrary port name lists: the input split at line feeds into names, where a name that
// starts with the byte 0x01 stands for an entry without text. Each accepted name is "COM" and
// 1 to 9 digits up to its first NUL; the numbers come sorted, and narrowing keeps those up to 255.

#include "fuzzCheck.h"
#include "serialPortList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace ports = JUX::serialPortList;

std::vector<ports::t_portName> splitNames(const uint8_t* data, std::size_t size) {
    std::vector<ports::t_portName> names;
    const std::string text(data, data + size);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string name = text.substr(start, end - start);
        if (!name.empty() && name[0] == '\x01') {
            names.push_back(std::nullopt);
        } else {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

std::optional<uint32> expectedNumber(const std::string& name) {
    const std::string text = name.substr(0, name.find('\0'));
    if (text.size() < 4 || text.size() > 12 || text.compare(0, 3, "COM") != 0) return {};
    uint32 number = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return {};
        number = number * 10 + static_cast<uint32>(text[i] - '0');
    }
    return number;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<ports::t_portName> names = splitNames(data, size);
    std::vector<uint32> expected;
    for (const ports::t_portName& name : names) {
        if (!name) continue;
        const std::optional<uint32> number = expectedNumber(*name);
        FUZZ_CHECK(ports::parse_comPortName(*name) == number);
        if (number) expected.push_back(*number);
    }
    std::sort(expected.begin(), expected.end());
    const std::vector<uint32> numbers = ports::filter_comPortNames(names);
    FUZZ_CHECK(numbers == expected);

    std::vector<uint8> narrowed;
    for (const uint32 number : numbers)
        if (number <= 255) narrowed.push_back(static_cast<uint8>(number));
    FUZZ_CHECK(ports::narrow_comPortNumbers(numbers) == narrowed);
    return 0;
}
