// Numbers as an ID3v2 tag stores them, most significant byte first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace scan {

// Eight bits a byte: v2.3's frame sizes, and IDs read as numbers.
inline std::uint32_t PlainNumber(std::span<const std::uint8_t> bytes) {
  std::uint32_t number = 0;
  for (const std::uint8_t byte : bytes) number = number << 8 | byte;
  return number;
}

// Seven bits a byte, the top bit clear ("synchsafe"): the tag's size, and
// v2.4's frame sizes. Nothing where a top bit is set.
inline std::optional<std::uint32_t> SynchsafeNumber(std::span<const std::uint8_t> bytes) {
  std::uint32_t number = 0;
  for (const std::uint8_t byte : bytes) {
    if (byte & 0x80) return std::nullopt;
    number = number << 7 | byte;
  }
  return number;
}

}  // namespace scan
