// GoogleTest's main, and one helper the runner needs: writing a firmware image that passes
// every check, for the command-line update.

#include "link/firmwareImageFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

int writeFirmwareImage(const char* path) {
    const std::vector<uint8> image = linktest::validImage(700);
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 1;
    const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
    return std::fclose(file) == 0 && written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-firmware-image") == 0)
        return writeFirmwareImage(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
