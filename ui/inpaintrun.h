#pragma once

// The state of one Inpaint run of the main window (its own file so that
// every part of the window that owns a run sees the complete type).

#include <QCursor>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "inpaintjob.h"
#include "unit1.h"

/// One Inpaint run. Everything but the atomics and the worker's results
/// belongs to the user-interface thread; the worker's results are read
/// only after the thread has been joined.
struct TForm1::TInpaintRun {
  std::uint64_t serial = 0;
  std::thread thread;
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};

  // Set up before the worker starts, then only read.
  TInpaintOptions options;
  bool manual = false;
  std::vector<SitePoint> targets;
  std::vector<SitePoint> sources;

  // The worker's results.
  TInpaintOutcome outcome;
  bool failed = false;
  std::string error;

  /// The part of the picture the run can change (picture coordinates): the
  /// selection's box and the band its border passes reach, or the whole
  /// picture for hand-placed sites, which may lie anywhere.
  TPictureHistory::TRectArea part;
  // That part as it was, to put back when the run is cancelled or fails:
  // the engine writes the result image and, while post-processing, the
  // working image too.
  TDibBitmap savedWork;
  /// The areas not to copy from as marked when the run started (the engine
  /// reads them until it ends); empty for none.
  TDibBitmap exclusion;
  TDibBitmap savedResult;
  std::chrono::steady_clock::time_point start;
  QString statusBefore;
  TMouseInteract tool = TMouseInteract::None;
  QMenu* menu = nullptr;
  QCursor cursor;
};
