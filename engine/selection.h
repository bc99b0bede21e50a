#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "dibbitmap.h"
#include "enginetypes.h"

/// Selection helpers shared by the window and the command-line tool: they
/// turn the user's 8-bit selection mask (255 selected, 0 not) into what the
/// engine's region set-up takes.

/// Largest feather radius, in pixels.
inline constexpr int kMaxFeatherRadius = 20;

/// The feathered copy of `mask8` (8-bit grey): the selection's edge is
/// softened outwards by about `radius` pixels with a Gaussian-like ramp
/// (three box blurs whose widths add up to the radius), while every pixel
/// selected in the input keeps at least its input value, so it stays
/// non-zero. Radius 0 returns the mask unchanged. TEngineError for a radius
/// outside 0..20 or a mask that is not 8-bit grey.
///
/// Only the selection's bounding box widened by the radius is worked on, so
/// a small selection in a large picture costs little.
TDibBitmap FeatherSelection(const TDibBitmap& mask8, int radius);

/// Bounding box of the non-zero pixels of `mask8`, in picture coordinates
/// (x right, y down, inclusive extent w x h). False, with the outputs
/// unchanged, when no pixel is set.
bool SelectionBoundingBox(const TDibBitmap& mask8, int& x, int& y, int& w,
                          int& h);

/// The region rectangle in engine row order for a box in picture
/// coordinates of a picture `pictureHeight` rows high: picture rows y to
/// y + h - 1 are engine rows H - y - h to H - 1 - y.
TRect RegionFromBox(int x, int y, int w, int h, int pictureHeight);

/// What the engine's region set-up takes for one selection.
struct TSelectionMasks {
  TDibBitmap mask;  ///< the feathered selection
  /// The selection as given, kept only when the radius is above 0 (it
  /// tells the engine which feathered cells the user selected).
  std::unique_ptr<TDibBitmap> hardMask;
  TRect region;  ///< bounding box of `mask` in engine row order, in `mask`
  /// The part of the picture the masks cover, engine rows: the whole
  /// picture unless a window was chosen for them.
  TRect window;
};

/// Chooses, from the region of the feathered selection (engine rows, in the
/// picture), the part of the picture the masks are to cover; none for the
/// whole picture.
using TMaskWindowFn = std::function<std::optional<TRect>(const TRect& region)>;

/// Feathers `selection8` by `featherRadius` and finds the region: the steps
/// the Inpaint and Seed commands take before the engine runs. False, with
/// `out` unchanged, when nothing is selected.
///
/// With `chooseWindow`, the masks cover only the window it returns (their
/// pixel (0, 0) is the window's corner, `region` is counted from it), so
/// that a small selection in a large picture is worked on at the cost of
/// its window. A window that does not hold the selection's box widened by
/// the feather's reach is not taken: the masks then cover the picture.
/// Either way only the scan that finds the selection's box reads the whole
/// selection; the feathering and everything written keep to that box and
/// the feather's reach.
bool BuildSelectionMasks(const TDibBitmap& selection8, int featherRadius,
                         TSelectionMasks& out,
                         const TMaskWindowFn& chooseWindow = {});

/// The same for a selection given as a part of its mask: `part` lies at
/// (`partX`, `partY`) of a `width` x `height` picture, and nothing outside
/// it is selected. The masks are those the whole mask gives where `part`
/// reaches `featherRadius` pixels beyond every selected pixel (or the
/// picture's edge), so that a mask file need never be held whole.
bool BuildSelectionMasks(const TDibBitmap& part, int partX, int partY,
                         int width, int height, int featherRadius,
                         TSelectionMasks& out,
                         const TMaskWindowFn& chooseWindow = {});
