#pragma once
// Fixture trees for the Windows tests, made with the Windows file functions.
#include <string>

// A fresh directory, removed with all it holds (read-only entries included) when the tree goes.
// It lies under TOLVARIN_TEST_TMP when the build names one (under Wine: Z:\tmp, so that the
// paths are the host's), under the user's temporary directory otherwise.
class WinTree {
 public:
  WinTree();
  ~WinTree();
  WinTree(const WinTree&) = delete;
  WinTree& operator=(const WinTree&) = delete;
  const std::string& root() const { return root_; }
  // root + "\" + relative, with any "/" of relative turned into "\".
  std::string operator/(const std::string& relative) const;

 private:
  std::string root_;
};

// Writes bytes to path, making its directories first.
void WriteWithDirs(const std::string& path, const std::string& bytes);

// path with every "/" turned into "\".
std::string Backslashed(std::string path);
void MakeDirs(const std::string& path);  // and its parents; an existing one is no failure
void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);
void SetReadOnly(const std::string& path);
void RemoveTree(const std::string& path);

// Names as the file system holds them, through the wide functions: whatever the ANSI code page
// makes of them.
std::wstring WideOf(const std::string& ansi);
// The ANSI text the program lists a wide name by: each character the code page holds as it is, the
// code page's default character ("?") for the others, never a best-fit look-alike.
std::string ListedForm(const std::wstring& wide);
void MakeDirWide(const std::wstring& path);
void WriteWide(const std::wstring& path, const std::string& bytes);
bool ExistsWide(const std::wstring& path);
