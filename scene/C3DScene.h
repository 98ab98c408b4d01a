// Kelvora: the scene, which owns every surface and the rendering objects they share.
#pragma once

#include "CColorManager.h"
#include "SurfaceFileWriting.h"

#include <vtkSmartPointer.h>

#include <array>
#include <functional>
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
  /// The surface's file name becomes `path` whatever the outcome. `asciiPCD` writes a PCD file
  /// as text instead of binary.
  bool SaveSurface(int index, const std::string& path, bool applyActorTransform, bool binary,
    bool writeNormals, bool writeScalars, bool asciiPCD = false);
  /// As above with every choice of the formats (binary STL applies only with the transform).
  bool SaveSurface(int index, const std::string& path, bool applyActorTransform,
    const SurfaceWriteOptions& options);
  /// Why the last LoadFile or SaveSurface failed, in one line without the path ("no such file",
  /// "permission denied", "STL holds triangles only; the surface has none"); empty when it did not
  /// fail or gave no reason. The front ends show it after "Could not read file" or "Could not
  /// write file" and the path.
  const std::string& GetLastFileError() const { return lastFileError_; }
  void RemoveSurface(int index);
  void RemoveAllSurfaces();
  /// The names of those of `indices` that commands made or changed and that were not saved
  /// since (CSurfaceObject::IsUnsaved), in the order given.
  std::vector<std::string> UnsavedSurfaceNames(const std::vector<int>& indices) const;
  /// Every index of the scene, in order.
  std::vector<int> AllSurfaceIndices() const;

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
  /// Puts the surface back where it was read: actor position and orientation (0, 0, 0), scale 1,
  /// no user matrix or transform. Invalid indices are ignored.
  void ResetActorTransform(int index);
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
  /// Lets the scalar bar describe the visible surfaces that show scalars: their joint range in
  /// the current colours, or no bar when none does (whatever the switch). Runs before every
  /// drawing of the renderer.
  void UpdateScalarBar();
  bool GetScalarBarVisible() const { return scalarBarVisible_; }
  void SetAxesVisible(bool visible);
  bool GetAxesVisible() const { return axesVisible_; }
  void SetGradientBackgroundVisible(bool visible);
  void SetInfoText(const std::string& text, bool visible);
  /// Half the largest extent of the box that holds every surface and the origin.
  double GetAxesLength() const;
  int GetLastMirrorIndex() const { return lastMirrorIndex_; }
  void SetLastMirrorIndex(int index) { lastMirrorIndex_ = index; }

  // Processing operations ----------------------------------------------------------------------
  // Each validates its indices first ("Selected object not valid!" / "Selected objects not
  // valid!"), shows a message and changes nothing on failure, and returns false then. Results are
  // new surfaces appended at the end, or replace the source's data (replaceSource).

  /// Distance of the source's points to the target surface, in world coordinates.
  bool CompareSurfaces(int sourceIndex, int targetIndex, bool replaceSource, bool signedDistance,
    bool excludeEdgePoints);
  /// Source points that are the closest source point to some target point, within maximumDistance.
  bool FindClosestPoints(
    int sourceIndex, int targetIndex, bool replaceSource, double maximumDistance);
  bool MergePoints(int index1, int index2);
  bool MergeAllSets();
  bool ProjectSurface(
    int sourceIndex, int targetIndex, bool createDisplacement, bool replaceSource);
  bool RandomResample(int index, bool replaceSource, int numberOfPoints, bool copyNormals);
  bool SubsamplePointCloud(int index, bool replaceSource, int numberOfPoints);
  /// method: 0 Laplacian, 1 windowed sinc.
  bool SmoothSurface(int index, bool replaceSource, int method, int iterations,
    double relaxationOrPassBand, bool boundarySmoothing, bool featureEdgeSmoothing,
    double featureAngle, bool errorScalars);
  /// method: 0 DecimatePro, 1 quadric.
  bool DecimateSurface(
    int index, bool replaceSource, int method, float targetReduction, bool preserveTopology);
  /// method: 0 linear, 1 butterfly, 2 loop.
  bool SubdivideSurface(int index, bool replaceSource, int method, int numberOfSubdivisions);
  /// edgeType: 0 boundary, 1 non-manifold, 2 manifold, 3 sharp.
  bool ExtractFeatureEdges(int index, int edgeType, double featureAngle);
  /// mode: 0 all regions, 1 largest region, 2 outer region.
  bool ExtractConnectivity(int index, bool replaceSource, int mode);
  bool CloseHoles(int index, bool replaceSource);
  /// Point normals of the stored surface (the toolkit's normals filter, consistent orientation);
  /// a surface without polygons is refused. With replaceSource the result goes into the source
  /// and the name stays; otherwise it is added as "<name>_normals".
  bool CalculateNormals(
    int index, bool replaceSource, bool flipNormals, bool splitSharpEdges, double featureAngle);
  /// Adds "<name>_LineNormals": one line per point along its unit normal, 1 % of the diagonal of
  /// the world bounding box long. With showFlippedFaces, also "<name>_AdjacentFlippedNormals":
  /// a line on each face of every pair of adjacent faces whose normals are 120 degrees or more
  /// apart (or the message "No adjacent faces with flipped normals").
  bool VisualiseNormals(int index, bool showFlippedFaces);
  /// Sets the stored surface's point normals to the unit directions from its world points to the
  /// renderer's active camera; a point at the camera position gets (0, 0, 0).
  bool CreateNormalsFromCamera(int index);
  bool ScalarThreshold(int index, bool replaceSource, double low, double high);
  bool ScalarFilter(int index, bool replaceSource, double radius);
  bool CreateCube(double x, double y, double z);
  bool CreateCylinder(double radius, double height, int resolution, bool capping);
  bool CreateSphere(double radius, double startTheta, double endTheta, double startPhi,
    double endPhi, int thetaResolution, int phiResolution, const double center[3]);
  bool CreateTrapezoid(double x, double y, double z, double alpha, double beta, bool capping);
  bool CutWithPlane(int index);
  bool MirrorInPlane(int index);
  bool FlipPlane();
  bool FlipObject(int index);
  /// Isotropic remeshing of the stored surface onto itself (ten iterations): to a uniform target
  /// edge length (0: the surface's own average edge length; a negative length is refused), or,
  /// with `useScalars`, to the lengths its point scalars give. The result is named
  /// source + "_UniformRemeshed" or "_remeshedUsingScalars"; a new result is placed where the
  /// source is shown.
  bool RemeshSurface(int index, bool replaceSource, bool useScalars, double targetEdgeLength);
  /// The average edge length of surface `index` in `length`. Shows "Could not compute average
  /// edge length of selected object" (after "Selected object not valid!" for an invalid index)
  /// and returns false when there is none (no edges, or an invalid index).
  bool EstimateAverageEdgeLength(int index, double& length) const;

  /// PCA normals of the surface's points in world coordinates, oriented by voting (the
  /// reconstruction's normals stage). With `manualParameters` the given lengths are used,
  /// otherwise they are measured on the cloud (the search radius is the mean neighbour distance
  /// times `radiusFactor`). `pointsPerNormal` > 0 uses that many nearest neighbours instead of a
  /// radius. The oriented cloud replaces the source (its pose reset) or is added as
  /// "<name>_PCANormals"; `visualiseNormals` then adds its normal lines. A failure shows the
  /// reason and leaves the scene unchanged.
  bool PCANormals(int index, bool replaceSource, bool consistentNormals, bool keepLargestClique,
    bool useInputNormals, bool visualiseNormals, bool manualParameters, double radiusFactor,
    double pointsPerNormal, double searchRadius, double maxPlaneDistance, int minComponentSize,
    double maxNeighbourDistance);
  /// The four manual lengths of PCANormals measured on the surface's points in world
  /// coordinates. False (after showing why, outputs unchanged) for an invalid index, a radius
  /// factor that is not greater than 0, or a cloud too small to measure.
  bool EstimatePCAParameters(int index, double radiusFactor, double& searchRadius,
    double& maxPlaneDistance, int& minComponentSize, double& maxNeighbourDistance) const;

  /// Where a surface reconstruction writes the files of its stages (see CMRFSurfaceReconstructor).
  struct ReconstructionStageFiles
  {
    std::string outputFolder; ///< empty: the working folder
    /// 0 writes nothing; 1 the cropped surfaces; 2 also the oriented cloud, the statistics, the
    /// distance field and the iso-surface; 3 every intermediate result.
    int diagnosticsLevel = 0;
  };
  /// Markov random field surface reconstruction of the surface's points as stored (object
  /// coordinates: the results are added with untransformed actors). `inputType` 0..5 is a
  /// ReconstructionInputType; types 1, 2, 4 and 5 need point normals. `prior` 0 is the difference
  /// of Laplacians, 1 the membrane. `maxPoints` -1 uses every point, otherwise the input is first
  /// thinned to that many random points (a point cloud keeps a random subset of its points, a
  /// surface is sampled anew). `pointsPerNormal` > 0 estimates each normal from that many nearest
  /// points instead of an adaptive radius.
  ///
  /// Adds four surfaces, in order: "<name>_MRFSurface" (the whole iso-surface, hidden),
  /// "<name>_MRFSurface_Cropped" (cropped to the region the points cover, shown, without point
  /// scalars), "<name>_MRFSurface_AggresiveCrop" (hidden) and "<name>_NormalData" (the oriented
  /// cloud, hidden). With `replaceSource` the source takes the cropped surface instead and nothing
  /// is added. Values out of range, a missing normal field and a failed run show why and leave
  /// the scene unchanged.
  bool MRFSurfaceReconstruction(int index, bool replaceSource, bool recomputeNormals, int prior,
    bool largestComponentOnly, bool useMarchingCubes, bool consistentNormals, int inputType,
    int maxPoints, int pointsPerNormal, int pointsPerDistanceEstimate, double triangleSizeFactor,
    bool useScalarsAsTargetLengths);
  /// The same, writing the stage files as `stageFiles` says (the files are named after the
  /// surface).
  bool MRFSurfaceReconstruction(int index, bool replaceSource, bool recomputeNormals, int prior,
    bool largestComponentOnly, bool useMarchingCubes, bool consistentNormals, int inputType,
    int maxPoints, int pointsPerNormal, int pointsPerDistanceEstimate, double triangleSizeFactor,
    bool useScalarsAsTargetLengths, const ReconstructionStageFiles& stageFiles);

  /// What the ICP command registers and how.
  struct ICPParameters
  {
    int sourceIndex = 0;
    int targetIndex = 1;
    int otherIndex = 1;
    int applyMode = 0; ///< 0 the source surface, 1 a copy of it, 2 the other surface
    bool signedComparison = false;
    bool startByMatchingCentroids = false;
    int maximumNumberOfLandmarks = 1000;
    int maximumNumberOfIterations = 100;
    double maximumMeanError = 0.001;
    bool excludeEdgePoints = false;
    bool calculateRegistrationErrors = true;
  };
  /// Aligns the source rigidly to the target (constrained ICP when edge points are excluded,
  /// the toolkit's ICP otherwise) in world coordinates and applies the transform to the chosen
  /// surface, optionally replacing its scalars by the registration errors.
  bool IterativeClosestPoint(ICPParameters parameters);
  /// The 4x4 transform found by the last successful IterativeClosestPoint (row by row).
  const std::array<double, 16>& GetLastICPMatrix() const { return lastICPMatrix_; }

  /// The surface's poly data as the user sees it: points and normals transformed by the actor's
  /// matrix, other attributes passed. Null for an invalid index.
  vtkSmartPointer<vtkPolyData> TransformToWorld(int index) const;
  /// A copy of `polyData` transformed by the actor's current matrix.
  static vtkSmartPointer<vtkPolyData> TransformByActor(vtkPolyData* polyData, vtkActor* actor);

  /// Receives the progress of the long steps of the operations (the desktop program shows it in
  /// the status bar). Called on the thread that runs the operation.
  void SetProgressCallback(std::function<void(const std::string& step, double fraction)> callback)
  {
    progressCallback_ = std::move(callback);
  }
  const std::function<void(const std::string& step, double fraction)>& GetProgressCallback() const
  {
    return progressCallback_;
  }

  /// Indices of the surfaces the last operation added or replaced, in order.
  const std::vector<int>& GetLastResults() const { return lastResults_; }

  // Mode animation -------------------------------------------------------------------------------
  /// The animated surface index that means "not created yet".
  static constexpr int kAnimatedSurfaceNotCreated = 10000000;
  /// One step of the mode animation. An invalid source shows "Selected objects not valid!". While
  /// `animatedIndex` is larger than the number of surfaces, a copy of the source named
  /// "<source name>_animated" is added and `animatedIndex` becomes its index (nothing else
  /// happens). Otherwise, when the animated and displacement surfaces are valid and all three
  /// surfaces have the same number of points, every animated point becomes the source point plus
  /// `value` times the displacement surface's point (taken as a vector); else nothing happens.
  void Animate(int sourceIndex, int displacementIndex, int& animatedIndex, double value);

  // Cut plane ------------------------------------------------------------------------------------
  /// How the operations reach the cut plane: the desktop program reads its plane widget, the
  /// command line gives a fixed plane. `read` returns false when there is no plane.
  struct CutPlaneAccess
  {
    std::function<bool(double origin[3], double normal[3])> read;
    std::function<void(const double normal[3])> setNormal;
  };
  void SetCutPlaneAccess(CutPlaneAccess access) { cutPlane_ = std::move(access); }
  /// A fixed plane (normal normalised); a zero normal removes the plane.
  void SetFixedCutPlane(const double origin[3], const double normal[3]);
  /// Origin and unit normal of the cut plane; false (no message) when there is none.
  bool GetCutPlane(double origin[3], double normal[3]) const;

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

  bool IsValidIndex(int index) const;

  // Working copies -------------------------------------------------------------------------------
  /// A scene an operation can run on away from this one, for example on another thread while
  /// this scene stays on screen: deep copies of every surface (CSurfaceObject::MakeCopy), the
  /// colour cycle's position, point size, marker value, scalar bar switch, last mirror index,
  /// last ICP matrix, last results, the camera and the cut plane (as a fixed plane). It has no
  /// progress callback.
  std::unique_ptr<C3DScene> MakeWorkingCopy() const;
  /// Takes the results of the last operation run on `work`, a working copy of this scene, as if
  /// the operation had run here: every surface it replaced takes the copy's state
  /// (CSurfaceObject::TakeStateFrom), every surface it added is appended in order, and the colour
  /// cycle's position, the scalar bar switch (when the operation changed it), the last ICP
  /// matrix, the last mirror index and the last results follow. The surfaces taken over share
  /// their data with `work`, which is spent: it cannot be taken over again and is to be dropped.
  /// When surfaces were added or removed here since the copy was made, or `work` is no working
  /// copy of this scene, shows "<command> was not applied: the surfaces changed while it ran",
  /// changes nothing and returns false.
  bool AdoptResults(C3DScene& work, const std::string& command);
  /// Counts every addition and removal of a surface.
  unsigned long GetStructureVersion() const { return structureVersion_; }

  // Undo history ---------------------------------------------------------------------------------
  /// Remembers the surfaces as they are now (deep copies of every record, the scalar bar switch
  /// and the last mirror index) as the step that Undo returns to, described as `description`
  /// ("Remesh", "Delete scan"); forgets what Redo could bring back. The oldest steps are dropped
  /// while the history holds more than its memory limit.
  void RecordUndoStep(const std::string& description);
  /// Forgets the last recorded step: the change it was recorded for did not happen.
  void DropLastUndoStep();
  /// Goes back to the last recorded step (the current surfaces become the step Redo returns to);
  /// false when there is none. The surfaces' records are new ones: indices stay, the widgets that
  /// held them are to be put back by the caller.
  bool Undo();
  /// Returns to the step the last Undo left; false when there is none.
  bool Redo();
  /// What the next Undo and Redo return from (the description of their step), empty when there is
  /// nothing to undo or redo.
  std::string GetUndoDescription() const;
  std::string GetRedoDescription() const;
  /// The most memory the history may hold (bytes of surface data); the default is a quarter of
  /// the memory the system has available when the scene is made.
  void SetUndoMemoryLimit(double bytes);
  double GetUndoMemoryLimit() const { return undoMemoryLimit_; }
  /// The bytes the history holds now.
  double GetUndoMemoryUsed() const;

private:
  /// Builds a scene without reading a colour file (working copies take the colour cycle over).
  struct WithoutColorFile
  {
  };
  explicit C3DScene(WithoutColorFile);
  /// Creates the renderer and the display objects every scene shares among its surfaces.
  void SetUpDisplayObjects();

  /// Shows "Selected object not valid!" and returns false for an invalid index.
  bool CheckIndex(int index) const;
  /// Shows "Selected objects not valid!" and returns false unless both indices are valid.
  bool CheckIndices(int index1, int index2) const;

  /// What a replacing result changes besides the data.
  enum class ReplaceMode
  {
    Data,              ///< geometry and attributes only
    DataNameScalars,   ///< also the name, and the scalar display is re-applied
    DataNameScalarsBar ///< as before, and the scalar bar is shown
  };
  /// Copies `result` into surface `index`'s poly data; resets the pose when the result was
  /// computed in world coordinates. Records the index as a result. An empty result (no points)
  /// changes nothing: it shows a message and returns false.
  bool ReplaceWithResult(int index, vtkPolyData* result, ReplaceMode mode, const std::string& name,
    bool worldCoordinates);
  /// Adds `result` as a new surface and records it as a result. An empty result (no points) is
  /// not added: it shows a message and returns null.
  CSurfaceObject* AddResult(vtkPolyData* result, const std::string& name);
  /// ReplaceWithResult when `replaceSource`, otherwise AddResult under `name`; false when the
  /// result was refused.
  bool KeepResult(int index, vtkPolyData* result, bool replaceSource, ReplaceMode mode,
    const std::string& name, bool worldCoordinates);
  /// True when `result` can enter the scene: it exists and has points.
  static bool IsUsableResult(vtkPolyData* result);
  /// For operations that work on polygons: shows "<name> has no polygons; <operation> needs a
  /// triangle surface" and returns false when surface `index` has neither polygons nor strips.
  bool CheckHasPolygons(int index, const std::string& operation) const;
  /// The target of a distance or registration in world coordinates, with point normals computed
  /// for this use when it has none (the surface itself is not changed). Shows "Target must be a
  /// triangulated surface" and returns null when it has no polygons.
  vtkSmartPointer<vtkPolyData> TriangulatedTargetInWorld(int index) const;
  /// Index check, then the cut plane; shows "No plane!" when there is none.
  bool CheckIndexAndPlane(int index, double origin[3], double normal[3]) const;
  /// Sets the actor's position and orientation to zero and its scale to one.
  void ResetPose(int index);
  void UpdateAxesLength();

  std::vector<std::unique_ptr<CSurfaceObject>> surfaces_;
  /// One state of the surfaces the history can return to.
  struct HistoryStep
  {
    std::string description;
    std::vector<std::unique_ptr<CSurfaceObject>> surfaces;
    bool scalarBarVisible = false;
    int lastMirrorIndex = -1;
    double bytes = 0;
  };
  HistoryStep CurrentStep(const std::string& description);
  void RestoreStep(HistoryStep& step);
  /// Restores the last step of `from`, keeping the state it replaces as the last step of `to`.
  bool StepAcross(std::vector<HistoryStep>& from, std::vector<HistoryStep>& to);
  void KeepHistoryWithinLimit();
  std::vector<HistoryStep> undoSteps_;
  std::vector<HistoryStep> redoSteps_;
  double undoMemoryLimit_ = 0;
  CColorManager colorManager_;

  vtkSmartPointer<vtkRenderer> renderer_;
  vtkSmartPointer<vtkScalarBarActor> scalarBar_;
  /// The scalar bar's own copy of the colour table, with the range of the surfaces it describes.
  vtkSmartPointer<vtkLookupTable> scalarBarTable_;
  unsigned long scalarBarObserver_ = 0;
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
  std::string lastFileError_;
  std::vector<int> lastResults_;
  std::array<double, 16> lastICPMatrix_{ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  CutPlaneAccess cutPlane_;
  std::function<void(const std::string& step, double fraction)> progressCallback_;

  unsigned long structureVersion_ = 0;
  /// A working copy: the scene it was made from, that scene's structure version and scalar bar
  /// switch at the time.
  const C3DScene* copiedFrom_ = nullptr;
  unsigned long copiedAtVersion_ = 0;
  bool copiedScalarBarVisible_ = false;
};
