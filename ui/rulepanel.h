#pragma once

#include <QLabel>

/// One cell of the rule matrix editor: a small framed panel with a caption
/// and an integer tag, which reports clicks.
///
/// Its colour is set through a style sheet, so that it shows whatever
/// desktop style is in force (some styles ignore palette backgrounds).
class TRulePanel : public QLabel {
  Q_OBJECT

 public:
  explicit TRulePanel(QWidget* parent = nullptr);

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  /// Background colour; the frame stays a thin dark line.
  void SetColour(const QColor& colour);
  QColor Colour() const { return colour_; }
  /// The frame's colour (by default a dark line); the text is black or
  /// white, whichever reads better on the background.
  void SetBorder(const QColor& colour);
  /// Takes the focus with Tab and a click, shows it with a dashed frame,
  /// and reports Space and Enter as clicks.
  void SetKeyboardReachable(bool on);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int tag_ = 0;
  void ApplyStyle();

  QColor colour_;
  QColor border_{0x20, 0x20, 0x20};
  bool reachable_ = false;
};
