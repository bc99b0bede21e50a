#include "maskoverlay.h"

#include <QPainter>
#include <QPaintDevice>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

TMaskOverlay::TMaskOverlay(const TDibBitmap& mask) : mask_(mask) {
  setFlag(ItemUsesExtendedStyleOption);
}

void TMaskOverlay::SetTint(const QColor& colour, double opacity) {
  colour_ = colour;
  opacity_ = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
  update();
}

QRectF TMaskOverlay::boundingRect() const {
  return QRectF(0, 0, mask_.GetWidth(), mask_.GetHeight());
}

namespace {

// The picture pixels [first, last) a run of device pixels [i, i + 1)
// shows along one axis, for device = scale * picture + offset: the one
// under the device pixel's centre when zoomed in, every one it covers
// when zoomed out; clipped to [0, size), empty outside.
struct TSpan {
  int first, last;
};
TSpan Covered(int i, double scale, double offset, int size) {
  int first, last;
  if (scale >= 1) {
    first = int(std::floor((i + 0.5 - offset) / scale));
    last = first + 1;
  } else {
    first = int(std::floor((i - offset) / scale));
    last = std::max(first + 1, int(std::floor((i + 1 - offset) / scale)));
  }
  first = std::max(first, 0);
  last = std::min(last, size);
  return {first, std::max(first, last)};
}

}  // namespace

QImage TMaskOverlay::Render(const QTransform& toDevice,
                            const QRect& target) const {
  QImage out(target.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  const int w = mask_.GetWidth(), h = mask_.GetHeight();
  if (out.isNull() || w <= 0 || h <= 0 ||
      mask_.GetPixelFormat() != TPixelFormat::ie8g || opacity_ <= 0) {
    return out;
  }
  const double sx = toDevice.m11(), sy = toDevice.m22();
  if (!(sx > 0) || !(sy > 0)) return out;
  // Premultiplied colour for each mask value.
  QRgb table[256];
  for (int v = 0; v < 256; ++v) {
    const int a = int(std::lround(v * opacity_));
    table[v] = qPremultiply(qRgba(colour_.red(), colour_.green(),
                                  colour_.blue(), std::clamp(a, 0, 255)));
  }
  std::vector<TSpan> columns(std::size_t(target.width()));
  int c0 = w, c1 = 0;
  for (int i = 0; i < target.width(); ++i) {
    columns[std::size_t(i)] = Covered(target.x() + i, sx, toDevice.dx(), w);
    if (columns[std::size_t(i)].first < columns[std::size_t(i)].last) {
      c0 = std::min(c0, columns[std::size_t(i)].first);
      c1 = std::max(c1, columns[std::size_t(i)].last);
    }
  }
  if (c0 >= c1) return out;
  // Zoomed out, the rows a device row covers are merged into one (their
  // strongest value per column) before the columns are.
  std::vector<std::uint8_t> merged(static_cast<std::size_t>(w));
  for (int j = 0; j < target.height(); ++j) {
    const TSpan rows = Covered(target.y() + j, sy, toDevice.dy(), h);
    if (rows.first >= rows.last) continue;
    const std::uint8_t* src = mask_.GetScanLine(rows.first);
    if (rows.last - rows.first > 1) {
      std::memcpy(merged.data() + c0, src + c0, std::size_t(c1 - c0));
      for (int r = rows.first + 1; r < rows.last; ++r) {
        const std::uint8_t* more = mask_.GetScanLine(r);
        for (int c = c0; c < c1; ++c)
          merged[std::size_t(c)] = std::max(merged[std::size_t(c)], more[c]);
      }
      src = merged.data();
    }
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(j));
    for (int i = 0; i < target.width(); ++i) {
      const TSpan& cols = columns[std::size_t(i)];
      if (cols.first >= cols.last) continue;
      std::uint8_t v = src[cols.first];
      for (int c = cols.first + 1; c < cols.last; ++c) v = std::max(v, src[c]);
      if (v) line[i] = table[v];
    }
  }
  return out;
}

void TMaskOverlay::paint(QPainter* painter,
                         const QStyleOptionGraphicsItem* option, QWidget*) {
  if (opacity_ <= 0 || mask_.IsEmpty()) return;
  QRectF exposed = option->exposedRect & boundingRect();
  if (!bounds_.isNull()) exposed &= QRectF(bounds_);
  if (exposed.isEmpty()) return;
  const QTransform world = painter->worldTransform();
  // The view scales and scrolls, it never rotates or shears.
  if (world.isRotating()) return;
  const double ratio =
      painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
  const QTransform toDevice = world * QTransform::fromScale(ratio, ratio);
  QRect target = toDevice.mapRect(exposed).toAlignedRect();
  // Never more than the device holds, whatever the exposed part says.
  if (const QPaintDevice* device = painter->device()) {
    target &= QRect(0, 0, int(std::ceil(device->width() * ratio)),
                    int(std::ceil(device->height() * ratio)));
  }
  if (target.isEmpty()) return;
  QImage tint = Render(toDevice, target);
  tint.setDevicePixelRatio(ratio);
  painter->save();
  painter->resetTransform();
  painter->drawImage(QPointF(target.topLeft()) / ratio, tint);
  painter->restore();
}
