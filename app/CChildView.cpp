// Kelvora: the 3D view, which hosts the render window and owns the interaction state.
#include "CChildView.h"

#include "C3DScene.h"
#include "SceneInteraction.h"

#include <QVTKInteractor.h>
#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkInteractorStyleTrackballActor.h>
#include <vtkInteractorStyleTrackballCamera.h>
#include <vtkMapper.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPlaneWidget.h>
#include <vtkPointPicker.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkSphereWidget.h>

#include <QCursor>

#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace
{
// Widgets.
constexpr int kWidgetResolution = 50;
constexpr double kWidgetOpacity = 0.8;
constexpr double kWidgetColor[3] = { 0, 0.8, 0.8 };
constexpr double kPlanePlaceFactor = 1.0;
// The marker sphere is placed with a much smaller factor than the plane, because it is a brush for
// part of the surface and not a cover for all of it.
constexpr double kSpherePlaceFactor = 0.15;
// Camera rotation: one degree of azimuth per tick of 33 ms (about 30 degrees a second).
constexpr int kRotationPeriodMs = 33;
constexpr double kRotationStepDegrees = 1.0;
// The pick marker's radius as a fraction of the picked surface's bounding-box diagonal.
constexpr double kPickMarkerRelativeRadius = 0.001;
// Flat surfaces get this fraction of their largest extent as thickness when widgets are placed.
constexpr double kFlatBoundsPadding = 0.1;

// The bounds a widget is placed on. A widget placed on a flat box (a planar scan, a single
// triangle) would be degenerate, so zero extents are widened.
void placementBounds(vtkPolyData* polyData, double bounds[6])
{
  // Fills the six bounds as min and max pairs per axis, so axis 1 is in bounds[2] and bounds[3].
  // The surface itself is not changed, only the box handed to PlaceWidget.
  polyData->GetBounds(bounds);
  if (polyData->GetNumberOfPoints() == 0)
  {
    // A surface without points has no usable bounds, so the widget gets a unit cube around the
    // origin.
    for (int axis = 0; axis < 3; ++axis)
    {
      bounds[2 * axis] = -0.5;
      bounds[2 * axis + 1] = 0.5;
    }
    return;
  }
  double largest = 0;
  for (int axis = 0; axis < 3; ++axis)
  {
    largest = std::max(largest, bounds[2 * axis + 1] - bounds[2 * axis]);
  }
  // A flat scan of 200 x 100 x 0 gives a minimum of 20, so its z range at height 5 becomes -5 to
  // 15. A single point has no largest extent and gets 1.0 on each axis.
  const double minimum = largest > 0 ? kFlatBoundsPadding * largest : 1.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    const double extent = bounds[2 * axis + 1] - bounds[2 * axis];
    if (extent < minimum)
    {
      // Widening happens around the middle of the axis, so the widget stays centred on the
      // surface. Axes that are already thick enough keep their bounds.
      const double center = 0.5 * (bounds[2 * axis] + bounds[2 * axis + 1]);
      bounds[2 * axis] = center - 0.5 * minimum;
      bounds[2 * axis + 1] = center + 0.5 * minimum;
    }
  }
}
} // namespace

//------------------------------------------------------------------------------
CChildView::CChildView(const std::string& colorFileFolder, QWidget* parent)
  : QWidget(parent)
  , scene_(std::make_unique<C3DScene>(colorFileFolder))
{
  // Builds the widget, then the window, then the renderer's place in it. The interactor used below
  // comes from the render window, so the window has to be set on the widget first.
  renderWidget_ = new QVTKOpenGLNativeWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(renderWidget_);

  renderWindow_ = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
  renderWidget_->setRenderWindow(renderWindow_);
  renderWindow_->AddRenderer(scene_->GetRenderer());

  // Both styles are created once and kept, and SetActorMode only swaps which of them the
  // interactor uses. The camera style matches actorMode_ starting as false.
  cameraStyle_ = vtkSmartPointer<vtkInteractorStyleTrackballCamera>::New();
  actorStyle_ = vtkSmartPointer<vtkInteractorStyleTrackballActor>::New();
  renderWindow_->GetInteractor()->SetInteractorStyle(cameraStyle_);

  // The timer is only prepared here; SetRotating starts it the first time rotation is switched on.
  timer_ = new QTimer(this);
  timer_->setInterval(kRotationPeriodMs);
  connect(timer_, &QTimer::timeout, this, &CChildView::RotationTick);
}

//------------------------------------------------------------------------------
CChildView::~CChildView()
{
  // Widgets hold the interactor; switch them off while it still exists.
  ToggleCutPlane(-1);
  // Index -1 only takes the widget down. This has to happen in the destructor's body, where
  // scene_, which the sphere's removal still calls, has not been destroyed yet.
  ToggleMarkerSphere(-1);
}

//------------------------------------------------------------------------------
vtkGenericOpenGLRenderWindow* CChildView::GetRenderWindow() const
{
  return renderWindow_;
}

vtkPlaneWidget* CChildView::GetPlaneWidget() const
{
  return planeWidget_;
}

vtkSphereWidget* CChildView::GetSphereWidget() const
{
  return sphereWidget_;
}

//------------------------------------------------------------------------------
void CChildView::SetActorMode(bool on)
{
  // Setting the mode that is already active leaves the interactor's style untouched.
  if (on == actorMode_)
  {
    return;
  }
  actorMode_ = on;
  if (on)
  {
    renderWindow_->GetInteractor()->SetInteractorStyle(actorStyle_);
  }
  else
  {
    renderWindow_->GetInteractor()->SetInteractorStyle(cameraStyle_);
  }
}

//------------------------------------------------------------------------------
void CChildView::ToggleCutPlane(int index)
{
  // A shown plane is always taken down first, so calling this with another index moves the plane
  // by building a new widget. Pointers from GetPlaneWidget are out of date after the call.
  if (planeWidget_)
  {
    planeWidget_->Off();
    planeWidget_->SetInteractor(nullptr);
    planeWidget_ = nullptr;
    planeSurface_ = -1;
  }
  vtkPolyData* polyData = scene_->GetPolyData(index);
  // This is how -1 means "remove": no surface belongs to the index, and the method ends with the
  // old widget gone and planeSurface_ at -1.
  if (!polyData)
  {
    return;
  }
  planeWidget_ = vtkSmartPointer<vtkPlaneWidget>::New();
  planeWidget_->SetResolution(kWidgetResolution);
  planeWidget_->SetRepresentationToSurface();
  planeWidget_->SetInteractor(renderWindow_->GetInteractor());
  planeWidget_->GetPlaneProperty()->SetOpacity(kWidgetOpacity);
  planeWidget_->GetPlaneProperty()->SetColor(kWidgetColor[0], kWidgetColor[1], kWidgetColor[2]);
  planeWidget_->SetInputData(polyData);
  planeWidget_->SetPlaceFactor(kPlanePlaceFactor);
  double bounds[6];
  // The box is computed separately from the input data, because a flat surface needs the widened
  // bounds.
  placementBounds(polyData, bounds);
  planeWidget_->PlaceWidget(bounds);
  planeWidget_->On();
  planeSurface_ = index;
}

//------------------------------------------------------------------------------
void CChildView::ToggleMarkerSphere(int index)
{
  // Works like ToggleCutPlane, but the sphere also has painting and an info text in the scene,
  // which must end together with the widget.
  if (sphereWidget_)
  {
    sphereWidget_->Off();
    sphereWidget_->SetInteractor(nullptr);
    sphereWidget_ = nullptr;
    scene_->StopMarkerPainting();
    scene_->SetInfoText("", false);
    sphereSurface_ = -1;
  }
  vtkPolyData* polyData = scene_->GetPolyData(index);
  if (!polyData)
  {
    return;
  }
  sphereWidget_ = vtkSmartPointer<vtkSphereWidget>::New();
  sphereWidget_->SetThetaResolution(kWidgetResolution);
  sphereWidget_->SetPhiResolution(kWidgetResolution);
  sphereWidget_->SetRepresentationToSurface();
  sphereWidget_->SetInteractor(renderWindow_->GetInteractor());
  sphereWidget_->GetSphereProperty()->SetOpacity(kWidgetOpacity);
  sphereWidget_->GetSphereProperty()->SetColor(kWidgetColor[0], kWidgetColor[1], kWidgetColor[2]);
  sphereWidget_->SetInputData(polyData);
  sphereWidget_->SetPlaceFactor(kSpherePlaceFactor);
  double bounds[6];
  placementBounds(polyData, bounds);
  sphereWidget_->PlaceWidget(bounds);
  // Placed by the bounds alone the sphere sits at their centre, inside a closed surface, where it
  // is hidden and paints nothing: it starts on the surface point nearest to the camera instead.
  if (polyData->GetNumberOfPoints() > 0)
  {
    double camera[3];
    scene_->GetRenderer()->GetActiveCamera()->GetPosition(camera);
    // The points are stored in the surface's own coordinates, while the camera and the sphere are
    // in world coordinates. The actor's matrix brings each point over before distances are
    // compared.
    vtkMatrix4x4* toWorld = scene_->GetActor(index)->GetMatrix();
    double nearest[3] = { 0, 0, 0 };
    double best = std::numeric_limits<double>::infinity();
    for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i)
    {
      // The fourth component of 1 makes the matrix apply its translation as well; GetPoint fills
      // only the first three.
      double local[4] = { 0, 0, 0, 1 };
      polyData->GetPoint(i, local);
      double world[4];
      toWorld->MultiplyPoint(local, world);
      // Squared distances are enough to find the nearest point and save a square root per point.
      const double distance2 = vtkMath::Distance2BetweenPoints(world, camera);
      if (distance2 < best)
      {
        best = distance2;
        std::copy(world, world + 3, nearest);
      }
    }
    sphereWidget_->SetCenter(nearest);
  }
  sphereWidget_->On();
  // Painting starts after the sphere has been moved to its first position and switched on. The
  // info text then shows the value that will be painted.
  scene_->StartMarkerPainting(index);
  scene_->SetInfoText(MarkerInfoText(scene_->GetMarkerValue()), true);
  sphereSurface_ = index;
}

//------------------------------------------------------------------------------
std::string CChildView::SpaceKeyAction()
{
  // With the sphere shown, the key paints once at its present centre and radius, and the empty
  // result tells the caller that there is no pick to report.
  if (sphereWidget_)
  {
    double center[3];
    sphereWidget_->GetCenter(center);
    scene_->PaintMarker(sphereSurface_, center, sphereWidget_->GetRadius());
    return {};
  }
  // The key press carries no position, so the mouse pointer's place on the screen is converted to
  // widget coordinates.
  const QPoint cursor = renderWidget_->mapFromGlobal(QCursor::pos());
  return PickAt(cursor.x(), cursor.y());
}

//------------------------------------------------------------------------------
std::string CChildView::PickAt(int x, int y)
{
  vtkPointPicker* picker = scene_->GetPicker();
  // The renderer counts y upwards from the bottom row.
  const double ratio = renderWidget_->devicePixelRatioF();
  // The picker works in device pixels and Qt in logical ones. In a widget 300 high at a ratio of
  // 2, the point (10, 20) becomes x = 20 and y = 600 - 40 - 1 = 559.
  const int height = static_cast<int>(renderWidget_->height() * ratio);
  const double pickX = x * ratio;
  const double pickY = height - y * ratio - 1;
  const bool hit = picker->Pick(pickX, pickY, 0, scene_->GetRenderer()) != 0;
  vtkActor* actor = picker->GetActor();
  const vtkIdType pointId = picker->GetPointId();
  // A hit counts only when it names an actor with a mapper and a point. In the other cases the
  // marker stays where it was and the text is empty.
  if (!hit || !actor || pointId < 0 || !actor->GetMapper())
  {
    return {};
  }
  vtkDataSet* picked = actor->GetMapper()->GetInputAsDataSet();
  // The point number is checked against the mapper's present input before it is used to read from
  // it.
  if (!picked || pointId >= picked->GetNumberOfPoints())
  {
    return {};
  }
  vtkActor* marker = scene_->GetPickMarker();
  marker->SetPosition(picked->GetPoint(pointId));
  marker->VisibilityOn();
  // The radius follows the size of the picked data: a bounding-box diagonal of 500 gives a marker
  // of radius 0.5.
  scene_->GetPickMarkerSource()->SetRadius(kPickMarkerRelativeRadius * picked->GetLength());
  return PickDescription(picked, pointId);
}

//------------------------------------------------------------------------------
void CChildView::SetRotating(bool on)
{
  // The flag decides whether the camera turns. The timer is started at most once and keeps ticking
  // after rotation is switched off, when RotationTick returns at once.
  rotating_ = on;
  if (on && !timer_->isActive())
  {
    timer_->start();
  }
}

//------------------------------------------------------------------------------
void CChildView::RotationTick()
{
  if (!rotating_)
  {
    return;
  }
  scene_->GetRenderer()->GetActiveCamera()->Azimuth(kRotationStepDegrees);
  Redraw();
}

//------------------------------------------------------------------------------
void CChildView::Redraw()
{
  // A hidden widget is not rendered directly; update() asks Qt for a repaint, which takes place
  // when the widget is shown.
  if (renderWidget_->isVisible())
  {
    renderWindow_->Render();
  }
  renderWidget_->update();
}
