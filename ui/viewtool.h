#pragma once

#include <QPointF>
#include <algorithm>
#include <cmath>
#include <QRect>
#include <Qt>

#include "dibbitmap.h"

class QKeyEvent;
class QPainter;
class TPaintView;

/// A mouse tool of the image view. The view keeps panning, zooming and
/// the attached mouse handlers to itself and forwards the rest of its
/// mouse and key events to the tool in force, with positions already in
/// picture coordinates (fractional, y downwards).
class TViewTool {
 public:
  explicit TViewTool(TPaintView& view) : view_(view) {}
  virtual ~TViewTool() = default;
  TViewTool(const TViewTool&) = delete;
  TViewTool& operator=(const TViewTool&) = delete;

  /// The left button went down at `at`; `viewAt` is the same point in
  /// the viewport (for distances measured on screen).
  virtual void Press(const QPointF& at, const QPointF& viewAt,
                     Qt::KeyboardModifiers modifiers) = 0;
  /// The pointer moved (any buttons, also none).
  virtual void Move(const QPointF& at, Qt::MouseButtons buttons) {
    (void)at;
    (void)buttons;
  }
  /// The left button came up.
  virtual void Release(const QPointF& at) { (void)at; }
  /// A double-click of the left button; false leaves it to be taken as
  /// another press.
  virtual bool DoubleClick(const QPointF& at, const QPointF& viewAt,
                           Qt::KeyboardModifiers modifiers) {
    (void)at;
    (void)viewAt;
    (void)modifiers;
    return false;
  }
  /// A key while the view has the focus; true when the tool used it.
  virtual bool KeyPress(QKeyEvent* event) {
    (void)event;
    return false;
  }
  /// Drops whatever is being drawn (the tool is switched, or a run starts).
  virtual void Cancel() {}
  /// True while a stroke or an outline is in progress.
  virtual bool Drawing() const = 0;
  /// Whether the view shows the brush's circle at the pointer.
  virtual bool ShowsBrush() const { return false; }
  /// Whether the view scrolls after the pointer held past its edge.
  virtual bool FollowsPastEdge() const { return false; }

 protected:
  TPaintView& view_;
};

/// Paints every pixel of `mask` (8-bit grey) whose centre lies within the
/// circle of radius `radius` about `centre` with `value`; returns the
/// pixels it may have changed (clipped to the mask).
QRect PaintDisc(TDibBitmap& mask, const QPointF& centre, double radius,
                std::uint8_t value);

/// Calls `dab(centre)` for the dabs of a brush of `brushSize` pixels moved
/// from `from` (already dabbed) to `to`: a quarter of the brush apart, and
/// at least half a pixel, so that a fast stroke leaves no gaps.
template <class F>
void DabsAlong(const QPointF& from, const QPointF& to, int brushSize, F&& dab) {
  const double step = std::max(0.5, brushSize / 4.0);
  const QPointF delta = to - from;
  const double length = std::hypot(delta.x(), delta.y());
  const int steps = int(std::ceil(length / step));
  for (int i = 1; i <= steps; ++i) dab(from + delta * (double(i) / steps));
}
