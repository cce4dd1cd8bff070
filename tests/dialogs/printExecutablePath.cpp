// Prints the executable's folder as the program sees it, for the folder tests.

#include "folderPaths.h"

#include <cstdio>

int main() {
    std::printf("%s", get_executable_path().c_str());
    return 0;
}
