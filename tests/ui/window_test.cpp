#include <QTest>
#include <QApplication>
#include "uitest.h"
#include "unit1.h"
class TWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void construct() { TForm1 f; f.show(); QVERIFY(QTest::qWaitForWindowExposed(&f));
    TDibBitmap b(1200, 900, TPixelFormat::ie24RGB);
    for (int y=0;y<900;++y) for(int x=0;x<1200;++x){ auto*p=b.GetScanLine(y)+3*x; p[0]=x%256; p[1]=y%256; p[2]=(x*y)%256;}
    f.PaintView->SetBitmap(std::move(b));
    f.PaintView->SelectEllipse(QRectF(100,100,300,200));
    QApplication::processEvents(); f.grab().save("/tmp/form.png"); }
};
VELMORA_UI_SUITE("window", TWindowTest);
#include "window_test.moc"
