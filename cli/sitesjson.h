#pragma once

#include <string>
#include <vector>

#include "enginetypes.h"

class TVaro;

/// Site pairs as the command-line tool writes and reads them: the text
/// counterpart of the window's site markers. Points are in engine
/// coordinates (row 0 is the bottom row of the picture).
///
///   { "siteCount": 2, "adjustedPull": 5,
///     "rcActive": { "left": 14, "top": 14, "right": 34, "bottom": 55 },
///     "sites": [ { "index": 0, "active": true,
///                  "target": { "col": 24, "row": 35 },
///                  "source": { "col": 24, "row": 24 } }, ... ] }
struct TSitesDocument {
  int siteCount = 0;
  std::vector<SitePoint> targets;
  std::vector<SitePoint> sources;
};

/// The engine's current sites as a JSON document (pretty-printed).
std::string SitesToJson(const TVaro& engine);

/// Parses a document of the shape above. Throws std::runtime_error with a
/// message that says what is wrong (and where) for anything else.
TSitesDocument ParseSitesJson(const std::string& text);
