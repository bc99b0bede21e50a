// The sites file parser: any text is either a document or a
// std::runtime_error with a message; a parsed document is consistent.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "sitesjson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const TSitesDocument doc = ParseSitesJson(text);
    if (doc.siteCount < 0 || doc.targets.size() != std::size_t(doc.siteCount) ||
        doc.sources.size() != std::size_t(doc.siteCount))
      __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
