// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkOrientedPointSetDistanceFilter2
 * @brief   Samples a signed distance function on a regular voxel grid from a point cloud with
 *          consistently oriented normals, optionally with a weight volume that says how close
 *          each voxel is to the data.
 *
 * Every voxel's value is a robust combination (mean or median) of the distances between the
 * voxel position x and its neighbouring points p (the NumberOfNeighbours nearest points, or all
 * points within SearchRadius), measured either along each point's normal n ("projected",
 * d = n.(x - p)) or as the Euclidean distance |x - p| carrying the sign of that projection. The
 * value stored is -e, where e is the mean or the median (the upper one, index count/2 of the
 * values sorted ascending) of the d. With inward-pointing normals, as
 * vtkPolyDataOrientNormalsByVoting leaves them, the field is positive outside and negative inside
 * the surface; with outward normals the reverse.
 *
 * DistanceMode:
 *   - 0: mean of signed Euclidean distances      - 1: mean of projected distances
 *   - 2: median of projected distances (default) - 3: mean of projected distances
 *   - 4: mean of signed Euclidean distances      - 5: median of signed Euclidean distances
 *   - 6: unsigned: median of Euclidean distances (positive everywhere; needs no normals)
 *   - 7: unsigned: distance to the closest point on the input cells (needs cells, no normals;
 *        always one thread)
 *
 * Output geometry: without InputDistances the grid covers the input bounds plus MarginVoxels
 * voxels on every side, with a spacing h of the shortest side of the bounds divided by
 * ShortestSideDivisions (a flat cloud uses its shortest side of non-zero length). Voxel (i, j, k)
 * lies at origin + (i, j, k) h, linear index i + nx (j + ny k). With ComputationMode 1 the grid is
 * that of InputDistances.
 *
 * ComputationMode:
 *   - 0 and 3: every voxel is estimated. A voxel without points within SearchRadius (radius
 *     search) is estimated again from its NumberOfNeighbours nearest points.
 *   - 1: only the voxels within s = int(max(WeightMaxDistance / h + 1, 2)) voxels of a point (the
 *     narrow band) are estimated; every other voxel, and a band voxel without neighbours, takes
 *     the InputDistances value at the same index (a coarser field already resampled onto this
 *     grid) and weight 0.
 *   - 2: as 1, but the fallback value is 0 (one thread).
 *
 * With ComputeWeights on, WeightMaxDistance is first raised to at least 2h (the parameter itself
 * changes) and GetWeightVolume() returns an image with the output's geometry whose scalars are
 * 1 - clamp(g / WeightMaxDistance, 0, 1), g being the distance from the voxel to the point of the
 * median pair (modes 0..6) or to the closest point on the cells (mode 7).
 *
 * Defaults: SearchRadius 1, WeightMaxDistance 3, SearchMode 1 (k nearest), NumberOfNeighbours 5,
 * NumberOfThreads 0 (usable cores minus one, at least one), DistanceMode 2,
 * ComputationMode 0, ComputeWeights off, no InputDistances, ShortestSideDivisions 16,
 * MarginVoxels 5.
 *
 * The filter refuses, with an error and an empty output, an input without points, points or
 * normals that are not finite numbers, a mode that needs normals on an input without them, mode 7
 * on an input without cells, non-positive or non-finite lengths and counts, and a grid of more
 * than GetMaximumNumberOfVoxels() voxels (what fits, with its weights, band marks and a coarse
 * field, into about 2 GB).
 *
 * Neighbours are found in a balanced kd-tree built once per run and shared read-only by all
 * threads. The k nearest points are the k smallest by (distance, point id), so equidistant points
 * are chosen the same way on every run and thread.
 *
 * @warning The voxel loop runs on NumberOfThreads threads, each over one consecutive range of
 * voxel indices (the last range also takes the remainder); every voxel is computed on its own
 * from the same read-only data, so the output is identical for any thread count.
 * @warning Progress is reported per slice of the voxel loop (on the calling thread, for its own
 * range when several threads run). Once AbortExecute is set or kelvora::interruptRequested() is
 * true, every thread stops at its next slice; the output and the weight volume are then empty and
 * the filter returns without an error.
 * @warning A voxel far from a noisy cloud has many nearly equidistant candidates, so the full
 * volume costs most where it matters least; the band computation of a refinement level only
 * estimates voxels near the points.
 * @sa vtkPolyDataOrientNormalsByVoting vtkPolyDataPCANormals
 */
#pragma once

#include <vtkImageAlgorithm.h>
#include <vtkSmartPointer.h> // for the weight volume and the coarse field members

class vtkImageData;

class vtkOrientedPointSetDistanceFilter2 : public vtkImageAlgorithm
{
public:
  static vtkOrientedPointSetDistanceFilter2* New();
  vtkTypeMacro(vtkOrientedPointSetDistanceFilter2, vtkImageAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// Radius of the neighbour search when SearchMode is 0. Default 1; must be a positive number.
  vtkGetMacro(SearchRadius, double);
  vtkSetMacro(SearchRadius, double);
  ///@}

  ///@{
  /// Distance at which the data weight falls to 0; also sets the band width. Default 3; raised to
  /// at least two voxels when ComputeWeights is on.
  vtkGetMacro(WeightMaxDistance, double);
  vtkSetMacro(WeightMaxDistance, double);
  ///@}

  ///@{
  /// 1 = the NumberOfNeighbours nearest points (default), 0 = all points within SearchRadius.
  vtkSetClampMacro(SearchMode, int, 0, 1);
  vtkGetMacro(SearchMode, int);
  ///@}

  ///@{
  /// k of the k-nearest search (also the fallback of a radius search that finds nothing).
  /// Default 5; must be at least 1.
  vtkGetMacro(NumberOfNeighbours, int);
  vtkSetMacro(NumberOfNeighbours, int);
  ///@}

  ///@{
  /// Number of threads of the voxel loop; 0 (the default) means hardware concurrency minus one,
  /// and is replaced by that number when the filter runs. Distance mode 7 sets it to 1.
  vtkGetMacro(NumberOfThreads, int);
  vtkSetMacro(NumberOfThreads, int);
  ///@}

  ///@{
  /// Distance measure and combination, 0..7 (see above). Default 2.
  vtkSetClampMacro(DistanceMode, int, 0, 7);
  vtkGetMacro(DistanceMode, int);
  ///@}

  ///@{
  /// 0 and 3 full volume (default 0), 1 narrow band with the rest from InputDistances, 2 narrow
  /// band with the rest 0.
  vtkSetClampMacro(ComputationMode, int, 0, 3);
  vtkGetMacro(ComputationMode, int);
  ///@}

  ///@{
  /// Also produce the weight volume (GetWeightVolume). Default off.
  vtkSetClampMacro(ComputeWeights, int, 0, 1);
  vtkGetMacro(ComputeWeights, int);
  vtkBooleanMacro(ComputeWeights, int);
  ///@}

  /// The weight volume of the last run with ComputeWeights on (null before): the output's
  /// geometry, one double per voxel. Owned by the filter.
  vtkImageData* GetWeightVolume();

  /// A coarser distance field already resampled onto the grid of the new field (used by
  /// ComputationMode 1, which also takes its geometry). It needs one scalar value per voxel.
  void SetInputDistances(vtkImageData* distances);
  vtkImageData* GetInputDistances();

  ///@{
  /// Number of voxels across the shortest side of the input bounds. Default 16; must be at
  /// least 1.
  vtkGetMacro(ShortestSideDivisions, int);
  vtkSetMacro(ShortestSideDivisions, int);
  ///@}

  ///@{
  /// Voxels of margin added on every side of the input bounds. Default 5; at least 0.
  vtkGetMacro(MarginVoxels, int);
  vtkSetClampMacro(MarginVoxels, int, 0, VTK_INT_MAX);
  ///@}

  /// The voxel spacing of the last geometry set up (-1 before).
  vtkGetMacro(SampleSpacing, double);

  /// The largest grid the filter computes: 80 million voxels, what fits into about 2 GB with the
  /// weights, the band marks and a coarse field of the same size.
  static vtkIdType GetMaximumNumberOfVoxels();

  /// Includes the modification time of InputDistances.
  vtkMTimeType GetMTime() override;

protected:
  vtkOrientedPointSetDistanceFilter2();
  ~vtkOrientedPointSetDistanceFilter2() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestInformation(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestUpdateExtent(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  double SearchRadius = 1.0;
  double WeightMaxDistance = 3.0;
  int SearchMode = 1;
  int NumberOfNeighbours = 5;
  int NumberOfThreads = 0;
  int DistanceMode = 2;
  int ComputationMode = 0;
  int ComputeWeights = 0;
  int ShortestSideDivisions = 16;
  int MarginVoxels = 5;
  double SampleSpacing = -1.0;

private:
  vtkOrientedPointSetDistanceFilter2(const vtkOrientedPointSetDistanceFilter2&) = delete;
  void operator=(const vtkOrientedPointSetDistanceFilter2&) = delete;

  struct Geometry;
  bool ComputeGeometry(vtkDataSet* input, Geometry& geometry, bool report);

  vtkSmartPointer<vtkImageData> InputDistances;
  vtkSmartPointer<vtkImageData> WeightVolume;
};
