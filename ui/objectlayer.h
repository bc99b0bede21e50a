#pragma once

#include <QColor>
#include <string>
#include <vector>

class QGraphicsItem;
class QGraphicsScene;

/// Kinds of vector objects drawn over the picture.
enum class TObjKind { Line, Ellipse };

/// One vector object, in picture pixels with y growing downwards.
///
/// A line runs from (left, top) to (left + width, top + height); its width
/// and height may be negative. An ellipse fills the box left, top, width,
/// height with the brush and outlines it with the pen.
struct TVectorObject {
  TObjKind kind = TObjKind::Line;
  QColor penColor = Qt::black;
  int penWidth = 1;
  QColor brushColor = Qt::white;
  Qt::BrushStyle brushStyle = Qt::NoBrush;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int id = 0;
  std::string name;
  /// Above 0: an ellipse drawn as a disc of this many screen pixels
  /// centred on its box, whatever the zoom.
  int screenSize = 0;
  bool visible = true;
};

/// The vector objects drawn over the picture (the site markers: lines and
/// discs), each with the scene item that draws it. Handles are 0, 1, 2,
/// ... in creation order and stay valid until `RemoveAll`.
class TObjectLayer {
 public:
  /// The items go into `scene`, which must outlive the layer.
  explicit TObjectLayer(QGraphicsScene& scene) : scene_(scene) {}
  ~TObjectLayer();
  TObjectLayer(const TObjectLayer&) = delete;
  TObjectLayer& operator=(const TObjectLayer&) = delete;

  /// A line object with default settings; returns its handle.
  int Add();
  int Count() const { return int(objects_.size()); }
  void RemoveAll();
  /// Out-of-range handles raise std::out_of_range.
  const TVectorObject& Object(int h) const;
  /// Applies `change` to object h and, with `redraw`, draws it anew (its
  /// item is replaced when the kind changed).
  template <class F>
  void Change(int h, F change, bool redraw = true) {
    change(const_cast<TVectorObject&>(Object(h)));
    if (redraw) Sync(h);
  }
  void SetVisible(int h, bool visible);

 private:
  void Sync(int h);

  QGraphicsScene& scene_;
  std::vector<TVectorObject> objects_;
  std::vector<QGraphicsItem*> items_;
};
