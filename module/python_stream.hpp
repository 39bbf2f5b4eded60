// A Python binary file object as the reading session's byte source, read
// through its readinto (or read) with the GIL taken for each block, and
// the session's interrupt callback, which lets Python's signal handlers
// run while it reads.
#pragma once

#include <cstddef>

namespace brelvan_native {

// The byte source over the reader's stream (context: the Reader). A Python
// exception ends it as a read error after the bytes the stream gave before
// it, so that what precedes the error does not depend on how much was
// asked for at a time; it is raised once reading needs the bytes past it.
// A KeyboardInterrupt from the stream ends it at once.
std::size_t readPythonStream(void* context, char* buffer, std::size_t size, bool& failed);

// A signal handler that raised (Ctrl-C) stops the reading; what it raised
// is kept for the read call to raise (context: the Reader).
bool interruptAsked(void* context);

}  // namespace brelvan_native
