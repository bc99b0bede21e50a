#pragma once

#include <QColor>
#include <QGraphicsItem>
#include <QImage>
#include <QRect>

#include "dibbitmap.h"

/// An 8-bit mask of the picture's size shown as a tint over it: the
/// selection, or the areas the fill must not copy from. A mask value v
/// shows the colour at v / 255 of the opacity; 0 shows nothing.
///
/// Only the part of the picture in view is drawn, and at the screen's own
/// resolution: each device pixel is worked out from the mask under it, so
/// the cost follows the viewport and not the picture or the zoom. Zoomed
/// out, a device pixel covering several picture pixels shows the strongest
/// of them, so that a small mark on a large photograph still shows.
class TMaskOverlay : public QGraphicsItem {
 public:
  /// `mask` is the view's member, read at each paint; it may be empty.
  explicit TMaskOverlay(const TDibBitmap& mask);

  void SetTint(const QColor& colour, double opacity);
  QColor Colour() const { return colour_; }
  double Opacity() const { return opacity_; }
  /// Call when the mask's size changed.
  void SizeChanged() { prepareGeometryChange(); }
  /// Where the mask's non-zero pixels lie (picture pixels), so that the
  /// rest is not looked at; a null rectangle: anywhere. `GrowBounds` adds
  /// to bounds already set and leaves "anywhere" as it is.
  void SetBounds(const QRect& bounds) { bounds_ = bounds; }
  void GrowBounds(const QRect& more) {
    if (!bounds_.isNull()) bounds_ |= more;
  }

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
             QWidget* widget) override;

  /// The tint of `area` (picture pixels) as device pixels: `toDevice` maps
  /// picture coordinates to device pixels (a scale and an offset, as the
  /// view's transforms are); `target` is the device rectangle to make.
  /// Public for the view's tests and benchmark.
  QImage Render(const QTransform& toDevice, const QRect& target) const;

 private:
  const TDibBitmap& mask_;
  QColor colour_;
  double opacity_ = 0;
  QRect bounds_;
};
