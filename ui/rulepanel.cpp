#include "rulepanel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

TRulePanel::TRulePanel(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  SetColour(palette().color(QPalette::Window));
}

namespace {

// WCAG relative luminance and contrast ratio.
double Luminance(const QColor& c) {
  const auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
         0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

void TRulePanel::SetColour(const QColor& colour) {
  colour_ = colour;
  ApplyStyle();
}

void TRulePanel::SetBorder(const QColor& colour) {
  border_ = colour;
  ApplyStyle();
}

// The colours are the panel's own, not the scheme's: the text is black or
// white, whichever contrasts more with the background, so that the cells
// read in light and dark schemes alike. The focus frame keeps the panel's
// colour and its one-pixel width.
void TRulePanel::ApplyStyle() {
  const QColor text = Contrast(colour_, Qt::black) >= Contrast(colour_, Qt::white)
                          ? QColor(Qt::black)
                          : QColor(Qt::white);
  const QColor focus = text == QColor(Qt::black) ? QColor(0x00, 0x40, 0xc0)
                                                 : QColor(0x80, 0xc0, 0xff);
  setStyleSheet(QStringLiteral("TRulePanel { background-color: %1; color: %2; "
                               "border: 1px solid %3; } "
                               "TRulePanel:focus { border: 1px dashed %4; }")
                    .arg(colour_.name(), text.name(), border_.name(),
                         focus.name()));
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
