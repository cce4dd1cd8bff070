// Arbitrary firmware files. An accepted image must meet every rule of an image the updater
// takes; whatever the verdict, the image is the file or the file without its first 2048 bytes.

#include "firmwareImage.h"
#include "fuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

uint32 wordAt(const std::vector<uint8>& image, std::size_t offset) {
    return uint32(image[offset]) | (uint32(image[offset + 1]) << 8) |
           (uint32(image[offset + 2]) << 16) | (uint32(image[offset + 3]) << 24);
}

bool hasDescriptor(const std::vector<uint8>& image) {
    for (std::size_t offset = 8; offset <= 2044 && offset + 8 <= image.size(); offset += 4) {
        if (wordAt(image, offset) == c_descriptorMagic)
            return wordAt(image, offset + 4) == c_deviceID_L451;
    }
    return false;
}

void checkAccepted(const std::vector<uint8>& image) {
    FUZZ_CHECK(image.size() >= 16 && image.size() <= c_applicationSizeMax);
    const uint32 resetHandler = wordAt(image, 4);
    FUZZ_CHECK((resetHandler & 1) == 1);
    FUZZ_CHECK(resetHandler >= c_applicationAddress);
    FUZZ_CHECK(resetHandler < c_applicationAddress + image.size());
    FUZZ_CHECK(hasDescriptor(image));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::vector<uint8> file(data, data + size);
    std::vector<uint8> image = file;
    const std::string verdict = prepareFirmwareImage(image);
    const bool dropped = image.size() != file.size();
    FUZZ_CHECK(!dropped || image.size() + c_bootloaderSize == file.size());
    FUZZ_CHECK(std::equal(image.begin(), image.end(), file.end() - image.size()));
    if (verdict.empty()) checkAccepted(image);
    return 0;
}
