// Makes the files the benchmarks run on; built and called by bench/run.sh.
//
//   make_workload big PATH BYTES SEED         one file of BYTES pseudo-random bytes
//   make_workload flip PATH COUNT SEED        changes COUNT distinct, scattered bytes of PATH in place
//   make_workload tree ROOT FILES DIRS SEED   FILES files of 100 to 8192 bytes, spread evenly over
//                                             DIRS directories directly under ROOT
//
// The same SEED always gives the same bytes, so every machine measures the same work. Shell loops
// would spend minutes starting a process per file at 200,000 files; this takes seconds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// xorshift64*: fast, and good enough that neither side can compress or predict the bytes.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
  // A value in [0, bound).
  uint64_t Below(uint64_t bound) { return Next() % bound; }
};

void Fill(Random& random, char* bytes, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v = random.Next();
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
  }
  uint64_t v = random.Next();
  for (; i < n; ++i, v >>= 8) bytes[i] = static_cast<char>(v);
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_workload: %s\n", what.c_str());
  std::exit(1);
}

void WriteFile(const std::string& path, const char* bytes, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.write(bytes, static_cast<std::streamsize>(n)) || !out.flush()) Fail("cannot write " + path);
}

void Big(const std::string& path, uint64_t bytes, uint64_t seed) {
  Random random(seed);
  std::vector<char> chunk(1 << 20);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t left = bytes; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    Fill(random, chunk.data(), n);
    if (!out.write(chunk.data(), static_cast<std::streamsize>(n))) Fail("cannot write " + path);
    left -= n;
  }
  if (!out.flush()) Fail("cannot write " + path);
}

void Flip(const std::string& path, uint64_t count, uint64_t seed) {
  uint64_t size = std::filesystem::file_size(path);
  if (count > size) Fail("more changes than bytes in " + path);
  Random random(seed);
  std::set<uint64_t> positions;
  while (positions.size() < count) positions.insert(random.Below(size));
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  for (uint64_t at : positions) {
    char c = 0;
    file.seekg(static_cast<std::streamoff>(at));
    file.get(c);
    // Any change of a byte will do; adding a value from 1 to 255 always makes one.
    c = static_cast<char>(c + 1 + static_cast<int>(random.Below(255)));
    file.seekp(static_cast<std::streamoff>(at));
    file.put(c);
  }
  if (!file.flush()) Fail("cannot change " + path);
}

void Tree(const std::string& root, uint64_t files, uint64_t dirs, uint64_t seed) {
  if (dirs == 0) Fail("a tree needs at least one directory");
  Random random(seed);
  std::vector<char> bytes(8192);
  for (uint64_t d = 0; d < dirs; ++d) {
    char dirName[32];
    std::snprintf(dirName, sizeof dirName, "/d%05llu", static_cast<unsigned long long>(d));
    std::string dir = root + dirName;
    std::filesystem::create_directories(dir);
    // Files go round-robin, so every directory gets files / dirs of them, give or take one.
    for (uint64_t f = d; f < files; f += dirs) {
      size_t n = 100 + static_cast<size_t>(random.Below(8192 - 100 + 1));
      Fill(random, bytes.data(), n);
      char fileName[32];
      std::snprintf(fileName, sizeof fileName, "/f%07llu.bin", static_cast<unsigned long long>(f));
      WriteFile(dir + fileName, bytes.data(), n);
    }
  }
}

uint64_t Number(const char* text) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') Fail(std::string("not a number: ") + text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "big") {
    Big(args[1], Number(argv[3]), Number(argv[4]));
  } else if (args.size() == 4 && args[0] == "flip") {
    Flip(args[1], Number(argv[3]), Number(argv[4]));
  } else if (args.size() == 5 && args[0] == "tree") {
    Tree(args[1], Number(argv[3]), Number(argv[4]), Number(argv[5]));
  } else {
    Fail("usage: make_workload big PATH BYTES SEED | flip PATH COUNT SEED | tree ROOT FILES DIRS SEED");
  }
  return 0;
}
