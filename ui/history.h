#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "dibbitmap.h"

/// The window's undo history: for each change, the rectangle of the
/// picture it changed, as it was before and as it is after, with the
/// numbers of the states on both sides, so that the window can tell
/// whether the picture shown is the one last saved.
///
/// A step costs what it changed, not the whole picture: removing a dust
/// spot from a 12-megapixel photograph keeps a few kilobytes.
///
/// The history keeps at most `MaxSteps()` steps and `MaxBytes()` bytes of
/// rectangles over both directions together; when a new step does not fit,
/// the oldest undo steps go first. A step larger than the whole budget is
/// not kept at all (the history is then empty).
class TPictureHistory {
 public:
  /// The changed rectangle in picture coordinates (x right, y down).
  struct TRectArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool Empty() const { return width <= 0 || height <= 0; }
  };

  static constexpr std::size_t kDefaultSteps = 20;
  static constexpr std::size_t kDefaultBytes = std::size_t(1) << 30;  // 1 GiB

  explicit TPictureHistory(std::size_t maxSteps = kDefaultSteps,
                           std::size_t maxBytes = kDefaultBytes)
      : maxSteps_(maxSteps), maxBytes_(maxBytes) {}

  void Clear();
  /// Records a change from `before` (state `beforeId`) to `after` (state
  /// `afterId`), two pictures of the same size and format; forgets every
  /// redo step. A change that left every pixel as it was is still a step
  /// (it costs nothing but its numbers).
  void Push(const TDibBitmap& before, std::uint64_t beforeId,
            const TDibBitmap& after, std::uint64_t afterId);
  /// The same for a change that touched only `part` of the picture:
  /// `beforePart` holds that part's pixels before it (a bitmap of the
  /// part's size), `after` the whole picture after it. Nothing outside
  /// `part` is compared, so a small change of a large picture costs what
  /// the part costs.
  void PushPart(const TDibBitmap& beforePart, const TRectArea& part,
                std::uint64_t beforeId, const TDibBitmap& after,
                std::uint64_t afterId);
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  /// Puts the pixels of `picture` (the picture after the last change)
  /// back as they were before it and returns the state number before it.
  /// `changed` receives the rectangle rewritten. Only when `CanUndo()`.
  std::uint64_t Undo(TDibBitmap& picture, TRectArea* changed = nullptr);
  /// The reverse of `Undo`. Only when `CanRedo()`.
  std::uint64_t Redo(TDibBitmap& picture, TRectArea* changed = nullptr);

  std::size_t UndoCount() const { return undo_.size(); }
  std::size_t RedoCount() const { return redo_.size(); }
  std::size_t Bytes() const;
  std::size_t MaxSteps() const { return maxSteps_; }
  std::size_t MaxBytes() const { return maxBytes_; }

  /// The smallest rectangle outside which `a` and `b` (same size and
  /// format) hold the same pixels; empty when they are equal.
  static TRectArea ChangedArea(const TDibBitmap& a, const TDibBitmap& b);

 private:
  struct TStep {
    TRectArea area;
    TDibBitmap before;  ///< the area's pixels before the change
    TDibBitmap after;   ///< and after it
    std::uint64_t beforeId = 0;
    std::uint64_t afterId = 0;
  };
  static TRectArea ChangedIn(const TDibBitmap& beforePart,
                             const TDibBitmap& after, const TRectArea& part);
  static std::size_t SizeOf(const TStep& s);
  static void Put(const TStep& s, const TDibBitmap& pixels,
                  TDibBitmap& picture);
  void Trim();

  std::size_t maxSteps_;
  std::size_t maxBytes_;
  std::deque<TStep> undo_;  // oldest first
  std::deque<TStep> redo_;  // next redo last
};
