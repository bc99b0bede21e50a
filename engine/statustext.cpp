/*
 * Builds the status strings of an inpaint. FormatElapsed splits milliseconds into hours, minutes,
 * seconds and milliseconds, and DoneStatusText builds on it.
 */
#include "statustext.h"

#include <cstdio>

std::string FormatElapsed(std::int64_t milliseconds) {
  // A negative duration prints as 00:00:00.000.
  if (milliseconds < 0) milliseconds = 0;
  const std::int64_t ms = milliseconds % 1000;
  const std::int64_t totalSeconds = milliseconds / 1000;
  const std::int64_t s = totalSeconds % 60;
  const std::int64_t m = totalSeconds / 60 % 60;
  // Hours are not reduced modulo 24, so 90061000 ms gives 25:01:01.000.
  const std::int64_t h = totalSeconds / 3600;
  char text[48];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                static_cast<long long>(h), static_cast<long long>(m),
                static_cast<long long>(s), static_cast<long long>(ms));
  return text;
}

std::string DoneStatusText(std::int64_t milliseconds) {
  return " Done! Time elapsed: " + FormatElapsed(milliseconds);
}

std::string AdjustPullSuffix(int adjustedPull) {
  return " ,adjust pull value = " + std::to_string(adjustedPull);
}

std::string LeftoverText(int pixels) {
  // Only exactly 1 takes the singular, so 0 gives "0 pixels were left unfilled".
  return pixels == 1 ? std::string("1 pixel was left unfilled")
                     : std::to_string(pixels) + " pixels were left unfilled";
}

std::string NoSiteText(bool excluded) {
  if (!excluded)
    return "Seeding found no site: try another seeding or a larger selection.";
  return "Seeding found no site whose source lies outside the do-not-copy "
         "areas: mark less, or try another seeding.";
}
