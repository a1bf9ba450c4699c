/*
 * Computes SHA-256 digests from a message that may arrive in pieces of any size. An update
 * compresses each block of 64 bytes as it completes and keeps the remainder in the caller's state.
 * The final step sends its padding through that same update, then writes the eight state words out
 * as bytes.
 */
#include "common/sha256.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Built from shifts, so neither the machine's byte order nor p's alignment matters: bytes 01 02 03
// 04 give 0x01020304.
uint32_t LoadBigEndian(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Folds one 64-byte block into state: its 16 words are expanded to 64, one for each round, and the
// outcome is added to the old state.
void Compress(uint32_t state[8], const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) +
                  ((e & f) ^ (~e & g)) + RoundConstants[i] + w[i];
    uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) +
                  ((a & b) ^ (a & c) ^ (b & c));
    // Shifted from h down, so that each variable takes its neighbour's old value.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void Sha256Init(Sha256& hash) {
  std::memcpy(hash.state, InitialState, sizeof hash.state);
  hash.length = 0;
  hash.pendingCount = 0;
}

void Sha256Update(Sha256& hash, const void* bytes, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  hash.length += n;
  if (hash.pendingCount > 0) {
    // Tops up the waiting block first: with 50 bytes pending and n = 20, take is 14 and 6 bytes
    // remain for the code below.
    size_t take = std::min(n, sizeof hash.pending - hash.pendingCount);
    std::memcpy(hash.pending + hash.pendingCount, p, take);
    hash.pendingCount += take;
    p += take;
    n -= take;
    // Here n is 0; going on would set pendingCount to 0 and lose the bytes waiting.
    if (hash.pendingCount < sizeof hash.pending) return;
    Compress(hash.state, hash.pending);
    hash.pendingCount = 0;
  }
  // Whole blocks are compressed where they lie; only a last partial block is copied.
  for (; n >= 64; p += 64, n -= 64) Compress(hash.state, p);
  if (n > 0) std::memcpy(hash.pending, p, n);
  hash.pendingCount = n;
}

Sha256Digest Sha256Final(Sha256& hash) {
  // Taken before the padding, which Sha256Update adds to length too.
  uint64_t bits = hash.length * 8;
  // The padding: a one bit, zeros up to 8 bytes short of a block end, then the length in bits.
  unsigned char tail[72] = {0x80};
  // Counts the 0x80 byte too. With 3 bytes pending it is 53 and the tail 61, filling one block;
  // with 60 it is 60 and 68, filling two. The longest tail, at 56 pending, is 64 + 8 = 72 bytes,
  // the size of the array.
  size_t zeros = (hash.pendingCount < 56 ? 56 : 120) - hash.pendingCount;
  size_t tailSize = zeros + 8;
  for (int i = 0; i < 8; ++i) tail[zeros + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  // Ends exactly on a block boundary, so every byte is compressed before the state is read.
  Sha256Update(hash, tail, tailSize);
  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<unsigned char>(hash.state[i] >> 24);
    digest[4 * i + 1] = static_cast<unsigned char>(hash.state[i] >> 16);
    digest[4 * i + 2] = static_cast<unsigned char>(hash.state[i] >> 8);
    digest[4 * i + 3] = static_cast<unsigned char>(hash.state[i]);
  }
  return digest;
}

std::string Sha256Hex(const Sha256Digest& digest) {
  static const char hexDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    // High half first; a byte below 0x10 keeps its leading zero.
    hex += hexDigits[byte >> 4];
    hex += hexDigits[byte & 0x0f];
  }
  return hex;
}
