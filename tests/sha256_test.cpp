// SHA-256 against the FIPS 180-4 examples and against sha256sum on random messages of many lengths,
// each fed in pieces of random sizes.
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Hashes a message both in one update and split at random points, and expects the same lowercase
// hex digest from each. The calls follow a fixed order: init, updates, final, then the hex form.
// Expected digests are either literals or the output of the sha256sum command, run over a
// temporary directory where each file holds one message and is named by its length. That name is
// the key that ties a digest back to its message.
std::string OneShot(const std::string& message) {
  Sha256 hash;
  Sha256Init(hash);
  Sha256Update(hash, message.data(), message.size());
  return Sha256Hex(Sha256Final(hash));
}

// Fed in pieces: mostly short ones (many block-boundary crossings, empty pieces included), now and
// then one longer than several blocks.
std::string InPieces(const std::string& message, std::mt19937& gen) {
  Sha256 hash;
  Sha256Init(hash);
  size_t at = 0;
  while (at < message.size()) {
    size_t piece = gen() % 8 == 0 ? gen() % 40000 : gen() % 130;
    // Keeps the last piece inside the message; a piece of 0 just goes round the loop again.
    piece = std::min(piece, message.size() - at);
    Sha256Update(hash, message.data() + at, piece);
    at += piece;
  }
  // An empty update after the last byte must leave the digest unchanged; for an empty message it
  // is the only update.
  Sha256Update(hash, message.data(), 0);
  return Sha256Hex(Sha256Final(hash));
}

// The digests sha256sum gives for the files of dir, by file name.
std::map<std::string, std::string> Sha256sumAll(const std::string& dir) {
  std::map<std::string, std::string> digests;
  // The cd happens in the child shell, so the test's own directory stays put. The quoting needs a
  // dir without single quotes.
  std::string command = "cd '" + dir + "' && sha256sum -- *";
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return digests;
  char line[4096];
  while (fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    // A line is 64 hex digits, two separator characters, the name and a newline: for file "7" that
    // is 68 characters, so the name is 68 - 67 = 1 long.
    if (text.size() > 66) digests[text.substr(66, text.size() - 67)] = text.substr(0, 64);
  }
  pclose(out);
  return digests;
}

TEST(Sha256Test, FipsExamples) {
  struct Case {
    std::string message;
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  std::mt19937 gen(180);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 16) + " (" + std::to_string(c.message.size()) + " bytes)");
    EXPECT_EQ(OneShot(c.message), c.digest);
    EXPECT_EQ(InPieces(c.message, gen), c.digest);
  }
}

TEST(Sha256Test, AgreesWithSha256sumAtEveryLength) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  // Around the padding limit (55, 56), block ends, and the program's own read block of 30720.
  for (size_t n : {247, 248, 255, 256, 257, 1000, 1023, 1024, 1025, 4095, 4096, 4097, 30719,
                   30720, 30721, 61439, 61440, 61441, 100000, 1048577}) {
    lengths.push_back(n);
  }
  TempTree tree;
  for (size_t n : lengths) {
    WriteBytes(tree / std::to_string(n), RandomBytes(n, static_cast<uint32_t>(n) + 7));
  }
  std::map<std::string, std::string> expected = Sha256sumAll(tree.root());
  // Stops here if the command failed or a length was listed twice, before expected[] could insert
  // empty digests.
  ASSERT_EQ(expected.size(), lengths.size());

  std::mt19937 gen(256);
  for (size_t n : lengths) {
    SCOPED_TRACE("length " + std::to_string(n));
    // The same size and seed as when the file was written, so the bytes match it.
    std::string message = RandomBytes(n, static_cast<uint32_t>(n) + 7);
    EXPECT_EQ(OneShot(message), expected[std::to_string(n)]);
    EXPECT_EQ(InPieces(message, gen), expected[std::to_string(n)]);
  }
}

TEST(Sha256Test, StartsAfreshAfterInit) {
  Sha256 hash;
  Sha256Init(hash);
  // 14 bytes leave a partly filled block, which the second init must discard.
  Sha256Update(hash, "something else", 14);
  Sha256Final(hash);
  Sha256Init(hash);
  Sha256Update(hash, "abc", 3);
  EXPECT_EQ(Sha256Hex(Sha256Final(hash)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
