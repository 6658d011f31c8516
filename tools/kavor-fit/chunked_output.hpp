// Output text made a chunk at a time on several threads and written in
// order, so that a large table is neither held in memory whole nor formatted
// on one core.
#pragma once

#include <cstddef>
#include <functional>

#include "text_buffer.hpp"
#include "text_sink.hpp"

namespace kavor::cli {

using chunk_formatter = std::function<void(std::size_t, text_buffer&)>;

// Formats chunks 0 .. count - 1 by format(k, text) (text empty on entry) on
// up to `threads` threads, and writes each to out once the ones before it
// are written: out gets the bytes of formatting them one after the other, at
// most 2 * threads formatted chunks wait at once, and the writes are made
// from the calling thread. An exception of a format call or of a write is
// rethrown once the threads are done; no chunk is written after it.
void write_chunks(text_sink& out, std::size_t count, unsigned threads,
                  const chunk_formatter& format);

}  // namespace kavor::cli
