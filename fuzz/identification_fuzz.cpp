// Arbitrary identification replies and the texts taken from them: the block format, the serial
// number in groups of four, the firmware check, and a reply read as a number.

#include "acquisition.h"
#include "deviceLink.h"
#include "fuzzCheck.h"

#include <JUX/util.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A decimal number as "%d" reads it, saturated to int; false without digits.
bool readNumber(const char*& text, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 10);
    if (end == text) return false;
    value = std::min<long long>(std::max<long long>(value, INT_MIN), INT_MAX);
    text = end;
    return true;
}

// "V<major>.<minor>", both numbers read as by "%d".
bool readVersion(const std::string& word, long long& major, long long& minor) {
    const char* text = word.c_str();
    if (*text++ != 'V' || !readNumber(text, major) || *text++ != '.') return false;
    return readNumber(text, minor);
}

int expectedFormat(const std::vector<std::string>& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        long long major = 0;
        long long minor = 0;
        if (words[i - 1] != "SW" || !readVersion(words[i], major, minor)) continue;
        if (major > 1 || (major == 1 && minor > 0)) return 2;
    }
    return 1;
}

void checkSerialNumber(const std::string& word) {
    const std::string grouped = acquisition::regroupSerialNumber(word);
    std::string digits;
    for (std::size_t i = 0; i < grouped.size(); ++i) {
        if (i % 5 == 4) {
            FUZZ_CHECK(grouped[i] == ' ' && i + 1 < grouped.size());
        } else {
            digits.push_back(grouped[i]);
        }
    }
    FUZZ_CHECK(digits == word.substr(std::min<std::size_t>(2, word.size())));
}

void checkFirmwareWord(const std::string& word) {
    long long major = 0;
    long long minor = 0;
    const bool supported = readVersion(word, major, minor) && major >= 2;
    FUZZ_CHECK(acquisition::isFirmwareSupported(word) == supported);
}

// NaN exactly where std::stod throws, else its value.
void checkNumber(const std::string& reply) {
    const double value = acquisition::replyToDouble(reply);
    try {
        const double expected = std::stod(reply);
        FUZZ_CHECK(std::isnan(expected) ? std::isnan(value) : value == expected);
    } catch (const std::logic_error&) {
        FUZZ_CHECK(std::isnan(value));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string reply(data, data + size);
    const std::vector<std::string> words = JUX::util::string::explode(reply, ' ');
    setBinaryFormat(reply);
    FUZZ_CHECK(binaryFormat.load() == expectedFormat(words));
    for (const std::string& word : words) {
        checkSerialNumber(word);
        checkFirmwareWord(word);
    }
    checkNumber(reply);
    return 0;
}
