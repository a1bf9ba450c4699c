// The values Linux drivers and Samba give for a file's Windows attributes, read in process. The
// Samba blobs are what Samba 4.17's own NDR code (its Python bindings, ndr_pack of
// xattr.DOSATTRIB) writes for each version, and one that smbd itself wrote when a client set the
// read-only attribute; the text form is Samba 3.0's.
#include <errno.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "first_tree_support.h"
#include "harness.h"
#include "platform/file.h"
#include "platform/windows_attributes_posix.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string NativeBytes(uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

struct Case {
  const char* what;
  AttributeForm form;
  std::string value;
  std::optional<uint32_t> attributes;
};

TEST(WindowsAttributes, EachFormReadsItsValuesAndRefusesOthers) {
  const std::optional<uint32_t> none;
  const std::vector<Case> cases = {
      {"ntfs-3g, read-only and archive", AttributeForm::BigEndian32, FromHex("00000021"), 0x21},
      {"ntfs-3g, the bytes in the other order", AttributeForm::BigEndian32, FromHex("21000000"), 0x21000000},
      {"ntfs-3g, short", AttributeForm::BigEndian32, FromHex("000021"), none},
      {"ntfs3's byte", AttributeForm::Byte, FromHex("21"), 0x21},
      {"ntfs3's byte, archive only", AttributeForm::Byte, FromHex("20"), 0x20},
      {"ntfs3's byte, two bytes", AttributeForm::Byte, FromHex("2100"), none},
      {"cifs", AttributeForm::Native32, NativeBytes(0x21), 0x21},
      {"cifs, long", AttributeForm::Native32, NativeBytes(0x21) + '\0', none},
      {"Samba 3.0 text", AttributeForm::SambaDosAttrib, "0x21", 0x21},
      {"Samba text with its NUL (version 0xFFFF)", AttributeForm::SambaDosAttrib, FromHex("3078323100"), 0x21},
      {"Samba text, capital X and digits", AttributeForm::SambaDosAttrib, std::string("0X2A\0", 5), 0x2A},
      {"Samba text without 0x", AttributeForm::SambaDosAttrib, "20", 0x20},
      {"Samba text, not hexadecimal", AttributeForm::SambaDosAttrib, std::string("0xZZ\0", 5), none},
      {"Samba, empty", AttributeForm::SambaDosAttrib, "", none},
      {"Samba version 1", AttributeForm::SambaDosAttrib,
       FromHex("3078323100000100010000002100000000000000030000000000000000100000000000000080209bcb82d8010180209bcb82d801"),
       0x21},
      {"Samba version 2", AttributeForm::SambaDosAttrib,
       FromHex("307832310000020002000000000000002100000000000000030000000000000000100000000000000080209bcb82d8010000000000"
               "00000000000000000000006600"),
       0x21},
      {"Samba version 3", AttributeForm::SambaDosAttrib,
       FromHex("307832310000030003000000110000002100000000000000030000000000000000100000000000000080209bcb82d801000000000"
               "0000000"),
       0x21},
      // The structure, not the string ahead of it, is what Samba reads.
      {"Samba version 3 whose string says otherwise", AttributeForm::SambaDosAttrib,
       FromHex("307832300000030003000000110000002100000000000000030000000000000000100000000000000080209bcb82d801000000000"
               "0000000"),
       0x21},
      {"Samba version 4", AttributeForm::SambaDosAttrib,
       FromHex("0000040004000000110000002100000000000000000000000080209bcb82d801"), 0x21},
      {"Samba version 5", AttributeForm::SambaDosAttrib, FromHex("000005000500000011000000210000000080209bcb82d801"),
       0x21},
      {"Samba version 5, archive only", AttributeForm::SambaDosAttrib,
       FromHex("000005000500000011000000200000000080209bcb82d801"), 0x20},
      {"smbd 4.17 after a client's setmode +r", AttributeForm::SambaDosAttrib,
       FromHex("00000500050000001100000001000000f54b8c52cd8cdd01"), 0x01},
      {"Samba version 5, cut short", AttributeForm::SambaDosAttrib,
       FromHex("000005000500000011000000210000000080209bcb82d8"), none},
      {"Samba version 1, cut in its times", AttributeForm::SambaDosAttrib,
       FromHex("307832310000010001000000210000000000000003000000000000000010000000000000"), none},
      {"Samba, version and level differ", AttributeForm::SambaDosAttrib,
       FromHex("000005000400000011000000210000000080209bcb82d801"), none},
      {"Samba, an unknown version", AttributeForm::SambaDosAttrib,
       FromHex("000006000600000011000000210000000080209bcb82d801"), none},
      {"Samba, a version and nothing after it", AttributeForm::SambaDosAttrib, FromHex("00000500"), none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WindowsAttributesIn(c.form, c.value), c.attributes) << c.what;
  }
}

TEST(WindowsAttributes, TheDeleteRefusesAFileSambaMarkedReadOnly) {
  // Samba keeps the attribute beside permission bits that still allow writing; the delete asks
  // for it on every file system that has extended attributes.
  TempTree tree;
  SecondTreeBeside second;
  const std::string path = tree / "f";
  WriteBytes(path, "same");
  const std::string marked = FromHex("00000500050000001100000001000000f54b8c52cd8cdd01");
  if (setxattr(path.c_str(), "user.DOSATTRIB", marked.data(), marked.size(), 0) != 0) {
    if (errno == ENOTSUP) GTEST_SKIP() << "the temporary directory's file system has no user attributes";
    FAIL() << std::strerror(errno);
  }
  InFile f;
  ASSERT_TRUE(OpenFileForReading(path, f));
  const FileId id = f.id;
  ASSERT_TRUE(CloseInFile(f));
  EXPECT_FALSE(DeleteAsTheSweepDoes(tree.root(), path, id, second));
  EXPECT_TRUE(Exists(path));

  const std::string archiveOnly = FromHex("00000500050000001100000020000000f54b8c52cd8cdd01");
  ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", archiveOnly.data(), archiveOnly.size(), 0), 0);
  EXPECT_TRUE(DeleteAsTheSweepDoes(tree.root(), path, id, second));
  EXPECT_FALSE(Exists(path));
}

// A file of the scratch tree given Samba's attribute value (none: no attribute), and whether the
// delete takes it.
struct MarkCase {
  const char* what;
  std::optional<std::string> value;
  bool deleted;
};

// Samba's version 2 keeps the file's name after its fixed part: a long name makes a value longer
// than any first guess at its size.
std::string SambaVersion2(char attributes, size_t nameLength) {
  std::string value = FromHex(
      "307832310000020002000000000000002100000000000000030000000000000000100000000000000080209bcb82d8010000000000"
      "0000000000000000000000");
  value[16] = attributes;
  return value + std::string(nameLength, 'n') + '\0';
}

const std::vector<MarkCase>& MarkCases() {
  static const std::vector<MarkCase> cases = {
      {"no attribute", std::nullopt, true},
      {"version 5, archive only", FromHex("00000500050000001100000020000000f54b8c52cd8cdd01"), true},
      {"version 5, read-only", FromHex("00000500050000001100000001000000f54b8c52cd8cdd01"), false},
      {"version 2 with a 300-byte name, read-only", SambaVersion2(0x21, 300), false},
      {"version 2 with a 300-byte name, archive only", SambaVersion2(0x20, 300), true},
      // What cannot be understood may be a mark: the file stays.
      {"an unknown version", FromHex("000006000600000011000000210000000080209bcb82d801"), false},
      {"cut short", FromHex("000005000500000011000000210000000080209bcb82d8"), false},
  };
  return cases;
}

// Writes each mark case's file in the scratch tree; its path, or an error.
std::string WriteMarkCase(const TempTree& tree, size_t n, const MarkCase& c, std::string& path) {
  path = tree / ("f" + std::to_string(n));
  WriteBytes(path, "same");
  if (c.value && setxattr(path.c_str(), "user.DOSATTRIB", c.value->data(), c.value->size(), 0) != 0) {
    return std::string("setxattr: ") + std::strerror(errno);
  }
  return "";
}

// Runs every mark case in the scratch tree as the sweep deletes; the failures as text, empty when
// every case held.
std::string RunMarkCases(const TempTree& tree) {
  std::string failures;
  SecondTreeBeside second;
  for (size_t n = 0; n < MarkCases().size(); ++n) {
    const MarkCase& c = MarkCases()[n];
    std::string path;
    if (std::string error = WriteMarkCase(tree, n, c, path); !error.empty()) return error;
    InFile f;
    if (!OpenFileForReading(path, f)) return "open " + path;
    const FileId id = f.id;
    CloseInFile(f);
    const bool deleted = DeleteAsTheSweepDoes(tree.root(), path, id, second);
    if (deleted != c.deleted || Exists(path) == c.deleted) {
      failures += std::string(c.what) + (c.deleted ? ": kept\n" : ": deleted\n");
    }
  }
  return failures;
}

// Asks each mark case's file for its mark as the delete does, through its directory's descriptor;
// the failures as text. A file the delete keeps must not be found unmarked.
std::string AskMarkCases(const TempTree& tree) {
  std::string failures;
  const int dir = open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return "open the tree";
  for (size_t n = 0; n < MarkCases().size(); ++n) {
    const MarkCase& c = MarkCases()[n];
    std::string path;
    if (std::string error = WriteMarkCase(tree, n, c, path); !error.empty()) return error;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "stat " + path;
    const std::optional<bool> marked = CarriesReadOnlyMarkAt(dir, ("f" + std::to_string(n)).c_str(), st.st_dev);
    if ((marked == std::optional<bool>(false)) != c.deleted) {
      failures += std::string(c.what) + (marked ? (*marked ? ": marked\n" : ": unmarked\n") : ": cannot tell\n");
    }
  }
  close(dir);
  return failures;
}

bool UserAttributesHere(const TempTree& tree) {
  const std::string probe = tree / "probe";
  WriteBytes(probe, "x");
  const bool here = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  std::remove(probe.c_str());
  return here;
}

TEST(WindowsAttributes, TheDeleteKeepsAFileWhoseSambaMarkIsReadOnlyOrCannotBeRead) {
  TempTree tree;
  if (!UserAttributesHere(tree)) GTEST_SKIP() << "the temporary directory's file system has no user attributes";
  EXPECT_EQ(RunMarkCases(tree), "");
}

TEST(WindowsAttributes, WithoutProcTheMarkIsAskedOfTheFileItself) {
  // A chroot or a container without /proc: the name /proc gives a descriptor is not there. Run in
  // a child with a mount namespace of its own, /proc taken away there only. (A whole deletion
  // does not happen there: without the mount table any place may be the second tree's.)
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
  TempTree tree;
  if (!UserAttributesHere(tree)) GTEST_SKIP() << "the temporary directory's file system has no user attributes";
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    std::string result;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0) {
      result = std::string("no namespace: ") + std::strerror(errno);
    } else if (access("/proc/self/fd", F_OK) == 0) {
      result = "/proc is still there";
    } else {
      result = AskMarkCases(tree);
    }
    if (write(pipeEnds[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipeEnds[1]);
  std::string result;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(result, "");
}

}  // namespace
