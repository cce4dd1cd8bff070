#pragma once

// Checks of a firmware file before an update, and the checksum the update command announces.

#include <JUX/defines.h>

#include <string>
#include <vector>

// Flash address of the application's first byte.
inline constexpr uint32 c_applicationAddress = 0x08000800;
// Size of the resident updater's flash area in front of the application.
inline constexpr uint32 c_bootloaderSize = 2048;
// Largest application image ("252 KB").
inline constexpr uint32 c_applicationSizeMax = 0x3F000;
// The tag "TELM" as a little-endian word, in that byte order in the file.
inline constexpr uint32 c_descriptorMagic = 'T' | ('E' << 8) | ('L' << 16) | (uint32('M') << 24);
// The supported microcontroller.
inline constexpr uint32 c_deviceID_L451 = 0x462;

// The reason given for an application image above c_applicationSizeMax.
inline constexpr const char* c_imageTooLargeText = "The image is larger than 252 KB.";

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320); 0 for no bytes.
uint32 crc32(const std::vector<uint8>& data);
// Empty when the image may be sent, otherwise the reason. Drops a leading copy of the updater
// from image, also when a later check fails.
std::string prepareFirmwareImage(std::vector<uint8>& image);
