#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "dibbitmap.h"

/// The window's undo history: whole pictures, each with the number of the
/// state it shows, so that the window can tell whether the picture shown
/// is the one last saved.
///
/// The history keeps at most `MaxSteps()` steps and `MaxBytes()` bytes of
/// pictures over both directions together; when a new step does not fit,
/// the oldest undo steps go first. A picture larger than the whole budget
/// is not kept at all (the history is then empty).
class TPictureHistory {
 public:
  struct TState {
    TDibBitmap picture;
    std::uint64_t id = 0;
  };

  static constexpr std::size_t kDefaultSteps = 20;
  static constexpr std::size_t kDefaultBytes = std::size_t(1) << 30;  // 1 GiB

  explicit TPictureHistory(std::size_t maxSteps = kDefaultSteps,
                           std::size_t maxBytes = kDefaultBytes)
      : maxSteps_(maxSteps), maxBytes_(maxBytes) {}

  void Clear();
  /// Records the state left by a change (the change itself is what is
  /// shown now); forgets every redo step.
  void Push(TState before);
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  /// Returns the state before the last change and keeps `current` for
  /// Redo. Only when `CanUndo()`.
  TState Undo(TState current);
  /// The reverse of `Undo`. Only when `CanRedo()`.
  TState Redo(TState current);

  std::size_t UndoCount() const { return undo_.size(); }
  std::size_t RedoCount() const { return redo_.size(); }
  std::size_t Bytes() const;
  std::size_t MaxSteps() const { return maxSteps_; }
  std::size_t MaxBytes() const { return maxBytes_; }

 private:
  static std::size_t SizeOf(const TState& s);
  void Trim();

  std::size_t maxSteps_;
  std::size_t maxBytes_;
  std::deque<TState> undo_;  // oldest first
  std::deque<TState> redo_;  // next redo last
};
