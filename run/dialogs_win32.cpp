#include "run/dialogs.h"

// The dialogs as Windows shows them: a message dialog and an input dialog, both built in memory.
// Texts go through the single-byte functions, so the program's Windows-1252 bytes are shown as
// they are.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/charset_win32.h"
#include "platform/names_win32.h"

namespace {

constexpr int MaxInputCharacters = 255;
constexpr WORD PromptId = 100;
constexpr WORD EditId = 101;
constexpr WORD MessageId = 102;

// Layout in dialog units.
constexpr short DialogWidth = 260;
constexpr short DialogMargin = 8;
constexpr short ButtonWidth = 50;
constexpr short ButtonHeight = 14;
constexpr short ButtonGap = 6;
constexpr short PromptTop = 8;
constexpr short EditTop = 21;
constexpr short ButtonTop = 42;
constexpr short DialogHeight = ButtonTop + ButtonHeight + DialogMargin;

// Control classes by their predefined atoms.
constexpr WORD ButtonClass = 0x0080;
constexpr WORD EditClass = 0x0081;
constexpr WORD StaticClass = 0x0082;

// A dialog template: a DLGTEMPLATE header, then one DLGITEMTEMPLATE per control, each on a
// DWORD boundary, with the class and title texts as UTF-16 words in between. std::vector's storage
// is aligned for any fundamental type, so the header starts on a DWORD.
struct DialogTemplate {
  std::vector<WORD> words;
};

void PutWord(DialogTemplate& dialog, WORD w) { dialog.words.push_back(w); }

void PutDword(DialogTemplate& dialog, DWORD d) {
  PutWord(dialog, static_cast<WORD>(d & 0xFFFF));
  PutWord(dialog, static_cast<WORD>(d >> 16));
}

void PutText(DialogTemplate& dialog, const wchar_t* text) {
  for (; *text != L'\0'; ++text) PutWord(dialog, static_cast<WORD>(*text));
  PutWord(dialog, 0);
}

DialogTemplate NewTemplate(DWORD style, WORD controls, short cx, short cy, const wchar_t* font, WORD points) {
  DialogTemplate dialog;
  PutDword(dialog, style);
  PutDword(dialog, 0);  // extended style
  PutWord(dialog, controls);
  PutWord(dialog, 0);  // x and y: DS_CENTER, or the dialog once it knows its size, places it
  PutWord(dialog, 0);
  PutWord(dialog, static_cast<WORD>(cx));
  PutWord(dialog, static_cast<WORD>(cy));
  PutWord(dialog, 0);  // no menu
  PutWord(dialog, 0);  // the standard dialog class
  PutWord(dialog, 0);  // the caption is set through SetWindowTextW (TextForDialog)
  PutWord(dialog, points);
  PutText(dialog, font);
  return dialog;
}

void AddControl(DialogTemplate& dialog, DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
                const wchar_t* title) {
  while (dialog.words.size() % 2 != 0) PutWord(dialog, 0);
  PutDword(dialog, style | WS_CHILD | WS_VISIBLE);
  PutDword(dialog, 0);
  PutWord(dialog, static_cast<WORD>(x));
  PutWord(dialog, static_cast<WORD>(y));
  PutWord(dialog, static_cast<WORD>(cx));
  PutWord(dialog, static_cast<WORD>(cy));
  PutWord(dialog, id);
  PutWord(dialog, 0xFFFF);
  PutWord(dialog, atom);
  PutText(dialog, title);
  PutWord(dialog, 0);  // no creation data
}

const DLGTEMPLATE* HeaderOf(const DialogTemplate& dialog) {
  return reinterpret_cast<const DLGTEMPLATE*>(dialog.words.data());
}

// A message: its text and an OK button. Its size comes from its text, found when it is shown.
struct MessageState {
  const std::string* caption;
  const std::string* text;
};

// Widest a message's text is drawn: the width of the input dialog's field, and never more than a
// share of the work area's width.
constexpr short MessageLine = DialogWidth - 2 * DialogMargin;
constexpr int MessageShareNumerator = 3;
constexpr int MessageShareDenominator = 5;

// Sizes the message dialog to its text and centres it on the work area of its screen. Lines
// longer than the widest wrap, at a blank when they have one and anywhere when they have none (a
// path), as the text control draws them (SS_EDITCONTROL). The sizes are taken in the dialog's own
// pixels, so they hold at every scale of the screen.
void LayOutMessage(HWND dialog, const std::wstring& text) {
  HWND label = GetDlgItem(dialog, MessageId);
  HWND ok = GetDlgItem(dialog, IDOK);
  RECT units{DialogMargin, DialogMargin, DialogMargin + ButtonWidth, DialogMargin + ButtonHeight};
  MapDialogRect(dialog, &units);
  RECT line{0, 0, MessageLine, 0};
  MapDialogRect(dialog, &line);
  const int marginX = units.left, marginY = units.top;
  const int buttonWidth = units.right - units.left, buttonHeight = units.bottom - units.top;

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoA(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT area = monitor.rcWork;
  const int areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
  RECT window{}, client{};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  const int frameWidth = (window.right - window.left) - client.right;
  const int frameHeight = (window.bottom - window.top) - client.bottom;

  const int widest =
      std::max(buttonWidth, std::min<int>(line.right, areaWidth * MessageShareNumerator / MessageShareDenominator -
                                                          frameWidth - 2 * marginX));
  RECT needed{0, 0, widest, 0};
  HDC dc = GetDC(label);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &needed,
            DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, previous);
  ReleaseDC(label, dc);

  // The dialog never leaves the work area: a text taller than it would be cut at its foot, which
  // no text of this program comes near.
  const int textWidth = std::max<int>(needed.right, buttonWidth);
  const int clientWidth = textWidth + 2 * marginX;
  const int width = std::min(clientWidth + frameWidth, areaWidth);
  const int height = std::min<int>(needed.bottom + buttonHeight + 3 * marginY + frameHeight, areaHeight);
  const int clientHeight = height - frameHeight;
  const int textHeight = std::max(0, clientHeight - buttonHeight - 3 * marginY);
  MoveWindow(label, marginX, marginY, textWidth, textHeight, FALSE);
  MoveWindow(ok, (clientWidth - buttonWidth) / 2, clientHeight - marginY - buttonHeight, buttonWidth, buttonHeight,
             FALSE);
  SetWindowPos(dialog, nullptr, area.left + (areaWidth - width) / 2, area.top + (areaHeight - height) / 2, width,
               height, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK MessageProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const auto* state = reinterpret_cast<const MessageState*>(lParam);
      const std::wstring text = TextForDialog(*state->text);
      SetWindowTextW(dialog, TextForDialog(*state->caption).c_str());
      SetDlgItemTextW(dialog, MessageId, text.c_str());
      LayOutMessage(dialog, text);
      return TRUE;  // the focus goes to OK, the first control that takes it
    }
    case WM_COMMAND:
      // OK, Enter and Esc all close it.
      if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dialog, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

struct InputState {
  const std::string* caption;
  const std::string* prompt;
  const std::string* defaultText;
  std::string answer;
};

std::string EditText(HWND edit) {
  const int length = GetWindowTextLengthA(edit);
  std::vector<char> buffer(static_cast<size_t>(length) + 1);
  const int n = GetWindowTextA(edit, buffer.data(), length + 1);
  return std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// The edit control's text, read wide, has an exact form in the ANSI code page.
bool AnsiCanWrite(HWND edit) {
  const int length = GetWindowTextLengthW(edit);
  if (length <= 0) return true;
  std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
  const int n = GetWindowTextW(edit, wide.data(), length + 1);
  bool exact = false;
  AnsiName(wide.data(), n, exact);
  return exact;
}

INT_PTR CALLBACK InputProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = reinterpret_cast<InputState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      SetWindowTextW(dialog, TextForDialog(*state->caption).c_str());
      SetDlgItemTextW(dialog, PromptId, TextForDialog(*state->prompt).c_str());
      HWND edit = GetDlgItem(dialog, EditId);
      SendMessageW(edit, EM_LIMITTEXT, MaxInputCharacters, 0);
      // A path, not a text of the program's own.
      SetWindowTextA(edit, state->defaultText->c_str());
      SendMessageW(edit, EM_SETSEL, 0, -1);
      SetFocus(edit);
      return FALSE;  // the focus is set here, with the whole default selected
    }
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      const WORD id = LOWORD(wParam);
      if (id == IDOK) {
        auto* state = reinterpret_cast<InputState*>(GetWindowLongPtrW(dialog, DWLP_USER));
        // A name the ANSI code page cannot write exactly would reach the system as another name
        // (best fit): it is refused with a message, and the dialog stays for another answer.
        if (!AnsiCanWrite(GetDlgItem(dialog, EditId))) {
          MessageBoxW(dialog, L"********** O nome tem caracteres que a pagina de codigo do sistema nao escreve.",
                      TextForDialog(*state->caption).c_str(), MB_OK | MB_ICONWARNING);
          return TRUE;
        }
        state->answer = EditText(GetDlgItem(dialog, EditId));
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// With no owner the message is centred on the screen, and comes to the foreground as a message box
// with MB_SETFOREGROUND would.
void MessageDialog(const std::string& caption, const std::string& text) {
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_SETFOREGROUND |
                      DS_3DLOOK;
  // The sizes here are replaced once the text is measured (LayOutMessage).
  DialogTemplate dialog = NewTemplate(style, 2, DialogWidth, DialogHeight, L"MS Shell Dlg", 8);
  AddControl(dialog, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, DialogMargin, DialogMargin, MessageLine, 10, MessageId,
             StaticClass, L"");
  AddControl(dialog, BS_DEFPUSHBUTTON | WS_TABSTOP, (DialogWidth - ButtonWidth) / 2, ButtonTop, ButtonWidth,
             ButtonHeight, IDOK, ButtonClass, L"OK");
  MessageState state{&caption, &text};
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), HeaderOf(dialog), nullptr, MessageProc,
                          reinterpret_cast<LPARAM>(&state));
}

void FatalReportDialog(const std::string& caption, const std::string& text) { MessageDialog(caption, text); }

// Windows dialogs are never answered by lines: the notice is a message like any other.
void NoticeDialog(const std::string& caption, const std::string& text) { MessageDialog(caption, text); }

std::string InputDialog(const std::string& caption, const std::string& prompt,
                        const std::string& defaultText) {
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT |
                      DS_SETFOREGROUND | DS_3DLOOK;
  DialogTemplate dialog = NewTemplate(style, 4, DialogWidth, DialogHeight, L"MS Shell Dlg", 8);
  const short inner = DialogWidth - 2 * DialogMargin;
  AddControl(dialog, SS_LEFT | SS_NOPREFIX, DialogMargin, PromptTop, inner, 10, PromptId, StaticClass, L"");
  AddControl(dialog, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, DialogMargin, EditTop, inner, 13, EditId,
             EditClass, L"");
  const short buttonsLeft = (DialogWidth - 2 * ButtonWidth - ButtonGap) / 2;
  AddControl(dialog, BS_DEFPUSHBUTTON | WS_TABSTOP, buttonsLeft, ButtonTop, ButtonWidth, ButtonHeight, IDOK,
             ButtonClass, L"OK");
  AddControl(dialog, BS_PUSHBUTTON | WS_TABSTOP, buttonsLeft + ButtonWidth + ButtonGap, ButtonTop, ButtonWidth,
             ButtonHeight, IDCANCEL, ButtonClass, L"Cancel");

  InputState state{&caption, &prompt, &defaultText, std::string()};
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), HeaderOf(dialog), nullptr,
                                                 InputProc, reinterpret_cast<LPARAM>(&state));
  // Cancel, Esc and the close box, and a dialog that could not be shown, keep the default.
  if (result != IDOK) return defaultText;
  return state.answer;
}
