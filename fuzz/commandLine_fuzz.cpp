// Arbitrary command lines: the input split at NUL bytes into arguments after the program's
// path. Nothing is printed (no console is opened) and no port is opened.

#include "commandLine.h"
#include "fuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> splitArguments(const uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"KIVO"};
    std::string argument;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            argument.push_back(static_cast<char>(data[i]));
            continue;
        }
        arguments.push_back(argument);
        argument.clear();
    }
    arguments.push_back(argument);
    return arguments;
}

// "COM<digits>", "com<digits>" or "<digits>" with 1 to 9 digits: the number; otherwise none.
bool plainPortNumber(std::string text, uint32& number) {
    if (text.size() > 3 && (text.starts_with("COM") || text.starts_with("com"))) text.erase(0, 3);
    if (text.empty() || text.size() > 9) return false;
    number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint32>(c - '0');
    }
    return true;
}

// Every command follows a "--command" and keeps its text; the last "--port" value decides.
void checkParsed(const std::vector<std::string>& arguments, const CliArguments& parsed) {
    std::vector<std::string> commands;
    bool portSeen = false;
    std::string lastPort;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--command") {
            commands.push_back(arguments[++i]);
        } else if (argument == "--port") {
            portSeen = true;
            lastPort = arguments[++i];
        } else if (argument == "--update") {
            ++i;
        }
    }
    FUZZ_CHECK(parsed.commands == commands);
    uint32 number = 0;
    if (portSeen && plainPortNumber(lastPort, number)) FUZZ_CHECK(parsed.comPort == number);
    if (!portSeen) FUZZ_CHECK(parsed.comPort == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments = splitArguments(data, size);
    const CliArguments parsed = parseCliArguments(arguments);
    checkParsed(arguments, parsed);
    if (isRunnable(parsed)) {
        FUZZ_CHECK(!parsed.help && !parsed.argumentError);
        FUZZ_CHECK(parsed.comPort >= 1 && parsed.comPort <= 255);
        FUZZ_CHECK(!parsed.commands.empty() || !parsed.updateFile.empty());
    }
    return 0;
}
