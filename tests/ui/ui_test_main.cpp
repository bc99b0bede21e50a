// Runs the window's test suites: `ui_tests SUITE [Qt Test options]` runs
// one suite, `ui_tests` all of them.
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <vector>

#include "uitest.h"

int main(int argc, char* argv[]) {
  // Recent files and the last folder go to a scratch configuration, never
  // to the user's.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  QApplication app(argc, argv);
  std::vector<char*> args(argv, argv + argc);
  std::string only;
  if (args.size() > 1 && args[1][0] != '-') {
    only = args[1];
    args.erase(args.begin() + 1);
    if (!uitest::Suites().count(only)) {
      std::fprintf(stderr, "no suite named %s\n", only.c_str());
      return 2;
    }
  }
  int failed = 0;
  for (const auto& [name, make] : uitest::Suites()) {
    if (!only.empty() && name != only) continue;
    // Each suite starts from no stored options, whatever the one before
    // left when its windows closed.
    QSettings("Velmora", "velmora").clear();
    std::unique_ptr<QObject> suite = make();
    failed += QTest::qExec(suite.get(), int(args.size()), args.data());
  }
  return failed == 0 ? 0 : 1;
}
