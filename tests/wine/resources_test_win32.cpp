// Tolvarin.exe's resources as Windows reads them: the version through the functions Explorer's
// Properties use, the manifest as linked and its effect on the running program, and the layout
// of every dialog of a run at the screen's scale (run at 150 % and 200 % by dpi_layout.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "win_files.h"

namespace {

const std::string kExe = TOLVARIN_EXE;

std::wstring WideFromUtf8(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Lowered(std::string text) {
  CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The program's version block, as GetFileVersionInfoA gives it.
std::vector<char> VersionBlock(const std::string& exe) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(exe.c_str(), &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoA(exe.c_str(), 0, size, block.data())) block.clear();
  return block;
}

std::string AnsiValue(std::vector<char>& block, const std::string& name) {
  char* value = nullptr;
  UINT length = 0;
  const std::string key = "\\StringFileInfo\\081604B0\\" + name;
  if (!VerQueryValueA(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) {
    return "(none)";
  }
  return std::string(value, length - 1);  // the length counts the terminating NUL
}

std::wstring WideValue(std::vector<char>& block, const std::string& name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring key = L"\\StringFileInfo\\081604B0\\" + WideFromUtf8(name);
  if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || length == 0) {
    return L"(none)";
  }
  return std::wstring(value, length - 1);
}

TEST(VersionResource, NamesTheProgramAndTheBuildsVersion) {
  std::vector<char> block = VersionBlock(kExe);
  ASSERT_FALSE(block.empty()) << "no version resource in " << kExe << " (error " << GetLastError() << ")";

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &size));
  ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD high = MAKELONG(TOLVARIN_VERSION_MINOR, TOLVARIN_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, TOLVARIN_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &size));
  ASSERT_GE(size, 4u);
  EXPECT_EQ(translation[0], 0x0816);  // Portuguese (Portugal)
  EXPECT_EQ(translation[1], 1200);    // Unicode texts

  EXPECT_EQ(AnsiValue(block, "FileVersion"), TOLVARIN_VERSION);
  EXPECT_EQ(AnsiValue(block, "ProductVersion"), TOLVARIN_VERSION);
  EXPECT_EQ(AnsiValue(block, "ProductName"), "Tolvarin");
  EXPECT_EQ(AnsiValue(block, "OriginalFilename"), "Tolvarin.exe");
  // The texts with accents and signs come whole through the wide functions, and in the ANSI
  // code page (Windows-1252 here) through the single-byte ones.
  EXPECT_TRUE(WideValue(block, "FileDescription") == WideFromUtf8(TOLVARIN_DESCRIPTION));
  EXPECT_TRUE(WideValue(block, "LegalCopyright") == WideFromUtf8(TOLVARIN_COPYRIGHT));
  EXPECT_EQ(AnsiValue(block, "FileDescription"),
            "Elimina da 1\xAA directoria os ficheiros iguais aos da 2\xAA");
  EXPECT_EQ(AnsiValue(block, "LegalCopyright").substr(0, 1), "\xA9");
}

// The manifest as linked: read from the file as a resource, the way the loader finds it.
std::string ManifestOf(const std::string& exe) {
  HMODULE image = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return "";
  std::string text;
  HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes != nullptr) text.assign(static_cast<const char*>(bytes), SizeofResource(image, found));
  FreeLibrary(image);
  return text;
}

TEST(Manifest, AsksForThemedControlsSharpDialogsAndTheUsersCodePage) {
  const std::string manifest = ManifestOf(kExe);
  ASSERT_FALSE(manifest.empty()) << "no manifest resource in " << kExe;
  for (const char* wanted : {
           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
           "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
           ">PerMonitorV2, System</dpiAwareness>",
           "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
           "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
       }) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
  }
  EXPECT_NE(manifest.find("version=\"" TOLVARIN_VERSION ".0\""), std::string::npos);
  // A code page of the manifest's would replace the user's, and with it the bytes of every name
  // and log line.
  EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
  EXPECT_EQ(manifest.find("ActiveCodePage"), std::string::npos);
}

TEST(Icon, TheProgramFileCarriesItsIconAtEverySizeExplorerAsksFor) {
  HMODULE image = LoadLibraryExA(kExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  for (const int size : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageA(image, MAKEINTRESOURCEA(1), IMAGE_ICON, size, size, 0);
    EXPECT_NE(icon, nullptr) << size;
    ICONINFO info{};
    if (icon != nullptr && GetIconInfo(static_cast<HICON>(icon), &info)) {
      BITMAP bitmap{};
      GetObjectA(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
      EXPECT_EQ(bitmap.bmWidth, size);
      if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
      if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    }
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }
  FreeLibrary(image);
}

// The common-controls library of version 6, which Windows loads from its side-by-side store only
// for a program whose manifest asks for it.
bool HasCommonControls6(const std::vector<std::string>& modules) {
  return std::any_of(modules.begin(), modules.end(), [](const std::string& file) {
    const std::string lowered = Lowered(file);
    return lowered.find("\\winsxs\\") != std::string::npos &&
           lowered.find("microsoft.windows.common-controls") != std::string::npos &&
           lowered.find("_6.0.") != std::string::npos &&
           lowered.size() >= 12 && lowered.compare(lowered.size() - 12, 12, "comctl32.dll") == 0;
  });
}

TEST(Manifest, GivesTheRunningProgramTheCommonControlsOfVersion6) {
  WinTree tree;
  MakeDirs(tree / "work");
  DialogAnswer ok;
  DriveOptions options;
  options.startDir = tree / "work";
  options.outputDir = tree / "work";
  DialogAnswer cancel;
  cancel.kind = DialogAnswer::Cancel;
  options.answers = {ok, cancel, cancel, ok};

  options.exe = kExe;
  const DriveOutcome manifested = DriveProgram(options);
  ASSERT_TRUE(manifested.failure.empty()) << Transcript(manifested);
  ASSERT_FALSE(manifested.modulesAtFirstDialog.empty()) << Transcript(manifested);
  EXPECT_TRUE(HasCommonControls6(manifested.modulesAtFirstDialog));

  // The same program linked without resources (nor seal: it stops at its first dialog) does not
  // get them, so the manifest is what brings them.
  options.exe = TOLVARIN_UNSEALED_EXE;
  const DriveOutcome bare = DriveProgram(options);
  ASSERT_FALSE(bare.modulesAtFirstDialog.empty()) << Transcript(bare);
  EXPECT_FALSE(HasCommonControls6(bare.modulesAtFirstDialog));
}

// ---------------------------------------------------------------------------------------------
// Layout. The dots per inch the screen is meant to have come from TOLVARIN_EXPECT_DPI (96 when
// unset); dpi_layout.sh tells Wine 144 and 192 and runs these tests again.

unsigned ExpectedDpi() {
  const char* text = std::getenv("TOLVARIN_EXPECT_DPI");
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::atoi(text)) : 96u;
}

// The font a dialog's texts are drawn in: every dialog of a run, message or input, is built from a
// template in MS Shell Dlg of 8 points. (The one message box of the program, the refusal of a
// name the code page cannot write, has a fixed text and is not shown here.)
HFONT DialogFont(const DialogSeen& dialog) {
  return CreateFontA(-MulDiv(8, static_cast<int>(dialog.dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                     "MS Shell Dlg");
}

// A control that draws nothing: the empty icon place of a message box without an icon.
bool ShowsNothing(const DialogControl& c) {
  return lstrcmpiA(c.className.c_str(), "Static") == 0 && !c.showsIcon && c.text.empty();
}

bool Overlap(const DialogControl& a, const DialogControl& b) {
  if (ShowsNothing(a) || ShowsNothing(b)) return false;
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

// What is wrong with one dialog's layout, one line per fault.
std::string LayoutFaults(const DialogSeen& dialog, unsigned dpi) {
  std::string faults;
  auto fault = [&](const std::string& what) { faults += "  " + what + "\n"; };
  if (dialog.dpi != dpi) fault("drawn at " + std::to_string(dialog.dpi) + " dpi");
  if (dialog.left < dialog.areaLeft || dialog.top < dialog.areaTop ||
      dialog.left + dialog.width > dialog.areaLeft + dialog.areaWidth ||
      dialog.top + dialog.height > dialog.areaTop + dialog.areaHeight) {
    fault("leaves the screen's work area");
  }
  HDC dc = GetDC(nullptr);
  HFONT font = DialogFont(dialog);
  HGDIOBJ previous = SelectObject(dc, font);
  for (size_t i = 0; i < dialog.controls.size(); ++i) {
    const DialogControl& c = dialog.controls[i];
    const std::string name = c.className + " " + std::to_string(c.id) + " \"" + c.text + "\"";
    if (c.left < dialog.clientLeft || c.top < dialog.clientTop ||
        c.left + c.width > dialog.clientLeft + dialog.clientWidth ||
        c.top + c.height > dialog.clientTop + dialog.clientHeight) {
      fault(name + " reaches outside the dialog");
    }
    for (size_t j = i + 1; j < dialog.controls.size(); ++j) {
      if (Overlap(c, dialog.controls[j])) fault(name + " overlaps " + dialog.controls[j].className);
    }
    const bool isButton = lstrcmpiA(c.className.c_str(), "Button") == 0;
    const bool isText = lstrcmpiA(c.className.c_str(), "Static") == 0 && !c.showsIcon && !c.text.empty();
    // Controls grow with the scale: a button smaller than 20 pixels at 96 dpi would be drawn in a
    // font that did not grow.
    if (isButton && c.height < MulDiv(20, static_cast<int>(dpi), 96)) fault(name + " is not scaled");
    if (isButton) {
      SIZE extent{};
      GetTextExtentPoint32A(dc, c.text.data(), static_cast<int>(c.text.size()), &extent);
      if (extent.cx + 4 > c.width || extent.cy > c.height) fault(name + " cuts its text");
    }
    if (isText) {
      // A word longer than the line is broken only by a text control drawn as an edit control
      // draws (SS_EDITCONTROL); any other lets it run past its edge, cut.
      RECT needed{0, 0, c.width, 0};
      const UINT breakWords = (c.style & SS_EDITCONTROL) != 0 ? DT_EDITCONTROL : 0;
      DrawTextA(dc, c.text.data(), static_cast<int>(c.text.size()), &needed,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | breakWords);
      if (needed.bottom > c.height || needed.right > c.width) {
        fault(name + " needs " + std::to_string(needed.right) + "x" + std::to_string(needed.bottom) +
              " pixels, has " + std::to_string(c.width) + "x" + std::to_string(c.height));
      }
    }
  }
  SelectObject(dc, previous);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return faults;
}

void ExpectLaidOut(const DriveOutcome& outcome, size_t dialogs) {
  ASSERT_TRUE(outcome.failure.empty()) << Transcript(outcome);
  ASSERT_EQ(outcome.dialogs.size(), dialogs) << Transcript(outcome);
  const unsigned dpi = ExpectedDpi();
  for (size_t i = 0; i < outcome.dialogs.size(); ++i) {
    const std::string faults = LayoutFaults(outcome.dialogs[i], dpi);
    EXPECT_TRUE(faults.empty()) << "dialog " << i + 1 << " \"" << outcome.dialogs[i].caption << "\" at " << dpi
                                << " dpi:\n"
                                << faults << Transcript(outcome);
  }
}

TEST(Layout, EveryDialogOfARunShowsItsTextsWholeAtTheScreensScale) {
  WinTree tree;
  WriteWithDirs(tree / "new/a.txt", std::string(100, 'a'));
  WriteWithDirs(tree / "old/a.txt", std::string(100, 'a'));
  WriteWithDirs(tree / "new/b.txt", std::string(50, 'b'));
  WriteWithDirs(tree / "old/b.txt", std::string(60, 'b'));
  WriteWithDirs(tree / "new/c.txt", "c");
  MakeDirs(tree / "work");
  // The notice, the two prompts, the times, the summary and the closing notice.
  ExpectLaidOut(DriveWholeRun(kExe, tree / "work", tree / "old", tree / "new"), 6);

  // The prompts and rejections with the longest texts: a start directory as long as a path may
  // be, and an answer that is no directory.
  std::string deep = tree / "work";
  while (deep.size() < 200) deep += "\\directoria-de-trabalho";
  MakeDirs(deep);
  DriveOptions options;
  options.exe = kExe;
  options.startDir = deep;
  options.outputDir = deep;
  DialogAnswer ok;
  options.answers = {ok, DialogAnswer{DialogAnswer::Ok, true, tree / "missing"},
                     DialogAnswer{DialogAnswer::Ok, true, tree / "new"}, ok};
  ExpectLaidOut(DriveProgram(options), 4);
}

// The longest texts a run can show: started in a directory near the path limit (offered by both
// prompts), and given answers of 255 characters, the most a prompt takes, that are no directory.
// A path has no blank to wrap at, and the message that names it must still lie inside the work
// area with its text whole.
TEST(Layout, LongPathsWrapInsideTheWorkArea) {
  WinTree tree;
  WriteWithDirs(tree / "new/a.txt", "a");
  WriteWithDirs(tree / "old/a.txt", "a");
  // The log's path, the start directory and "\tolvarin.txt", is one character short of MAX_PATH.
  const size_t startLength = MAX_PATH - 1 - std::string("\\tolvarin.txt").size();
  std::string start = tree / "work";
  while (start.size() + 24 < startLength) start += "\\directoria-de-trabalho";
  start += "\\" + std::string(startLength - start.size() - 1, 'd');
  ASSERT_EQ(start.size(), startLength);
  MakeDirs(start);
  auto padded = [](std::string path) { return path + std::string(255 - path.size(), 'x'); };
  const std::string missingPath = padded(tree / "missing\\");
  const std::string missingName(255, 'y');
  ASSERT_EQ(missingPath.size(), 255u);

  struct Case {
    const char* what;
    std::string first, second;
    size_t dialogs;
    std::string lastText;  // the closing message's text
  };
  const Case cases[] = {
      {"a whole run", tree / "old", tree / "new", 6, "Ver os resultados no ficheiro tolvarin.txt"},
      {"a first answer that is a long path to nothing", missingPath, tree / "new", 4,
       "Directorio inv\xE1lido (Param1) : " + missingPath},
      // The whole run took the first tree's root away with its one copy; the second tree stays.
      {"a second answer that is one long name", tree / "new", missingName, 4,
       "Directorio inv\xE1lido (Param2) : " + missingName},
      {"two long answers, the same", missingPath, missingPath, 4,
       "O mesmo directorio (Param1 e Param2) : " + missingPath + " " + missingPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveOptions options;
    options.exe = kExe;
    options.startDir = start;
    options.outputDir = start;
    DialogAnswer ok;
    options.answers = {ok, DialogAnswer{DialogAnswer::Ok, true, c.first}, DialogAnswer{DialogAnswer::Ok, true, c.second},
                       ok, ok, ok};
    const DriveOutcome outcome = DriveProgram(options);
    ExpectLaidOut(outcome, c.dialogs);
    ASSERT_EQ(outcome.dialogs.size(), c.dialogs);
    const DialogSeen& last = outcome.dialogs.back();
    EXPECT_TRUE(std::any_of(last.controls.begin(), last.controls.end(),
                            [&](const DialogControl& control) { return control.text == c.lastText; }))
        << Transcript(outcome);
  }
}

}  // namespace
