/*
 * Parses an update announcement, then cuts the byte stream into blocks and assembles the image.
 * begin() must come before feed(), which completes at most one block per call, so the caller
 * passes the remaining bytes again. A block with a wrong sum still counts as done but adds nothing
 * to the image, so imageMatches() then fails on size.
 */
#include "updater.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace emulator {

uint32 crc32(const std::vector<uint8>& data) {
    uint32 crc = 0xFFFFFFFF;
    for (uint8 byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    }
    // Empty data gives 0, since the start value is simply inverted.
    return ~crc;
}

std::optional<t_announce> parseAnnounce(const std::string& argument) {
    const char* text = argument.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long size = std::strtoul(text, &end, 10);
    if (end == text || *end != ' ' || errno != 0 || size == 0 || size > 0xFFFFFFFFul)
        return std::nullopt;
    const char* crcText = end + 1;
    const unsigned long crc = std::strtoul(crcText, &end, 16);
    // The checksum must span exactly eight characters up to the end: "600 0012abcd" passes, "600
    // 12abcd" does not.
    if (end - crcText != 8 || *end != '\0') return std::nullopt;
    return t_announce{static_cast<uint32>(size), static_cast<uint32>(crc)};
}

void Updater::begin(const t_announce& announce) {
    m_active = true;
    m_announce = announce;
    m_image.clear();
    m_image.reserve(announce.size);
    m_block.clear();
    m_blocksDone = 0;
}

uint32 Updater::numberOfBlocks() const {
    // Rounds up: 600 bytes make 855 / 256 = 3 blocks.
    return (m_announce.size + c_updateBlockSize - 1) / c_updateBlockSize;
}

uint32 Updater::currentBlockLength() const {
    // Holds only while blocks remain; for 600 bytes the lengths are 256, 256 and 88.
    const uint32 offset = m_blocksDone * c_updateBlockSize;
    return std::min(m_announce.size - offset, c_updateBlockSize);
}

size_t Updater::feed(const uint8* data, size_t length, std::optional<t_blockResult>& result) {
    result.reset();
    if (!m_active) return 0;
    // The extra 1 is the leading sum byte.
    const size_t wanted = 1 + currentBlockLength() - m_block.size();
    const size_t taken = std::min(wanted, length);
    m_block.insert(m_block.end(), data, data + taken);
    // A partial block stays in m_block for the next call, and `result` stays empty.
    if (m_block.size() < 1 + currentBlockLength()) return taken;

    uint8 sum = 0;
    for (size_t i = 1; i < m_block.size(); ++i)
        sum = static_cast<uint8>(sum + m_block[i]);
    t_blockResult block;
    block.number = ++m_blocksDone;
    block.sumOk = sum == m_block[0];
    block.last = m_blocksDone == numberOfBlocks();
    if (block.sumOk) m_image.insert(m_image.end(), m_block.begin() + 1, m_block.end());
    m_block.clear();
    result = block;
    return taken;
}

bool Updater::imageMatches() const {
    return m_image.size() == m_announce.size && crc32(m_image) == m_announce.crc;
}

} // namespace emulator
