#include "rulepanel.h"

#include <QKeyEvent>
#include <QMouseEvent>

TRulePanel::TRulePanel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  SetColour(palette().color(QPalette::Window));
}

void TRulePanel::SetColour(const QColor& colour) {
  colour_ = colour;
  // The focus frame keeps the panel's colour and its one-pixel width.
  setStyleSheet(QStringLiteral("TRulePanel { background-color: %1; "
                               "border: 1px solid #202020; } "
                               "TRulePanel:focus { border: 1px dashed "
                               "#0040c0; }")
                    .arg(colour.name()));
}

void TRulePanel::SetKeyboardReachable(bool on) {
  reachable_ = on;
  setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
}

void TRulePanel::keyPressEvent(QKeyEvent* event) {
  if (reachable_ && !event->isAutoRepeat() &&
      (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
       event->key() == Qt::Key_Enter || event->key() == Qt::Key_Select)) {
    emit clicked();
    return;
  }
  QLabel::keyPressEvent(event);
}

// A click is a press and a release over the panel, like a button's.
void TRulePanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton &&
      rect().contains(event->position().toPoint())) {
    emit clicked();
  }
  QLabel::mouseReleaseEvent(event);
}
