/*
 * Turns the engine's site pairs into a JSON document and reads such a document back into target
 * and source points. SitesToJson writes the site count, the adjusted pull, the active rectangle
 * and one entry per site. ParseSitesJson reads only the sites array, the optional siteCount and
 * each entry's index, target and source. Any problem in the input becomes a std::runtime_error
 * that names the entry and the field.
 */
#include "sitesjson.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "varo.h"

using nlohmann::ordered_json;

namespace {

// Builds the {"col", "row"} object that ReadCoordinate reads back, so a written document parses
// again.
ordered_json Point(std::int32_t col, std::int32_t row) {
  ordered_json p;
  p["col"] = col;
  p["row"] = row;
  return p;
}

// Returns point[key] as a 32-bit coordinate; `where` starts every message, so a missing row in the
// second target reads: sites[1].target has no "row".
std::int32_t ReadCoordinate(const ordered_json& point, const char* key,
                            const std::string& where) {
  if (!point.is_object() || !point.contains(key)) {
    throw std::runtime_error(where + " has no \"" + key + "\"");
  }
  const ordered_json& v = point.at(key);
  if (!v.is_number_integer()) {
    throw std::runtime_error(where + "." + key + " is not an integer");
  }
  // Numbers above 2^63 are stored unsigned; read as signed they would wrap
  // to small negative coordinates.
  const bool tooLarge =
      v.is_number_unsigned() &&
      v.get<std::uint64_t>() >
          std::uint64_t(std::numeric_limits<std::int32_t>::max());
  // When tooLarge is set the number is never read as long long, and the throw below is taken
  // whatever value holds.
  const auto value = tooLarge ? 0 : v.get<long long>();
  if (tooLarge || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error(where + "." + key + " is out of range");
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::string SitesToJson(const TVaro& engine) {
  ordered_json doc;
  doc["siteCount"] = engine.siteCount;
  doc["adjustedPull"] = engine.adjustedPull;
  doc["rcActive"] = {{"left", engine.rcActive.left},
                     {"top", engine.rcActive.top},
                     {"right", engine.rcActive.right},
                     {"bottom", engine.rcActive.bottom}};
  ordered_json sites = ordered_json::array();
  // Needs targetSites and sourceSites to hold at least siteCount entries each; entry i pairs the
  // two.
  for (int i = 0; i < engine.siteCount; ++i) {
    const SiteRecord& t = engine.targetSites[std::size_t(i)];
    const SiteRecord& s = engine.sourceSites[std::size_t(i)];
    ordered_json site;
    site["index"] = i;
    site["active"] = t.active != 0;
    site["target"] = Point(t.col, t.row);
    site["source"] = Point(s.col, s.row);
    sites.push_back(std::move(site));
  }
  doc["sites"] = std::move(sites);
  // ordered_json keeps keys in the order they were set, so fields print as written here, indented
  // two spaces, with a final newline.
  return doc.dump(2) + "\n";
}

TSitesDocument ParseSitesJson(const std::string& text) {
  ordered_json doc;
  try {
    doc = ordered_json::parse(text);
  } catch (const ordered_json::exception& e) {
    // Syntax errors and numbers beyond any range ("1E400") alike.
    throw std::runtime_error(std::string("not valid JSON: ") + e.what());
  }
  if (!doc.is_object() || !doc.contains("sites") || !doc["sites"].is_array()) {
    throw std::runtime_error("expected an object with a \"sites\" array");
  }
  const ordered_json& sites = doc["sites"];
  const std::size_t count = sites.size();
  // siteCount is optional; when present it must be an integer equal to the array's length, so 2.0,
  // or 3 for two entries, is refused.
  if (doc.contains("siteCount")) {
    const ordered_json& n = doc["siteCount"];
    if (!n.is_number_integer() || n.get<long long>() != (long long)count) {
      throw std::runtime_error("\"siteCount\" does not match the number of "
                               "entries in \"sites\"");
    }
  }

  TSitesDocument out;
  out.siteCount = static_cast<int>(count);
  out.targets.resize(count);
  out.sources.resize(count);
  std::vector<bool> seen(count, false);
  for (std::size_t k = 0; k < count; ++k) {
    const ordered_json& site = sites[k];
    const std::string where = "sites[" + std::to_string(k) + "]";
    if (!site.is_object()) throw std::runtime_error(where + " is not an object");
    // Without "index" an entry fills the slot of its position; with one it may go anywhere, so
    // entries with index 1 then 0 fill the vectors in reverse.
    std::size_t index = k;
    if (site.contains("index")) {
      const ordered_json& v = site["index"];
      if (!v.is_number_integer() || v.get<long long>() < 0 ||
          v.get<long long>() >= (long long)count) {
        throw std::runtime_error(where + ".index must be between 0 and " +
                                 std::to_string(count - 1));
      }
      index = static_cast<std::size_t>(v.get<long long>());
    }
    // With count entries and every index distinct and below count, each slot is filled exactly
    // once by the end of the loop.
    if (seen[index]) {
      throw std::runtime_error(where + ": site " + std::to_string(index) +
                               " appears twice");
    }
    seen[index] = true;
    if (!site.contains("target") || !site.contains("source")) {
      throw std::runtime_error(where + " needs a \"target\" and a \"source\"");
    }
    out.targets[index] = {ReadCoordinate(site["target"], "col", where + ".target"),
                          ReadCoordinate(site["target"], "row", where + ".target")};
    out.sources[index] = {ReadCoordinate(site["source"], "col", where + ".source"),
                          ReadCoordinate(site["source"], "row", where + ".source")};
  }
  // adjustedPull, rcActive and each entry's "active" are not read back.
  return out;
}
