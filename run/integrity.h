#pragma once
// The program's check of its own file: a guard against an executable altered after it was built
// (an infection, a damaged copy, a patch).
//
// The seal. The build appends to the linked executable (cmake/Seal.cmake, a post-build step) a
// trailer of 85 plain ASCII bytes, with no line end, at the very end of the file:
//
//   TOLVARIN-SEAL-SHA256:<64 lowercase hexadecimal digits>
//
// the digits being the SHA-256 of every byte of the file before the trailer. The trailer has no
// line end because CMake appends text in the host's text mode, which would turn one into CR LF on
// a Windows host. The operating systems ignore bytes after the last section of an ELF or PE
// file, so the sealed file runs as before.
//
// The seal finds accidental and blind changes. It is not a signature: whoever knows this format
// can alter the file and seal it again.
#include <cstddef>
#include <string>

// The trailer's whole length: its fixed start, then the digits.
constexpr size_t SealSize = 21 + 64;

// Sealed when the file at path can be opened and read to its end, ends in a well-formed trailer,
// and the trailer's digits are the SHA-256 of the bytes before it. Not for a missing or
// unreadable file, a file shorter than a trailer, a last SealSize bytes that are not a trailer
// (digits in upper case included), and a digest that does not match. The file is read once, from
// start to end, in blocks of the comparison's size; a failed close after a complete read does not
// change the verdict. Besides Sealed, the verdict tells a file read whole but not sealed
// (altered, unsealed, cut) from one not read whole (missing, no right to read it, a failed read),
// of whose seal nothing can be said.
enum class SealVerdict { Sealed, NotSealed, Unreadable };
SealVerdict CheckSeal(const std::string& path);
