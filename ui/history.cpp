#include "history.h"

#include <utility>

void TPictureHistory::Clear() {
  undo_.clear();
  redo_.clear();
}

std::size_t TPictureHistory::SizeOf(const TState& s) {
  return std::size_t(s.picture.GetRowStride()) *
         std::size_t(s.picture.GetHeight());
}

std::size_t TPictureHistory::Bytes() const {
  std::size_t total = 0;
  for (const TState& s : undo_) total += SizeOf(s);
  for (const TState& s : redo_) total += SizeOf(s);
  return total;
}

void TPictureHistory::Push(TState before) {
  redo_.clear();
  undo_.push_back(std::move(before));
  Trim();
}

TPictureHistory::TState TPictureHistory::Undo(TState current) {
  TState previous = std::move(undo_.back());
  undo_.pop_back();
  redo_.push_back(std::move(current));
  Trim();
  return previous;
}

TPictureHistory::TState TPictureHistory::Redo(TState current) {
  TState next = std::move(redo_.back());
  redo_.pop_back();
  undo_.push_back(std::move(current));
  Trim();
  return next;
}

// The oldest undo steps go first; redo steps only once no undo step is
// left, the farthest first.
void TPictureHistory::Trim() {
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
