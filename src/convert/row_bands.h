// Runs a conversion over bands of rows on the process-wide conversion pool:
// a large frame is split into as many bands as it is worth (up to two per
// core, so that a thread that is late leaves less for the others to wait
// on), which the calling thread and the pool's threads take in turn, so one
// frame uses every core that is free; each band is walked in stripes of a
// few rows that fit the cache (the caller's `convertRows` sees one stripe at
// a time and takes it through every step before the next).
//
// The pool is one set of threads for the whole process (one fewer than the
// cores: the calling thread works too), started on first use and shared by
// every conversion of every camera. Conversions that arrive together each
// take one of the pool's slots, whose bands the pool's threads take as they
// come free, so four cameras converting at once share the cores instead of
// each starting threads of its own; a caller takes every band of its own
// that nobody has taken yet. A forked child starts a pool of its own: the
// parent's threads are not there, and their state may have been in use at
// the fork.
#pragma once

#include <cstddef>

namespace lumora::convert {

// Calls convertRows(first, end) for consecutive stripes covering rows
// [0, height): every stripe starts at a multiple of `rowAlign` (2 for
// layouts whose chroma covers two rows) and holds at most `stripeRows` rows
// (at least `rowAlign`). Stripes of different bands may run at once on
// different threads; those of one band run in order on one thread. `pixels`
// is the frame's size in pixels: small frames are converted on the calling
// thread alone, where handing over would cost more than it saves.
template <typename ConvertRows>
void forEachStripe(int height, int rowAlign, int stripeRows, size_t pixels,
                   const ConvertRows& convertRows);

// Rows in a stripe whose working set (`bytesPerRow` of scratch and output
// for each row) stays in the core's cache; a multiple of `rowAlign`.
int stripeRowsFor(size_t bytesPerRow, int rowAlign);

// Threads the pool runs beside the callers (0 on a single core).
int conversionThreads();

namespace detail {
// Runs work(context, band) for every band in [0, bands), on the calling
// thread and the pool's threads; returns once all have run.
void runBands(int bands, void (*work)(const void* context, int band), const void* context);
// Bands a frame of `pixels` pixels is worth splitting into (1: not split).
int bandsFor(size_t pixels);
}  // namespace detail

template <typename ConvertRows>
void forEachStripe(int height, int rowAlign, int stripeRows, size_t pixels,
                   const ConvertRows& convertRows) {
  if (height <= 0) return;
  if (stripeRows < rowAlign) stripeRows = rowAlign;
  stripeRows -= stripeRows % rowAlign;
  // Every band holds at least one aligned group of rows.
  int bands = detail::bandsFor(pixels);
  const int groups = (height + rowAlign - 1) / rowAlign;
  if (bands > groups) bands = groups;
  struct Context {
    const ConvertRows* convertRows;
    int height, rowAlign, stripeRows, bands;
  } context{&convertRows, height, rowAlign, stripeRows, bands};
  const auto work = [](const void* raw, int band) {
    const auto& c = *static_cast<const Context*>(raw);
    // Bands meet at rows the alignment allows.
    const auto start = [&c](int k) {
      if (k >= c.bands) return c.height;
      const int row = static_cast<int>(static_cast<long long>(c.height) * k / c.bands);
      return row - row % c.rowAlign;
    };
    const int end = start(band + 1);
    for (int row = start(band); row < end; row += c.stripeRows) {
      (*c.convertRows)(row, row + c.stripeRows < end ? row + c.stripeRows : end);
    }
  };
  if (bands <= 1) {
    work(&context, 0);
    return;
  }
  detail::runBands(bands, work, &context);
}

}  // namespace lumora::convert
