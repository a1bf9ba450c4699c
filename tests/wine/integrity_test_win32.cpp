// The seal of Tolvarin.exe and its check of its own file at start-up: the build's program and a
// copy of it run normally; copies altered in their code, their data or their trailer, and the
// program linked without the sealing step, stop with the one message, exit code 4 and no log.
// The copies are named Tolvarin.exe, as the dialogs' caption comes from the file name.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "altered_copies.h"
#include "common/sha256.h"
#include "dialog_driver.h"
#include "win_files.h"

namespace {

const std::string kMarker = "TOLVARIN-SEAL-SHA256:";
constexpr size_t kSealSize = 21 + 64;
const std::string kAltered =
    "********** O executavel foi alterado (integridade): a execucao foi interrompida.";
const std::string kNoticeStart = "Indicar no 1";

std::string Sha256Of(const std::string& bytes) {
  Sha256 hash;
  Sha256Init(hash);
  Sha256Update(hash, bytes.data(), bytes.size());
  return Sha256Hex(Sha256Final(hash));
}

// ---------------------------------------------------------------------------------------------
// Where a function's machine code lies in a PE file: the COFF symbol table names it, the
// exception table (.pdata) gives where it ends. mingw-w64 keeps both in the linked program.

uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t U16(const std::string& b, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

struct PeSection {
  std::string name;
  uint32_t virtualAddress = 0, virtualSize = 0, rawSize = 0, rawOffset = 0;
};

struct PeLayout {
  std::vector<PeSection> sections;
  uint32_t symbols = 0, symbolCount = 0;  // the COFF symbol table's file offset and length
};

PeLayout LayoutOf(const std::string& image) {
  PeLayout layout;
  const uint32_t pe = U32(image, 0x3c);
  if (image.compare(0, 2, "MZ") != 0 || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return layout;
  const size_t coff = pe + 4;
  layout.symbols = U32(image, coff + 8);
  layout.symbolCount = U32(image, coff + 12);
  const size_t table = coff + 20 + U16(image, coff + 16);
  for (size_t i = 0; i < U16(image, coff + 2); ++i) {
    const size_t at = table + i * 40;
    PeSection s;
    s.name = image.substr(at, 8).c_str();
    s.virtualSize = U32(image, at + 8);
    s.virtualAddress = U32(image, at + 12);
    s.rawSize = U32(image, at + 16);
    s.rawOffset = U32(image, at + 20);
    layout.sections.push_back(s);
  }
  return layout;
}

// The file offset of the middle of the code of the first function whose symbol name holds
// nameFragment; 0 when there is none or the exception table does not confirm where it starts.
size_t MiddleOfFunction(const std::string& image, const std::string& nameFragment) {
  const PeLayout layout = LayoutOf(image);
  const size_t strings = layout.symbols + size_t{layout.symbolCount} * 18;
  uint32_t start = 0;
  const PeSection* code = nullptr;
  for (uint32_t i = 0; i < layout.symbolCount && code == nullptr; ++i) {
    const size_t at = layout.symbols + size_t{i} * 18;
    const std::string name = U32(image, at) == 0 ? std::string(image.c_str() + strings + U32(image, at + 4))
                                                 : image.substr(at, 8).c_str();
    const int16_t section = static_cast<int16_t>(U16(image, at + 12));
    const bool function = (U16(image, at + 14) >> 4) == 2;  // IMAGE_SYM_DTYPE_FUNCTION
    if (function && section > 0 && static_cast<size_t>(section) <= layout.sections.size() &&
        name.find(nameFragment) != std::string::npos) {
      code = &layout.sections[section - 1];
      start = code->virtualAddress + U32(image, at + 8);
    }
    i += static_cast<unsigned char>(image[at + 17]);  // its auxiliary records
  }
  if (code == nullptr) return 0;
  for (const PeSection& s : layout.sections) {
    if (s.name != ".pdata") continue;
    for (size_t at = s.rawOffset; at + 12 <= s.rawOffset + std::min(s.rawSize, s.virtualSize); at += 12) {
      if (U32(image, at) != start) continue;
      const uint32_t middle = start + (U32(image, at + 4) - start) / 2;
      return middle - code->virtualAddress + code->rawOffset;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------

std::string TextOf(const DialogSeen& seen) {
  for (const DialogControl& c : seen.controls) {
    if (lstrcmpiA(c.className.c_str(), "Static") == 0 && !c.text.empty()) return c.text;
  }
  return std::string();
}

class SealedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& dir : {work, old_, neu, tree / "console"}) MakeDirs(dir);
    // An identical pair: a run that got past the check would delete the first tree's copy.
    WriteBytes(old_ + "\\same.txt", "same");
    WriteBytes(neu + "\\same.txt", "same");
  }

  // Writes bytes as a program file named Tolvarin.exe in a directory of its own.
  std::string Program(const std::string& dir, const std::string& bytes) {
    MakeDirs(tree / dir);
    const std::string exe = tree / (dir + "/Tolvarin.exe");
    WriteBytes(exe, bytes);
    return exe;
  }

  DriveOutcome Run(const std::string& exe, const std::vector<DialogAnswer>& answers) {
    DriveOptions options;
    options.exe = exe;
    options.startDir = work;
    options.outputDir = tree / "console";
    options.answers = answers;
    DriveOutcome outcome = DriveProgram(options);
    std::printf("%s", Transcript(outcome).c_str());
    return outcome;
  }

  bool LogExists() const { return Exists(work + "\\tolvarin.txt"); }

  // A whole run: the notice, both directories, then the three closing messages.
  void ExpectNormalRun(const std::string& exe) {
    DialogAnswer ok;
    DialogAnswer oldDir{DialogAnswer::Ok, true, old_};
    DialogAnswer newDir{DialogAnswer::Ok, true, neu};
    const DriveOutcome r = Run(exe, {ok, oldDir, newDir, ok, ok, ok});
    ASSERT_TRUE(r.started) << r.failure;
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.dialogs.size(), 6u);
    EXPECT_EQ(TextOf(r.dialogs[0]).rfind(kNoticeStart, 0), 0u) << TextOf(r.dialogs[0]);
    EXPECT_TRUE(LogExists());
    EXPECT_FALSE(Exists(old_ + "\\same.txt"));
  }

  void ExpectStopped(const std::string& exe) {
    const DriveOutcome r = Run(exe, {DialogAnswer{}});
    ASSERT_TRUE(r.started) << r.failure;
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.exitCode, 4);
    ASSERT_EQ(r.dialogs.size(), 1u) << "one message, and nothing after it";
    EXPECT_EQ(r.dialogs[0].caption, "Tolvarin");
    EXPECT_EQ(TextOf(r.dialogs[0]), kAltered);
    EXPECT_FALSE(LogExists());
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(Exists(old_ + "\\same.txt"));
  }

  WinTree tree;
  std::string work = tree / "WORK";
  std::string old_ = tree / "OLD";
  std::string neu = tree / "NEW";
};

TEST_F(SealedProgramTest, TheBuildSealsTheProgram) {
  const std::string image = ReadBytes(Backslashed(TOLVARIN_EXE));
  ASSERT_GT(image.size(), kSealSize);
  const std::string body = image.substr(0, image.size() - kSealSize);
  EXPECT_EQ(image.substr(body.size()), kMarker + Sha256Of(body));
  const std::string unsealed = ReadBytes(Backslashed(TOLVARIN_UNSEALED_EXE));
  ASSERT_GT(unsealed.size(), kSealSize);
  EXPECT_NE(unsealed.substr(unsealed.size() - kSealSize, kMarker.size()), kMarker);
}

TEST_F(SealedProgramTest, TheSealedProgramAndACopyOfItRunNormally) {
  {
    SCOPED_TRACE("the build's program");
    ExpectNormalRun(Backslashed(TOLVARIN_EXE));
  }
  // The first run removed the pair's copy, and with it the emptied first tree.
  MakeDirs(old_);
  WriteBytes(old_ + "\\same.txt", "same");
  {
    SCOPED_TRACE("a copy elsewhere");
    ExpectNormalRun(Program("copy", ReadBytes(Backslashed(TOLVARIN_EXE))));
  }
}

TEST_F(SealedProgramTest, EveryAlteredCopyStopsBeforeTheNotice) {
  const std::string image = ReadBytes(Backslashed(TOLVARIN_EXE));
  ASSERT_GT(image.size(), kSealSize);
  const size_t codeAt = MiddleOfFunction(image, "WalkDirectory");
  ASSERT_GT(codeAt, 0u) << "no code found for the walk";
  const size_t noticeAt = image.find(kNoticeStart);
  ASSERT_NE(noticeAt, std::string::npos);
  int n = 0;
  for (const AlteredCopy& c : AlteredCopies(image, kSealSize, codeAt, noticeAt + 3,
                                            ReadBytes(Backslashed(TOLVARIN_UNSEALED_EXE)))) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.bytes, image);
    ExpectStopped(Program("altered" + std::to_string(++n), c.bytes));
  }
}

// The flipped byte of the first case must be code the program would run, not padding: the walk's
// function starts where the symbol says and the exception table agrees.
TEST(PeLayoutTest, TheWalksCodeIsFoundInsideTheCodeSection) {
  const std::string image = ReadBytes(Backslashed(TOLVARIN_EXE));
  const size_t at = MiddleOfFunction(image, "WalkDirectory");
  ASSERT_GT(at, 0u);
  bool inCode = false;
  for (const PeSection& s : LayoutOf(image).sections) {
    if (s.name == ".text") inCode = at >= s.rawOffset && at < s.rawOffset + std::min(s.rawSize, s.virtualSize);
  }
  EXPECT_TRUE(inCode);
}

}  // namespace
