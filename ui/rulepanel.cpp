#include "rulepanel.h"

#include <QMouseEvent>

TRulePanel::TRulePanel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  SetColour(palette().color(QPalette::Window));
}

void TRulePanel::SetColour(const QColor& colour) {
  colour_ = colour;
  setStyleSheet(QStringLiteral("TRulePanel { background-color: %1; "
                               "border: 1px solid #202020; }")
                    .arg(colour.name()));
}

// A click is a press and a release over the panel, like a button's.
void TRulePanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}
