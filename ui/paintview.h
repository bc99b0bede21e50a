#pragma once

#include <QColor>
#include <QCursor>
#include <QGraphicsView>
#include <QPainterPath>
#include <QPolygonF>
#include <QRect>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dibbitmap.h"
#include "objectlayer.h"

class QGraphicsItem;
class QGraphicsPathItem;
class QMenu;
class QTimer;
class TMaskOverlay;
class TViewTool;

/// The view's own mouse tools. `None` leaves the mouse to the attached
/// handlers alone.
enum class TMouseInteract {
  None,
  SelectLasso,    ///< free hand: press, drag, release closes the outline
  SelectPolygon,  ///< click vertices; double-click or a click on the first
                  ///< vertex closes the polygon, Escape drops it
  SelectCircle,   ///< drag the ellipse's bounding box from corner to corner
  Brush,          ///< paint the selection with a round brush; Ctrl erases
  ExcludeBrush,   ///< paint the "do not copy from here" layer; Ctrl erases
  Heal,           ///< paint over a spot: released, the stroke grown by a
                  ///< margin goes out to be filled (`HealStroke`)
};

/// How a new outline combines with the selection already held: Shift
/// while starting one adds to it, Ctrl takes it away.
enum class TSelectOp { Replace, Add, Subtract };

/// The image view: shows a picture at a zoom, lets the user draw a
/// selection over it and carries vector objects.
///
/// The view owns its picture as a 24-bit (or 8-bit grey) `TDibBitmap` and
/// draws it straight from the bitmap's rows, without a converted copy, so
/// a change to `IEBitmap()` shows at the next `Update()`. The selection is
/// kept as an 8-bit mask of the picture's size (255 inside, 0 outside)
/// together with its outline, which is drawn as a dashed line.
///
/// Vector objects are addressed by handles 0, 1, 2, ... in creation order;
/// the only way to remove objects is `RemoveAllObjects()`, so handles stay
/// valid until then. Every setter repaints the object.
///
/// Mouse handlers can be attached at run time; they receive viewport
/// coordinates, which `XScr2Bmp` and `YScr2Bmp` turn into picture pixels
/// for the current zoom and scroll. They run in addition to the mouse tool.
class TPaintView : public QGraphicsView {
  Q_OBJECT

 public:
  using TMouseButtonHandler = std::function<void(
      Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
  using TMouseMoveHandler = std::function<void(
      Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y)>;

  explicit TPaintView(QWidget* parent = nullptr);
  ~TPaintView() override;

  /// @name Picture
  /// @{
  /// The picture shown. Call `Update()` after changing its pixels or size.
  TDibBitmap& IEBitmap() { return picture_; }
  const TDibBitmap& IEBitmap() const { return picture_; }
  /// Replaces the picture. The selection goes when the size changes.
  void SetBitmap(TDibBitmap picture);
  bool HasPicture() const { return !picture_.IsEmpty(); }
  /// Repaints after the picture changed (its size included).
  void Update();
  /// The same after a change of the pixels inside `changed` only (picture
  /// coordinates), the size unchanged: the reduced copies shown when zoomed
  /// out are mended there instead of made anew.
  void UpdateArea(const QRect& changed);
  /// @}

  /// @name Zoom and coordinates
  /// @{
  double Zoom() const { return zoom_; }
  /// Zoom in percent: 100 shows one picture pixel per device pixel, also
  /// on a screen scaled to 2x.
  void SetZoom(double percent);
  /// Screen (logical) pixels per picture pixel at the current zoom.
  double Scale() const;
  /// Scrolls so that picture point (x, y) is at the viewport's top left
  /// (as far as the scroll range allows).
  void SetViewXY(int x, int y);
  /// Zoom keeping the picture point under viewport point `anchor` where
  /// it is (the zoom is kept within `MinZoom()`..`MaxZoom()`).
  void ZoomAt(double percent, const QPointF& anchor);
  /// One step up or down the zoom ladder, about the viewport's centre.
  void ZoomIn();
  void ZoomOut();
  /// The whole picture in the viewport (never above 100 percent), centred.
  void ZoomToFit();
  static constexpr double MinZoom() { return 1; }
  static constexpr double MaxZoom() { return 3200; }
  /// Moves the view by (dx, dy) viewport pixels, as a hand drag does.
  void Pan(int dx, int dy);
  /// Text shown in an empty view (how to begin).
  void SetEmptyText(const QString& text);
  QString EmptyText() const { return emptyText_; }
  /// Column / row of the picture pixel under viewport point x (y); may lie
  /// outside the picture.
  int XScr2Bmp(int x) const;
  int YScr2Bmp(int y) const;
  /// A viewport point in picture coordinates and back, for the current
  /// zoom and scroll.
  QPointF ViewToPicture(const QPointF& p) const;
  QPointF PictureToView(const QPointF& p) const;
  /// @}

  /// @name Selection
  /// @{
  /// True when a selection with at least one pixel inside is held.
  bool Selected() const { return selected_; }
  /// 8-bit mask of the picture's size, 255 inside; empty without selection.
  const TDibBitmap& SelectionMask() const { return mask_; }
  /// Bounding box of the selected pixels (x, y, width, height in picture
  /// pixels, y downwards); a null rectangle without selection.
  QRect SelectionBoundingBox() const { return selectionBox_; }
  /// The outline as drawn, in picture coordinates.
  QPainterPath SelectionOutline() const { return outline_; }
  void DeSelect();
  /// Selects the inside of a closed outline (picture coordinates); a pixel
  /// is inside when its centre is. An outline that covers no pixel of the
  /// picture leaves no selection.
  void SelectPath(const QPainterPath& outline);
  /// A polygon of fewer than 3 points, or an empty box, drops the
  /// selection when it replaces it and changes nothing otherwise.
  void SelectPolygon(const QPolygonF& polygon,
                     TSelectOp op = TSelectOp::Replace);
  void SelectEllipse(const QRectF& box, TSelectOp op = TSelectOp::Replace);
  /// Combines the inside of `outline` with the selection held.
  void SelectPath(const QPainterPath& outline, TSelectOp op);
  void SelectAll();
  /// Selected pixels become unselected and the others selected.
  void InvertSelection();
  /// Takes an 8-bit mask of the picture's size as the selection (non-zero
  /// is selected); a mask of another size, or with nothing in it, drops it.
  void SetSelectionMask(const TDibBitmap& mask);
  /// Number of selected pixels.
  long long SelectedPixels() const { return selectedPixels_; }
  /// @}

  /// @name Overlays: the selection's tint and the "do not copy" layer
  /// @{
  /// The selection is shown tinted with this colour at `opacity` (0..1)
  /// besides its outline; an opacity of 0 shows the outline alone.
  void SetSelectionTint(const QColor& colour, double opacity);
  QColor SelectionTint() const { return tint_; }
  /// Hides the tint (the outline stays) until the selection next changes:
  /// after an Inpaint the result shows as it is, and the site markers
  /// stand out.
  void HideTintUntilChange();
  bool TintShown() const;
  void ShowTint();
  double SelectionTintOpacity() const { return tintOpacity_; }
  /// Areas the fill must not copy from: an 8-bit mask of the picture's
  /// size (255 marked), painted with the exclusion brush; empty when none
  /// is marked.
  const TDibBitmap& ExclusionMask() const { return exclusion_; }
  bool HasExclusion() const { return exclusionPixels_ > 0; }
  void SetExclusionMask(const TDibBitmap& mask);
  void ClearExclusion();
  void SetExclusionTint(const QColor& colour) ;
  QColor ExclusionTint() const { return exclusionTint_; }
  /// @}

  /// @name Brush
  /// @{
  /// Diameter in picture pixels (1..kMaxBrush).
  int BrushSize() const { return brushSize_; }
  void SetBrushSize(int diameter);
  static constexpr int kMaxBrush = 1000;
  /// One dab of the brush centred on picture point `centre`: every pixel
  /// whose centre lies within the circle is painted (or erased) in the
  /// selection, or in the exclusion layer.
  void PaintDab(const QPointF& centre, bool erase, bool exclusion);
  /// @}

  /// @name Before and after
  /// @{
  /// Shows `before` (the picture as loaded, of the same size) in place of
  /// the picture until called with null. Not owned.
  void ShowBefore(const TDibBitmap* before);
  bool ShowingBefore() const { return before_ != nullptr; }
  /// @}

  /// @name Mouse
  /// @{
  TMouseInteract MouseInteract() const { return mouseInteract_; }
  /// Switching tools drops an outline still being drawn.
  void SetMouseInteract(TMouseInteract tool);
  /// Attach with a callable, detach with an empty one.
  void SetOnMouseDown(TMouseButtonHandler handler);
  void SetOnMouseMove(TMouseMoveHandler handler);
  void SetOnMouseUp(TMouseButtonHandler handler);
  bool HasMouseHandlers() const;
  /// Menu shown on right-click; null for none. Not owned.
  void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
  QMenu* PopupMenu() const { return popupMenu_; }
  /// The pointer shape over the picture.
  QCursor Cursor() const;
  void SetCursor(const QCursor& cursor);
  /// @}

  /// @name Vector objects
  /// @{
  /// Adds a line object with default settings and returns its handle.
  int AddNewObject();
  int ObjectsCount() const { return objects_->Count(); }
  void RemoveAllObjects();
  /// The object behind a handle; out-of-range handles raise std::out_of_range.
  const TVectorObject& Object(int h) const;
  void SetObjKind(int h, TObjKind kind);
  TObjKind GetObjKind(int h) const { return Object(h).kind; }
  void SetObjPenColor(int h, const QColor& colour);
  QColor GetObjPenColor(int h) const { return Object(h).penColor; }
  void SetObjPenWidth(int h, int width);
  int GetObjPenWidth(int h) const { return Object(h).penWidth; }
  void SetObjBrushColor(int h, const QColor& colour);
  QColor GetObjBrushColor(int h) const { return Object(h).brushColor; }
  void SetObjBrushStyle(int h, Qt::BrushStyle style);
  Qt::BrushStyle GetObjBrushStyle(int h) const { return Object(h).brushStyle; }
  /// Left and top move the object and keep its size; width and height size
  /// it from its left / top edge.
  void SetObjLeft(int h, int v);
  int GetObjLeft(int h) const { return Object(h).left; }
  void SetObjTop(int h, int v);
  int GetObjTop(int h) const { return Object(h).top; }
  void SetObjWidth(int h, int v);
  int GetObjWidth(int h) const { return Object(h).width; }
  void SetObjHeight(int h, int v);
  int GetObjHeight(int h) const { return Object(h).height; }
  void SetObjID(int h, int id);
  int GetObjID(int h) const { return Object(h).id; }
  void SetObjName(int h, const std::string& name);
  std::string GetObjName(int h) const { return Object(h).name; }
  void SetObjScreenSize(int h, int pixels);
  void SetObjVisible(int h, bool visible);
  bool GetObjVisible(int h) const { return Object(h).visible; }
  /// @}

 signals:
  /// A selection was made or dropped.
  void SelectionChanged();
  /// The exclusion layer changed.
  void ExclusionChanged();
  /// The pointer moved over the view: the picture pixel under it, or
  /// (-1, -1) when it left the picture.
  void PointerMoved(QPoint pixel);
  /// The brush size changed.
  void BrushSizeChanged(int diameter);
  /// The zoom changed (percent).
  void ZoomChanged(double percent);
  /// A heal stroke ended: `area` (8-bit, the picture's size, 255 inside)
  /// is the stroke grown by its margin, to be filled at once.
  void HealStroke(const TDibBitmap& area);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;

 private:
  class TPictureItem;

  void ShowOutline(const QPainterPath& path);
  friend class TOutlineTool;
  friend class TBrushTool;
  void CancelDrawing();
  QPointF EventPoint(const QMouseEvent* event) const;
  void CommitMask(TDibBitmap mask, const QPainterPath& outline);
  /// While the tool draws an outline past the viewport's edge, the view
  /// scrolls after it.
  void FollowPastEdge();
  void AutoScroll();
  void SetPanning(bool on, const QPointF& at);
  /// A brush stroke begins: the selection shows tinted again, and a stroke
  /// that paints with nothing selected starts a new selection.
  void StartBrush(bool exclusion, bool erase);
  /// The painted mask becomes the selection (or the layer) with its
  /// outline.
  void FinishBrush(bool exclusion);
  void CountExclusion();
  /// The zoom again for the device pixel ratio of the screen now shown on.
  void ReapplyZoom();
  /// The tool in force; null for none.
  TViewTool* Tool() const;
  bool ToolDrawing() const;

  TDibBitmap picture_;
  TDibBitmap mask_;
  long long selectedPixels_ = 0;
  TDibBitmap exclusion_;
  long long exclusionPixels_ = 0;
  const TDibBitmap* before_ = nullptr;
  QColor tint_{255, 0, 64};
  double tintOpacity_ = 0.35;
  QColor exclusionTint_{0, 160, 255};
  int brushSize_ = 20;
  bool pointerInside_ = false;
  int wheelDelta_ = 0;
  QPointF pointerView_;
  bool selected_ = false;
  QRect selectionBox_;
  QPainterPath outline_;
  double zoom_ = 100;
  QString emptyText_;

  // Hand panning: the middle button, or the left one while Space is held.
  bool spaceHeld_ = false;
  bool panning_ = false;
  QPointF panFrom_;
  QCursor cursorBeforePan_;
  // While an outline is drawn past the viewport's edge the view follows.
  QTimer* autoScroll_ = nullptr;
  QPointF lastViewPos_;
  Qt::MouseButtons lastButtons_;

  TMouseInteract mouseInteract_ = TMouseInteract::SelectLasso;
  // One tool object for each value of TMouseInteract (none for None); the
  // view forwards its mouse and key events to the one in force.
  std::array<std::unique_ptr<TViewTool>, 7> tools_;

  TMouseButtonHandler onMouseDown_;
  TMouseMoveHandler onMouseMove_;
  TMouseButtonHandler onMouseUp_;
  QMenu* popupMenu_ = nullptr;

  QGraphicsScene* scene_;
  TPictureItem* pictureItem_;
  TMaskOverlay* tintItem_;
  TMaskOverlay* exclusionItem_;
  // Outline drawn twice, white under black dashes, to show on any colour.
  QGraphicsPathItem* outlineUnder_;
  QGraphicsPathItem* outlineOver_;
  std::unique_ptr<TObjectLayer> objects_;
};
