// Arbitrary device replies to a block command. The first byte picks the block format (1 or 2),
// the rest is the reply. The number of samples is checked against a count of its own.

#include "fuzzCheck.h"
#include "sampleBlocks.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t c_samplesMax = 2048;
// Replies with more samples (long gaps) take no path a smaller one does not, only time.
constexpr std::size_t c_decodedMax = 1 << 16;
constexpr uint8 c_lineFeed = 0x0A;

std::size_t wordAt(const std::vector<uint8>& bytes, std::size_t offset) {
    return (std::size_t{bytes[offset]} << 8) | bytes[offset + 1];
}

// Entries (word, range) of a current block: a range 0xFF stands for `word` gaps.
std::size_t currentSamples(const std::vector<uint8>& reply, std::size_t count) {
    std::size_t samples = 0;
    for (std::size_t entry = 0; entry < count; ++entry) {
        const std::size_t offset = 2 + 17 + 3 * entry;
        samples += reply[offset + 2] == 0xFF ? wordAt(reply, offset) : 1;
    }
    return samples;
}

// Words of a voltage block: 0x8001 and the next word stand for that many gaps; a lone 0x8001 last
// ends the block.
std::size_t voltageSamples(const std::vector<uint8>& reply, std::size_t count) {
    std::size_t samples = 0;
    for (std::size_t i = 0; i < count;) {
        const std::size_t word = wordAt(reply, 2 + 5 + 2 * i);
        if (word != 0x8001) {
            ++samples;
            ++i;
        } else if (i + 1 < count) {
            samples += wordAt(reply, 2 + 5 + 2 * (i + 1));
            i += 2;
        } else {
            break;
        }
    }
    return samples;
}

// The samples the reply should give; 0 for a refused one.
std::size_t expectedSamples(BlockKind kind, int format, const std::vector<uint8>& reply) {
    if (reply.size() < 2) return 0;
    if ((reply[0] == 'I' && reply[1] == 'n') || (reply[0] == 'A' && reply[1] == 'D')) return 0;
    const std::size_t count = wordAt(reply, 0);
    if (count > c_samplesMax) return 0;
    const bool current = kind == BlockKind::current;
    const std::size_t body = format == 1 ? 4 * count + 1 : current ? 3 * count + 18 : 2 * count + 6;
    if (reply.size() < 2 + body || reply[2 + body - 1] != c_lineFeed) return 0;
    if (format == 1) return count;
    if (reply[2] != 2) return 0;
    return current ? currentSamples(reply, count) : voltageSamples(reply, count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int format = (data[0] & 1) + 1;
    const std::vector<uint8> reply(data + 1, data + size);
    const std::size_t expected = expectedSamples(KIVO_FUZZ_BLOCK_KIND, format, reply);
    if (expected > c_decodedMax) return 0;
    const std::vector<float> samples = decodeBlockReply(KIVO_FUZZ_BLOCK_KIND, format, reply);
    FUZZ_CHECK(samples.size() == expected);
    return 0;
}
