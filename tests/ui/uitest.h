#pragma once

// Registry of the Qt Test suites in this program: each suite file
// registers its test object under its suite name, and main() runs the one
// named on the command line (or all of them).

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace uitest {

using TFactory = std::function<std::unique_ptr<QObject>()>;

inline std::map<std::string, TFactory>& Suites() {
  static std::map<std::string, TFactory> suites;
  return suites;
}

struct TRegister {
  TRegister(const std::string& name, TFactory factory) {
    Suites()[name] = std::move(factory);
  }
};

}  // namespace uitest

#define VELMORA_UI_SUITE(name, Class)                   \
  static const uitest::TRegister registerSuite_##Class( \
      name, [] { return std::unique_ptr<QObject>(new Class); })
