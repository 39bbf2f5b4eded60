// Reads of an open file at offsets of their own, which several threads
// may make at once without moving its read position, and a move of that
// position: where the platform gives them. On Windows, data files are
// opened in text mode, whose line ends are translated, so a byte's offset
// in the file is not its place in what the file's reads give: there are
// none there, and the file is read in order instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace brelvan {

// Whether file can be read at offsets.
bool canReadAt(std::FILE* file);

// Up to size bytes of file from offset into buffer: as many as asked for
// unless the file ends first, or fails, which failed then says.
std::size_t readFileAt(std::FILE* file, std::uint64_t offset, char* buffer, std::size_t size, bool& failed);

// Moves file's read position to offset, dropping what it had buffered.
bool seekFile(std::FILE* file, std::uint64_t offset);

}  // namespace brelvan
