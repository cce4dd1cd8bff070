#include "commandLine.h"
#include "mainWindow.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Any argument after the program's own path selects the command-line mode; nothing of the
    // window is set up then.
    const std::vector<std::string> arguments = cliArguments(argc, argv);
    if (arguments.size() > 1) return commandLine(arguments);
    return runWindow();
}
