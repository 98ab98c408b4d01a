// Kelvora: what the view gives out: camera files, screenshots, scene exports, and an off-screen
// render window that shows the scene as the desktop program does.
#pragma once

#include <vtkSmartPointer.h>

#include <array>
#include <string>

class C3DScene;
class vtkCamera;
class vtkImageData;
class vtkRenderWindow;
class vtkRenderer;

namespace kelvora
{

/// The beginnings of the messages about the view's files.
constexpr const char* kCameraLoadFailure = "Could not load file";
constexpr const char* kImageWriteFailure = "Could not write file";
constexpr const char* kExportFailure = "Could not export scene to file";

/// Everything a camera file holds, in file order: position, focal point, view angle (degrees),
/// view up and the near and far clipping distances.
struct CameraState
{
  std::array<double, 3> position{ 0, 0, 1 };
  std::array<double, 3> focalPoint{ 0, 0, 0 };
  double viewAngle = 30;
  std::array<double, 3> viewUp{ 0, 1, 0 };
  std::array<double, 2> clippingRange{ 0.01, 1000.01 };
};

CameraState GetCameraState(vtkCamera* camera);
/// Gives the camera the position, focal point, view angle, view up and clipping range, in this
/// order.
void ApplyCameraState(vtkCamera* camera, const CameraState& state);

/// Writes a camera file (.kvc): five lines "position", "focal point", "view angle", "view up",
/// "near far", numbers separated by one blank with six significant digits. The old file stays
/// when the write fails; `reason` then says why.
bool SaveCamera(vtkCamera* camera, const std::string& path, std::string& reason);
/// Reads the twelve numbers of a camera file, separated by any white space. False, with `state`
/// untouched and the reason, when the file cannot be read, holds fewer than twelve numbers, or
/// describes no usable camera (position on the focal point, a view up along the view direction,
/// a view angle outside 0 to 180 degrees, a clipping range that is not 0 < near < far).
bool LoadCamera(const std::string& path, CameraState& state, std::string& reason);

/// A camera preset: the direction the camera looks from (towards the origin) and its view up.
struct CameraPreset
{
  const char* name; ///< "front", "back", "left", "right", "top", "bottom", "isometric"
  double position[3];
  double viewUp[3];
};
constexpr int kNumberOfCameraPresets = 7;
/// Front, Back, Left, Right, Top, Bottom, Isometric (the order of the View > Camera menu).
const std::array<CameraPreset, kNumberOfCameraPresets>& CameraPresets();
/// The preset of that name (lower case); null when there is none.
const CameraPreset* FindCameraPreset(const std::string& name);
/// Puts the active camera at the preset's direction with the focal point at the origin and the
/// preset's view up, keeping its view angle, then fits every visible surface into the view.
void ApplyCameraPreset(vtkRenderer* renderer, const double position[3], const double viewUp[3]);

/// The lower-cased extensions a screenshot can have: jpg, bmp, tif and png.
bool IsImageExtension(const std::string& extension);
/// What the render window shows, read from its back buffer after a fresh render.
vtkSmartPointer<vtkImageData> CaptureWindow(vtkRenderWindow* window);
/// Writes an image in the format of the path's lower-cased extension (jpg, bmp, tif, png). The
/// old file stays when the write fails; `reason` then says why (also for other extensions).
bool WriteImageFile(vtkImageData* image, const std::string& path, std::string& reason);
/// Saves what the render window shows as an image file (WriteImageFile).
bool SaveScreenshot(vtkRenderWindow* window, const std::string& path, std::string& reason);

/// Exports everything the render window shows with the toolkit's exporters, by the path's
/// lower-cased extension: "obj" (with a material file beside it), "wrl" or "rib". The files are
/// made in a temporary folder beside the target and moved over the targets only once they are
/// complete. False, with the reason, for other extensions or when writing fails.
bool ExportScene(vtkRenderWindow* window, const std::string& path, std::string& reason);

/// The three settings of the desktop program's settings file (Kelvora.ini, section "settings").
struct ViewSettings
{
  int colorPreset = 0;                ///< "ColorBar": lookup table preset, 0 to 6
  int pointSize = 0;                  ///< "PointSize"
  std::array<double, 3> background{}; ///< "BackgroundColor": red, green, blue on 0 to 255
  /// "UndoMemoryMB": the most memory the undo history may hold, in megabytes; 0 (the default) is
  /// a quarter of the memory available at start.
  int undoMemoryMB = 0;
};
/// Reads the settings; a missing file or key gives the defaults, a background with fewer than
/// three numbers leaves the missing components at 0.
ViewSettings ReadViewSettings(const std::string& path);
/// Applies the settings to the scene: colour preset, point size of new surfaces, background and
/// the undo history's memory limit.
void ApplyViewSettings(C3DScene& scene, const ViewSettings& settings);

/// An off-screen render window that draws the scene's renderer, for output without a desktop
/// window. Rendering needs an X server (a virtual one such as Xvfb will do); Open() says so
/// instead of letting the toolkit abort when there is none. While the view is open the scene's
/// renderer belongs to its window.
class OffScreenView
{
public:
  explicit OffScreenView(C3DScene& scene);
  /// A view of a renderer of its own (a picture that is not the scene).
  explicit OffScreenView(vtkRenderer* renderer);
  ~OffScreenView();
  OffScreenView(const OffScreenView&) = delete;
  OffScreenView& operator=(const OffScreenView&) = delete;

  /// Connects to the X server and makes a window of the given size. False, with the reason, when
  /// there is no X server to draw with.
  bool Open(int width, int height, std::string& reason);
  /// Null until Open() succeeded.
  vtkRenderWindow* GetRenderWindow() const;
  void Render();

private:
  vtkSmartPointer<vtkRenderer> renderer_;
  vtkSmartPointer<vtkRenderWindow> window_;
  void* display_ = nullptr;
};

} // namespace kelvora
