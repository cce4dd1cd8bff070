#include "commandLine.h"

#include "bootloader.h"
#include "deviceLink.h"
#include "firmwareImage.h"
#include "utf8Sequence.h"
#include "version.h"

#include <JUX/defines.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

constexpr int c_exitSuccess = 0;
constexpr int c_exitError = 1;
constexpr int c_exitWrongArguments = 2;
constexpr uint32 c_comPortMax = 255;
constexpr double c_commandTimeout_s = 5.0;
// Any file longer than this is refused as too large whatever it holds, so no more is read.
constexpr std::size_t c_firmwareFileMax = c_bootloaderSize + c_applicationSizeMax + 1;

// "COM5", "com5" and "5" give 5; anything without leading digits gives 0.
uint32 parseComPort(std::string text) {
    if (text.size() > 3 && (text.compare(0, 3, "COM") == 0 || text.compare(0, 3, "com") == 0))
        text.erase(0, 3);
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // strtoull negates a number after a minus sign, so "-18446744073709551615" reads as 1:
    // a negative or huge number is made out of range instead of wrapping round into it.
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    const bool negative = first != std::string::npos && text[first] == '-';
    if ((negative && value != 0) || value > std::numeric_limits<uint32>::max())
        return std::numeric_limits<uint32>::max();
    return static_cast<uint32>(value);
}

// Arguments are UTF-8 on every system; a narrow path is not (Windows reads it in the ANSI
// code page), so paths are made from and printed as UTF-8 explicitly.
std::filesystem::path utf8Path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The executable's name as the user types it.
#ifdef _WIN32
constexpr const char* c_programName = "KIVO.exe";
#else
constexpr const char* c_programName = "KIVO";
#endif

void printUsage() {
    cliPrint(std::string("ZAV Viewer ") + viewerVersion + viewerBuild +
             " - command line mode (no window)");
    cliPrint(std::string("  ") + c_programName +
             " --port COM<n> [--command \"<SCPI>\" ...] [--update <firmware.bin>]");
    cliPrint("  --port COM<n>        serial port of the device (USB-C or optical converter), "
             "2000000 baud (older firmware 921600, detected)");
    cliPrint("  --command \"<SCPI>\"   sends a command and prints the answer, can be given "
             "several times");
    cliPrint("  --update <file>      firmware update with the TELM updater (same procedure as in "
             "the window)");
    cliPrint("  Commands run first, then the update. Exit code: 0 success, 1 error, 2 wrong "
             "arguments.");
    cliPrint(std::string("  Without arguments ") + c_programName + " opens its window as usual.");
}

bool hasWork(const CliArguments& parsed) {
    return !parsed.commands.empty() || !parsed.updateFile.empty();
}

void runCommands(const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        const std::string reply = query(*serial.load(), command, true, c_commandTimeout_s);
        cliPrint(command + " -> " + (reply.empty() ? "(no answer within 5 s)" : reply));
    }
}

// Reads the whole file into image; false when it cannot be read. Only a regular file: opening
// a FIFO without a writer would block for ever while the device's port is held.
bool readFirmwareFile(const std::filesystem::path& path, std::vector<uint8>& image) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file.good()) return false;
    image.assign(c_firmwareFileMax, 0);
    file.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (file.bad()) return false;
    image.resize(static_cast<std::size_t>(file.gcount()));
    return true;
}

int runUpdate(const std::filesystem::path& updateFile) {
    if (!readFirmwareFile(updateFile, firmwareImage)) {
        cliPrint("Error: The file " + utf8Text(updateFile) + " cannot be read.");
        return c_exitError;
    }
    const std::string imageError = prepareFirmwareImage(firmwareImage);
    if (!imageError.empty()) {
        cliPrint("Error: " + imageError);
        return c_exitError;
    }
    char imageLine[64];
    std::snprintf(imageLine, sizeof imageLine, "Image: %u bytes, CRC-32 %08X",
                  static_cast<uint32>(firmwareImage.size()), crc32(firmwareImage));
    cliPrint(imageLine);

    firmwareUpdateLog = cliPrint;
    const std::string finalText = bootloader();
    firmwareUpdateLog = nullptr;
    cliPrint(finalText);
    return finalText == "Firmware update successful." ? c_exitSuccess : c_exitError;
}

void closePort() {
    delete serial.exchange(nullptr);
}

void appendEscape(std::string& out, const char* format, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

} // namespace

std::string cliTerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            // A reply's own line end is kept; a carriage return inside it would let the rest of
            // the reply overwrite what was printed before it.
            const bool lineEnd = byte == '\r' && i + 1 == text.size();
            const bool control = (byte < 0x20 && !lineEnd) || byte == 0x7F;
            if (control) {
                appendEscape(out, "\\x%02X", byte);
            } else {
                out += text[i];
            }
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceAt(text, i);
        if (length == 0) {
            appendEscape(out, "\\x%02X", byte);
            ++i;
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            appendEscape(out, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
            i += length;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

CliArguments parseCliArguments(const std::vector<std::string>& arguments) {
    CliArguments parsed;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--help" || argument == "-h" || argument == "/?") {
            parsed.help = true;
        } else if (argument == "--port" && hasValue) {
            parsed.comPort = parseComPort(arguments[++i]);
        } else if (argument == "--command" && hasValue) {
            parsed.commands.push_back(cliNarrow(arguments[++i]));
        } else if (argument == "--update" && hasValue) {
            parsed.updateFile = utf8Path(arguments[++i]);
        } else {
            cliPrint("Unknown or incomplete argument: " + cliNarrow(argument));
            parsed.argumentError = true;
        }
    }
    return parsed;
}

bool isRunnable(const CliArguments& parsed) {
    return !parsed.help && !parsed.argumentError && parsed.comPort >= 1 &&
           parsed.comPort <= c_comPortMax && hasWork(parsed);
}

int commandLine(const std::vector<std::string>& arguments) {
    cliOpenConsole();
    const CliArguments parsed = parseCliArguments(arguments);
    if (!isRunnable(parsed)) {
        printUsage();
        return parsed.help && !parsed.argumentError ? c_exitSuccess : c_exitWrongArguments;
    }

    bool portInUse = false;
    JUX::Serial* port = openDevice(parsed.comPort, nullptr, &portInUse);
    if (port == nullptr) {
        const std::string portName = "COM" + std::to_string(parsed.comPort);
        cliPrint(portInUse ? "Error: " + portName + " is in use by another program."
                           : "Error: no ZAV device answers on " + portName +
                                 " (2000000 and 921600 baud tried).");
        return c_exitError;
    }
    serial.store(port);
    currentCOMPort = static_cast<uint8>(parsed.comPort);

    // Commands always run before the update, whatever their order on the command line.
    runCommands(parsed.commands);
    int result = c_exitSuccess;
    if (!parsed.updateFile.empty()) result = runUpdate(parsed.updateFile);
    closePort();
    return result;
}
