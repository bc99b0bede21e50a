#include "selecttools.h"

#include <QKeyEvent>
#include <QLineF>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// A click this close (screen pixels) to the first corner closes a polygon.
constexpr qreal kCloseDistance = 4;

TSelectOp OpFor(Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::ShiftModifier) return TSelectOp::Add;
  if (modifiers & Qt::ControlModifier) return TSelectOp::Subtract;
  return TSelectOp::Replace;
}

QPainterPath PolygonPath(const QPolygonF& polygon) {
  QPainterPath path;
  path.addPolygon(polygon);
  return path;
}

}  // namespace

// ---- Outlines ---------------------------------------------------------------

void TOutlineTool::Start(const QPointF& at, Qt::KeyboardModifiers modifiers) {
  drawing_ = true;
  op_ = OpFor(modifiers);
  track_ = QPolygonF{at};
}

void TOutlineTool::Show(const QPainterPath& path) { view_.ShowOutline(path); }

bool TOutlineTool::KeyPress(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape || !drawing_) return false;
  Cancel();
  return true;
}

// The outline of the selection held comes back.
void TOutlineTool::Cancel() {
  if (!drawing_) return;
  drawing_ = false;
  track_.clear();
  view_.ShowOutline(view_.SelectionOutline());
}

void TLassoTool::Press(const QPointF& at, const QPointF&,
                       Qt::KeyboardModifiers modifiers) {
  Start(at, modifiers);
}

void TLassoTool::Move(const QPointF& at, Qt::MouseButtons buttons) {
  if (!drawing_ || !(buttons & Qt::LeftButton)) return;
  track_ << at;
  Show(PolygonPath(track_));
}

void TLassoTool::Release(const QPointF& at) {
  if (!drawing_) return;
  track_ << at;
  const QPolygonF polygon = track_;
  drawing_ = false;
  track_.clear();
  // Fewer than 3 points: a click, which drops a selection it replaces.
  view_.SelectPolygon(polygon, op_);
}

void TPolygonTool::Press(const QPointF& at, const QPointF& viewAt,
                         Qt::KeyboardModifiers modifiers) {
  if (!drawing_) {
    Start(at, modifiers);
    pointer_ = at;
    return;
  }
  // A click on the first corner closes the polygon.
  if (track_.size() >= 3 &&
      QLineF(view_.PictureToView(track_.first()), viewAt).length() <=
          kCloseDistance) {
    Finish();
    return;
  }
  if (track_.last() != at) track_ << at;  // second press of a double-click
  pointer_ = at;
  Show(PolygonPath(track_));
}

// The rubber band from the last corner follows the pointer.
void TPolygonTool::Move(const QPointF& at, Qt::MouseButtons) {
  if (!drawing_) return;
  pointer_ = at;
  ShowWithBand();
}

// The press before the double-click has normally placed the corner
// already; a double-click right after a polygon closed starts nothing.
bool TPolygonTool::DoubleClick(const QPointF& at, const QPointF&,
                               Qt::KeyboardModifiers) {
  if (drawing_) {
    if (track_.isEmpty() || track_.last() != at) track_ << at;
    Finish();
  }
  return true;
}

// Backspace takes back the last corner (the first one too, which drops
// the polygon).
bool TPolygonTool::KeyPress(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backspace && drawing_) {
    track_.removeLast();
    if (track_.isEmpty()) {
      Cancel();
    } else {
      ShowWithBand();
    }
    return true;
  }
  return TOutlineTool::KeyPress(event);
}

void TPolygonTool::Finish() {
  const QPolygonF polygon = track_;
  drawing_ = false;
  track_.clear();
  view_.SelectPolygon(polygon, op_);
}

void TPolygonTool::ShowWithBand() {
  QPainterPath path = PolygonPath(track_);
  path.lineTo(pointer_);
  Show(path);
}

void TEllipseTool::Press(const QPointF& at, const QPointF&,
                         Qt::KeyboardModifiers modifiers) {
  Start(at, modifiers);
  anchor_ = at;
}

void TEllipseTool::Move(const QPointF& at, Qt::MouseButtons buttons) {
  if (!drawing_ || !(buttons & Qt::LeftButton)) return;
  QPainterPath path;
  path.addEllipse(QRectF(anchor_, at).normalized());
  Show(path);
}

void TEllipseTool::Release(const QPointF& at) {
  if (!drawing_) return;
  drawing_ = false;
  track_.clear();
  view_.SelectEllipse(QRectF(anchor_, at), op_);  // empty box: a click
}

// ---- Brush ------------------------------------------------------------------

void TBrushTool::Press(const QPointF& at, const QPointF&,
                       Qt::KeyboardModifiers modifiers) {
  drawing_ = true;
  // Ctrl erases; a plain or Shift stroke paints (adds).
  erase_ = (modifiers & Qt::ControlModifier) != 0;
  view_.StartBrush(exclusion_, erase_);
  lastDab_ = at;
  view_.PaintDab(at, erase_, exclusion_);
}

void TBrushTool::Move(const QPointF& at, Qt::MouseButtons buttons) {
  if (drawing_ && (buttons & Qt::LeftButton)) StrokeTo(at);
}

void TBrushTool::Release(const QPointF& at) {
  if (!drawing_) return;
  StrokeTo(at);
  drawing_ = false;
  view_.FinishBrush(exclusion_);
}

void TBrushTool::Cancel() {
  if (!drawing_) return;
  drawing_ = false;
  view_.FinishBrush(exclusion_);
}

void TBrushTool::StrokeTo(const QPointF& to) {
  DabsAlong(lastDab_, to, view_.BrushSize(),
            [this](const QPointF& at) { view_.PaintDab(at, erase_, exclusion_); });
  lastDab_ = to;
}
