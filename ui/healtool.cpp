#include "healtool.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "maskoverlay.h"
#include "paintview.h"

namespace {

// Above the selection's tint, below its outline.
constexpr qreal kStrokeZ = 0.6;
constexpr double kStrokeOpacity = 0.5;

}  // namespace

QRect PaintDisc(TDibBitmap& mask, const QPointF& centre, double radius,
                std::uint8_t value) {
  const int w = mask.GetWidth(), h = mask.GetHeight();
  const int x0 = std::max(0, int(std::floor(centre.x() - radius)));
  const int x1 = std::min(w - 1, int(std::ceil(centre.x() + radius)));
  const int y0 = std::max(0, int(std::floor(centre.y() - radius)));
  const int y1 = std::min(h - 1, int(std::ceil(centre.y() + radius)));
  if (x0 > x1 || y0 > y1) return QRect();
  for (int y = y0; y <= y1; ++y) {
    std::uint8_t* row = mask.GetScanLine(y);
    const double dy = y + 0.5 - centre.y();
    for (int x = x0; x <= x1; ++x) {
      const double dx = x + 0.5 - centre.x();
      if (dx * dx + dy * dy <= radius * radius) row[x] = value;
    }
  }
  return QRect(QPoint(x0, y0), QPoint(x1, y1));
}

THealTool::THealTool(TPaintView& view) : TViewTool(view) {
  overlay_ = new TMaskOverlay(stroke_);
  overlay_->setZValue(kStrokeZ);
  view_.scene()->addItem(overlay_);
}

// Taken out of the view's scene (still there: the view's members go
// before its children) before the stroke it draws goes.
THealTool::~THealTool() { delete overlay_; }

double THealTool::Margin(int diameter) {
  return std::max(2.0, 0.25 * diameter / 2.0);
}

void THealTool::Press(const QPointF& at, const QPointF&,
                      Qt::KeyboardModifiers) {
  const TDibBitmap& picture = view_.IEBitmap();
  if (picture.IsEmpty()) return;
  if (stroke_.GetWidth() != picture.GetWidth() ||
      stroke_.GetHeight() != picture.GetHeight()) {
    stroke_ = TDibBitmap(picture.GetWidth(), picture.GetHeight(),
                         TPixelFormat::ie8g);
    overlay_->SizeChanged();
    touched_ = QRect();
  }
  Clear();
  // The stroke shows in the selection's colour, whatever its opacity.
  overlay_->SetTint(view_.SelectionTint(), kStrokeOpacity);
  drawing_ = true;
  lastDab_ = at;
  Dab(at);
}

void THealTool::Move(const QPointF& at, Qt::MouseButtons buttons) {
  if (drawing_ && (buttons & Qt::LeftButton)) StrokeTo(at);
}

void THealTool::Release(const QPointF& at) {
  if (!drawing_) return;
  StrokeTo(at);
  drawing_ = false;
  // The stroke grown by the margin, as a selection of the picture's size.
  const double radius = view_.BrushSize() / 2.0 + Margin(view_.BrushSize());
  TDibBitmap area(stroke_.GetWidth(), stroke_.GetHeight(), TPixelFormat::ie8g);
  for (const QPointF& centre : dabs_) PaintDisc(area, centre, radius, 255);
  dabs_.clear();
  Clear();
  emit view_.HealStroke(area);
}

bool THealTool::KeyPress(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape || !drawing_) return false;
  Cancel();
  return true;
}

void THealTool::Cancel() {
  drawing_ = false;
  dabs_.clear();
  Clear();
}

void THealTool::Dab(const QPointF& centre) {
  dabs_.push_back(centre);
  const QRect painted =
      PaintDisc(stroke_, centre, view_.BrushSize() / 2.0, 255);
  if (painted.isEmpty()) return;
  touched_ |= painted;
  overlay_->update(QRectF(painted));
}

void THealTool::StrokeTo(const QPointF& to) {
  DabsAlong(lastDab_, to, view_.BrushSize(), [this](const QPointF& at) { Dab(at); });
  lastDab_ = to;
}

// Only the part painted is cleared: a stroke on a large photograph is a
// small part of it.
void THealTool::Clear() {
  if (touched_.isEmpty() || stroke_.IsEmpty()) {
    touched_ = QRect();
    return;
  }
  for (int y = touched_.top(); y <= touched_.bottom(); ++y) {
    std::memset(stroke_.GetScanLine(y) + touched_.left(), 0,
                std::size_t(touched_.width()));
  }
  overlay_->update(QRectF(touched_));
  touched_ = QRect();
}
