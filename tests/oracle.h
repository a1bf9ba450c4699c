#pragma once
// What the program's report lines must read, written out independently of the program's own field
// forms, and the outside tools the end-to-end tests check it against (cmp, the shell).
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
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

// The summary for whole-number totals below 10^15 (their general form is their digits).
inline std::string Summary(long long files, long long dirs, long long total, long long errors,
                           long long diff, long long deleted) {
  return "Vistos: Ficheiros: " + std::to_string(files) + "   Directorios: " + std::to_string(dirs) +
         "   Total bytes: " + std::to_string(total) + "        Erros: Ficheiros ou directorios: " +
         std::to_string(errors) + " Bytes: " + std::to_string(diff) +
         " Ficheiros eliminados: " + std::to_string(deleted);
}

// Runs a command through the shell and returns what it printed on standard output.
inline std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen " + command);
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

// A path as one shell word.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Where multi-gigabyte files go: a memory file system when it has room for the bytes that are
// written (sparse files take none), because it reads a hole without filling the page cache with
// zeros, which on a disk file system costs tens of seconds per 4 GiB; /tmp otherwise.
inline std::string LargeFileBase(unsigned long long writtenBytes) {
  struct statfs fs;
  constexpr long kTmpfsMagic = 0x01021994;
  if (statfs("/dev/shm", &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic &&
      access("/dev/shm", W_OK) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize > writtenBytes + (1ULL << 20)) {
    return "/dev/shm";
  }
  return "/tmp";
}

// A fresh directory under base, removed with everything it holds by rm, which reaches paths longer
// than PATH_MAX where nftw cannot and never follows a link out of the tree.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& base) {
    std::string pattern = base + "/tolvarin-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp under " + base);
    char* real = realpath(pattern.c_str(), nullptr);
    root_ = real;
    free(real);
  }
  ~ScratchDir() {
    int ignored = system(("rm -rf -- " + Quoted(root_)).c_str());
    (void)ignored;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
};

}  // namespace oracle
