// Where a reading stopped, told by line and column and by the bytes from
// there, for a message that shows the user the place: from the line breaks
// counted as the bytes arrived, or, for a file by name, by reading it
// again, which costs only a reading that stopped early.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "records/reading_session.hpp"

namespace brelvan {

// The line and column (from 1; 0 for what cannot be told) of where
// reading stopped; the bytes from there (at most 256), as far as they are
// held or can be read again from a file by name.
std::pair<std::uint64_t, std::uint64_t> stopPlace(ReadingSession& session);
std::string stopText(const ReadingSession& session);

}  // namespace brelvan
