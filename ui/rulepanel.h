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

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int tag_ = 0;
  QColor colour_;
};
