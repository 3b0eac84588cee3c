// What a frame's content tells, where its size alone does not: whether
// the frame ends where a reading ends it, and which version the tag was
// written as.
//
// The two readings part at the first frame whose size they take
// differently: there both hold the same frame, with two sizes, the plain
// one always the longer. What lies between the two ends decides it: a
// picture whose end marker is just where one size ends it, a text that,
// read the longer way, takes in the padding's zeros or the next frame's
// header. Frames both readings hold alike tell the version instead: IDs
// that only one version has, encodings and flags that only one defines.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace scan {

// A stretch of a frame's content, copied out of the tag: small and fixed,
// so that a frame of any size costs the same to look at.
template <std::size_t kCapacity>
struct ContentStretch {
  std::array<std::uint8_t, kCapacity> bytes{};
  std::size_t count = 0;
  std::span<std::uint8_t> Room(std::size_t wanted) {
    return std::span(bytes).first(wanted < kCapacity ? wanted : kCapacity);
  }
  std::span<const std::uint8_t> View() const { return std::span(bytes).first(count); }
};

// Enough for an encoding, a language, a MIME type and a short description.
inline constexpr std::size_t kHeadSize = 128;
// Enough for a PNG's last chunk and a run of zeros that tells.
inline constexpr std::size_t kTailSize = 32;
inline constexpr std::size_t kSeamSize = 32;

// A frame as a walk found it.
struct FrameContent {
  std::array<std::uint8_t, 4> id{};
  std::array<std::uint8_t, 2> flags{};  // status, format
  std::uint32_t size = 0;
  ContentStretch<kHeadSize> head;  // the content's first bytes
  ContentStretch<kTailSize> tail;  // its last bytes, where the head does not hold them
  // Where the size also reads as a smaller synchsafe number: the content
  // from there on, what this reading takes in beyond that reading's end.
  std::uint32_t shorter_size = 0;
  ContentStretch<kSeamSize> seam;

  // The content's last bytes, kTailSize at most.
  std::span<const std::uint8_t> Tail() const {
    if (size > head.count) return tail.View();
    const std::span<const std::uint8_t> all = head.View();
    return all.last(all.size() < kTailSize ? all.size() : kTailSize);
  }

  // Ready for the next frame: the stretches emptied, nothing else cleared.
  void Clear() { head.count = tail.count = seam.count = shorter_size = 0; }
};

enum class Fit {
  kEndsRight,  // its content ends just where this size ends it: a picture's end marker
  kPlausible,  // nothing against this size
  kEndsWrong,  // this size takes in what is no part of it, or cuts a picture short
};

// How the frame's content fits the size this reading gave it.
Fit FitOf(const FrameContent& frame);

// More zeros than any terminator at a frame's end: the padding, taken in.
inline constexpr std::size_t kZerosTakenIn = 16;

// How many zeros the content ends in (kTailSize at most).
std::size_t TrailingZeros(const FrameContent& frame);

// Signs, from frames both readings hold alike, of the version the tag was
// written as.
struct VersionSigns {
  bool of23 = false;  // an ID or a frame flag that only v2.3 has
  bool of24 = false;  // an ID, a flag, an encoding or separated values that only v2.4 has
  void Add(const FrameContent& frame);
};

}  // namespace scan
