// Starts the main window. `velmora [FILE]` opens FILE at start; `--help`
// and `--version` answer and end.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <string>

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

bool AsksForHelpOrVersion(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" ||
        arg == "-v" || arg == "--version") {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  // An error that escapes start-up is shown, and the program still ends
  // with exit code 0.
  try {
    // Before Qt starts any thread: the set-up briefly changes the
    // environment.
    imageio::InitializeImageLibrary();
    QCoreApplication::setApplicationName("velmora");
    QCoreApplication::setOrganizationName("Velmora");
    QCoreApplication::setApplicationVersion(VELMORA_VERSION);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Removes objects from photographs: select what should go and "
        "Inpaint fills it with texture from around it.");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FILE", "A picture to open at start.",
                                 "[FILE]");
    // --help and --version answer without a display.
    if (AsksForHelpOrVersion(argc, argv)) {
      QCoreApplication core(argc, argv);
      parser.process(core);  // prints and ends the program
      return 0;
    }
    // The command line is judged before the display is opened, so that a
    // wrong option is told as such (exit status 2) even where there is no
    // display to open.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(arguments)) {
      std::fprintf(stderr, "velmora: %s\nTry 'velmora --help' for more "
                           "information.\n",
                   qPrintable(parser.errorText()));
      return 2;
    }
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
      std::fprintf(stderr,
                   "velmora: one picture at a time; %lld files were given.\n"
                   "Try 'velmora --help' for more information.\n",
                   static_cast<long long>(files.size()));
      return 2;
    }
    TApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Velmora");
    // Ties the window to its desktop entry (icon, grouping in task bars).
    QGuiApplication::setDesktopFileName("org.velmora.Velmora");
    try {
      TForm1 form;
      form.show();
      if (!files.isEmpty()) form.LoadPicture(files.first());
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
