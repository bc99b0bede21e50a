// The undo history's budget: steps and bytes, oldest first, both ways.
#include <QTest>

#include "history.h"
#include "uitest.h"

namespace {

// A picture whose first byte tells it apart; 100 rows of 12 bytes.
TPictureHistory::TState State(int id) {
  TDibBitmap picture(4, 100, TPixelFormat::ie24RGB);
  picture.GetScanLine(0)[0] = std::uint8_t(id);
  return {std::move(picture), std::uint64_t(id)};
}

}  // namespace

class THistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void undoAndRedoSwapStates() {
    TPictureHistory h;
    h.Push(State(1));
    h.Push(State(2));
    TPictureHistory::TState s = h.Undo(State(3));
    QCOMPARE(s.id, 2u);
    s = h.Undo(std::move(s));
    QCOMPARE(s.id, 1u);
    QVERIFY(!h.CanUndo());
    s = h.Redo(std::move(s));
    QCOMPARE(s.id, 2u);
    QCOMPARE(s.picture.GetScanLine(0)[0], 2);
    // A new change forgets what was undone.
    h.Push(std::move(s));
    QVERIFY(!h.CanRedo());
    QCOMPARE(h.UndoCount(), 2u);
  }

  void budgetDropsTheOldestFirst_data() {
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("kept");
    const int one = 1200;  // 12 bytes a row, 100 rows
    QTest::newRow("steps") << 3 << 100 * one << 3;
    QTest::newRow("bytes") << 20 << 2 * one + 10 << 2;
    QTest::newRow("picture above the budget") << 20 << one - 1 << 0;
  }

  void budgetDropsTheOldestFirst() {
    QFETCH(int, steps);
    QFETCH(int, bytes);
    QFETCH(int, kept);
    TPictureHistory h{std::size_t(steps), std::size_t(bytes)};
    for (int i = 1; i <= 6; ++i) h.Push(State(i));
    QCOMPARE(int(h.UndoCount()), kept);
    QVERIFY(h.Bytes() <= std::size_t(bytes));
    if (kept == 0) return;
    // Undo and redo stay within the budget together.
    TPictureHistory::TState s = h.Undo(State(7));
    QCOMPARE(s.id, 6u);
    QCOMPARE(int(h.UndoCount() + h.RedoCount()), kept);
    QVERIFY(h.Bytes() <= std::size_t(bytes));
  }

  void defaultBudgetIsTwentyStepsOrOneGiB() {
    TPictureHistory h;
    QCOMPARE(h.MaxSteps(), 20u);
    QCOMPARE(h.MaxBytes(), std::size_t(1) << 30);
  }
};

VELMORA_UI_SUITE("history", THistoryTest);
#include "history_test.moc"
