// Starts the main window. `velmora [FILE]` opens FILE at start; `--help`,
// `--help-all` and `--version` answer and end; Qt's own options (-style,
// -platform, ...) are taken by the application object.
#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <optional>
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

// Qt's own options are single-dash words (-style, -platform, -reverse);
// the program's are double-dash or single letters.
bool HasToolkitOption(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') return true;
  }
  return false;
}

// Whether the application object can open a screen: a display to talk
// to, or a platform chosen by name.
bool HasDisplay() {
  return qEnvironmentVariableIsSet("DISPLAY") ||
         qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
         qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// A wrong command line: told on the error stream, exit status 2.
int UsageError(const QString& message) {
  std::fprintf(stderr, "velmora: %s\nTry 'velmora --help' for more information.\n",
               qPrintable(message));
  return 2;
}

// The program's options and arguments, judged on what the application
// object left of the command line (it takes its own: -style, -platform,
// -reverse, ...). An empty optional: the command line is right.
std::optional<int> JudgeArguments(QCommandLineParser& parser,
                                  const QStringList& arguments,
                                  QStringList& files) {
  if (!parser.parse(arguments)) return UsageError(parser.errorText());
  files = parser.positionalArguments();
  if (files.size() > 1) {
    return UsageError(QString("one picture at a time; %1 files were given.")
                          .arg(files.size()));
  }
  return std::nullopt;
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
    // --help and --version answer without a display. Through the window's
    // own application object, so that --help-all lists the toolkit's
    // options (-style, -platform, ...) as well; it opens no screen.
    if (AsksForHelpOrVersion(argc, argv)) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      QApplication help(argc, argv);
      parser.process(help);  // prints and ends the program
      return 0;
    }
    // Without a display the application object cannot start: a wrong
    // option is told as such (exit status 2) before it is made, unless
    // the toolkit's own options are among them (only the application
    // object knows those).
    QStringList files;
    if (!HasDisplay() && !HasToolkitOption(argc, argv)) {
      QStringList arguments;
      for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
      if (const std::optional<int> wrong = JudgeArguments(parser, arguments, files))
        return *wrong;
    }
    TApplication app(argc, argv);
    if (const std::optional<int> wrong = JudgeArguments(parser, app.arguments(), files))
      return *wrong;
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
