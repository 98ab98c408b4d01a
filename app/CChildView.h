// Kelvora: the 3D view, which hosts the render window and owns the interaction state.
#pragma once

#include <vtkSmartPointer.h>

#include <QWidget>

#include <memory>
#include <string>

class C3DScene;
class QVTKOpenGLNativeWidget;
class vtkGenericOpenGLRenderWindow;
class vtkInteractorStyleTrackballActor;
class vtkInteractorStyleTrackballCamera;
class vtkPlaneWidget;
class vtkSphereWidget;

/// The client area of the main window: the scene's renderer in an OpenGL render window, camera
/// or actor trackball interaction, the cut plane and marker sphere widgets, picking, camera
/// presets and the camera rotation.
class CChildView : public QWidget
{
  Q_OBJECT

public:
  /// Builds the scene (colours from `colorFileFolder`) and the render window.
  explicit CChildView(const std::string& colorFileFolder, QWidget* parent = nullptr);
  ~CChildView() override;

  C3DScene& GetScene() { return *scene_; }
  QVTKOpenGLNativeWidget* GetRenderWidget() const { return renderWidget_; }
  vtkGenericOpenGLRenderWindow* GetRenderWindow() const;

  /// Actor trackball (true) or camera trackball (false) interaction.
  void SetActorMode(bool on);
  bool GetActorMode() const { return actorMode_; }

  /// Shows the cut plane on surface `index`, or removes it for -1.
  void ToggleCutPlane(int index);
  int GetPlaneSurface() const { return planeSurface_; }
  vtkPlaneWidget* GetPlaneWidget() const;

  /// Shows the marker sphere on surface `index` and starts painting, or removes it for -1.
  void ToggleMarkerSphere(int index);
  int GetSphereSurface() const { return sphereSurface_; }
  vtkSphereWidget* GetSphereWidget() const;

  /// Paints with the marker sphere when it is shown, else picks at the cursor. Returns the text
  /// for the status bar (empty when nothing was picked).
  std::string SpaceKeyAction();
  /// Picks the point under (x, y) in widget coordinates (y downwards) and describes it.
  std::string PickAt(int x, int y);

  /// Starts or stops turning the camera by one degree every 33 ms.
  void SetRotating(bool on);
  bool GetRotating() const { return rotating_; }

  /// Renders at once.
  void Redraw();

private:
  void RotationTick();

  std::unique_ptr<C3DScene> scene_;
  QVTKOpenGLNativeWidget* renderWidget_ = nullptr;
  vtkSmartPointer<vtkGenericOpenGLRenderWindow> renderWindow_;
  vtkSmartPointer<vtkInteractorStyleTrackballCamera> cameraStyle_;
  vtkSmartPointer<vtkInteractorStyleTrackballActor> actorStyle_;
  vtkSmartPointer<vtkPlaneWidget> planeWidget_;
  vtkSmartPointer<vtkSphereWidget> sphereWidget_;
  class QTimer* timer_ = nullptr;
  bool actorMode_ = false;
  bool rotating_ = false;
  int planeSurface_ = -1;
  int sphereSurface_ = -1;
};
