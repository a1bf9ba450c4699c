#pragma once
// What the program's report lines must read, written out from their description independently of
// the program's own field forms: the Linux tests (through oracle.h) and the Windows tests under
// Wine hold the program to the same lines.
#include <cstdio>
#include <string>

namespace oracle {


// w minus the text's length blanks, then the text; a longer text is never cut.
inline std::string Pad(const std::string& text, size_t w) {
  return text.size() >= w ? text : std::string(w - text.size(), ' ') + text;
}

// A line as the program writes it: control bytes (below 0x20, and 0x7F) escaped as \r, \n, \t or
// \xHH with capital hexadecimal digits; every other byte as it is.
inline std::string Escaped(const std::string& line) {
  std::string out;
  for (char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out.push_back(c);
      continue;
    }
    if (byte == '\r') out += "\\r";
    else if (byte == '\n') out += "\\n";
    else if (byte == '\t') out += "\\t";
    else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

// The byte count of a verdict line: empty for 0, else plain digits.
inline std::string Count(long long value) { return value == 0 ? std::string() : std::to_string(value); }

// The real form of a whole number below 10^15: " d.ddddddddddddddE+eeee".
inline std::string Real(long long value) {
  char mantissa[40];
  snprintf(mantissa, sizeof mantissa, "%.14E", static_cast<double>(value));
  std::string text(mantissa);
  size_t e = text.find('E');
  int exponent = std::stoi(text.substr(e + 1));
  char real[64];
  snprintf(real, sizeof real, " %sE+%04d", text.substr(0, e).c_str(), exponent);
  return real;
}

inline std::string Deleted(long long bytes, const std::string& counterpart) {
  return Pad(Count(bytes), 11) + " Ficheiro igual eliminado " + counterpart;
}

inline std::string KeptEqual(long long bytes, const std::string& walked, const std::string& counterpart) {
  return Pad(Count(bytes), 11) + " Ficheiros iguais " + walked + " " + counterpart;
}

inline std::string Differs(long long count, const std::string& walked, long long first, long long size) {
  return "***???*** Dif " + std::to_string(count) + " " + walked + " pos " + Real(first) + " de " + Real(size);
}

inline std::string Sizes(long long walkedSize, const std::string& walked, long long counterpartSize,
                         const std::string& counterpart) {
  return "***???*** C.f1:" + std::to_string(walkedSize) + "*" + walked + ", C.f2:" +
         std::to_string(counterpartSize) + "*" + counterpart;
}

inline std::string CounterpartUnopened(const std::string& counterpart) {
  return "***???*** Nao trata (nao acede a) " + counterpart;
}

inline std::string WalkedUnopened(const std::string& name, const std::string& walked) {
  return "***???*** Nao trata (nao acede) " + name + "*" + walked;
}

inline std::string DirNotFound(const std::string& dir) { return "***???*** Nao encontra o directorio " + dir; }

inline std::string DirRemoved(const std::string& dir) { return "Directorio vazio eliminado " + dir; }

// The console's line after a compared pair of equal, non-empty size.
inline std::string Stats(long long pairBytes, long long total, long long files, long long dirs,
                         long long errors, long long diff) {
  return Pad(Count(pairBytes), 11) + Pad(Count(total), 12) + "=tb  " + Pad(std::to_string(files), 6) +
         "=nf  " + Pad(std::to_string(dirs), 6) + "=nd  " + Pad(std::to_string(errors), 8) + "=ef  " +
         Pad(std::to_string(diff), 10) + "=eb .";
}

// The summary, with the total bytes as the general form writes them.
inline std::string Summary(long long files, long long dirs, const std::string& total, long long errors,
                           long long diff, long long deleted) {
  return "Vistos: Ficheiros: " + std::to_string(files) + "   Directorios: " + std::to_string(dirs) +
         "   Total bytes: " + total + "        Erros: Ficheiros ou directorios: " +
         std::to_string(errors) + " Bytes: " + std::to_string(diff) +
         " Ficheiros eliminados: " + std::to_string(deleted);
}

// The summary for whole-number totals below 10^15 (their general form is their digits).
inline std::string Summary(long long files, long long dirs, long long total, long long errors,
                           long long diff, long long deleted) {
  return Summary(files, dirs, std::to_string(total), errors, diff, deleted);
}

}  // namespace oracle
