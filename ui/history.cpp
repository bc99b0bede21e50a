/*
 * Records each picture change as the smallest changed rectangle, with its pixels before and after,
 * so that undo and redo copy only that rectangle back. Push and PushPart compare the earlier
 * pixels with the picture after the change, drop every redo step, append the new step and trim.
 * Undo and Redo move one step between the two deques, write its earlier or later pixels into the
 * caller's picture and return the state number on that side. Trim keeps the step count and the
 * bytes held within their limits.
 */
#include "history.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Integer division, so a format under 8 bits gives 0.
int BytesPerPixel(const TDibBitmap& b) { return b.GetBitsPerPixel() / 8; }

// A copy of the area of `picture` (an empty bitmap for an empty area).
TDibBitmap Crop(const TDibBitmap& picture,
                const TPictureHistory::TRectArea& a) {
  if (a.Empty()) return {};
  TDibBitmap out(a.width, a.height, picture.GetPixelFormat());
  picture.CopyRectTo(out, a.x, a.y, 0, 0, a.width, a.height);
  return out;
}

}  // namespace

TPictureHistory::TRectArea TPictureHistory::ChangedArea(const TDibBitmap& a,
                                                         const TDibBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
      a.GetPixelFormat() != b.GetPixelFormat()) {
    throw std::invalid_argument("history: pictures of different kinds");
  }
  return ChangedIn(a, b, TRectArea{0, 0, a.GetWidth(), a.GetHeight()});
}

// The smallest rectangle of `after` (picture coordinates) outside which the
// area `part` of it holds the pixels of `beforePart`.
TPictureHistory::TRectArea TPictureHistory::ChangedIn(
    const TDibBitmap& beforePart, const TDibBitmap& after,
    const TRectArea& part) {
  if (part.Empty()) return {};
  const int h = part.height;
  const int bpp = BytesPerPixel(after);
  const std::size_t rowBytes = std::size_t(part.width) * std::size_t(bpp);
  const std::size_t offset = std::size_t(part.x) * std::size_t(bpp);
  auto before = [&](int y) { return beforePart.GetScanLine(y); };
  auto now = [&](int y) { return after.GetScanLine(part.y + y) + offset; };
  int top = 0;
  while (top < h && std::memcmp(before(top), now(top), rowBytes) == 0) ++top;
  if (top == h) return {};
  // This loop needs no bound: row `top` differs, so it stops there at the latest.
  int bottom = h - 1;
  while (std::memcmp(before(bottom), now(bottom), rowBytes) == 0) --bottom;
  // Columns: the first and last differing byte over the rows between.
  std::size_t first = rowBytes, last = 0;
  for (int y = top; y <= bottom; ++y) {
    const std::uint8_t* p = before(y);
    const std::uint8_t* q = now(y);
    std::size_t i = 0;
    while (i < first && p[i] == q[i]) ++i;
    if (i == rowBytes) continue;  // an equal row between two changed ones
    first = std::min(first, i);
    std::size_t j = rowBytes - 1;
    while (j > last && p[j] == q[j]) --j;
    last = std::max(last, j);
  }
  TRectArea area;
  // Byte offsets become pixel columns. With 3 bytes per pixel, bytes 7 and 14 fall in columns 2
  // and 4, so the width is 3.
  area.x = part.x + int(first / std::size_t(bpp));
  area.y = part.y + top;
  area.width = int(last / std::size_t(bpp)) - int(first / std::size_t(bpp)) + 1;
  area.height = bottom - top + 1;
  return area;
}

void TPictureHistory::Clear() {
  undo_.clear();
  redo_.clear();
}

std::size_t TPictureHistory::SizeOf(const TStep& s) {
  return s.before.ByteSize() + s.after.ByteSize();
}

std::size_t TPictureHistory::Bytes() const {
  std::size_t total = 0;
  for (const TStep& s : undo_) total += SizeOf(s);
  for (const TStep& s : redo_) total += SizeOf(s);
  return total;
}

void TPictureHistory::Push(const TDibBitmap& before, std::uint64_t beforeId,
                           const TDibBitmap& after, std::uint64_t afterId) {
  // Only the sizes are checked here; PushPart then checks the pixel format.
  if (before.GetWidth() != after.GetWidth() ||
      before.GetHeight() != after.GetHeight()) {
    throw std::invalid_argument("history: pictures of different kinds");
  }
  PushPart(before, TRectArea{0, 0, before.GetWidth(), before.GetHeight()},
           beforeId, after, afterId);
}

void TPictureHistory::PushPart(const TDibBitmap& beforePart,
                               const TRectArea& part, std::uint64_t beforeId,
                               const TDibBitmap& after, std::uint64_t afterId) {
  if (part.x < 0 || part.y < 0 || part.x + part.width > after.GetWidth() ||
      part.y + part.height > after.GetHeight() ||
      beforePart.GetWidth() != std::max(0, part.width) ||
      beforePart.GetHeight() != std::max(0, part.height) ||
      beforePart.GetPixelFormat() != after.GetPixelFormat()) {
    throw std::invalid_argument("history: a part that does not fit the picture");
  }
  TStep step;
  step.area = ChangedIn(beforePart, after, part);
  if (!step.area.Empty()) {
    // `beforePart` starts at the part's corner, so the area is shifted into its coordinates: a
    // part at x 100 and an area at x 130 give a crop at x 30.
    TRectArea inPart = step.area;
    inPart.x -= part.x;
    inPart.y -= part.y;
    step.before = Crop(beforePart, inPart);
    step.after = Crop(after, step.area);
  }
  step.beforeId = beforeId;
  step.afterId = afterId;
  // A new change always removes every redo step before the trim.
  redo_.clear();
  undo_.push_back(std::move(step));
  Trim();
}

void TPictureHistory::Put(const TStep& s, const TDibBitmap& pixels,
                          TDibBitmap& picture) {
  if (s.area.Empty()) return;
  pixels.CopyRectTo(picture, 0, 0, s.area.x, s.area.y, s.area.width,
                    s.area.height);
}

std::uint64_t TPictureHistory::Undo(TDibBitmap& picture, TRectArea* changed) {
  // Requires CanUndo(): back() on an empty deque is undefined behaviour.
  TStep step = std::move(undo_.back());
  undo_.pop_back();
  Put(step, step.before, picture);
  if (changed) *changed = step.area;
  const std::uint64_t id = step.beforeId;
  redo_.push_back(std::move(step));
  Trim();
  return id;
}

std::uint64_t TPictureHistory::Redo(TDibBitmap& picture, TRectArea* changed) {
  TStep step = std::move(redo_.back());
  redo_.pop_back();
  Put(step, step.after, picture);
  if (changed) *changed = step.area;
  const std::uint64_t id = step.afterId;
  undo_.push_back(std::move(step));
  Trim();
  return id;
}

// The oldest undo steps go first; redo steps only once no undo step is
// left, the farthest first.
void TPictureHistory::Trim() {
  // Bytes() sums every step on each pass. The step just pushed is the last undo step, so it goes
  // only after all older ones. The loop stops when both deques are empty.
  while (undo_.size() + redo_.size() > maxSteps_ || Bytes() > maxBytes_) {
    if (!undo_.empty()) {
      undo_.pop_front();
    } else if (!redo_.empty()) {
      redo_.pop_front();
    } else {
      break;
    }
  }
}
