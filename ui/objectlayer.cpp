/*
 * Keeps each vector object's record in objects_ and the scene item that draws it in items_, both
 * at the same index, which is the handle. Add appends a default record with a null item and lets
 * Sync make the item. Change edits a record and then calls Sync, which reuses the item while its
 * Qt type still matches the kind and otherwise deletes it and adds a new one to the scene.
 * RemoveAll, also run by the destructor, deletes every item and both lists.
 */
#include "objectlayer.h"

#include <QBrush>
#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QPen>
#include <stdexcept>

namespace {

// Above the picture, its overlays and the selection's outline.
constexpr qreal kObjectZ = 2;

}  // namespace

// Deleting the items here keeps none of them in the scene after the layer is gone.
TObjectLayer::~TObjectLayer() { RemoveAll(); }

int TObjectLayer::Add() {
  objects_.emplace_back();
  items_.push_back(nullptr);
  // The handle is the new index, so the first Add returns 0 and the next returns 1.
  const int h = Count() - 1;
  Sync(h);
  return h;
}

void TObjectLayer::RemoveAll() {
  // Deleting a QGraphicsItem also takes it out of its scene, so the scene is left without the
  // markers.
  for (QGraphicsItem* item : items_) delete item;
  items_.clear();
  objects_.clear();
}

const TVectorObject& TObjectLayer::Object(int h) const {
  if (h < 0 || h >= Count()) {
    throw std::out_of_range("no vector object with handle " +
                            std::to_string(h));
  }
  return objects_[std::size_t(h)];
}

void TObjectLayer::SetVisible(int h, bool visible) {
  // Object(h) checks the handle and throws before any index below is used.
  if (Object(h).visible == visible) return;
  objects_[std::size_t(h)].visible = visible;
  items_[std::size_t(h)]->setVisible(visible);
}

// Brings the object's scene item in line with its record, replacing the
// item when the kind changed.
void TObjectLayer::Sync(int h) {
  const TVectorObject& o = objects_[std::size_t(h)];
  // A reference to the slot, so a newly made item replaces the old pointer in items_ itself.
  QGraphicsItem*& item = items_[std::size_t(h)];
  QPen pen(o.penColor, o.penWidth);
  if (o.kind == TObjKind::Line) {
    // For a fresh handle the item is null, the cast gives null, and the item is made here;
    // deleting null does nothing.
    auto* line = dynamic_cast<QGraphicsLineItem*>(item);
    if (!line) {
      delete item;
      item = line = scene_.addLine(QLineF());
      line->setZValue(kObjectZ);
    }
    line->setPen(pen);
    line->setLine(QLineF(o.left, o.top, o.left + o.width, o.top + o.height));
  } else {
    auto* ellipse = dynamic_cast<QGraphicsEllipseItem*>(item);
    if (!ellipse) {
      delete item;
      item = ellipse = scene_.addEllipse(QRectF());
      ellipse->setZValue(kObjectZ);
    }
    ellipse->setPen(pen);
    ellipse->setBrush(QBrush(o.brushColor, o.brushStyle));
    const QRectF box = QRectF(o.left, o.top, o.width, o.height).normalized();
    // screenSize only affects ellipses; a line always follows the zoom.
    if (o.screenSize > 0) {
      // Drawn in screen pixels about the box's centre, whatever the zoom.
      ellipse->setFlag(QGraphicsItem::ItemIgnoresTransformations, true);
      ellipse->setPos(box.center());
      const double d = o.screenSize;
      ellipse->setRect(QRectF(-d / 2, -d / 2, d, d));
    } else {
      ellipse->setFlag(QGraphicsItem::ItemIgnoresTransformations, false);
      ellipse->setPos(0, 0);
      ellipse->setRect(box);
    }
  }
  item->setVisible(o.visible);
}
