#pragma once

#include <cstdint>
#include <climits>

#include "dibbitmap.h"

/// Checks that refuse an inpaint which could change nothing, made before
/// anything is grown or written, so that such a run reports a failure
/// instead of handing back the picture as it was.

/// Fewest unselected pixels an inpaint can copy from: one source pixel and
/// the 3 x 3 neighbourhood growth gathers colours from.
inline constexpr std::int64_t kMinSourcePixels = 9;

/// The pixels of a feathered selection mask (8-bit grey) that lie wholly
/// outside the selection (value 0): the only ones texture is copied from.
/// The count may stop, row by row, once it has reached `enough`.
std::int64_t CountSourcePixels(const TDibBitmap& mask,
                               std::int64_t enough = INT64_MAX);

/// TEngineError when fewer than `kMinSourcePixels` pixels lie outside the
/// selection: the selection covers the whole picture or nearly.
void RequireSourceArea(const TDibBitmap& mask);

/// TEngineError when none of `siteCount` hand-placed pairs was accepted
/// (`activeSites` of them are); with `excluded` (areas marked not to copy
/// from were in force) the message names them as a reason.
void RequireAcceptedSite(int activeSites, int siteCount, bool excluded);
