#pragma once

#include <cstdint>
#include <string>

/// The status texts of an inpaint, shared by the window and the
/// command-line tool so that both report alike.

/// "  Processing... "
inline constexpr const char* kStatusProcessing = "  Processing... ";

/// "hh:nn:ss.zzz" for a duration in milliseconds (hours not wrapped at 24).
std::string FormatElapsed(std::int64_t milliseconds);

/// " Done! Time elapsed: " followed by the formatted duration.
std::string DoneStatusText(std::int64_t milliseconds);

/// " ,adjust pull value = " followed by the value.
std::string AdjustPullSuffix(int adjustedPull);

/// "N pixels were left unfilled" (or "1 pixel was ..."): what a run that
/// ended with cells still to fill says about them.
std::string LeftoverText(int pixels);

/// What the window says when seeding found no site. With areas marked not
/// to copy from, every source tried may have fallen in them: the marks are
/// named, not only the seeding.
std::string NoSiteText(bool excluded);
