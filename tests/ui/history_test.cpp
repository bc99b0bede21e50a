// The undo history: steps keep only the rectangle they changed, undo and
// redo give back exactly the pictures on both sides of overlapping steps,
// and the budget drops the oldest steps first, both ways.
#include <QTest>

#include <random>
#include <stdexcept>
#include <vector>

#include "history.h"
#include "uitest.h"

namespace {

TDibBitmap Noise(int w, int h, std::uint32_t seed) {
  TDibBitmap b(w, h, TPixelFormat::ie24RGB);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* p = b.GetScanLine(y);
    for (std::size_t i = 0; i < b.GetRowBytes(); ++i) p[i] = std::uint8_t(rng());
  }
  return b;
}

// `picture` with the rectangle (x, y, w, h) painted in a colour of its own.
TDibBitmap Painted(const TDibBitmap& picture, int x, int y, int w, int h,
                   std::uint8_t shade) {
  TDibBitmap out(picture);
  for (int r = y; r < y + h; ++r) {
    std::uint8_t* p = out.GetScanLine(r);
    for (int c = x; c < x + w; ++c) {
      p[3 * c] = shade;
      p[3 * c + 1] = std::uint8_t(shade + r);
      p[3 * c + 2] = std::uint8_t(shade ^ c);
    }
  }
  return out;
}

}  // namespace

class THistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void changedAreaIsTheTightBox() {
    const TDibBitmap a = Noise(37, 23, 1);  // rows padded: 111 bytes to 112
    QVERIFY(TPictureHistory::ChangedArea(a, a).Empty());
    TDibBitmap b(a);
    b.GetScanLine(5)[3 * 7 + 2] ^= 1;    // one byte of pixel (7, 5)
    b.GetScanLine(17)[3 * 30] ^= 0x80;   // and of pixel (30, 17)
    const TPictureHistory::TRectArea area = TPictureHistory::ChangedArea(a, b);
    QCOMPARE(area.x, 7);
    QCOMPARE(area.y, 5);
    QCOMPARE(area.width, 24);
    QCOMPARE(area.height, 13);
    // The corners of the picture.
    TDibBitmap c(a);
    c.GetScanLine(0)[0] ^= 1;
    c.GetScanLine(22)[3 * 36 + 2] ^= 1;
    const TPictureHistory::TRectArea all = TPictureHistory::ChangedArea(a, c);
    QCOMPARE(all.x, 0);
    QCOMPARE(all.y, 0);
    QCOMPARE(all.width, 37);
    QCOMPARE(all.height, 23);
  }

  // Overlapping steps, undone to the start and redone to the end: every
  // picture on the way is the one recorded, byte for byte.
  void undoAndRedoRestoreExactPictures() {
    std::vector<TDibBitmap> states{Noise(61, 47, 7)};
    const int boxes[][4] = {{10, 10, 20, 15}, {20, 15, 30, 20}, {0, 0, 61, 5},
                            {25, 12, 4, 4}, {5, 30, 50, 17}};
    TPictureHistory h;
    std::uint64_t id = 1;
    for (const auto& b : boxes) {
      states.push_back(Painted(states.back(), b[0], b[1], b[2], b[3],
                               std::uint8_t(40 * states.size())));
      h.Push(states[states.size() - 2], id, states.back(), id + 1);
      ++id;
    }
    // The steps keep only what they changed.
    QVERIFY(h.Bytes() < 2 * states[0].ByteSize() * 5 / 2);
    TDibBitmap shown(states.back());
    for (int i = int(states.size()) - 2; i >= 0; --i) {
      QVERIFY(h.CanUndo());
      QCOMPARE(h.Undo(shown), std::uint64_t(i + 1));
      QVERIFY(shown.SamePixels(states[std::size_t(i)]));
    }
    QVERIFY(!h.CanUndo());
    for (std::size_t i = 1; i < states.size(); ++i) {
      TPictureHistory::TRectArea area;
      QCOMPARE(h.Redo(shown, &area), std::uint64_t(i + 1));
      QVERIFY(shown.SamePixels(states[i]));
      QCOMPARE(area.width, boxes[i - 1][2]);
    }
    // Half way back, then a new change forgets what was undone.
    h.Undo(shown);
    h.Undo(shown);
    QVERIFY(shown.SamePixels(states[3]));
    const TDibBitmap other = Painted(shown, 1, 1, 3, 3, 9);
    h.Push(shown, 4, other, 99);
    QVERIFY(!h.CanRedo());
    QCOMPARE(h.UndoCount(), 4u);
    TDibBitmap now(other);
    QCOMPARE(h.Undo(now), 4u);
    QVERIFY(now.SamePixels(states[3]));
  }

  // A step recorded from the part it could change (an Inpaint keeps only
  // that part of the picture before it) is the step recorded from the
  // whole picture: the same rectangle, the same undo and redo; a part that
  // does not fit is refused.
  void aPartRecordsWhatTheWholeRecords() {
    const TDibBitmap before = Noise(53, 41, 11);
    const TDibBitmap after = Painted(before, 12, 9, 17, 11, 70);
    const TPictureHistory::TRectArea part{8, 6, 30, 20};
    TDibBitmap beforePart(part.width, part.height, TPixelFormat::ie24RGB);
    before.CopyRectTo(beforePart, part.x, part.y, 0, 0, part.width, part.height);
    TPictureHistory whole, fromPart;
    whole.Push(before, 1, after, 2);
    fromPart.PushPart(beforePart, part, 1, after, 2);
    QCOMPARE(fromPart.Bytes(), whole.Bytes());
    TDibBitmap a(after), b(after);
    TPictureHistory::TRectArea wa, pa;
    QCOMPARE(whole.Undo(a, &wa), 1u);
    QCOMPARE(fromPart.Undo(b, &pa), 1u);
    QVERIFY(b.SamePixels(before));
    QCOMPARE(pa.x, wa.x);
    QCOMPARE(pa.y, wa.y);
    QCOMPARE(pa.width, wa.width);
    QCOMPARE(pa.height, wa.height);
    fromPart.Redo(b);
    QVERIFY(b.SamePixels(after));
    bool refused = false;
    try {
      fromPart.PushPart(beforePart, {30, 30, 30, 20}, 2, after, 3);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    QVERIFY(refused);
  }

  // A step that changed nothing is a step (Revert after Revert), and costs
  // no pixels.
  void unchangedStepKeepsOnlyItsNumbers() {
    const TDibBitmap a = Noise(8, 8, 3);
    TPictureHistory h;
    h.Push(a, 1, a, 2);
    QCOMPARE(h.Bytes(), 0u);
    TDibBitmap shown(a);
    TPictureHistory::TRectArea area{1, 1, 1, 1};
    QCOMPARE(h.Undo(shown, &area), 1u);
    QVERIFY(area.Empty());
    QVERIFY(shown.SamePixels(a));
  }

  void budgetDropsTheOldestFirst_data() {
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("kept");
    // Each step changes a 10 x 10 box: 300 bytes (rows of 30 bytes, padded
    // to 32: 320) before and after, 640 bytes a step.
    const int one = 640;
    QTest::newRow("steps") << 3 << 100 * one << 3;
    QTest::newRow("bytes") << 20 << 2 * one + 10 << 2;
    QTest::newRow("step above the budget") << 20 << one - 1 << 0;
  }

  void budgetDropsTheOldestFirst() {
    QFETCH(int, steps);
    QFETCH(int, bytes);
    QFETCH(int, kept);
    TPictureHistory h{std::size_t(steps), std::size_t(bytes)};
    TDibBitmap picture = Noise(100, 100, 5);
    for (int i = 1; i <= 6; ++i) {
      TDibBitmap next = Painted(picture, 8 * i, 8 * i, 10, 10, std::uint8_t(i));
      h.Push(picture, std::uint64_t(i), next, std::uint64_t(i + 1));
      picture = std::move(next);
    }
    QCOMPARE(int(h.UndoCount()), kept);
    QVERIFY(h.Bytes() <= std::size_t(bytes));
    if (kept == 0) return;
    // Undo and redo stay within the budget together; the newest step is
    // the one undone.
    QCOMPARE(h.Undo(picture), 6u);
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
