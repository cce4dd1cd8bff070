#pragma once
// Receiving side of the firmware update: update blocks of up to 256 image bytes, each led by
// the low byte of their sum, then the check of the whole image against size and CRC-32.

#include "emulator.h"

#include <optional>
#include <string>
#include <vector>

namespace emulator {

constexpr uint32 c_updateBlockSize = 256;

// Reads "<size> <crc>" after ":DEVI:UPDA "; empty on a malformed argument or size 0.
struct t_announce {
    uint32 size = 0;
    uint32 crc = 0;
};
std::optional<t_announce> parseAnnounce(const std::string& argument);

struct t_blockResult {
    uint32 number = 0; // 1-based
    bool sumOk = false;
    bool last = false;
};

class Updater {
public:
    void begin(const t_announce& announce);
    void end() { m_active = false; }
    bool active() const { return m_active; }

    // Takes bytes up to the end of the current block; fills `result` when the block is
    // complete. Returns the number of bytes taken.
    size_t feed(const uint8* data, size_t length, std::optional<t_blockResult>& result);

    // Size and CRC-32 of the received image match the announcement.
    bool imageMatches() const;
    const std::vector<uint8>& image() const { return m_image; }
    uint32 numberOfBlocks() const;

private:
    uint32 currentBlockLength() const;

    bool m_active = false;
    t_announce m_announce;
    std::vector<uint8> m_image;
    std::vector<uint8> m_block; // sum byte and image bytes of the block in progress
    uint32 m_blocksDone = 0;
};

} // namespace emulator
