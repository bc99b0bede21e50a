#pragma once

#include <QColor>
#include <QRect>
#include <vector>

#include "viewtool.h"

class TMaskOverlay;

/// The heal brush: paints a stroke over a spot, a blemish or a thin wire
/// and hands it over to be filled as soon as the button comes up.
///
/// What is handed over is the stroke grown by a margin (a quarter of the
/// brush's radius, at least 2 pixels): a dust spot's soft halo reaches
/// past where the user paints, and left outside the fill it shows as a
/// faint ring. The stroke itself is shown tinted while it is painted.
class THealTool : public TViewTool {
 public:
  explicit THealTool(TPaintView& view);
  ~THealTool() override;

  void Press(const QPointF& at, const QPointF& viewAt,
             Qt::KeyboardModifiers modifiers) override;
  void Move(const QPointF& at, Qt::MouseButtons buttons) override;
  void Release(const QPointF& at) override;
  bool KeyPress(QKeyEvent* event) override;
  void Cancel() override;
  bool Drawing() const override { return drawing_; }
  bool ShowsBrush() const override { return true; }

  /// The margin added around a stroke of a brush `diameter` pixels across.
  static double Margin(int diameter);

  /// The stroke as painted so far (8-bit, the picture's size; empty before
  /// the first stroke).
  const TDibBitmap& Stroke() const { return stroke_; }

 private:
  void Dab(const QPointF& centre);
  void StrokeTo(const QPointF& to);
  void Clear();

  bool drawing_ = false;
  QPointF lastDab_;
  // Every dab of the stroke, so that the margin is added exactly: a union
  // of discs grown by m is the union of the discs of radius r + m.
  std::vector<QPointF> dabs_;
  TDibBitmap stroke_;
  QRect touched_;  // the part of stroke_ painted
  TMaskOverlay* overlay_ = nullptr;
};
