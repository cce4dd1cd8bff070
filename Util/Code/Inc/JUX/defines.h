#pragma once

#include <cstdint>

typedef std::uint8_t uint8;
typedef std::uint16_t uint16;
typedef std::uint32_t uint32;
typedef std::uint64_t uint64;
typedef std::int16_t int16;

namespace JUX {

// Result of the library operations.
typedef uint32 feedback;

constexpr feedback OK = 0;
constexpr feedback FAIL = 1;

} // namespace JUX
