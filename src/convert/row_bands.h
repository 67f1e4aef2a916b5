// Runs a conversion over bands of rows: a large frame is split in two
// halves, one converted on the calling thread and one on a helper thread,
// so both cores of a small machine work on it; each half is walked in
// stripes of a few rows that fit the cache (the caller's `convertRows` sees
// one stripe at a time and takes it through every step before the next).
//
// The helper is one process-wide thread, started on first use. A thread that
// finds it busy (another conversion has it) converts alone rather than wait.
// A forked child starts a helper of its own: the parent's is not there, and
// its lock may have been held at the fork.
#pragma once

#include <cstddef>

namespace lumora::convert {

// Calls convertRows(first, end) for consecutive stripes covering rows
// [0, height): every stripe starts at a multiple of `rowAlign` (2 for
// layouts whose chroma covers two rows), holds at most `stripeRows` rows
// (at least `rowAlign`), and at most two calls run at once. `pixels` is the
// frame's size in pixels: small frames are converted on the calling thread
// alone, where handing over would cost more than it saves.
template <typename ConvertRows>
void forEachStripe(int height, int rowAlign, int stripeRows, size_t pixels,
                   const ConvertRows& convertRows);

// Rows in a stripe whose working set (`bytesPerRow` of scratch and output
// for each row) stays in the core's cache; a multiple of `rowAlign`.
int stripeRowsFor(size_t bytesPerRow, int rowAlign);

namespace detail {
// Runs work(context, 0) on the calling thread and work(context, 1) on the
// helper when it is free and `parallel`, else both on the calling thread.
void runHalves(bool parallel, void (*work)(const void* context, int half), const void* context);
// Frames of at least this many pixels are split across two threads.
bool worthSplitting(size_t pixels);
}  // namespace detail

template <typename ConvertRows>
void forEachStripe(int height, int rowAlign, int stripeRows, size_t pixels,
                   const ConvertRows& convertRows) {
  if (height <= 0) return;
  if (stripeRows < rowAlign) stripeRows = rowAlign;
  stripeRows -= stripeRows % rowAlign;
  // The halves meet at a row the alignment allows.
  int middle = height / 2;
  middle -= middle % rowAlign;
  struct Context {
    const ConvertRows* convertRows;
    int height, middle, stripeRows;
  } context{&convertRows, height, middle, stripeRows};
  const auto work = [](const void* raw, int half) {
    const auto& c = *static_cast<const Context*>(raw);
    const int begin = half == 0 ? 0 : c.middle;
    const int end = half == 0 ? c.middle : c.height;
    for (int row = begin; row < end; row += c.stripeRows) {
      (*c.convertRows)(row, row + c.stripeRows < end ? row + c.stripeRows : end);
    }
  };
  detail::runHalves(middle > 0 && detail::worthSplitting(pixels), work, &context);
}

}  // namespace lumora::convert
