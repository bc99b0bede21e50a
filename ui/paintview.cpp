/*
 * Shows a picture in a QGraphicsView whose scene holds the picture item (drawn straight from the
 * bitmap's memory, or from halved copies when zoomed out), two mask tints (the exclusion layer
 * exclusion_ under the selection mask_), a two-pen outline and the vector object layer on top.
 * Every finished selection change, from paths, masks, inversion or brush strokes, goes through
 * CommitMask, which counts and bounds the mask, stores the outline, limits the tint and emits
 * SelectionChanged. Brush strokes paint into mask_ or exclusion_ through PaintDab between
 * StartBrush and FinishBrush. Mouse events go first to hand panning (middle button, or left with
 * Space held), then to the optional handlers, then to the tool of the current mouse interaction.
 * The zoom is kept in percent of device pixels and turned into the view's scale by Scale.
 */
#include "paintview.h"

#include "healtool.h"
#include "maskoverlay.h"
#include "selecttools.h"

#include <QBitmap>
#include <QContextMenuEvent>
#include <QRegion>
#include <QGraphicsEllipseItem>
#include <QGraphicsItem>
#include <QGraphicsLineItem>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// Stacking order of the scene's layers.
constexpr qreal kPictureZ = 0;
// The exclusion tint lies under the selection tint, so where both are marked the selection's
// colour shows on top.
constexpr qreal kExclusionZ = 0.4;
constexpr qreal kTintZ = 0.5;
// The outline lies above both tints; the vector objects use 2 and lie above it.
constexpr qreal kOutlineZ = 1;

// Zoom steps of Zoom In and Zoom Out (percent).
constexpr double kZoomLadder[] = {1,   2,   3,    5,    6.25, 8.33, 10,
                                  12.5, 16.67, 20, 25, 33.33, 50,  66.67,
                                  100, 150, 200, 300, 400,  600,  800,
                                  1200, 1600, 2400, 3200};
// Ctrl+wheel: one step of the zoom ladder per notch (120 eighths of a
// degree); smaller deltas (touch pads) add up to a notch.
constexpr int kWheelNotch = 120;
// While drawing past the viewport's edge: one scroll step per tick, at
// most this far (viewport pixels).
constexpr int kAutoScrollMs = 25;
// A pointer 100 viewport pixels past an edge still scrolls only 40 pixels per 25 ms tick.
constexpr int kAutoScrollMax = 40;

// A QImage over the bitmap's memory, without a copy. The bitmap stores its
// rows bottom-up, so memory row j of the image is picture row h - 1 - j;
// whoever draws it flips it back.
QImage WrapRows(const TDibBitmap& bitmap) {
  // Only 3-byte and 8-bit grey bitmaps can be wrapped; any other format gives a null image, which
  // every caller treats as nothing to draw.
  QImage::Format format;
  switch (bitmap.GetPixelFormat()) {
    case TPixelFormat::ie24RGB:
      format = QImage::Format_BGR888;
      break;
    case TPixelFormat::ie8g:
      format = QImage::Format_Grayscale8;
      break;
    default:
      return QImage();
  }
  if (bitmap.IsEmpty()) return QImage();
  // The QImage reads the bitmap's own memory with the bitmap's row stride, so it is only good
  // while the bitmap is neither freed nor reallocated; each caller makes it anew per use.
  return QImage(bitmap.Bits(), bitmap.GetWidth(), bitmap.GetHeight(),
                qsizetype(bitmap.GetRowStride()), format);
}

// Draws the `exposed` part (picture coordinates) of an image whose rows
// are stored bottom-up, as the bitmaps keep them, pixel for pixel.
void DrawBottomUp(QPainter* painter, const QImage& rows, const QRect& exposed) {
  // With h = 100 and picture rows 10 to 19 exposed, source starts at memory row 100 - 19 - 1 = 80
  // and covers 80 to 89.
  const int h = rows.height();
  // Picture rows [y0, y1) are memory rows [h - y1, h - y0).
  const QRect source(exposed.x(), h - exposed.bottom() - 1, exposed.width(),
                     exposed.height());
  painter->save();
  // Nearest-pixel sampling, so that each picture pixel shows as a sharp square when zoomed in.
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  // The flip maps memory row y to h - y, so memory rows [80, 90) land on picture rows [10, 20).
  painter->translate(0, h);
  painter->scale(1, -1);
  painter->drawImage(QRectF(source), rows, QRectF(source));
  painter->restore();
}

}  // namespace

// Draws the view's picture straight from its bitmap, only the exposed part.
// Below half size it draws from reduced copies (each half the one before,
// averaged over their pixels), made on the first such paint after the
// picture changed: sampling single pixels of a large photograph shows
// moire and shimmer.
class TPaintView::TPictureItem : public QGraphicsItem {
 public:
  explicit TPictureItem(const TDibBitmap& picture) : picture_(picture) {
    // Without this flag exposedRect is not filled in, and paint could not limit itself to the part
    // that needs drawing.
    setFlag(ItemUsesExtendedStyleOption);
  }
  /// Draws `other` (same size) instead of the picture; null: the picture.
  void ShowInstead(const TDibBitmap* other) {
    // The same bitmap again keeps its reduced copies.
    if (other == instead_) return;
    instead_ = other;
    // The copies were of the image shown before and would show the wrong pixels.
    reduced_.clear();
    update();
  }

  void SizeChanged() { prepareGeometryChange(); }
  /// The pixels changed: the reduced copies are stale.
  void PixelsChanged() { reduced_.clear(); }
  /// The pixels inside `area` changed: each reduced copy is made again
  /// over the part that covers it, from the level below.
  void PixelsChanged(const QRect& area) {
    // With no copies there is nothing to patch and the next zoomed-out paint makes them; while
    // another bitmap is shown the copies are of it, not of picture_, so they are dropped.
    if (reduced_.empty() || instead_) {
      reduced_.clear();
      return;
    }
    const QImage rows = WrapRows(picture_);
    // Only 3-byte copies can be patched by HalveInto; copies of a grey picture come from
    // QImage::scaled and are made again whole.
    if (rows.isNull() || rows.format() != QImage::Format_BGR888) {
      reduced_.clear();
      return;
    }
    // Level 0 reads the bitmap's bottom-up rows, every higher level reads the upright level below
    // it.
    QRect part = area.intersected(rows.rect());
    for (std::size_t k = 0; k < reduced_.size() && !part.isEmpty(); ++k) {
      const QImage& from = k == 0 ? rows : reduced_[k - 1];
      const bool bottomUp = k == 0;
      QImage& to = reduced_[k];
      // The reduced pixels whose 2 x 2 source touches the part.
      const QRect half = QRect(QPoint(part.left() / 2, part.top() / 2),
                               QPoint(part.right() / 2, part.bottom() / 2))
                             .intersected(to.rect());
      HalveInto(from.constBits(), from.bytesPerLine(), from.width(),
                from.height(), bottomUp, to, half);
      part = half;
    }
  }

  QRectF boundingRect() const override {
    return QRectF(0, 0, picture_.GetWidth(), picture_.GetHeight());
  }

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
             QWidget*) override {
    const TDibBitmap& shown = instead_ ? *instead_ : picture_;
    const QImage rows = WrapRows(shown);
    if (rows.isNull()) return;
    const QRect exposed =
        option->exposedRect.toAlignedRect().intersected(rows.rect());
    if (exposed.isEmpty()) return;
    // Device pixels per picture pixel: on a screen scaled to 2x, 50 % still
    // shows every picture pixel.
    const double scale = painter->worldTransform().m11() *
                         (painter->device() ? painter->device()->devicePixelRatioF()
                                            : 1.0);
    if (scale < 0.5) {
      // The level is upright, so the exposed picture rectangle maps into it by one factor with no
      // flip.
      const QImage& level = Reduced(rows, scale);
      // For a picture 1001 wide, level 0 is 500 wide and f is about 0.4995.
      const double f = double(level.width()) / rows.width();
      painter->save();
      // Smooth sampling blends the reduced pixels as the painter shrinks them further to the exact
      // zoom.
      painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter->drawImage(QRectF(exposed), level,
                         QRectF(exposed.x() * f, exposed.y() * f,
                                exposed.width() * f, exposed.height() * f));
      painter->restore();
      return;
    }
    // At half size and above every picture pixel is sampled straight from the bitmap.
    DrawBottomUp(painter, rows, exposed);
  }

 private:
  // Half the size of a 3-byte-per-pixel image, each pixel the mean of
  // the 2 x 2 it covers (an odd last row or column is left out); upright
  // even when the source rows are stored bottom-up.
  static QImage Halve(const uchar* bits, qsizetype stride, int w, int h,
                      bool bottomUp) {
    // At least one pixel each way, so a one-pixel-wide image still halves to one column.
    const int hw = std::max(1, w / 2), hh = std::max(1, h / 2);
    QImage half(hw, hh, QImage::Format_BGR888);
    HalveInto(bits, stride, w, h, bottomUp, half, half.rect());
    return half;
  }
  // The pixels `area` of `half` (the halved image of `bits`) made again.
  static void HalveInto(const uchar* bits, qsizetype stride, int w, int h,
                        bool bottomUp, QImage& half, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      // Rows past the end are clamped to the last one, so with h = 1 both rows are row 0 and an
      // odd last row is never read past.
      const int r0 = std::min(2 * y, h - 1), r1 = std::min(2 * y + 1, h - 1);
      const uchar* a = bits + stride * (bottomUp ? h - 1 - r0 : r0);
      // Bottom-up sources are read from the end, which makes the halved image upright.
      const uchar* b = bits + stride * (bottomUp ? h - 1 - r1 : r1);
      uchar* out = half.scanLine(y);
      for (int x = area.left(); x <= area.right(); ++x) {
        const int c0 = 3 * std::min(2 * x, w - 1);
        // As for rows, the second column is clamped to the last one, so a one-pixel-wide image
        // averages that column with itself.
        const int c1 = 3 * std::min(2 * x + 1, w - 1);
        for (int c = 0; c < 3; ++c) {
          // The + 2 rounds to nearest: 1 + 2 + 2 + 2 = 7 gives (7 + 2) / 4 = 2, where 7 / 4 would
          // give 1.
          out[3 * x + c] =
              uchar((a[c0 + c] + a[c1 + c] + b[c0 + c] + b[c1 + c] + 2) / 4);
        }
      }
    }
  }

  // The smallest reduced copy still at least as large as the zoom shows
  // the picture (upright, unlike the bitmap's rows).
  const QImage& Reduced(const QImage& rows, double scale) {
    if (reduced_.empty()) {
      // The first level comes from the bitmap's bottom-up rows: halved directly for 3-byte pixels,
      // otherwise scaled by Qt and then mirrored upright.
      reduced_.push_back(
          rows.format() == QImage::Format_BGR888
              ? Halve(rows.constBits(), rows.bytesPerLine(), rows.width(),
                      rows.height(), true)
              : rows.scaled(std::max(1, rows.width() / 2),
                            std::max(1, rows.height() / 2),
                            Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .mirrored(false, true));
    }
    // Level k is 1 / 2^(k + 1) of the picture and f its size.
    double f = 0.5;
    std::size_t k = 0;
    // With scale 0.1: level 0 (f 0.5), then level 1 (0.25) and level 2 (0.125), where 0.0625 < 0.1
    // stops, so the eighth-size copy is drawn; with scale 0.3 it stays at level 0.
    while (f / 2 >= scale && reduced_[k].width() > 1 &&
           reduced_[k].height() > 1) {
      // Levels are made only as deep as some zoom needed them and kept until the pixels change.
      if (k + 1 == reduced_.size()) {
        const QImage& last = reduced_[k];
        reduced_.push_back(
            last.format() == QImage::Format_BGR888
                ? Halve(last.constBits(), last.bytesPerLine(), last.width(),
                        last.height(), false)
                : last.scaled(std::max(1, last.width() / 2),
                              std::max(1, last.height() / 2),
                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      }
      ++k;
      f /= 2;
    }
    return reduced_[k];
  }

  const TDibBitmap& picture_;
  const TDibBitmap* instead_ = nullptr;
  // The halved copies, upright; empty until the first paint below half size.
  std::vector<QImage> reduced_;
};

TPaintView::TPaintView(QWidget* parent) : QGraphicsView(parent) {
  scene_ = new QGraphicsScene(this);
  setScene(scene_);
  setAlignment(Qt::AlignCenter);
  // The Zoom In, Zoom Out and wheel paths keep their own anchor through ZoomAt.
  setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
  setDragMode(QGraphicsView::NoDrag);
  setBackgroundBrush(palette().window());
  setFrameShape(QFrame::NoFrame);
  viewport()->setCursor(Qt::CrossCursor);
  // Moves without a button must arrive for PointerMoved and the brush's circle.
  viewport()->setMouseTracking(true);
  setMouseTracking(true);

  pictureItem_ = new TPictureItem(picture_);
  pictureItem_->setZValue(kPictureZ);
  scene_->addItem(pictureItem_);
  exclusionItem_ = new TMaskOverlay(exclusion_);
  exclusionItem_->setZValue(kExclusionZ);
  // The exclusion tint's opacity stays 0.45; SetExclusionTint changes only its colour.
  exclusionItem_->SetTint(exclusionTint_, 0.45);
  scene_->addItem(exclusionItem_);
  tintItem_ = new TMaskOverlay(mask_);
  tintItem_->setZValue(kTintZ);
  tintItem_->SetTint(tint_, tintOpacity_);
  scene_->addItem(tintItem_);

  // Width 0 pens are one device pixel wide at any zoom; black dashes over a white line keep the
  // outline visible on dark and light pictures.
  QPen under(Qt::white, 0);
  QPen over(Qt::black, 0, Qt::CustomDashLine);
  over.setDashPattern({4, 4});
  outlineUnder_ = scene_->addPath(QPainterPath(), under);
  outlineOver_ = scene_->addPath(QPainterPath(), over);
  outlineUnder_->setZValue(kOutlineZ);
  outlineOver_->setZValue(kOutlineZ);
  // No scene area until a picture is set; Update sets it to the picture's size.
  scene_->setSceneRect(QRectF());
  objects_ = std::make_unique<TObjectLayer>(*scene_);
  // tools_ is indexed by the mouse interaction; one without an entry has a null tool, which every
  // caller of Tool() checks.
  tools_[std::size_t(TMouseInteract::SelectLasso)] =
      std::make_unique<TLassoTool>(*this);
  tools_[std::size_t(TMouseInteract::SelectPolygon)] =
      std::make_unique<TPolygonTool>(*this);
  tools_[std::size_t(TMouseInteract::SelectCircle)] =
      std::make_unique<TEllipseTool>(*this);
  tools_[std::size_t(TMouseInteract::Brush)] =
      std::make_unique<TBrushTool>(*this, false);
  tools_[std::size_t(TMouseInteract::ExcludeBrush)] =
      std::make_unique<TBrushTool>(*this, true);
  tools_[std::size_t(TMouseInteract::Heal)] = std::make_unique<THealTool>(*this);
}

TPaintView::~TPaintView() = default;

// ---- Picture ----------------------------------------------------------------

void TPaintView::SetBitmap(TDibBitmap picture) {
  // A picture of the same size keeps the selection, the exclusion layer and the before picture;
  // with a new size they would no longer match its pixels.
  const bool sameSize = picture.GetWidth() == picture_.GetWidth() &&
                        picture.GetHeight() == picture_.GetHeight();
  picture_ = std::move(picture);
  if (!sameSize) {
    DeSelect();
    ClearExclusion();
    before_ = nullptr;
    pictureItem_->ShowInstead(nullptr);
  }
  // Update drops the reduced copies and resizes every layer and the scene.
  Update();
}

void TPaintView::UpdateArea(const QRect& changed) {
  // Only the reduced copies over the changed area are remade, instead of all of them at the next
  // paint.
  pictureItem_->PixelsChanged(changed);
  pictureItem_->update(QRectF(changed));
  viewport()->update();
}

void TPaintView::Update() {
  pictureItem_->PixelsChanged();
  pictureItem_->SizeChanged();
  tintItem_->SizeChanged();
  exclusionItem_->SizeChanged();
  scene_->setSceneRect(QRectF(0, 0, picture_.GetWidth(), picture_.GetHeight()));
  pictureItem_->update();
  viewport()->update();
}

// ---- Zoom and coordinates ---------------------------------------------------

void TPaintView::SetZoom(double percent) {
  // The negated test also rejects NaN, which a plain percent <= 0 would let through.
  if (!(percent > 0)) return;
  // The transform is set even for the same percent, so a changed screen ratio takes effect; the
  // signal goes out only for a new percent.
  const bool changed = percent != zoom_;
  zoom_ = percent;
  const double f = Scale();
  setTransform(QTransform::fromScale(f, f));
  if (changed) emit ZoomChanged(zoom_);
}

double TPaintView::Scale() const {
  // At 100 % on a 2x screen this gives 0.5 logical pixels per picture pixel, which is one device
  // pixel.
  const double ratio = devicePixelRatioF();
  return zoom_ / 100.0 / (ratio > 0 ? ratio : 1.0);
}

void TPaintView::ZoomAt(double percent, const QPointF& anchor) {
  // Callers get clamped to MinZoom and MaxZoom here, whatever step they asked for.
  percent = std::clamp(percent, MinZoom(), MaxZoom());
  // The picture point under the anchor is taken before the zoom changes.
  const QPointF fixed = ViewToPicture(anchor);
  SetZoom(percent);
  // Scroll so that the same picture point is under the anchor again (as
  // far as the scroll range allows: a picture smaller than the viewport
  // stays centred).
  const QPointF drift = PictureToView(fixed) - anchor;
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                  int(std::lround(drift.x())));
  verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                int(std::lround(drift.y())));
}

void TPaintView::ZoomIn() {
  for (double level : kZoomLadder) {
    // The 0.1 % margin treats a ladder step as the current zoom when within it: at 16.666 % the
    // 16.67 step is skipped and Zoom In goes to 20 %; at the top step nothing happens.
    if (level > zoom_ * 1.001) {
      ZoomAt(level, QRectF(viewport()->rect()).center());
      return;
    }
  }
}

void TPaintView::ZoomOut() {
  for (auto it = std::rbegin(kZoomLadder); it != std::rend(kZoomLadder);
       ++it) {
    // The same margin downwards; at the bottom step nothing happens.
    if (*it < zoom_ / 1.001) {
      ZoomAt(*it, QRectF(viewport()->rect()).center());
      return;
    }
  }
}

void TPaintView::ZoomToFit() {
  if (picture_.IsEmpty()) return;
  // Without scroll bars, since the fitted picture needs none.
  const QSize room = maximumViewportSize();
  // f is device pixels per picture pixel: a 4000 x 3000 picture in 800 x 600 of room at ratio 1
  // gives 0.2, that is 20 %.
  const double f = std::min(double(room.width()) / picture_.GetWidth(),
                            double(room.height()) / picture_.GetHeight()) *
                   devicePixelRatioF();
  // Rounded down to a hundredth of a percent, so that no scroll bar
  // appears for a fraction of a pixel.
  SetZoom(std::clamp(std::floor(f * 10000) / 100, MinZoom(), MaxZoom()));
  centerOn(picture_.GetWidth() / 2.0, picture_.GetHeight() / 2.0);
}

void TPaintView::Pan(int dx, int dy) {
  // Dragging right by dx lowers the scroll value, so the picture moves with the pointer.
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx);
  verticalScrollBar()->setValue(verticalScrollBar()->value() - dy);
}

void TPaintView::SetEmptyText(const QString& text) {
  emptyText_ = text;
  viewport()->update();
}

void TPaintView::SetViewXY(int x, int y) {
  const double f = Scale();
  // Scroll values are logical pixels, so picture point x is scrolled to x times Scale.
  horizontalScrollBar()->setValue(int(std::lround(x * f)));
  verticalScrollBar()->setValue(int(std::lround(y * f)));
}

QPointF TPaintView::ViewToPicture(const QPointF& p) const {
  return viewportTransform().inverted().map(p);
}

QPointF TPaintView::PictureToView(const QPointF& p) const {
  return viewportTransform().map(p);
}

// The centre of viewport pixel x decides which picture pixel it shows.
int TPaintView::XScr2Bmp(int x) const {
  // At 200 % with no scroll, viewport x = 3 has its centre 3.5 at picture x 1.75, so pixel 1.
  return int(std::floor(ViewToPicture(QPointF(x + 0.5, 0)).x()));
}

int TPaintView::YScr2Bmp(int y) const {
  return int(std::floor(ViewToPicture(QPointF(0, y + 0.5)).y()));
}

// ---- Selection --------------------------------------------------------------

void TPaintView::DeSelect() {
  // The signal goes out only when a selection existed.
  const bool had = selected_;
  selected_ = false;
  selectedPixels_ = 0;
  mask_ = TDibBitmap();
  tintItem_->SetBounds(QRect());
  // The tint hidden by HideTintUntilChange comes back with the next selection.
  tintItem_->setVisible(true);
  tintItem_->update();
  selectionBox_ = QRect();
  outline_ = QPainterPath();
  // While a tool draws, the outline items show the tool's path and are left alone.
  if (!ToolDrawing()) ShowOutline(QPainterPath());
  if (had) emit SelectionChanged();
}

void TPaintView::SelectPath(const QPainterPath& outline) {
  SelectPath(outline, TSelectOp::Replace);
}

void TPaintView::SelectPath(const QPainterPath& outline, TSelectOp op) {
  if (picture_.IsEmpty()) {
    DeSelect();
    return;
  }
  const int w = picture_.GetWidth(), h = picture_.GetHeight();
  QPainterPath closed = outline;
  // Closing makes an open lasso path fill back to its start.
  closed.closeSubpath();
  // With winding fill a lasso that crosses itself is selected whole, not in alternate pieces.
  closed.setFillRule(Qt::WindingFill);
  QImage raster(w, h, QImage::Format_Grayscale8);
  raster.fill(0);
  {
    QPainter p(&raster);
    // Without antialiasing each mask value is 0 or 255.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillPath(closed, QColor(255, 255, 255));
  }
  // With nothing selected, Add acts as Replace and Subtract has nothing to act on.
  if (op == TSelectOp::Replace || !selected_) {
    if (op == TSelectOp::Subtract) return;  // nothing to take away from
    TDibBitmap mask(w, h, TPixelFormat::ie8g);
    for (int y = 0; y < h; ++y) {
      std::memcpy(mask.GetScanLine(y), raster.constScanLine(y), std::size_t(w));
    }
    CommitMask(std::move(mask), closed);
    return;
  }
  TDibBitmap mask = mask_;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* dst = mask.GetScanLine(y);
    const uchar* src = raster.constScanLine(y);
    if (op == TSelectOp::Add) {
      // Adding keeps the stronger value of the old mask and the new shape.
      for (int x = 0; x < w; ++x) dst[x] = std::max(dst[x], src[x]);
    } else {
      // Subtracting clears every pixel the shape covers and keeps the others.
      for (int x = 0; x < w; ++x) dst[x] = src[x] ? 0 : dst[x];
    }
  }
  // The outline is only drawn; the mask decides what is selected.
  CommitMask(std::move(mask), op == TSelectOp::Add
                                  ? outline_.united(closed)
                                  : outline_.subtracted(closed));
}

void TPaintView::SelectAll() {
  if (picture_.IsEmpty()) return;
  QPainterPath path;
  path.addRect(0, 0, picture_.GetWidth(), picture_.GetHeight());
  SelectPath(path, TSelectOp::Replace);
}

void TPaintView::InvertSelection() {
  if (picture_.IsEmpty()) return;
  if (!selected_) {
    SelectAll();
    return;
  }
  const int w = picture_.GetWidth(), h = picture_.GetHeight();
  TDibBitmap mask = mask_;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = mask.GetScanLine(y);
    // Any non-zero value counts as selected, so it becomes 0 and every 0 becomes 255.
    for (int x = 0; x < w; ++x) row[x] = row[x] ? 0 : 255;
  }
  QPainterPath frame;
  frame.addRect(0, 0, w, h);
  // The outline is the picture's frame less the old outline.
  CommitMask(std::move(mask), frame.subtracted(outline_));
}

// Takes over a mask of the picture's size with its outline; a mask with
// nothing inside leaves no selection.
void TPaintView::CommitMask(TDibBitmap mask, const QPainterPath& outline) {
  const int w = mask.GetWidth(), h = mask.GetHeight();
  // x1 = -1 stays only when no row has a non-zero pixel.
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  long long count = 0;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = mask.GetScanLine(y);
    // count is the selected pixel count, with soft values counted as selected.
    for (int x = 0; x < w; ++x) count += src[x] != 0;
    const std::uint8_t* first =
        std::find_if(src, src + w, [](std::uint8_t v) { return v; });
    if (first == src + w) continue;
    const std::uint8_t* last = src + w - 1;
    while (!*last) --last;
    x0 = std::min(x0, int(first - src));
    x1 = std::max(x1, int(last - src));
    y0 = std::min(y0, y);
    // Rows are scanned in order, so the last row that has a mark is the bottom.
    y1 = y;
  }
  // An empty mask leaves no selection; DeSelect emits only if one existed.
  if (x1 < 0) {
    DeSelect();
    return;
  }
  mask_ = std::move(mask);
  selectedPixels_ = count;
  // Marks in columns 3 to 7 of rows 2 to 4 give the box 3, 2, 5 by 3.
  selectionBox_ = QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  outline_ = outline;
  selected_ = true;
  ShowOutline(outline_);
  // The tint only looks inside the selection's box.
  tintItem_->SetBounds(selectionBox_);
  tintItem_->setVisible(true);
  tintItem_->update();
  emit SelectionChanged();
}

namespace {

// The outline of a mask's non-zero pixels (picture coordinates), traced
// within their bounding box only.
QPainterPath OutlineOf(const TDibBitmap& mask) {
  const int w = mask.GetWidth(), h = mask.GetHeight();
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = mask.GetScanLine(y);
    const std::uint8_t* first =
        std::find_if(row, row + w, [](std::uint8_t v) { return v != 0; });
    if (first == row + w) continue;
    const std::uint8_t* last = row + w - 1;
    while (!*last) --last;
    x0 = std::min(x0, int(first - row));
    x1 = std::max(x1, int(last - row));
    y0 = std::min(y0, y);
    y1 = y;
  }
  // An empty mask has no outline.
  if (x1 < 0) return QPainterPath();
  const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  QImage mono(bw, bh, QImage::Format_Grayscale8);
  for (int y = 0; y < bh; ++y) {
    const std::uint8_t* src = mask.GetScanLine(y0 + y) + x0;
    uchar* dst = mono.scanLine(y);
    // Marks become black, because the threshold turns black into the bits a QBitmap counts as set.
    for (int x = 0; x < bw; ++x) dst[x] = src[x] ? 0 : 255;
  }
  // QBitmap: black (colour 1) is set.
  const QRegion region(QBitmap::fromImage(
      mono.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)));
  QPainterPath path;
  // The region was built within the bounding box, so it is moved back to picture coordinates.
  path.addRegion(region.translated(x0, y0));
  // Simplifying merges the region's many rectangles into one outline path.
  return path.simplified();
}

}  // namespace

void TPaintView::SetSelectionMask(const TDibBitmap& source) {
  // A mask that is not 8-bit or not of the picture's size clears the selection rather than being
  // used.
  if (picture_.IsEmpty() || source.GetWidth() != picture_.GetWidth() ||
      source.GetHeight() != picture_.GetHeight() ||
      source.GetPixelFormat() != TPixelFormat::ie8g) {
    DeSelect();
    return;
  }
  const int w = source.GetWidth(), h = source.GetHeight();
  TDibBitmap mask(w, h, TPixelFormat::ie8g);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = source.GetScanLine(y);
    std::uint8_t* dst = mask.GetScanLine(y);
    // Every non-zero value becomes 255, so a soft source mask selects fully.
    for (int x = 0; x < w; ++x) dst[x] = src[x] ? 255 : 0;
  }
  const QPainterPath outline = OutlineOf(mask);
  CommitMask(std::move(mask), outline);
}

// ---- Overlays ---------------------------------------------------------------

// An opacity that is not a number (a damaged settings file) keeps the one
// in force: clamping would pass it through.
void TPaintView::SetSelectionTint(const QColor& colour, double opacity) {
  tint_ = colour;
  if (!std::isnan(opacity)) tintOpacity_ = std::clamp(opacity, 0.0, 1.0);
  tintItem_->SetTint(tint_, tintOpacity_);
}

// The tint stays hidden until ShowTint, DeSelect, CommitMask or StartBrush shows it again.
void TPaintView::HideTintUntilChange() { tintItem_->setVisible(false); }

bool TPaintView::TintShown() const { return tintItem_->isVisible(); }

void TPaintView::ShowTint() { tintItem_->setVisible(true); }

void TPaintView::SetExclusionTint(const QColor& colour) {
  exclusionTint_ = colour;
  exclusionItem_->SetTint(colour, 0.45);
}

// Counts the marked pixels and bounds them, so that the overlay draws only
// where marks can be.
void TPaintView::CountExclusion() {
  exclusionPixels_ = 0;
  QRect box;
  for (int y = 0; y < exclusion_.GetHeight(); ++y) {
    const std::uint8_t* row = exclusion_.GetScanLine(y);
    int first = -1, last = -1;
    for (int x = 0; x < exclusion_.GetWidth(); ++x) {
      if (!row[x]) continue;
      ++exclusionPixels_;
      if (first < 0) first = x;
      last = x;
    }
    // The box grows by each row's span of marks.
    if (first >= 0) box |= QRect(first, y, last - first + 1, 1);
  }
  // A layer with no marks becomes empty, so the next dab makes it fresh and an erase stroke on it
  // does nothing.
  if (exclusionPixels_ == 0) exclusion_ = TDibBitmap();
  // With no marks the box is null, which the overlay takes as anywhere; its empty mask then draws
  // nothing.
  exclusionItem_->SetBounds(box);
}

void TPaintView::SetExclusionMask(const TDibBitmap& source) {
  if (picture_.IsEmpty() || source.GetWidth() != picture_.GetWidth() ||
      source.GetHeight() != picture_.GetHeight() ||
      source.GetPixelFormat() != TPixelFormat::ie8g) {
    ClearExclusion();
    return;
  }
  const int w = source.GetWidth(), h = source.GetHeight();
  exclusion_ = TDibBitmap(w, h, TPixelFormat::ie8g);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = source.GetScanLine(y);
    std::uint8_t* dst = exclusion_.GetScanLine(y);
    // Any non-zero value marks fully, as for the selection.
    for (int x = 0; x < w; ++x) dst[x] = src[x] ? 255 : 0;
  }
  CountExclusion();
  exclusionItem_->update();
  emit ExclusionChanged();
}

void TPaintView::ClearExclusion() {
  // The signal goes out only when marks existed.
  const bool had = exclusionPixels_ > 0;
  exclusion_ = TDibBitmap();
  exclusionPixels_ = 0;
  exclusionItem_->SetBounds(QRect());
  exclusionItem_->update();
  if (had) emit ExclusionChanged();
}

// ---- Brush ------------------------------------------------------------------

void TPaintView::SetBrushSize(int diameter) {
  // The diameter is kept between 1 and kMaxBrush, and a value outside becomes the nearest limit.
  diameter = std::clamp(diameter, 1, kMaxBrush);
  if (diameter == brushSize_) return;
  brushSize_ = diameter;
  viewport()->update();
  emit BrushSizeChanged(diameter);
}

void TPaintView::PaintDab(const QPointF& centre, bool erase, bool exclusion) {
  if (picture_.IsEmpty()) return;
  TDibBitmap& target = exclusion ? exclusion_ : mask_;
  TMaskOverlay* overlay = exclusion ? exclusionItem_ : tintItem_;
  const int w = picture_.GetWidth(), h = picture_.GetHeight();
  // Erasing on an empty layer does nothing; painting on it starts from an all-zero mask.
  const bool fresh = target.IsEmpty();
  if (fresh) {
    if (erase) return;
    target = TDibBitmap(w, h, TPixelFormat::ie8g);  // zero-filled
  }
  // The radius is half the diameter: a 15-pixel brush paints a disc of radius 7.5.
  const QRect painted =
      PaintDisc(target, centre, brushSize_ / 2.0, erase ? 0 : 255);
  if (painted.isEmpty()) return;
  // The first dab sets the overlay's bounds; painting later grows them, erasing leaves them, since
  // the old bounds still cover every remaining mark.
  if (fresh) {
    overlay->SetBounds(painted);
  } else if (!erase) {
    overlay->GrowBounds(painted);
  }
  // Only the dab's rectangle is drawn again.
  overlay->update(QRectF(painted));
}

void TPaintView::StartBrush(bool exclusion, bool erase) {
  // Painting the selection shows a tint hidden by HideTintUntilChange.
  tintItem_->setVisible(true);
  // A stroke that paints with nothing selected starts a new selection.
  if (!exclusion && !erase && !selected_) mask_ = TDibBitmap();
}

// The painted mask becomes the selection (or the layer) with its outline.
void TPaintView::FinishBrush(bool exclusion) {
  if (exclusion) {
    CountExclusion();
    exclusionItem_->update();
    emit ExclusionChanged();
    return;
  }
  // mask_ is empty only if the stroke never painted.
  if (mask_.IsEmpty()) {
    DeSelect();
    return;
  }
  TDibBitmap mask = std::move(mask_);
  // mask_ is left empty until CommitMask takes the painted mask back with its count and box.
  mask_ = TDibBitmap();
  const QPainterPath outline = OutlineOf(mask);
  CommitMask(std::move(mask), outline);
}

// ---- Before and after -------------------------------------------------------

void TPaintView::ShowBefore(const TDibBitmap* before) {
  // A before picture of another size is ignored and the picture itself is shown.
  if (before && (before->GetWidth() != picture_.GetWidth() ||
                 before->GetHeight() != picture_.GetHeight())) {
    before = nullptr;
  }
  before_ = before;
  pictureItem_->ShowInstead(before);
  viewport()->update();
}

void TPaintView::SelectPolygon(const QPolygonF& polygon, TSelectOp op) {
  // Fewer than three points enclose nothing: Replace clears the selection, Add and Subtract leave
  // it.
  if (polygon.size() < 3) {
    if (op == TSelectOp::Replace) DeSelect();
    return;
  }
  QPainterPath path;
  path.addPolygon(polygon);
  SelectPath(path, op);
}

void TPaintView::SelectEllipse(const QRectF& box, TSelectOp op) {
  const QRectF b = box.normalized();
  // A box with no width or height encloses nothing and is handled like a short polygon.
  if (b.width() <= 0 || b.height() <= 0) {
    if (op == TSelectOp::Replace) DeSelect();
    return;
  }
  QPainterPath path;
  path.addEllipse(b);
  SelectPath(path, op);
}

void TPaintView::ShowOutline(const QPainterPath& path) {
  outlineUnder_->setPath(path);
  outlineOver_->setPath(path);
}

// ---- Mouse ------------------------------------------------------------------

void TPaintView::SetMouseInteract(TMouseInteract tool) {
  // Switching tools drops the old tool's unfinished outline and stops the auto-scroll.
  if (tool != mouseInteract_) CancelDrawing();
  mouseInteract_ = tool;
  viewport()->update();  // the brush's circle comes or goes
}

TViewTool* TPaintView::Tool() const {
  return tools_[std::size_t(mouseInteract_)].get();
}

bool TPaintView::ToolDrawing() const {
  const TViewTool* tool = Tool();
  return tool && tool->Drawing();
}

void TPaintView::SetOnMouseDown(TMouseButtonHandler handler) {
  onMouseDown_ = std::move(handler);
}
void TPaintView::SetOnMouseMove(TMouseMoveHandler handler) {
  onMouseMove_ = std::move(handler);
}
void TPaintView::SetOnMouseUp(TMouseButtonHandler handler) {
  onMouseUp_ = std::move(handler);
}
bool TPaintView::HasMouseHandlers() const {
  return onMouseDown_ || onMouseMove_ || onMouseUp_;
}

// During a hand drag the hand shows; the pointer set meanwhile comes
// back when the drag ends.
QCursor TPaintView::Cursor() const {
  // During a Space hold or a drag the viewport shows a hand, so the stored pointer is returned
  // instead.
  return spaceHeld_ || panning_ ? cursorBeforePan_ : viewport()->cursor();
}
void TPaintView::SetCursor(const QCursor& cursor) {
  if (spaceHeld_ || panning_) {
    // The pointer is kept and applied when the hand goes away.
    cursorBeforePan_ = cursor;
  } else {
    viewport()->setCursor(cursor);
  }
}

QPointF TPaintView::EventPoint(const QMouseEvent* event) const {
  return ViewToPicture(event->position());
}

void TPaintView::CancelDrawing() {
  if (TViewTool* tool = Tool()) tool->Cancel();
  if (autoScroll_) autoScroll_->stop();
}

void TPaintView::SetPanning(bool on, const QPointF& at) {
  if (on == panning_) return;
  panning_ = on;
  panFrom_ = at;
  if (on) {
    // With Space held, cursorBeforePan_ already holds the pointer saved at the key press, not the
    // open hand.
    if (!spaceHeld_) cursorBeforePan_ = viewport()->cursor();
    viewport()->setCursor(Qt::ClosedHandCursor);
  } else {
    // Ending a drag with Space still held goes back to the open hand; otherwise the saved pointer
    // returns.
    viewport()->setCursor(spaceHeld_ ? QCursor(Qt::OpenHandCursor)
                                     : cursorBeforePan_);
  }
}

void TPaintView::mousePressEvent(QMouseEvent* event) {
  // A hand drag moves the view and is nothing else: no tool, no handler.
  if (event->button() == Qt::MiddleButton ||
      (event->button() == Qt::LeftButton && spaceHeld_)) {
    SetPanning(true, event->position());
    return;
  }
  // The handlers get viewport coordinates rounded to whole pixels, not picture coordinates.
  const QPoint at = event->position().toPoint();
  if (onMouseDown_) {
    onMouseDown_(event->button(), event->modifiers(), at.x(), at.y());
  }
  if (event->button() != Qt::LeftButton || picture_.IsEmpty()) return;
  // Kept for the auto-scroll timer, which gets no event of its own.
  lastViewPos_ = event->position();
  lastButtons_ = event->buttons();
  if (TViewTool* tool = Tool())
    tool->Press(EventPoint(event), event->position(), event->modifiers());
}

void TPaintView::mouseMoveEvent(QMouseEvent* event) {
  if (panning_) {
    // Each move pans by the distance since the last one.
    const QPointF d = event->position() - panFrom_;
    panFrom_ = event->position();
    Pan(int(std::lround(d.x())), int(std::lround(d.y())));
    return;
  }
  const QPoint at = event->position().toPoint();
  if (onMouseMove_) {
    onMouseMove_(event->buttons(), event->modifiers(), at.x(), at.y());
  }
  // The brush's circle is drawn only while this is set; leaveEvent clears it.
  pointerInside_ = true;
  TViewTool* tool = Tool();
  if (tool && tool->ShowsBrush()) viewport()->update();
  pointerView_ = event->position();
  if (picture_.IsEmpty()) return;
  const QPointF p = EventPoint(event);
  const QPoint pixel(int(std::floor(p.x())), int(std::floor(p.y())));
  // Outside the picture the pointer is reported as (-1, -1).
  emit PointerMoved(QRect(0, 0, picture_.GetWidth(), picture_.GetHeight())
                            .contains(pixel)
                        ? pixel
                        : QPoint(-1, -1));
  if (!tool) return;
  lastViewPos_ = event->position();
  lastButtons_ = event->buttons();
  tool->Move(p, event->buttons());
  // A drawing tool moved past the viewport's edge starts the auto-scroll.
  FollowPastEdge();
}

void TPaintView::ReapplyZoom() {
  const double f = Scale();
  setTransform(QTransform::fromScale(f, f));
}

// Moved to a screen of another scale, 100 % must still be one picture
// pixel per device pixel.
void TPaintView::showEvent(QShowEvent* event) {
  QGraphicsView::showEvent(event);
  if (QWindow* handle = window()->windowHandle()) {
    // UniqueConnection keeps repeated shows from connecting the slot twice.
    connect(handle, &QWindow::screenChanged, this, &TPaintView::ReapplyZoom,
            Qt::UniqueConnection);
  }
  ReapplyZoom();
}

void TPaintView::leaveEvent(QEvent* event) {
  pointerInside_ = false;
  viewport()->update();
  emit PointerMoved(QPoint(-1, -1));
  QGraphicsView::leaveEvent(event);
}

// The brush's circle at the pointer, drawn black over white so that it
// shows on any picture.
void TPaintView::drawForeground(QPainter* painter, const QRectF& rect) {
  QGraphicsView::drawForeground(painter, rect);
  const TViewTool* tool = Tool();
  if (!tool || !tool->ShowsBrush() || !pointerInside_ || picture_.IsEmpty())
    return;
  // The painter draws in scene coordinates, so the circle's centre and radius are in picture
  // pixels and the circle grows with the zoom.
  const QPointF centre = ViewToPicture(pointerView_);
  const double r = brushSize_ / 2.0;
  painter->save();
  QPen white(Qt::white, 0);
  painter->setPen(white);
  painter->setBrush(Qt::NoBrush);
  painter->drawEllipse(centre, r, r);
  QPen black(Qt::black, 0, Qt::DashLine);
  painter->setPen(black);
  painter->drawEllipse(centre, r, r);
  painter->restore();
}

// Follows the pointer at viewport point `viewPos` with the outline being
// drawn; past the viewport's edge the view scrolls after it.
void TPaintView::FollowPastEdge() {
  const TViewTool* tool = Tool();
  if (!tool || !tool->Drawing() || !tool->FollowsPastEdge() ||
      !(lastButtons_ & Qt::LeftButton) ||
      QRectF(viewport()->rect()).contains(lastViewPos_)) {
    return;
  }
  if (!autoScroll_) {
    // The timer is made on first need and kept for later strokes.
    autoScroll_ = new QTimer(this);
    autoScroll_->setInterval(kAutoScrollMs);
    connect(autoScroll_, &QTimer::timeout, this, [this] { AutoScroll(); });
  }
  if (!autoScroll_->isActive()) autoScroll_->start();
}

void TPaintView::AutoScroll() {
  const QRectF r = viewport()->rect();
  // For a viewport from 0 to 799 and a pointer at 850, d is 51 and is clamped to 40.
  const auto beyond = [](double v, double lo, double hi) {
    const double d = v < lo ? v - lo : v > hi ? v - hi : 0;
    return int(std::clamp(std::lround(d), long(-kAutoScrollMax),
                          long(kAutoScrollMax)));
  };
  const int dx = beyond(lastViewPos_.x(), r.left(), r.right());
  const int dy = beyond(lastViewPos_.y(), r.top(), r.bottom());
  TViewTool* tool = Tool();
  // The scroll stops once the button is up, the drawing has ended or the pointer is back inside.
  if (!tool || !tool->Drawing() || !(lastButtons_ & Qt::LeftButton) ||
      (dx == 0 && dy == 0)) {
    autoScroll_->stop();
    return;
  }
  // Panning by the negative distance scrolls the view towards the pointer.
  Pan(-dx, -dy);
  // The tool is fed the picture point now under the last pointer position, so the outline keeps
  // growing while the mouse stands still.
  tool->Move(ViewToPicture(lastViewPos_), lastButtons_);
}

void TPaintView::mouseReleaseEvent(QMouseEvent* event) {
  if (panning_) {
    // Whichever of the two buttons started the drag ends it.
    if (event->button() == Qt::MiddleButton ||
        event->button() == Qt::LeftButton) {
      SetPanning(false, event->position());
    }
    return;
  }
  const QPoint at = event->position().toPoint();
  if (onMouseUp_) {
    onMouseUp_(event->button(), event->modifiers(), at.x(), at.y());
  }
  // Only a left release finishes a drawing, and only one in progress.
  if (event->button() != Qt::LeftButton || !ToolDrawing()) return;
  if (autoScroll_) autoScroll_->stop();
  Tool()->Release(EventPoint(event));
}

void TPaintView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends the second press of a quick pair as a double-click; it is passed on as a press so
  // that a hand drag starts.
  if (event->button() == Qt::MiddleButton || spaceHeld_) {
    mousePressEvent(event);
    return;
  }
  TViewTool* tool = Tool();
  if (tool && event->button() == Qt::LeftButton && !picture_.IsEmpty() &&
      tool->DoubleClick(EventPoint(event), event->position(),
                        event->modifiers())) {
    return;
  }
  // A double-click the tool does not take counts as one more press.
  mousePressEvent(event);
}

void TPaintView::contextMenuEvent(QContextMenuEvent* event) {
  // No menu while an outline is being drawn or the view is dragged.
  if (popupMenu_ && !ToolDrawing() && !panning_)
    popupMenu_->exec(event->globalPos());
}

void TPaintView::keyPressEvent(QKeyEvent* event) {
  if (TViewTool* tool = Tool()) {
    // The tool gets keys first and may consume them.
    if (tool->KeyPress(event)) return;
  }
  if (event->key() == Qt::Key_BracketLeft ||
      event->key() == Qt::Key_BracketRight) {
    // About a tenth per press, at least one pixel.
    const int step = std::max(1, brushSize_ / 10);
    SetBrushSize(brushSize_ +
                 (event->key() == Qt::Key_BracketRight ? step : -step));
    return;
  }
  if (event->key() == Qt::Key_Space) {
    // Auto-repeat is ignored, so the pointer to restore is saved only once per hold.
    if (!event->isAutoRepeat() && !spaceHeld_) {
      if (!panning_) cursorBeforePan_ = viewport()->cursor();
      spaceHeld_ = true;
      if (!panning_) viewport()->setCursor(Qt::OpenHandCursor);
    }
    return;
  }
  QGraphicsView::keyPressEvent(event);
}

void TPaintView::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    if (!event->isAutoRepeat() && spaceHeld_) {
      spaceHeld_ = false;
      if (!panning_) viewport()->setCursor(cursorBeforePan_);
    }
    return;
  }
  QGraphicsView::keyReleaseEvent(event);
}

// Space released while the focus was elsewhere never arrives here.
void TPaintView::focusInEvent(QFocusEvent* event) {
  // The focus line must be drawn or removed.
  viewport()->update();
  QGraphicsView::focusInEvent(event);
}

void TPaintView::focusOutEvent(QFocusEvent* event) {
  viewport()->update();
  if (spaceHeld_) {
    spaceHeld_ = false;
    if (!panning_) viewport()->setCursor(cursorBeforePan_);
  }
  QGraphicsView::focusOutEvent(event);
}

void TPaintView::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    QGraphicsView::wheelEvent(event);
    return;
  }
  // Accepted so that Ctrl+wheel never also scrolls, even with no picture.
  event->accept();
  if (picture_.IsEmpty()) return;
  // The steps of Zoom In and Zoom Out, so that the wheel lands on 100 %.
  wheelDelta_ += event->angleDelta().y();
  while (std::abs(wheelDelta_) >= kWheelNotch) {
    const bool in = wheelDelta_ > 0;
    // The remainder carries over to the next event.
    wheelDelta_ -= in ? kWheelNotch : -kWheelNotch;
    double next = zoom_;
    if (in) {
      for (double level : kZoomLadder)
        if (level > zoom_ * 1.001) { next = level; break; }
    } else {
      for (auto it = std::rbegin(kZoomLadder); it != std::rend(kZoomLadder); ++it)
        if (*it < zoom_ / 1.001) { next = *it; break; }
    }
    // Each step keeps the picture point under the pointer; at the ladder's end next is the current
    // zoom and only the scroll is adjusted.
    ZoomAt(next, event->position());
  }
}

void TPaintView::paintEvent(QPaintEvent* event) {
  QGraphicsView::paintEvent(event);
  if (hasFocus()) {
    // The view has no frame: a line of the scheme's highlight along its
    // edge shows that the keys (Space, Backspace, [ and ]) go to it.
    QPainter p(viewport());
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    p.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
  }
  // The empty text shows only without a picture.
  if (!picture_.IsEmpty() || emptyText_.isEmpty()) return;
  QPainter p(viewport());
  QColor ink = palette().color(QPalette::WindowText);
  ink.setAlphaF(0.6);
  p.setPen(ink);
  p.drawText(QRectF(viewport()->rect()).adjusted(24, 24, -24, -24),
             Qt::AlignCenter | Qt::TextWordWrap, emptyText_);
}

// ---- Vector objects ---------------------------------------------------------

const TVectorObject& TPaintView::Object(int h) const {
  // An invalid handle throws std::out_of_range from the layer.
  return objects_->Object(h);
}

int TPaintView::AddNewObject() { return objects_->Add(); }

void TPaintView::RemoveAllObjects() { objects_->RemoveAll(); }

void TPaintView::SetObjVisible(int h, bool visible) {
  objects_->SetVisible(h, visible);
}

void TPaintView::SetObjScreenSize(int h, int pixels) {
  // Each drawn property is applied through Change, so the object's item is updated at once.
  objects_->Change(h, [pixels](TVectorObject& o) { o.screenSize = pixels; });
}
void TPaintView::SetObjKind(int h, TObjKind kind) {
  // A new kind makes Sync replace the item with one of the other type.
  objects_->Change(h, [kind](TVectorObject& o) { o.kind = kind; });
}
void TPaintView::SetObjPenColor(int h, const QColor& colour) {
  objects_->Change(h, [&colour](TVectorObject& o) { o.penColor = colour; });
}
void TPaintView::SetObjPenWidth(int h, int width) {
  objects_->Change(h, [width](TVectorObject& o) { o.penWidth = width; });
}
void TPaintView::SetObjBrushColor(int h, const QColor& colour) {
  objects_->Change(h, [&colour](TVectorObject& o) { o.brushColor = colour; });
}
void TPaintView::SetObjBrushStyle(int h, Qt::BrushStyle style) {
  objects_->Change(h, [style](TVectorObject& o) { o.brushStyle = style; });
}
void TPaintView::SetObjLeft(int h, int v) {
  objects_->Change(h, [v](TVectorObject& o) { o.left = v; });
}
void TPaintView::SetObjTop(int h, int v) {
  objects_->Change(h, [v](TVectorObject& o) { o.top = v; });
}
void TPaintView::SetObjWidth(int h, int v) {
  objects_->Change(h, [v](TVectorObject& o) { o.width = v; });
}
void TPaintView::SetObjHeight(int h, int v) {
  objects_->Change(h, [v](TVectorObject& o) { o.height = v; });
}
// The ID and the name are not drawn.
void TPaintView::SetObjID(int h, int id) {
  objects_->Change(h, [id](TVectorObject& o) { o.id = id; }, false);
}
void TPaintView::SetObjName(int h, const std::string& name) {
  objects_->Change(h, [&name](TVectorObject& o) { o.name = name; }, false);
}
