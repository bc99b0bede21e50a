#pragma once

// Answers the next message box that shows, as a user would, and records
// what it asked; the window's prompts are driven with it in the tests.
// It stops looking when it goes out of scope, asked or not, so a box that
// never came cannot be answered later by a stale watcher.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

struct TAnswer {
  QString text;
  QString name;
  bool asked = false;
  QTimer timer;
  explicit TAnswer(QMessageBox::StandardButton answer) {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this, answer] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      asked = true;
      text = box->text();
      name = box->objectName();
      timer.stop();
      box->button(answer)->click();
    });
    timer.start();
  }
  TAnswer(const TAnswer&) = delete;
  TAnswer& operator=(const TAnswer&) = delete;
};
