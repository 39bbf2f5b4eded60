// File names as the platform takes them, checked and opened for reading.
#pragma once

#include <cstdio>
#include <string>

namespace brelvan {

// The file streams take a C string, so a name holding a NUL byte would be
// cut short there and name a different file. Such a name opens nothing.
bool isUsableFileName(const std::string& filename);

// How a name's bytes are meant: as the platform's own (passed on
// unchanged, as the Brelvan module's functions pass them), or as UTF-8,
// which on Windows is turned into the UTF-16 name the system takes, so
// that a name outside the code page opens too. Elsewhere both are the same.
enum class NameEncoding { platform, utf8 };

// How a file's bytes are read: as text, whose line ends Windows translates,
// or as they are, so that offsets in what is read are the file's own.
enum class ReadMode { text, bytes };

// fopen for reading; nullptr with errno set when it fails.
std::FILE* openForReading(const std::string& filename, NameEncoding encoding, ReadMode mode = ReadMode::text);

// Whether the name is that of a folder.
bool isFolder(const std::string& filename, NameEncoding encoding);

}  // namespace brelvan
