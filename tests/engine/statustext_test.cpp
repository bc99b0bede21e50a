/*
 * Checks status-line text: milliseconds shown as HH:MM:SS.mmm with hours past 24 and negatives as
 * zero, plus the done, adjust-pull and processing strings.
 */
#include <gtest/gtest.h>

#include "statustext.h"

TEST(StatusText, ElapsedTimeIsTwoDigitFieldsAndThreeDigitMilliseconds) {
  // The fourth case sums to 7,199,999 ms, one millisecond short of two hours.
  struct Case { std::int64_t ms; const char* text; } cases[] = {
      {0, "00:00:00.000"},
      {1234, "00:00:01.234"},
      {61'005, "00:01:01.005"},
      {3'600'000 + 59 * 60'000 + 59'999, "01:59:59.999"},
      {25LL * 3'600'000, "25:00:00.000"},  // a run longer than a day
      {-5, "00:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatElapsed(c.ms), c.text) << c.ms;
  EXPECT_EQ(DoneStatusText(1234), " Done! Time elapsed: 00:00:01.234");
  EXPECT_EQ(AdjustPullSuffix(10), " ,adjust pull value = 10");
  EXPECT_STREQ(kStatusProcessing, "  Processing... ");
}
