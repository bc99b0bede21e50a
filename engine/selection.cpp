#include "selection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rowspan.h"

namespace {

// Working values carry 6 fractional bits so that three rounds of averaging
// do not eat the faint end of the ramp.
constexpr int kShift = 6;

// One box average of half-width h along a line of n values; values beyond
// the line count as 0 (not selected).
void BoxLine(const std::uint16_t* in, std::uint16_t* out, int n, int h) {
  const int width = 2 * h + 1;
  std::int32_t sum = 0;
  for (int i = 0; i < h && i < n; ++i) sum += in[i];
  for (int i = 0; i < n; ++i) {
    const int add = i + h;
    const int drop = i - h - 1;
    if (add < n) sum += in[add];
    if (drop >= 0) sum -= in[drop];
    out[i] = static_cast<std::uint16_t>((sum + width / 2) / width);
  }
}

// The same along columns of a rows x cols block, walking rows so that
// memory is read in order; `sums` holds one running sum per column.
void BoxColumns(const std::uint16_t* in, std::uint16_t* out, int rows, int cols,
                int h, std::vector<std::int32_t>& sums) {
  const std::int32_t width = 2 * h + 1;
  sums.assign(std::size_t(cols), 0);
  auto line = [cols](const std::uint16_t* base, int r) {
    return base + std::size_t(r) * std::size_t(cols);
  };
  for (int r = 0; r < h && r < rows; ++r) {
    const std::uint16_t* p = line(in, r);
    for (int c = 0; c < cols; ++c) sums[std::size_t(c)] += p[c];
  }
  for (int r = 0; r < rows; ++r) {
    if (r + h < rows) {
      const std::uint16_t* p = line(in, r + h);
      for (int c = 0; c < cols; ++c) sums[std::size_t(c)] += p[c];
    }
    if (r - h - 1 >= 0) {
      const std::uint16_t* p = line(in, r - h - 1);
      for (int c = 0; c < cols; ++c) sums[std::size_t(c)] -= p[c];
    }
    std::uint16_t* o = out + std::size_t(r) * std::size_t(cols);
    for (int c = 0; c < cols; ++c) {
      o[c] = static_cast<std::uint16_t>((sums[std::size_t(c)] + width / 2) /
                                        width);
    }
  }
}

// The box of non-zero pixels within columns [x0, x1) and rows [y0, y1).
bool BoxOfSelected(const TDibBitmap& m, int x0, int y0, int x1, int y1, int& x,
                   int& y, int& w, int& h) {
  int left = x1, right = -1, top = -1, bottom = -1;
  for (int row = y0; row < y1; ++row) {
    int first, last;
    if (!NonZeroSpan(m.GetScanLine(row) + x0, x1 - x0, first, last)) continue;
    if (top < 0) top = row;
    bottom = row;
    left = std::min(left, x0 + first);
    right = std::max(right, x0 + last);
  }
  if (top < 0) return false;
  x = left;
  y = top;
  w = right - left + 1;
  h = bottom - top + 1;
  return true;
}

void RequireMask(const TDibBitmap& mask8) {
  if (mask8.GetPixelFormat() != TPixelFormat::ie8g) {
    throw TEngineError("the selection mask must be an 8-bit grey image");
  }
}

// Feathers the selection whose box is (bx, by, bw, bh) into `out`, whose
// pixel (0, 0) is the picture's (ox, oy) and which holds the selection
// there; returns the box that the soft edge may reach (picture
// coordinates), which `out` must cover.
void FeatherInBox(const TDibBitmap& mask8, int radius, int bx, int by, int bw,
                  int bh, TDibBitmap& out, int ox, int oy, int& x0, int& y0,
                  int& x1, int& y1) {
  // The ramp reaches `radius` pixels beyond the selection; nothing outside
  // that box changes.
  const int width = mask8.GetWidth();
  const int height = mask8.GetHeight();
  x0 = std::max(bx - radius, 0);
  y0 = std::max(by - radius, 0);
  x1 = std::min(bx + bw + radius, width);
  y1 = std::min(by + bh + radius, height);
  const int aw = x1 - x0;
  const int ah = y1 - y0;

  std::vector<std::uint16_t> a(std::size_t(aw) * std::size_t(ah));
  std::vector<std::uint16_t> b(a.size());
  std::vector<std::int32_t> sums;
  for (int row = 0; row < ah; ++row) {
    const std::uint8_t* p = mask8.GetScanLine(y0 + row) + x0;
    std::uint16_t* q = a.data() + std::size_t(row) * std::size_t(aw);
    for (int col = 0; col < aw; ++col) q[col] = std::uint16_t(p[col] << kShift);
  }

  // Three boxes whose half-widths add up to the radius approach a Gaussian
  // whose tail ends at the radius.
  int halves[3];
  for (int i = 0; i < 3; ++i) halves[i] = radius / 3 + (i < radius % 3 ? 1 : 0);
  for (int h : halves) {
    if (h == 0) continue;
    for (int row = 0; row < ah; ++row) {
      const std::size_t off = std::size_t(row) * std::size_t(aw);
      BoxLine(a.data() + off, b.data() + off, aw, h);
    }
    BoxColumns(b.data(), a.data(), ah, aw, h, sums);
  }

  for (int row = 0; row < ah; ++row) {
    const std::uint8_t* p = mask8.GetScanLine(y0 + row) + x0;
    std::uint8_t* o = out.GetScanLine(y0 + row - oy) + (x0 - ox);
    const std::uint16_t* q = a.data() + std::size_t(row) * std::size_t(aw);
    for (int col = 0; col < aw; ++col) {
      const int soft = (q[col] + (1 << (kShift - 1))) >> kShift;
      o[col] = static_cast<std::uint8_t>(std::max<int>(p[col], soft));
    }
  }
}

}  // namespace

bool SelectionBoundingBox(const TDibBitmap& mask8, int& x, int& y, int& w,
                          int& h) {
  RequireMask(mask8);
  return BoxOfSelected(mask8, 0, 0, mask8.GetWidth(), mask8.GetHeight(), x, y,
                       w, h);
}

TRect RegionFromBox(int x, int y, int w, int h, int pictureHeight) {
  TRect rc;
  rc.left = x;
  rc.bottom = pictureHeight - y;
  rc.right = x + w;
  rc.top = rc.bottom - h;
  return rc;
}

namespace {

void RequireRadius(int radius) {
  if (radius < 0 || radius > kMaxFeatherRadius) {
    throw TEngineError("the feather radius is " + std::to_string(radius) +
                       "; it must lie between 0 and " +
                       std::to_string(kMaxFeatherRadius));
  }
}

}  // namespace

TDibBitmap FeatherSelection(const TDibBitmap& mask8, int radius) {
  RequireMask(mask8);
  RequireRadius(radius);
  TDibBitmap out(mask8);
  int bx, by, bw, bh;
  if (radius == 0 || !SelectionBoundingBox(mask8, bx, by, bw, bh)) return out;
  int x0, y0, x1, y1;
  FeatherInBox(mask8, radius, bx, by, bw, bh, out, 0, 0, x0, y0, x1, y1);
  return out;
}

bool BuildSelectionMasks(const TDibBitmap& selection8, int featherRadius,
                         TSelectionMasks& out, const TMaskWindowFn& chooseWindow) {
  RequireMask(selection8);
  return BuildSelectionMasks(selection8, 0, 0, selection8.GetWidth(),
                             selection8.GetHeight(), featherRadius, out,
                             chooseWindow);
}

bool BuildSelectionMasks(const TDibBitmap& part, int partX, int partY,
                         int width, int height, int featherRadius,
                         TSelectionMasks& out, const TMaskWindowFn& chooseWindow) {
  RequireMask(part);
  RequireRadius(featherRadius);
  if (partX < 0 || partY < 0 || partX + part.GetWidth() > width ||
      partY + part.GetHeight() > height)
    throw TEngineError("the selection mask's part lies outside the picture");
  // Worked out in the part's own pixels; (partX, partY) is added where the
  // picture's are meant.
  int x, y, w, h;
  if (!SelectionBoundingBox(part, x, y, w, h)) return false;
  const int boxX = x, boxY = y, boxW = w, boxH = h;
  // The feathered selection differs from the selection only in the box the
  // ramp can reach, so it is worked out there alone, and its bounding box
  // lies there too.
  TDibBitmap ramp;
  int x0 = x, y0 = y, x1 = x + w, y1 = y + h;
  if (featherRadius > 0) {
    x0 = std::max(x - featherRadius, 0);
    y0 = std::max(y - featherRadius, 0);
    x1 = std::min(x + w + featherRadius, part.GetWidth());
    y1 = std::min(y + h + featherRadius, part.GetHeight());
    ramp = TDibBitmap(x1 - x0, y1 - y0, TPixelFormat::ie8g);
    FeatherInBox(part, featherRadius, x, y, w, h, ramp, x0, y0, x0, y0, x1, y1);
    BoxOfSelected(ramp, 0, 0, x1 - x0, y1 - y0, x, y, w, h);
    x += x0;
    y += y0;
  }
  const TRect region = RegionFromBox(x + partX, y + partY, w, h, height);

  // The part of the picture the masks cover: the whole picture, or the
  // window chosen, when it holds everything the masks select. Only the
  // selection's box is written into them.
  const TRect whole{0, 0, width, height};
  TRect win = whole;
  if (chooseWindow) {
    if (const std::optional<TRect> chosen = chooseWindow(region)) {
      const TRect& c = *chosen;
      // The ramp's box in engine rows.
      const int top = height - (y1 + partY), bottom = height - (y0 + partY);
      if (c.left >= 0 && c.top >= 0 && c.right <= width && c.bottom <= height &&
          c.left <= x0 + partX && c.right >= x1 + partX && c.top <= top &&
          c.bottom >= bottom)
        win = c;
    }
  }
  // The window's corner in the part's pixels.
  const int winX = win.left - partX, winY = height - win.bottom - partY;
  auto boxOfSelection = [&] {
    TDibBitmap selected(win.Width(), win.Height(), TPixelFormat::ie8g);
    part.CopyRectTo(selected, boxX, boxY, boxX - winX, boxY - winY, boxW, boxH);
    return selected;
  };
  out.mask = boxOfSelection();
  if (featherRadius > 0) {
    ramp.CopyRectTo(out.mask, 0, 0, x0 - winX, y0 - winY, x1 - x0, y1 - y0);
    out.hardMask = std::make_unique<TDibBitmap>(boxOfSelection());
  } else {
    out.hardMask = nullptr;
  }
  out.region = TRect{region.left - win.left, region.top - win.top,
                     region.right - win.left, region.bottom - win.top};
  out.window = win;
  return true;
}
