// Seed: the sites shown as markers over the picture, dragged by hand, and
// read back by the next Inpaint.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QLineF>
#include <QPair>
#include <QSet>
#include <cmath>
#include <algorithm>
#include <cstdlib>

#include "actions.h"
#include "inpaintjob.h"
#include "statustext.h"
#include "unit1.h"
#include "varo.h"

namespace {

const QColor kLinePen(0, 0, 255);
const QColor kTargetPen(255, 255, 0);
const QColor kTargetBrush(255, 0, 0);
const QColor kSourcePen(255, 255, 255);
const QColor kSourceBrush(0, 128, 0);
// Discs are this many screen pixels across at every zoom.
constexpr int kMarkerScreenPx = 12;
// Above this many sites (best match places hundreds, which would cover the
// hole with discs) the targets are thinned to one per square of
// kThinPx screen pixels, fewer the further out the zoom, and only the
// site last hovered shows its line and source.
constexpr int kManySites = 40;
constexpr double kThinPx = 40;

}  // namespace

void TForm1::btnSeedClick() {
  if (run_ || !bmpWork || !PaintView->Selected()) return;
  RequireGridDivision(true);
  labStatusNote->clear();
  if (!BuildSelectionMasks()) return;
  bool shown = false;
  try {
    shown = ShowSites();
  } catch (...) {
    FreeMasks();
    throw;
  }
  FreeMasks();
  if (!shown) {
    labStatusNote->setText(
        QString::fromStdString(NoSiteText(PaintView->HasExclusion())));
  }
}

bool TForm1::ShowSites() {
  if (!engine) engine = MakeEngine();
  const TInpaintOptions o = ReadOptions();
  // Sources on areas marked not to copy from are rejected, as by Inpaint.
  const TDibBitmap exclusion =
      PaintView->HasExclusion() ? PaintView->ExclusionMask() : TDibBitmap();
  engine->SetExclusion(exclusion.IsEmpty() ? nullptr : &exclusion);
  engine->SetupRegion(*bmpMask, bmpHardMask.get(), &rcRegion);
  const bool seeded = SeedWithOptions(*engine, o);
  engine->SetExclusion(nullptr);
  if (!seeded) return false;

  TPaintView& view = *PaintView;
  view.RemoveAllObjects();
  markerSize = 10;
  const int half = markerSize / 2;
  const int lastRow = bmpWork->GetHeight() - 1;
  const int count = engine->siteCount;
  const SiteRecord* targets = engine->targetSites.get();
  const SiteRecord* sources = engine->sourceSites.get();

  // All lines first, so that they hold the lowest handles.
  for (int i = 0; i < count; ++i) {
    if (!sources[i].active) continue;
    const int h = view.AddNewObject();
    view.SetObjKind(h, TObjKind::Line);
    view.SetObjPenColor(h, kLinePen);
    view.SetObjPenWidth(h, 2);
    view.SetObjLeft(h, targets[i].col);
    view.SetObjTop(h, lastRow - targets[i].row);
    view.SetObjWidth(h, sources[i].col - view.GetObjLeft(h));
    view.SetObjHeight(h, (lastRow - sources[i].row) - view.GetObjTop(h));
    view.SetObjID(h, i);
    view.SetObjName(h, "line");
  }
  const auto disc = [&](int i, const SiteRecord& site, const QColor& pen,
                        const QColor& brush, const char* name) {
    const int h = view.AddNewObject();
    view.SetObjKind(h, TObjKind::Ellipse);
    view.SetObjWidth(h, markerSize);
    view.SetObjHeight(h, markerSize);
    view.SetObjPenColor(h, pen);
    view.SetObjBrushColor(h, brush);
    view.SetObjBrushStyle(h, Qt::SolidPattern);
    view.SetObjLeft(h, site.col - half);
    view.SetObjTop(h, lastRow - site.row - half);
    view.SetObjID(h, i);
    view.SetObjName(h, name);
    view.SetObjScreenSize(h, kMarkerScreenPx);
  };
  for (int i = 0; i < count; ++i) {
    if (targets[i].active)
      disc(i, targets[i], kTargetPen, kTargetBrush, "target");
  }
  for (int i = 0; i < count; ++i) {
    if (sources[i].active)
      disc(i, sources[i], kSourcePen, kSourceBrush, "source");
  }

  shownSite_ = -1;
  ThinMarkers();
  // Zoomed, the thinned targets are chosen again for the new spacing.
  connect(PaintView, &TPaintView::ZoomChanged, this, &TForm1::ThinMarkers,
          Qt::UniqueConnection);

  view.HideTintUntilChange();
  view.SetMouseInteract(TMouseInteract::None);
  AttachSiteHandlers();
  view.SetPopupMenu(nullptr);
  // The handles of the last display are gone.
  hotSource = hotTarget = -1;
  buttonDown = false;
  manualSites = false;
  if (actions) actions->Update();
  return true;
}

void TForm1::AttachSiteHandlers() {
  PaintView->SetOnMouseDown([this](Qt::MouseButton button,
                                   Qt::KeyboardModifiers shift, int x, int y) {
    RunCommand([&] { PaintViewMouseDown(button, shift, x, y); });
  });
  PaintView->SetOnMouseMove(
      [this](Qt::MouseButtons, Qt::KeyboardModifiers shift, int x, int y) {
        RunCommand([&] { PaintViewMouseMove(shift, x, y); });
      });
  PaintView->SetOnMouseUp([this](Qt::MouseButton button,
                                 Qt::KeyboardModifiers shift, int x, int y) {
    RunCommand([&] { PaintViewMouseUp(button, shift, x, y); });
  });
}

namespace {

// Centre of a disc in viewport coordinates.
QPointF DiscCentre(const TPaintView& view, int h) {
  const TVectorObject& o = view.Object(h);
  return view.PictureToView(
      QRectF(o.left, o.top, o.width, o.height).normalized().center());
}

// Half the disc's size on screen.
double DiscRadius(const TPaintView& view, int h) {
  const TVectorObject& o = view.Object(h);
  if (o.screenSize > 0) return o.screenSize / 2.0;
  return std::max(std::abs(o.width), std::abs(o.height)) * view.Scale() / 2.0;
}

}  // namespace

// On the disc itself, as drawn: of the shown discs of that kind the
// pointer is on, the one whose centre is nearest.
int TForm1::FindMarker(double x, double y, const std::string& name) const {
  const TPaintView& view = *PaintView;
  const QPointF at(x, y);
  int best = -1;
  double bestDistance = 0;
  for (int h = 0; h < view.ObjectsCount(); ++h) {
    const TVectorObject& o = view.Object(h);
    if (!o.visible || (o.name != "target" && o.name != "source")) continue;
    if (!name.empty() && o.name != name) continue;
    const double d = QLineF(DiscCentre(view, h), at).length();
    // Half a pixel of slack for the disc's outline.
    if (d > DiscRadius(view, h) + 0.5) continue;
    if (best < 0 || d < bestDistance) {
      best = h;
      bestDistance = d;
    }
  }
  return best;
}

bool TForm1::ManySites() const {
  return engine && engine->siteCount > kManySites &&
         PaintView->ObjectsCount() > 0;
}

void TForm1::ThinMarkers() {
  if (!ManySites()) return;
  TPaintView& view = *PaintView;
  // One target per square of the thinning grid, in picture pixels for
  // the zoom; the first site of a square wins, the site shown with its
  // line and source always shows.
  const double cell = kThinPx / std::max(view.Scale(), 1e-6);
  QSet<QPair<long long, long long>> taken;
  for (int h = 0; h < view.ObjectsCount(); ++h) {
    if (view.GetObjName(h) != "target") continue;
    const TVectorObject& o = view.Object(h);
    const QPointF c = QRectF(o.left, o.top, o.width, o.height).center();
    const QPair<long long, long long> square(
        (long long)std::floor(c.x() / cell), (long long)std::floor(c.y() / cell));
    const bool shown = view.GetObjID(h) == shownSite_ || !taken.contains(square);
    if (shown) taken.insert(square);
    view.SetObjVisible(h, shown);
  }
  ShowSite(shownSite_);
}

void TForm1::ShowSite(int id) {
  shownSite_ = id;
  if (!ManySites()) return;
  TPaintView& view = *PaintView;
  for (int h = 0; h < view.ObjectsCount(); ++h) {
    const std::string name = view.GetObjName(h);
    if (name == "target") {
      if (view.GetObjID(h) == id) view.SetObjVisible(h, true);
      continue;
    }
    view.SetObjVisible(h, id >= 0 && view.GetObjID(h) == id);
  }
}

void TForm1::PaintViewMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int,
                                int) {
  if (run_) return;
  buttonDown = true;
}

void TForm1::PaintViewMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int,
                              int) {
  buttonDown = false;
}

void TForm1::PaintViewMouseMove(Qt::KeyboardModifiers, int screenX,
                                int screenY) {
  if (run_) return;  // the markers stay put while the engine runs
  TPaintView& view = *PaintView;
  const int x = view.XScr2Bmp(screenX);
  const int y = view.YScr2Bmp(screenY);
  const int half = markerSize / 2;

  if (!buttonDown) {
    // Only hovering picks the marker, so a fast drag keeps the one it
    // started on. Where a source and a target overlap, the nearer centre
    // wins.
    hotSource = FindMarker(screenX, screenY, "source");
    hotTarget = FindMarker(screenX, screenY, "target");
    if (hotSource >= 0 && hotTarget >= 0) {
      const QPointF at(screenX, screenY);
      if (QLineF(DiscCentre(view, hotSource), at).length() <=
          QLineF(DiscCentre(view, hotTarget), at).length()) {
        hotTarget = -1;
      } else {
        hotSource = -1;
      }
    }
    // Many sites: the target under the pointer shows its line and source,
    // which stay until another target is hovered, so that the pointer
    // can go over to the source.
    if (hotTarget >= 0 && view.GetObjID(hotTarget) != shownSite_)
      ShowSite(view.GetObjID(hotTarget));
    view.SetCursor(hotSource >= 0 || hotTarget >= 0
                       ? QCursor(Qt::PointingHandCursor)
                       : savedCursor);
    return;
  }
  // Lines hold the lowest handles, fewer than the sites.
  const int siteCount = engine ? engine->siteCount : 0;
  const int lines = std::min(siteCount, view.ObjectsCount());

  if (hotSource >= 0) {
    // The disc's centre follows the pointer; the line keeps its target end.
    view.SetObjTop(hotSource, y - half);
    view.SetObjLeft(hotSource, x - half);
    const int id = view.GetObjID(hotSource);
    for (int h = 0; h < lines; ++h) {
      if (view.GetObjName(h) == "line" && view.GetObjID(h) == id) {
        view.SetObjHeight(h, y - view.GetObjTop(h));
        view.SetObjWidth(h, x - view.GetObjLeft(h));
      }
    }
    manualSites = true;
  } else if (hotTarget >= 0) {
    // The line's target end follows; its source end stays on the source.
    view.SetObjTop(hotTarget, y - half);
    view.SetObjLeft(hotTarget, x - half);
    const int id = view.GetObjID(hotTarget);
    for (int h = 0; h < lines; ++h) {
      if (view.GetObjName(h) != "line" || view.GetObjID(h) != id) continue;
      for (int k = 0; k < view.ObjectsCount(); ++k) {
        if (view.GetObjName(k) == "source" && view.GetObjID(k) == id) {
          const int sx = view.GetObjLeft(k) + half;
          const int sy = view.GetObjTop(k) + half;
          view.SetObjTop(h, y);
          view.SetObjLeft(h, x);
          view.SetObjWidth(h, sx - x);
          view.SetObjHeight(h, sy - y);
          break;
        }
      }
    }
    manualSites = true;
  }
}

// The markers back as engine points: the disc's centre, rows counted from
// the bottom of the picture.
void TForm1::ReadMarkers(std::vector<SitePoint>& targets,
                         std::vector<SitePoint>& sources) const {
  const int count = engine->siteCount;
  targets.assign(std::size_t(count), SitePoint{});
  sources.assign(std::size_t(count), SitePoint{});
  // A site without a marker (seeding rejected it, so none was drawn) keeps
  // the points the engine holds for it; it must not turn into a site at
  // the picture's corner.
  if (engine->targetSites && engine->sourceSites) {
    for (int i = 0; i < count; ++i) {
      const SiteRecord& t = engine->targetSites[std::size_t(i)];
      const SiteRecord& s = engine->sourceSites[std::size_t(i)];
      targets[std::size_t(i)] = SitePoint{t.col, t.row};
      sources[std::size_t(i)] = SitePoint{s.col, s.row};
    }
  }
  const TPaintView& view = *PaintView;
  const int half = markerSize / 2;
  const int lastRow = bmpWork->GetHeight() - 1;
  for (int h = 0; h < view.ObjectsCount(); ++h) {
    const std::string name = view.GetObjName(h);
    const bool target = name == "target";
    if (!target && name != "source") continue;
    // Markers drawn for an earlier seeding with more sites than the
    // engine now holds have no site to go to.
    const int i = view.GetObjID(h);
    if (i < 0 || i >= count) continue;
    const SitePoint point{view.GetObjLeft(h) + half,
                          lastRow - (view.GetObjTop(h) + half)};
    (target ? targets : sources)[std::size_t(i)] = point;
  }
}
