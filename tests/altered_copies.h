#pragma once
// The altered copies of a sealed program that its start-up check must refuse, shared by the tests
// of both builds: each differs from the sealed file in one way the seal must notice.
#include <cstddef>
#include <string>
#include <vector>

struct AlteredCopy {
  std::string name;
  std::string bytes;
};

// image: the sealed program, whose last sealSize bytes are its trailer; codeAt: the offset of a
// byte of machine code the program would run; noticeAt: the offset of a byte of its usage notice;
// unsealed: the same program linked without the seal.
inline std::vector<AlteredCopy> AlteredCopies(const std::string& image, size_t sealSize, size_t codeAt,
                                              size_t noticeAt, const std::string& unsealed) {
  const std::string body = image.substr(0, image.size() - sealSize);
  auto flipped = [&](size_t at) {
    std::string copy = image;
    copy[at] = static_cast<char>(copy[at] ^ 0x01);
    return copy;
  };
  std::string digit = image;
  digit.back() = digit.back() == 'a' ? 'b' : 'a';
  return {
      {"a byte flipped in the code of the walk", flipped(codeAt)},
      {"a byte flipped in the usage notice", flipped(noticeAt)},
      {"the trailer cut", body},
      {"a byte appended after the trailer", image + "\n"},
      {"the trailer appended again", image + image.substr(body.size())},
      {"a digit of the digest changed", digit},
      {"the unsealed build", unsealed},
  };
}
