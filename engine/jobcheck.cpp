/*
 * Refuses inpaint runs that could change nothing: one check counts the unselected pixels of the
 * 8-bit selection mask, the other rejects a run whose hand-placed sites were all turned down. Each
 * throws TEngineError with a message meant for the user and returns quietly otherwise.
 */
#include "jobcheck.h"

#include <string>

#include "enginetypes.h"

// Counts mask bytes equal to 0, top picture row first, and stops at the end of the row where the
// count reaches `enough`, so the result may exceed it; a mask that is empty or not 8-bit grey
// counts 0.
std::int64_t CountSourcePixels(const TDibBitmap& mask, std::int64_t enough) {
  if (mask.IsEmpty() || mask.GetPixelFormat() != TPixelFormat::ie8g) return 0;
  std::int64_t outside = 0;
  for (int y = 0; y < mask.GetHeight(); ++y) {
    const std::uint8_t* row = mask.GetScanLine(y);
    for (int x = 0; x < mask.GetWidth(); ++x) outside += row[x] == 0;
    if (outside >= enough) break;
  }
  return outside;
}

void RequireSourceArea(const TDibBitmap& mask) {
  // Only whether there are enough matters: the first unselected rows of a
  // picture usually tell.
  const std::int64_t outside = CountSourcePixels(mask, kMinSourcePixels);
  if (outside >= kMinSourcePixels) return;
  // A count of 0 gets its own message; any other count is named with its plural, so 1 reads "only
  // 1 pixel" and 7 reads "only 7 pixels".
  throw TEngineError(
      outside == 0
          ? std::string("the selection covers the whole picture: there is "
                        "nothing outside it to copy from")
          : "the selection leaves only " + std::to_string(outside) +
                " pixel" + (outside == 1 ? "" : "s") +
                " outside it, too few to copy from (at least " +
                std::to_string(kMinSourcePixels) + " are needed)");
}

void RequireAcceptedSite(int activeSites, int siteCount, bool excluded) {
  if (activeSites > 0) return;
  throw TEngineError(
      "every hand-placed site was rejected (" + std::to_string(siteCount) +
      " given; a site needs its target and its source on the picture" +
      (excluded ? ", and its source outside the areas marked not to copy "
                  "from"
                : "") +
      "), so nothing would change");
}
