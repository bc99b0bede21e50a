#pragma once

#include <QPolygonF>

#include "paintview.h"
#include "viewtool.h"

/// The selection tools of the view. An outline is drawn in picture
/// coordinates while the mouse moves and becomes the selection when it is
/// closed; Shift at its start adds it to the selection held, Ctrl takes it
/// away. Escape drops an outline being drawn.
class TOutlineTool : public TViewTool {
 public:
  using TViewTool::TViewTool;
  bool KeyPress(QKeyEvent* event) override;
  void Cancel() override;
  bool Drawing() const override { return drawing_; }
  /// Drawn past the viewport's edge, the view scrolls after the outline.
  bool FollowsPastEdge() const override { return true; }

 protected:
  void Start(const QPointF& at, Qt::KeyboardModifiers modifiers);
  void Show(const QPainterPath& path);

  bool drawing_ = false;
  TSelectOp op_ = TSelectOp::Replace;
  QPolygonF track_;
};

/// Free hand: press, drag, release closes the outline.
class TLassoTool : public TOutlineTool {
 public:
  using TOutlineTool::TOutlineTool;
  void Press(const QPointF& at, const QPointF& viewAt,
             Qt::KeyboardModifiers modifiers) override;
  void Move(const QPointF& at, Qt::MouseButtons buttons) override;
  void Release(const QPointF& at) override;
};

/// Click the corners; a double-click, or a click on the first corner,
/// closes the polygon; Backspace takes back the last corner.
class TPolygonTool : public TOutlineTool {
 public:
  using TOutlineTool::TOutlineTool;
  void Press(const QPointF& at, const QPointF& viewAt,
             Qt::KeyboardModifiers modifiers) override;
  void Move(const QPointF& at, Qt::MouseButtons buttons) override;
  bool DoubleClick(const QPointF& at, const QPointF& viewAt,
                   Qt::KeyboardModifiers modifiers) override;
  bool KeyPress(QKeyEvent* event) override;

 private:
  void Finish();
  void ShowWithBand();
  QPointF pointer_;
};

/// Drag the ellipse's bounding box from corner to corner.
class TEllipseTool : public TOutlineTool {
 public:
  using TOutlineTool::TOutlineTool;
  void Press(const QPointF& at, const QPointF& viewAt,
             Qt::KeyboardModifiers modifiers) override;
  void Move(const QPointF& at, Qt::MouseButtons buttons) override;
  void Release(const QPointF& at) override;

 private:
  QPointF anchor_;
};

/// The round brush: paints the selection, or with `exclusion` the layer of
/// areas not to copy from; Ctrl erases. Dabs lie a quarter of the brush
/// apart, so that a fast stroke leaves no gaps.
class TBrushTool : public TViewTool {
 public:
  TBrushTool(TPaintView& view, bool exclusion)
      : TViewTool(view), exclusion_(exclusion) {}
  void Press(const QPointF& at, const QPointF& viewAt,
             Qt::KeyboardModifiers modifiers) override;
  void Move(const QPointF& at, Qt::MouseButtons buttons) override;
  void Release(const QPointF& at) override;
  /// A stroke cut short (the tool switched under it) keeps what it painted.
  void Cancel() override;
  bool Drawing() const override { return drawing_; }
  bool ShowsBrush() const override { return true; }

 private:
  void StrokeTo(const QPointF& to);

  const bool exclusion_;
  bool drawing_ = false;
  bool erase_ = false;
  QPointF lastDab_;
};
