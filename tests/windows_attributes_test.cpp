// The values Linux drivers and Samba give for a file's Windows attributes, read in process. The
// Samba blobs are what Samba 4.17's own NDR code (its Python bindings, ndr_pack of
// xattr.DOSATTRIB) writes for each version, and one that smbd itself wrote when a client set the
// read-only attribute; the text form is Samba 3.0's.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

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

}  // namespace
