#pragma once
// What the property tests of both builds share: the seeded random content of their trees (the same
// seed gives the same sizes and bytes on Linux and on Windows), the seeds to run, and the plain
// line helpers of their checks. Standard library only, so that both builds compile it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace property {

constexpr long long kBlock = 30720;  // the program's read block

// Sizes, bytes and changes drawn from one seeded generator, biased towards the block's edges.
struct RandomContent {
  std::mt19937_64 gen;

  explicit RandomContent(uint64_t seed) : gen(seed) {}

  uint64_t Below(uint64_t n) { return gen() % n; }
  bool Chance(int percent) { return static_cast<int>(Below(100)) < percent; }

  size_t Size() {
    static const size_t sizes[] = {1, 2, 100, 4096, 30719, 30720, 30721, 61439, 61440, 61441, 92160};
    switch (Below(10)) {
      case 0:
        return 1 + Below(200);
      case 1:
        return 1 + Below(4 * kBlock);
      case 2:
        // Past ten blocks, so that the console shows its empty line before the verdict.
        return Chance(25) ? 10 * kBlock + 1 + Below(kBlock) : 1 + Below(3 * kBlock);
      default:
        return sizes[Below(sizeof sizes / sizeof sizes[0])];
    }
  }

  std::string Bytes(size_t n) {
    std::string bytes(n, '\0');
    if (Chance(15)) return bytes;  // long runs of equal bytes
    for (size_t i = 0; i < n; i += 8) {
      const uint64_t v = gen();
      for (size_t k = 0; k < 8 && i + k < n; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
    }
    return bytes;
  }

  // Changes a few positions, most of them at and next to block boundaries.
  std::string Altered(std::string bytes) {
    const size_t n = bytes.size();
    if (Chance(10)) {
      for (auto& b : bytes) b = static_cast<char>(~b);  // every position differs
      return bytes;
    }
    const int flips = 1 + static_cast<int>(Below(4));
    for (int k = 0; k < flips; ++k) {
      size_t pos;
      switch (Below(4)) {
        case 0:
          pos = 0;
          break;
        case 1:
          pos = n - 1;
          break;
        default: {
          const long long boundary = static_cast<long long>(Below(n / kBlock + 1)) * kBlock;
          const long long p = boundary + static_cast<long long>(Below(3)) - 1;
          pos = static_cast<size_t>(std::clamp<long long>(p, 0, static_cast<long long>(n) - 1));
        }
      }
      bytes[pos] = static_cast<char>(bytes[pos] ^ static_cast<char>(1 + Below(255)));
    }
    return bytes;
  }
};

// The seeds named by TOLVARIN_PROPERTY_SEEDS ("7" or "100-599"), else 1 to last.
inline std::vector<uint64_t> Seeds(uint64_t last) {
  uint64_t first = 1;
  if (const char* text = std::getenv("TOLVARIN_PROPERTY_SEEDS")) {
    const std::string s = text;
    const size_t dash = s.find('-');
    first = std::stoull(s.substr(0, dash));
    last = dash == std::string::npos ? first : std::stoull(s.substr(dash + 1));
  }
  std::vector<uint64_t> seeds;
  for (uint64_t s = first; s <= last; ++s) seeds.push_back(s);
  return seeds;
}

inline bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

inline std::vector<std::string> Without(const std::vector<std::string>& lines,
                                        bool (*drop)(const std::string&)) {
  std::vector<std::string> kept;
  for (const std::string& l : lines) {
    if (!drop(l)) kept.push_back(l);
  }
  return kept;
}

}  // namespace property
