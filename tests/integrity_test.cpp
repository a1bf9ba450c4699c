// The seal of the built program and the check of the program's own file at start-up: the check on
// crafted files, the built and installed program, altered copies of it, and the sealing script.
#include "run/integrity.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "altered_copies.h"
#include "harness.h"
#include "oracle.h"

namespace {

const std::string kMarker = "TOLVARIN-SEAL-SHA256:";
const std::string kAltered =
    "********** O executavel foi alterado (integridade): a execucao foi interrompida.";
const std::string kNoticeStart = "Indicar no 1";
const std::string kUnreadable =
    "********** O executavel nao pode ser lido (integridade): a execucao foi interrompida.";
constexpr size_t kBlock = 30720;  // the program's read block

// Runs command through the shell; its exit code, or -1 when it did not exit.
using oracle::ExitCodeOf;

// The digest sha256sum gives for bytes.
std::string Sha256sum(const std::string& bytes) {
  TempTree tree;
  WriteBytes(tree / "data", bytes);
  std::string command = "sha256sum '" + (tree / "data") + "'";
  FILE* out = popen(command.c_str(), "r");
  char digest[65] = {};
  size_t got = out != nullptr ? fread(digest, 1, 64, out) : 0;
  if (out != nullptr) pclose(out);
  return std::string(digest, got);
}

std::string Sealed(const std::string& body) { return body + kMarker + Sha256sum(body); }

void WriteProgram(const std::string& path, const std::string& bytes) {
  WriteBytes(path, bytes);
  chmod(path.c_str(), 0755);
}

// The file offset of the middle of the machine code of the first function whose symbol name holds
// nameFragment, from the ELF symbol table; 0 when there is none.
size_t MiddleOfFunction(const std::string& image, const std::string& nameFragment) {
  if (image.size() < sizeof(Elf64_Ehdr)) return 0;
  const char* base = image.data();
  Elf64_Ehdr header;
  std::memcpy(&header, base, sizeof header);
  auto section = [&](size_t i) {
    Elf64_Shdr s;
    std::memcpy(&s, base + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr symtab = section(i);
    if (symtab.sh_type != SHT_SYMTAB) continue;
    Elf64_Shdr strtab = section(symtab.sh_link);
    for (size_t at = 0; at + sizeof(Elf64_Sym) <= symtab.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, base + symtab.sh_offset + at, sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0) continue;
      std::string name(base + strtab.sh_offset + symbol.st_name);
      if (name.find(nameFragment) == std::string::npos) continue;
      Elf64_Shdr code = section(symbol.st_shndx);
      return symbol.st_value - code.sh_addr + code.sh_offset + symbol.st_size / 2;
    }
  }
  return 0;
}

// Whether an ELF image holds a symbol table.
bool HasSymbolTable(const std::string& image) {
  if (image.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    const size_t at = header.e_shoff + i * header.e_shentsize;
    if (at + sizeof section > image.size()) return false;
    std::memcpy(&section, image.data() + at, sizeof section);
    if (section.sh_type == SHT_SYMTAB) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// The check on crafted files

TEST(CheckSealTest, AcceptsASealedFileWhereverTheTrailerFallsInTheReads) {
  // Bodies that put the trailer inside one read, across two, flush with a read's end, and that
  // make the whole file an exact number of reads.
  for (size_t n : {size_t{0}, size_t{1}, kBlock - SealSize - 1, kBlock - SealSize,
                   kBlock - SealSize + 1, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - SealSize,
                   3 * kBlock + 12345}) {
    SCOPED_TRACE("body of " + std::to_string(n) + " bytes");
    TempTree tree;
    WriteBytes(tree / "file", Sealed(RandomBytes(n, static_cast<uint32_t>(n))));
    EXPECT_EQ(CheckSeal(tree / "file"), SealVerdict::Sealed);
  }
}

TEST(CheckSealTest, RejectsEveryFileThatIsNotExactlySealed) {
  const std::string body = RandomBytes(2 * kBlock + 999, 42);
  const std::string sealed = Sealed(body);
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  std::string flippedBody = sealed;
  flippedBody[kBlock + 17] ^= 0x01;
  std::string flippedDigit = sealed;
  flippedDigit[sealed.size() - 1] = sealed.back() == '0' ? '1' : '0';
  std::string flippedMarker = sealed;
  flippedMarker[body.size() + kMarker.size() - 1] = ';';
  struct Case {
    std::string name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"shorter than a trailer", (kMarker + Sha256sum("")).substr(1)},
      {"no trailer", body},
      {"a byte of the body changed", flippedBody},
      {"a digit of the digest changed", flippedDigit},
      {"the marker changed", flippedMarker},
      {"digits in upper case", body + kMarker + upper(Sha256sum(body))},
      {"trailer cut short", sealed.substr(0, sealed.size() - 1)},
      {"a line end after the trailer", sealed + "\n"},
      {"a byte after the trailer", sealed + "x"},
      {"the trailer written twice", sealed + kMarker + Sha256sum(body)},
  };
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(tree / "file", c.bytes);
    EXPECT_NE(CheckSeal(tree / "file"), SealVerdict::Sealed);
  }
}

TEST(CheckSealTest, RejectsWhatCannotBeRead) {
  TempTree tree;
  MakeDirs(tree / "dir");
  EXPECT_NE(CheckSeal(tree / "missing"), SealVerdict::Sealed);
  EXPECT_NE(CheckSeal(tree / "dir"), SealVerdict::Sealed);
  EXPECT_NE(CheckSeal(""), SealVerdict::Sealed);
}

// ---------------------------------------------------------------------------------------------
// The built program

class SealedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(work);
    MakeDirs(old_);
    MakeDirs(neu);
    // An identical pair: a run that got past the check would delete the first tree's copy.
    WriteBytes(old_ + "/same.txt", "same");
    WriteBytes(neu + "/same.txt", "same");
  }
  RunOutcome Run(const std::string& exe, bool unprivileged = false) {
    return RunTool({.startDir = work, .answers = Answers(old_, neu), .exe = exe,
                    .unprivileged = unprivileged});
  }
  void ExpectNormalRun(const RunOutcome& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.logExists);
    EXPECT_FALSE(Exists(old_ + "/same.txt"));
  }
  void ExpectStopped(const RunOutcome& r, const std::string& message = kAltered) {
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_FALSE(r.logExists);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    if (message != kAltered) {
      EXPECT_EQ(r.err.find(kAltered), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find(kNoticeStart), std::string::npos) << r.err;
    EXPECT_TRUE(Exists(old_ + "/same.txt"));
  }

  TempTree tree;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
};

TEST_F(SealedProgramTest, TheBuildSealsTheProgram) {
  std::string image = ReadBytes(TOLVARIN_EXE);
  ASSERT_GT(image.size(), SealSize);
  std::string body = image.substr(0, image.size() - SealSize);
  EXPECT_EQ(image.substr(body.size()), kMarker + Sha256sum(body));
  std::string unsealed = ReadBytes(TOLVARIN_UNSEALED_EXE);
  ASSERT_GT(unsealed.size(), SealSize);
  EXPECT_NE(unsealed.substr(unsealed.size() - SealSize, kMarker.size()), kMarker);
}

TEST_F(SealedProgramTest, TheSealedProgramRunsNormally) { ExpectNormalRun(Run(TOLVARIN_EXE)); }

TEST_F(SealedProgramTest, EveryAlteredCopyStopsBeforeTheNotice) {
  const std::string image = ReadBytes(TOLVARIN_EXE);
  ASSERT_GT(image.size(), SealSize);
  const size_t codeAt = MiddleOfFunction(image, "WalkDirectory");
  ASSERT_GT(codeAt, 0u) << "no code found for the walk";
  const size_t noticeAt = image.find(kNoticeStart);
  ASSERT_NE(noticeAt, std::string::npos);
  for (const AlteredCopy& c :
       AlteredCopies(image, SealSize, codeAt, noticeAt + 3, ReadBytes(TOLVARIN_UNSEALED_EXE))) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bytes, image);
    std::string exe = tree / "tolvarin";
    WriteProgram(exe, c.bytes);
    ExpectStopped(Run(exe));
  }
}

TEST_F(SealedProgramTest, AnOwnFileThatCannotBeReadStops) {
  // Run by an unprivileged account: root reads any file. The kernel still executes a file that
  // its user may execute but not read; only the program's own read of it fails.
  ChownTree(work, kNobody, kNobody);
  ChownTree(old_, kNobody, kNobody);
  ChownTree(neu, kNobody, kNobody);
  std::string exe = tree / "tolvarin";
  WriteProgram(exe, ReadBytes(TOLVARIN_EXE));

  // It may be whole: the run stops, but says it could not read it, not that it was altered.
  chmod(exe.c_str(), 0711);
  ExpectStopped(Run(exe, true), kUnreadable);

  chmod(exe.c_str(), 0755);
  ExpectNormalRun(Run(exe, true));
}

// Without /proc mounted (a chroot or a container without it), the program finds its own file by
// the path it was started by: a sealed program runs, and an altered copy is still found altered.
// The run itself deletes nothing there: without the mount table, where a mirror or a bind mount
// takes a directory's contents from cannot be told, and the identical pair stays.
TEST_F(SealedProgramTest, WithoutProcTheCheckStillReadsTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reads its options and the process's memory map from /proc, and its leak check
  // stops the process at its exit without it: the optimised build's run of this test stands.
  GTEST_SKIP() << "a sanitizer build cannot run without /proc";
#endif
  std::string exe = tree / "tolvarin";
  std::string altered = tree / "altered";
  const std::string image = ReadBytes(TOLVARIN_EXE);
  WriteProgram(exe, image);
  std::string changed = image;
  changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 1);
  WriteProgram(altered, changed);
  // A mount namespace of the run's own, where /proc is gone.
  const std::vector<std::string> noProc = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                           "umount -l /proc && exec \"$0\""};
  RunOutcome r = RunTool({.startDir = work, .answers = Answers(old_, neu), .exe = altered, .wrapper = noProc});
  ExpectStopped(r);
  r = RunTool({.startDir = work, .answers = Answers(old_, neu), .exe = exe, .wrapper = noProc});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Exists(old_ + "/same.txt"));
  EXPECT_TRUE(HasLine(r.logLines(), "          4 Ficheiros iguais " + neu + "/same.txt " + old_ + "/same.txt")) << r.log;
}

// ---------------------------------------------------------------------------------------------
// The sealing script and the install step

std::string SealCommand(const std::string& exe) {
  return std::string("'") + CMAKE_COMMAND + "' -DEXE='" + exe + "' -P '" + SEAL_SCRIPT +
         "' >/dev/null 2>&1";
}

TEST_F(SealedProgramTest, TheScriptSealsTheUnsealedBuild) {
  std::string unsealed = ReadBytes(TOLVARIN_UNSEALED_EXE);
  std::string exe = tree / "tolvarin";
  WriteProgram(exe, unsealed);

  ASSERT_EQ(ExitCodeOf(SealCommand(exe)), 0);

  EXPECT_EQ(ReadBytes(exe), unsealed + kMarker + Sha256sum(unsealed));
  ExpectNormalRun(Run(exe));
}

TEST_F(SealedProgramTest, TheScriptRefusesASealedOrMissingFile) {
  std::string image = ReadBytes(TOLVARIN_EXE);
  std::string exe = tree / "tolvarin";
  WriteProgram(exe, image);

  EXPECT_NE(ExitCodeOf(SealCommand(exe)), 0);

  EXPECT_EQ(ExitCodeOf("cmp -s '" + exe + "' '" + TOLVARIN_EXE + "'"), 0);
  EXPECT_NE(ExitCodeOf(SealCommand(tree / "missing")), 0);
}

// What is installed is the build's stripped program, sealed after it was stripped, copied
// unchanged by `cmake --install`, with --strip too (which would break a seal it stripped under).
TEST_F(SealedProgramTest, InstallCopiesTheSealedFileUnchanged) {
  const std::string stripped = ReadBytes(TOLVARIN_STRIPPED_EXE);
  ASSERT_GT(stripped.size(), SealSize);
  EXPECT_TRUE(HasSymbolTable(ReadBytes(TOLVARIN_EXE)));
  EXPECT_FALSE(HasSymbolTable(stripped));
  EXPECT_EQ(stripped, Sealed(stripped.substr(0, stripped.size() - SealSize)));

  for (const std::string options : {"", " --strip"}) {
    SCOPED_TRACE("cmake --install" + options);
    const std::string prefix = tree / (options.empty() ? "prefix" : "prefix-strip");
    ASSERT_EQ(ExitCodeOf(std::string("'") + CMAKE_COMMAND + "' --install '" + BUILD_DIR + "' --prefix '" +
                         prefix + "'" + options + " >/dev/null 2>&1"),
              0);
    EXPECT_EQ(ExitCodeOf("cmp '" + prefix + "/bin/tolvarin' '" + TOLVARIN_STRIPPED_EXE + "'"), 0);
  }
  // One run of the fixture's trees: the two installed files are the same bytes.
  ExpectNormalRun(Run(tree / "prefix/bin/tolvarin"));
}

}  // namespace
