#pragma once

// Command-line mode: opens the device, sends commands, prints their replies and can install a
// firmware image, all on the calling thread. Exit codes: 0 success, 1 error, 2 wrong arguments.

#include <JUX/defines.h>

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
// Console or redirected standard output the lines go to; null or INVALID_HANDLE_VALUE when the
// process has neither (nothing is printed).
extern void* cliOutput;
#else
// Descriptor the lines go to; -1 when the process has no standard output (nothing is printed).
extern int cliOutput;
#endif

// The command line taken apart. comPort is 0 when none is named or it has no leading digits,
// and the largest uint32 when it is negative or too large.
struct CliArguments {
    uint32 comPort = 0;
    std::vector<std::string> commands;
    std::filesystem::path updateFile;
    bool help = false;
    bool argumentError = false;
};

// arguments as for commandLine; reports each unknown or incomplete argument with cliPrint.
CliArguments parseCliArguments(const std::vector<std::string>& arguments);
// A port from 1 to 255 and something to do, without a request for help or a wrong argument.
bool isRunnable(const CliArguments& parsed);

// The process's command line split into arguments, the program's own path first, as UTF-8.
// On Windows it is split from the system's wide command line (argv gives only the program's
// name when that fails, so the window opens).
std::vector<std::string> cliArguments(int argc, char** argv);
// arguments: the whole command line, the program's own path first, as UTF-8.
int commandLine(const std::vector<std::string>& arguments);
// Prints text as one line ending in "\r\n", through cliTerminalText.
void cliPrint(const std::string& text);
// `text` made harmless for a terminal: control characters (C0 but for a carriage return that
// ends the text, DEL, C1) and bytes that are no valid UTF-8 become visible escapes
// ("\x1B", "\x0D", "\u009B"), so a device's reply cannot move the cursor, overwrite the line,
// retitle or clear the user's terminal.
std::string cliTerminalText(const std::string& text);
// An argument as UTF-8 text (arguments already arrive as UTF-8 here).
std::string cliNarrow(const std::string& text);
#if defined(_WIN32)
// Wide text of the system as UTF-8; empty when it cannot be converted.
std::string cliNarrow(const std::wstring& text);
#endif
// Sets cliOutput to the process's standard output when it has one.
void cliOpenConsole();
