// Kelvora: the settings of one surface reconstruction from a point cloud or a mesh.
#pragma once

#include <string>

/// The kinds of input the reconstruction accepts (the values of InputType).
enum class ReconstructionInputType
{
  PointsWithoutNormals = 0,
  PointsWithApproximateNormals = 1,
  PointsWithGoodNormals = 2,
  MeshWithoutNormals = 3,
  MeshWithApproximateNormals = 4,
  MeshWithGoodNormals = 5
};

/// Every setting of one reconstruction run, copied into the reconstructor at the start of each run.
/// Lengths are in the units of the input cloud. Five of them (NormalRadius, MaxPlaneDistance,
/// CliqueNeighbourDistance, MinCellSize, LocalWeightMaxDist) and MinCliqueSize are replaced by
/// values measured on the cloud when AdaptiveParameters is on (see PointCloudStatistics.h); the
/// factors below say how.
struct CMRFReconstructionParameters
{
  // Stage files
  std::string CacheTag;     ///< when not empty, a stage whose result file exists is skipped
  std::string BaseName;     ///< file name prefix of all stage files
  std::string OutputFolder; ///< folder prefix, placed before BaseName (ends with a separator)
  /// 0 writes nothing; above 0 the crop results; above 1 also the main intermediate files; above 2
  /// everything.
  int DiagnosticsLevel = 5;
  bool ExtractSurface = true; ///< run iso-surface extraction and cropping after the regularisation

  // Input and normals
  int InputType = 1;                       ///< a ReconstructionInputType value (0..5)
  bool ComputePCANormals = true;           ///< PCA normals for input types 2..5
  bool OrientNormals = true;               ///< orientation by voting for input types 2..5
  bool UseInputNormalsAsReference = false; ///< the input's normals decide each clique's sign
  double NormalRadius = 2.0;               ///< PCA search radius (adaptive)
  double NormalRadiusFactor = 2.5;         ///< NormalRadius = mean neighbour distance * this
  bool UseNearestNeighbours = false;       ///< PCA over k nearest neighbours instead of a radius
  int NumberOfNormalNeighbours = 5;        ///< k of the PCA
  double MaxThirdEigenvaluePercent = 10.0; ///< PCA flatness test, percent of the eigenvalue sum
  double MaxPlaneDistance = 1.0;           ///< PCA plane distance test (adaptive)
  /// With AdaptiveParameters and a search radius: when the PCA normals at the measured lengths
  /// keep less than 98 % of the cloud, or put both sides of a thin part the same way, the normals
  /// are computed by vtkPolyDataAdaptiveNormals instead (a neighbourhood sized to the cloud's
  /// noise, thin parts split into their sheets). Off: the measured lengths only.
  bool AdaptiveNormals = false;
  /// Rounds of averaging the adaptive normals with their neighbours' (away from thin parts): the
  /// distance field follows the normals' scatter. 0: as estimated (the PCA Normals command).
  int SmoothNormalsRounds = 0;
  /// Which way the normals of an open single-view scan point: towards the sensor (at the origin
  /// of the cloud's coordinates) or away from it, into the object, as the distance field wants.
  bool SingleViewNormalsFaceSensor = true;
  /// Normals whose sign comes from the input (good normals, or the reference of the vote) that
  /// point out of the object are reversed: the distance field wants them pointing in. Off: the
  /// input's sign as it is (the PCA Normals command, whose user asks for the input's sign).
  bool ReverseOutwardNormals = false;
  int MinCliqueSize = 500;          ///< cliques of at most this many points are dropped (adaptive)
  double CliqueSizeFraction = 0.01; ///< MinCliqueSize = number of points * this
  bool KeepLargestCliqueOnly = false;   ///< keep only the largest clique
  double CliqueNeighbourDistance = 2.5; ///< clique growing search radius (adaptive)

  // Distance field and regularisation
  double MinCellSize = 2.5;           ///< smallest voxel spacing of the level loop (adaptive)
  double LocalWeightDistFactor = 3.0; ///< LocalWeightMaxDist = mean neighbour distance * this
  double MinCellSizeFactor = 2.0;     ///< MinCellSize = mean neighbour distance * this
  /// With adaptive lengths, MinCellSize is at least this many times the oriented cloud's noise
  /// (EstimateCloudNoise), unless the cloud has thin parts; 0 leaves it to the point spacing.
  double NoiseCellSizeFactor = 0;
  int MarginVoxels = 5;              ///< margin of the refined volumes
  bool ShrinkVolume = true;          ///< refined volumes cover only the data and the zero crossing
  int DistanceMode = 2;              ///< distance mode of the oriented point distance field
  bool SignedField = true;           ///< the distance field is signed
  int PointsPerDistanceEstimate = 5; ///< neighbours per distance estimate
  int Prior = 0;                     ///< regularisation prior
  double GlobalWeight = 0.1;         ///< regularisation global weight
  bool SwappedVisitOrderOnLevels =
    true;                          ///< interior visit list from the second refinement level on
  bool UseMarchingCubes = true;    ///< contouring instead of the polygonizer
  double TriangleSizeFactor = 2.0; ///< iso-surface triangle size factor
  bool DistanceWeights = true;     ///< regularisation distance weights
  double LocalWeightMaxDist = 3.0; ///< weight fall-off distance (adaptive)
  bool UseCutNormalsFile =
    false; ///< read the oriented cloud from the "_Orientednormals_cut.vtk" file
  bool UseNoiseNormalsFile =
    false;                  ///< read it from "_Orientednormals_Noise.vtk" (when the above is off)
  int MaxVoxels = 10000000; ///< largest refined volume
  int RemeshMode = 1;       ///< remesh mode of the iso-surface extraction
  bool UseScalarsAsTargetLengths = false; ///< the oriented cloud gives the target edge lengths
  int Optimiser = 1;                      ///< regularisation optimiser
  bool AdaptiveParameters = true;         ///< measure the lengths on the cloud
  bool AggressiveCrop = false;            ///< also produce the aggressive crop
  /// The remeshed surface of a signed field (remesh mode 0 or 1) is moved onto the oriented
  /// cloud's points (FitSurfaceToPoints), which removes the regularisation's pull towards the
  /// inside of bends.
  bool FitToPoints = false;
  double IsoValue = 0; ///< iso-value of the surface extraction

  /// Sets InputType and the normal steps that go with it: points without normals (0) get PCA and
  /// orientation without reference; inputs with approximate normals (1, 4) and a mesh without
  /// normals (3) get PCA and orientation with the input as reference; inputs with good normals
  /// (2, 5) get neither, only the reference flag. Any other value changes only InputType.
  void SetInputType(int type);

  /// The record the surface reconstruction command starts from: the defaults, `SetInputType`,
  /// the command's fixed settings (no stage files, search radius 2.5 until the adaptive lengths
  /// replace it, distance mode 2, global weight 0.9 with distance weights up to 3, ICM, at most
  /// 10 million voxels with margins of 5, the swapped visit order on the levels, no normals
  /// files, remeshing onto the level set, adaptive lengths with the adaptive normals, whose
  /// single-view scans point away from the sensor, the aggressive crop) and its dialog's defaults
  /// (marching cubes, the difference-of-Laplacians prior, 5 points per distance estimate, triangle
  /// size factor 1). The command sets the dialog's choices on top.
  static CMRFReconstructionParameters ForReconstructionCommand(int inputType);

  /// Full path of the stage file with the given suffix: OutputFolder + BaseName + suffix.
  std::string StageFileName(const std::string& suffix) const;
};
