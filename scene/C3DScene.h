// Kelvora: the scene, which owns every surface and the rendering objects they share.
#pragma once

#include "CColorManager.h"

#include <vtkSmartPointer.h>

#include <memory>
#include <string>
#include <vector>

class CSurfaceObject;
class vtkActor;
class vtkActor2D;
class vtkAxesActor;
class vtkLookupTable;
class vtkMapper;
class vtkPlaneWidget;
class vtkPointLocator;
class vtkPointPicker;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkRenderer;
class vtkScalarBarActor;
class vtkSphereSource;
class vtkSphereWidget;
class vtkTextActor;

/// The scene: an ordered list of surfaces, addressed by index, and the rendering objects that do
/// not belong to any one surface (renderer, shared lookup table, scalar bar, axes, info text,
/// gradient background, point picker and pick marker).
///
/// An index is valid when it is smaller than the number of surfaces; removing a surface shifts the
/// later ones down. Commands that act on an invalid index show "Selected object not valid!";
/// accessors return an empty or neutral value. The scene never throws.
class C3DScene
{
public:
  /// Builds the scene. The colour cycle is read from ColorManager.ini in `colorFileFolder`
  /// (by default the folder of the running program).
  explicit C3DScene(const std::string& colorFileFolder);
  C3DScene();
  ~C3DScene();
  C3DScene(const C3DScene&) = delete;
  C3DScene& operator=(const C3DScene&) = delete;

  // Surface list ---------------------------------------------------------------------------------
  int GetNumberOfSurfaces() const;
  /// Takes ownership, appends the surface and puts its actor in the renderer. A surface with
  /// one-component point scalars switches the scalar bar on.
  void AddSurface(CSurfaceObject* surface);
  /// The result path of every operation: a new surface set up from a copy of `polyData`.
  CSurfaceObject* CreateSurface(vtkPolyData* polyData, const std::string& name);
  /// Reads a file into a new surface; false (scene unchanged) when it cannot be read. Loading the
  /// first surface resets the camera.
  bool LoadFile(const std::string& path);
  /// Writes surface `index` by the path's extension, optionally transformed by its actor matrix.
  /// The surface's file name becomes `path` whatever the outcome.
  bool SaveSurface(int index, const std::string& path, bool applyActorTransform, bool binary,
    bool writeNormals, bool writeScalars);
  void RemoveSurface(int index);
  void RemoveAllSurfaces();

  std::string GetSurfaceName(int index) const;
  std::string GetSurfaceFileName(int index) const;
  vtkActor* GetActor(int index) const;
  vtkMapper* GetMapper(int index) const;
  vtkPolyData* GetPolyData(int index) const;
  CSurfaceObject* GetSurface(int index) const;
  bool GetScalarRange(int index, double range[2]) const;
  /// Writes the mapper's scalar range; true when it is degenerate (minimum equals maximum).
  bool GetDisplayRange(int index, double range[2]) const;
  void SetDisplayRange(int index, const double range[2]);
  bool HasNormals(int index) const;
  void RemoveNormals(int index);
  void RemoveScalars(int index);
  /// The statistics report of the surface, lines ended by "\r\n".
  std::string GetStatisticsText(int index) const;
  bool HasBackup(int index) const;
  void RestoreBackup(int index);

  // Shared display objects -----------------------------------------------------------------------
  vtkRenderer* GetRenderer() const;
  vtkLookupTable* GetLookupTable() const;
  vtkScalarBarActor* GetScalarBar() const;
  vtkAxesActor* GetAxes() const;
  vtkTextActor* GetInfoTextActor() const;
  vtkActor2D* GetGradientBackground() const;
  vtkPointPicker* GetPicker() const;
  vtkActor* GetPickMarker() const;
  vtkSphereSource* GetPickMarkerSource() const;
  double GetMarkerValue() const { return markerValue_; }
  void SetMarkerValue(double value) { markerValue_ = value; }
  int GetPointSize() const { return pointSize_; }
  void SetPointSize(int pointSize) { pointSize_ = pointSize; }
  void SetScalarBarVisible(bool visible);
  bool GetScalarBarVisible() const { return scalarBarVisible_; }
  void SetAxesVisible(bool visible);
  bool GetAxesVisible() const { return axesVisible_; }
  void SetGradientBackgroundVisible(bool visible);
  void SetInfoText(const std::string& text, bool visible);
  /// Half the largest extent of the box that holds every surface and the origin.
  double GetAxesLength() const;
  int GetLastMirrorIndex() const { return lastMirrorIndex_; }
  void SetLastMirrorIndex(int index) { lastMirrorIndex_ = index; }

  // Marker painting ------------------------------------------------------------------------------
  /// Prepares surface `index` for painting: one-component zero scalars when it has none, and a
  /// point locator over its points in world coordinates (the marker sphere lives there). False
  /// for an invalid index.
  bool StartMarkerPainting(int index);
  /// Drops the locator.
  void StopMarkerPainting();
  /// Gives every point of surface `index` within `radius` of `center` (world coordinates) the
  /// marker value and widens the display range to include it. Returns the number of points
  /// painted; 0 without a locator or for an invalid index.
  int PaintMarker(int index, const double center[3], double radius);

  // Colours --------------------------------------------------------------------------------------
  /// Fills the colour cycle from ColorManager.ini in `folder` (a folder path ending in '/').
  void LoadColorFile(const std::string& folder);
  CColorManager& GetColorManager() { return colorManager_; }
  /// Applies lookup table preset 0-6 (Rainbow, Blue-Skin, Grey-Blue, Inverse Rainbow,
  /// Dark Gray-Golden, Hot, Bone) and rebuilds the table; other indices only rebuild it.
  void ApplyColorPreset(int index);

  /// The number of lookup table presets.
  static constexpr int kNumberOfColorPresets = 7;

private:
  bool IsValidIndex(int index) const;
  /// Shows "Selected object not valid!" and returns false for an invalid index.
  bool CheckIndex(int index) const;
  void UpdateAxesLength();

  std::vector<std::unique_ptr<CSurfaceObject>> surfaces_;
  CColorManager colorManager_;

  vtkSmartPointer<vtkRenderer> renderer_;
  vtkSmartPointer<vtkScalarBarActor> scalarBar_;
  vtkSmartPointer<vtkLookupTable> lookupTable_;
  vtkSmartPointer<vtkPlaneWidget> planeWidget_;
  vtkSmartPointer<vtkAxesActor> axes_;
  vtkSmartPointer<vtkPointLocator> markerLocator_;
  vtkSmartPointer<vtkTextActor> infoText_;
  vtkSmartPointer<vtkActor2D> gradientBackground_;
  vtkSmartPointer<vtkSphereWidget> sphereWidget_;
  vtkSmartPointer<vtkPointPicker> picker_;
  vtkSmartPointer<vtkSphereSource> pickMarkerSource_;
  vtkSmartPointer<vtkPolyDataMapper> pickMarkerMapper_;
  vtkSmartPointer<vtkActor> pickMarkerActor_;

  bool scalarBarVisible_ = false;
  bool axesVisible_ = false;
  double sceneBounds_[6] = { 0, 0, 0, 0, 0, 0 };
  double markerValue_ = 1.0;
  int pointSize_ = 1;
  int lastMirrorIndex_ = -1;
};
