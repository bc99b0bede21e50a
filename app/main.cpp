// Starts the main window. `velmora FILE` opens FILE at start.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "imagefile.h"
#include "unit1.h"

namespace {

// Commands show their own errors; this catches whatever else escapes an
// event handler, so that an error ends the event, not the program.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      QMessageBox::critical(activeWindow(), "Velmora",
                            QString::fromLocal8Bit(e.what()));
    } catch (...) {
      QMessageBox::critical(activeWindow(), "Velmora", QString());
    }
    return false;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  // An error that escapes start-up is shown, and the program still ends
  // with exit code 0.
  try {
    // Before Qt starts any thread: the set-up briefly changes the
    // environment.
    imageio::InitializeImageLibrary();
    TApplication app(argc, argv);
    try {
      TForm1 form;
      form.show();
      const QStringList args = QApplication::arguments();
      if (args.size() > 1) form.LoadPicture(args.at(1));
      app.exec();
    } catch (const std::exception& e) {
      QMessageBox::critical(nullptr, "Velmora",
                            QString::fromLocal8Bit(e.what()));
    } catch (...) {
      QMessageBox::critical(nullptr, "Velmora", QString());
    }
  } catch (...) {
    // Without an application object there is no way to show a message.
  }
  return 0;
}
