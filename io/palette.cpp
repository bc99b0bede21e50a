/*
 * Measures and maps the 24-bit colours of a picture. Pixels are three bytes in blue, green, red
 * order, which At packs into 0xRRGGBB. AllPixels stops at the first pixel its test rejects, which
 * ends the counting and grey checks early. MapToPalette caches the nearest entry for each distinct
 * colour, so each colour outside the palette is searched only once.
 */
#include "palette.h"

#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace imageio::detail {
namespace {

TRgb At(const std::uint8_t* bgr) {
  // The bytes are stored blue first, so bgr[2] is red.
  return TRgb(bgr[2]) << 16 | TRgb(bgr[1]) << 8 | bgr[0];
}

template <class F>
bool AllPixels(const TDibBitmap& picture, F&& each) {
  for (int y = 0; y < picture.GetHeight(); ++y) {
    const std::uint8_t* row = picture.GetScanLine(y);
    for (int x = 0; x < picture.GetWidth(); ++x)
      if (!each(row + 3 * x)) return false;
  }
  return true;
}

}  // namespace

std::size_t MapToPalette(TDibBitmap& picture, const std::vector<TRgb>& palette) {
  if (palette.empty()) return 0;
  const std::unordered_set<TRgb> own(palette.begin(), palette.end());
  std::unordered_map<TRgb, TRgb> nearest;
  std::size_t changed = 0;
  for (int y = 0; y < picture.GetHeight(); ++y) {
    std::uint8_t* row = picture.GetScanLine(y);
    for (int x = 0; x < picture.GetWidth(); ++x) {
      std::uint8_t* p = row + 3 * x;
      const TRgb colour = At(p);
      // Palette colours are neither changed nor counted.
      if (own.count(colour)) continue;
      auto found = nearest.find(colour);
      if (found == nearest.end()) {
        long best = std::numeric_limits<long>::max();
        TRgb choice = palette.front();
        // The first entry always beats the starting maximum, and strict < keeps the first of equal
        // distances. For example, 0x101010 against {0x000000, 0x202020} is 768 from both, so it
        // maps to 0x000000.
        for (const TRgb entry : palette) {
          const long dr = long(entry >> 16 & 255) - long(colour >> 16 & 255);
          const long dg = long(entry >> 8 & 255) - long(colour >> 8 & 255);
          const long db = long(entry & 255) - long(colour & 255);
          const long distance = dr * dr + dg * dg + db * db;
          if (distance < best) {
            best = distance;
            choice = entry;
          }
        }
        found = nearest.emplace(colour, choice).first;
      }
      p[2] = std::uint8_t(found->second >> 16);
      p[1] = std::uint8_t(found->second >> 8);
      p[0] = std::uint8_t(found->second);
      // Every pixel that reaches here was not a palette colour, so it counts as changed.
      ++changed;
    }
  }
  return changed;
}

std::vector<TRgb> UnchangedColours(const TDibBitmap& picture,
                                   const TDibBitmap& loaded, int x, int y,
                                   std::size_t limit) {
  std::unordered_set<TRgb> seen;
  std::vector<TRgb> colours;
  for (int py = 0; py < picture.GetHeight(); ++py) {
    const std::uint8_t* row = picture.GetScanLine(py);
    // Rows and columns outside the rectangle of `loaded` count as unchanged. Inside it, a pixel
    // that differs from its loaded one is skipped.
    const bool inPart = py >= y && py < y + loaded.GetHeight();
    const std::uint8_t* was = inPart ? loaded.GetScanLine(py - y) : nullptr;
    for (int px = 0; px < picture.GetWidth(); ++px) {
      const std::uint8_t* p = row + 3 * px;
      if (inPart && px >= x && px < x + loaded.GetWidth() &&
          std::memcmp(p, was + 3 * (px - x), 3) != 0)
        continue;
      if (seen.insert(At(p)).second) {
        colours.push_back(At(p));
        // Gives up as soon as limit + 1 distinct colours are seen.
        if (colours.size() > limit) return {};
      }
    }
  }
  return colours;
}

std::size_t CountColours(const TDibBitmap& picture, std::size_t limit) {
  std::unordered_set<TRgb> seen;
  AllPixels(picture, [&](const std::uint8_t* p) {
    seen.insert(At(p));
    // Returning false ends the walk once limit + 1 colours are seen, so the count stops there.
    return seen.size() <= limit;
  });
  return seen.size();
}

bool IsGrey(const TDibBitmap& picture) {
  return AllPixels(picture, [](const std::uint8_t* p) {
    return p[0] == p[1] && p[1] == p[2];
  });
}

bool IsBlackAndWhite(const TDibBitmap& picture) {
  return AllPixels(picture, [](const std::uint8_t* p) {
    return p[0] == p[1] && p[1] == p[2] && (p[0] == 0 || p[0] == 255);
  });
}

}  // namespace imageio::detail
