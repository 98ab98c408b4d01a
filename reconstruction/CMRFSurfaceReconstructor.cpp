// Kelvora: the surface reconstruction pipeline.
#include "CMRFSurfaceReconstructor.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "CropSurface.h"
#include "DistanceFieldStage.h"
#include "FileReplacement.h"
#include "IsoSurfaceExtraction.h"
#include "NormalsStage.h"
#include "PathFunctions.h"
#include "PointCloudStatistics.h"
#include "RegularisationStage.h"
#include "StageFiles.h"
#include "SurfaceFitting.h"
#include "SystemMemory.h"
#include "TextFunctions.h"

#include <vtkCubeSource.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

namespace
{
using StageTimer = CMultiTimer::ScopedStage;

/// The refinement loop stops after this many levels whatever the voxel counts say.
constexpr int kMaxLevels = 20;
/// A level must have at least this many times the voxels of the previous one.
constexpr double kMinVolumeGrowth = 1.5;
/// While the shrunk volume has too many voxels its spacing grows by this factor.
constexpr double kSpacingGrowth = 1.1;
/// Digits of the bounds and spacings in the text stage files.
constexpr int kStageFilePrecision = 10;

/// Where each stage starts, as a fraction of the whole run. The refinement levels share
/// [kLevelsStart, kExtractionStart]: each level takes half of what the levels before it left.
constexpr double kNormalsStart = 0.05;
constexpr double kInitialFieldStart = 0.15;
/// Where the normals stage starts when only the normals are computed (after the statistics).
constexpr double kNormalsOnlyStart = 0.1;
constexpr double kInitialRegularisationStart = 0.25;
constexpr double kLevelsStart = 0.35;
constexpr double kExtractionStart = 0.8;
constexpr double kFitStart = 0.93;
/// A cloud with thin parts on more than this share of its points keeps cells sized to its point
/// spacing: cells sized to its noise would be as thick as its thin parts. Where the normals tell
/// a thin part's sheets apart, most of its points see the other sheet; where the noise merges the
/// sheets (which no cell size resolves), only scattered points do: 1 % of a cloud whose lobes are
/// a tenth of its points.
constexpr double kThinCloudShare = 0.03;
/// The fit to the points uses the points within this many voxels of the surface.
constexpr double kFitReachVoxels = 2.0;
constexpr double kCropStart = 0.95;
/// The crop removes a fill of a hole in the data that bulges farther than this many normal radii
/// from the data (the occluded sides of a single-view scan), not only those reaching the
/// volume's border.
constexpr double kFarFillRadii = 2.0;
/// A surface point is covered by the data within this share of the normal radius (1.75 mean
/// point spacings at the measured radius): with the whole radius, the cut along the edge of a
/// sparse open scan lay up to 1.1 % of the diagonal away from the data, with four fifths of it
/// 0.97 %.
constexpr double kCoverageShare = 0.7;
/// The share of a level's progress that its banded distance field takes.
constexpr double kBandShare = 0.3;

double levelStart(int level)
{
  return kLevelsStart + (kExtractionStart - kLevelsStart) * (1 - std::pow(0.5, level - 1));
}

/// A number as the console and the stage files show it: the stream's default format.
template <typename T>
std::string number(T value)
{
  auto text = kelvora::classicStream();
  text << value;
  return text.str();
}

/// A volume of the refinement loop: extent maxima, spacing and origin.
struct VolumeEstimate
{
  std::array<long long, 3> extent{};
  double spacing = 0;
  std::array<double, 3> origin{};
  long long count() const { return extent[0] * extent[1] * extent[2]; }
};

vtkDoubleArray* doubleScalars(vtkImageData* image)
{
  return image ? vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars()) : nullptr;
}

/// The first and last slice along `axis` that hold both a positive and a negative value; false
/// when none does.
bool zeroCrossingSlices(vtkImageData* field, int axis, int& first, int& last)
{
  vtkDoubleArray* values = doubleScalars(field);
  int dims[3];
  field->GetDimensions(dims);
  if (!values)
  {
    return false;
  }
  const int u = (axis + 1) % 3;
  const int v = (axis + 2) % 3;
  auto sliceCrosses = [&](int slice)
  {
    bool positive = false;
    bool negative = false;
    int ijk[3];
    ijk[axis] = slice;
    for (ijk[v] = 0; ijk[v] < dims[v]; ++ijk[v])
    {
      for (ijk[u] = 0; ijk[u] < dims[u]; ++ijk[u])
      {
        const double d = values->GetValue(ijk[0] +
          static_cast<vtkIdType>(dims[0]) * (ijk[1] + static_cast<vtkIdType>(dims[1]) * ijk[2]));
        positive = positive || d > 0;
        negative = negative || d < 0;
        if (positive && negative)
        {
          return true;
        }
      }
    }
    return false;
  };
  first = 0;
  while (first < dims[axis] && !sliceCrosses(first))
  {
    ++first;
  }
  if (first == dims[axis])
  {
    return false;
  }
  last = dims[axis] - 1;
  while (last > first && !sliceCrosses(last))
  {
    --last;
  }
  return true;
}

/// The volume of the next refinement level: half the spacing of `field` (at least MinCellSize),
/// over the cloud's bounds widened to the zero crossing of `field` (ShrinkVolume) or over the
/// whole of `field`.
VolumeEstimate estimateNextVolume(
  vtkImageData* field, vtkPolyData* cloud, const CMRFReconstructionParameters& p)
{
  VolumeEstimate next;
  const double h = field->GetSpacing()[0];
  double fieldBounds[6];
  field->GetBounds(fieldBounds);
  // Extents are computed in double and capped, so that a tiny spacing cannot overflow them.
  auto extentOf = [](double cells) { return static_cast<long long>(std::min(cells, 1e12)); };
  if (p.ShrinkVolume)
  {
    kelvora::writeOutput("Estimating new volume with shrinking\n");
    double box[6];
    cloud->GetBounds(box);
    for (int axis = 0; axis < 3; ++axis)
    {
      int first = 0;
      int last = 0;
      if (!zeroCrossingSlices(field, axis, first, last))
      {
        continue;
      }
      int dims[3];
      field->GetDimensions(dims);
      if (first > 0)
      {
        box[2 * axis] = std::min(box[2 * axis], first * h + fieldBounds[2 * axis]);
      }
      if (last < dims[axis] - 1)
      {
        box[2 * axis + 1] = std::max(box[2 * axis + 1], last * h + fieldBounds[2 * axis]);
      }
    }
    double s = h / 2;
    if (s < p.MinCellSize)
    {
      kelvora::writeOutput("cell size hit MinCellSize " + number(p.MinCellSize) + "\n");
      s = p.MinCellSize;
    }
    const int m = std::max(p.MarginVoxels, 0);
    for (;;)
    {
      for (int axis = 0; axis < 3; ++axis)
      {
        next.extent[axis] = extentOf((box[2 * axis + 1] - box[2 * axis]) / s + 2.0 * m) + 1;
      }
      // The margins alone take (2m + 1)^3 voxels: once the data is down to one voxel a side, a
      // larger spacing cannot make the volume smaller, and the caller stops at MaxVoxels.
      const long long smallest = 2LL * m + 1;
      const bool cannotShrink =
        next.extent[0] <= smallest && next.extent[1] <= smallest && next.extent[2] <= smallest;
      if (next.count() <= p.MaxVoxels || cannotShrink || !(s > 0) || !std::isfinite(s))
      {
        break;
      }
      s *= kSpacingGrowth;
    }
    next.spacing = s;
    for (int axis = 0; axis < 3; ++axis)
    {
      next.origin[axis] = box[2 * axis] - m * s;
    }
  }
  else
  {
    kelvora::writeOutput("Estimating new volume without shrinking\n");
    const double s = h / 2;
    next.spacing = s;
    for (int axis = 0; axis < 3; ++axis)
    {
      next.origin[axis] = fieldBounds[2 * axis];
      next.extent[axis] = extentOf((fieldBounds[2 * axis + 1] - fieldBounds[2 * axis]) / s);
    }
  }
  return next;
}

std::string boundsText(vtkImageData* field)
{
  double bounds[6];
  field->GetBounds(bounds);
  auto text = kelvora::classicStream();
  text << std::setprecision(kStageFilePrecision);
  for (double b : bounds)
  {
    text << b << " ";
  }
  return text.str();
}

std::string spacingText(vtkImageData* field)
{
  auto text = kelvora::classicStream();
  text << std::setprecision(kStageFilePrecision) << field->GetSpacing()[0];
  return text.str();
}

/// A box poly data with the given bounds, for viewing a level's volume beside the data.
void writeBox(const double bounds[6], const std::string& path)
{
  vtkNew<vtkCubeSource> cube;
  cube->SetBounds(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
  cube->Update();
  WritePolyDataStageFile(cube->GetOutput(), path);
}

/// The geometry files of refinement level `level` (0: the initial field).
void writeLevelFiles(const CMRFReconstructionParameters& p, int level, vtkImageData* field)
{
  const std::string it = "_it" + std::to_string(level);
  double bounds[6];
  field->GetBounds(bounds);
  writeBox(bounds, p.StageFileName("_DistanceField_Bounds" + it + ".vtk"));
  WriteTextStageFile(boundsText(field), p.StageFileName("_DistanceField_Bounds" + it + ".txt"));
  int dims[3];
  field->GetDimensions(dims);
  WriteTextStageFile(
    std::to_string(dims[0]) + " " + std::to_string(dims[1]) + " " + std::to_string(dims[2]),
    p.StageFileName("_DistanceField_Dimensions" + it + ".txt"));
  WriteTextStageFile(spacingText(field), p.StageFileName("_DistanceField_Spacing" + it + ".txt"));
  // One voxel of the level, at the volume's origin.
  const double h = field->GetSpacing()[0];
  const double voxel[6] = { bounds[0], bounds[0] + h, bounds[2], bounds[2] + h, bounds[4],
    bounds[4] + h };
  writeBox(voxel, p.StageFileName("_DistanceField_VoxelSize" + it + ".vtk"));
}

/// Writes the field as a meta image: a text header (".mhd") naming a raw data file of doubles
/// beside it (".raw"). Both go through temporary files, so a failed write leaves older files.
void writeMetaImage(vtkImageData* field, const std::string& path)
{
  vtkDoubleArray* values = doubleScalars(field);
  if (!values)
  {
    kelvora::writeError("Could not write to " + path + ": the field has no values\n");
    return;
  }
  const std::string rawPath = kelvora::pathWithoutExtension(path) + ".raw";
  {
    const kelvora::ScopedFileSizeSignalIgnored sizeLimit;
    kelvora::FileReplacement raw(rawPath);
    const auto bytes = static_cast<std::size_t>(values->GetNumberOfValues()) * sizeof(double);
    if (!raw.write(reinterpret_cast<const char*>(values->GetPointer(0)), bytes) || !raw.commit())
    {
      kelvora::writeError("Could not write to " + rawPath + ": " + raw.reason() + "\n");
      return;
    }
  }
  int dims[3];
  field->GetDimensions(dims);
  double origin[3];
  field->GetOrigin(origin);
  const double* spacing = field->GetSpacing();
  const int probe = 1;
  const bool bigEndian = *reinterpret_cast<const char*>(&probe) == 0;
  auto header = kelvora::classicStream();
  header << std::setprecision(17) << "ObjectType = Image\nNDims = 3\nBinaryData = True\n"
         << "BinaryDataByteOrderMSB = " << (bigEndian ? "True" : "False") << "\n"
         << "CompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\n"
         << "Offset = " << origin[0] << " " << origin[1] << " " << origin[2] << "\n"
         << "CenterOfRotation = 0 0 0\nAnatomicalOrientation = RAI\n"
         << "ElementSpacing = " << spacing[0] << " " << spacing[1] << " " << spacing[2] << "\n"
         << "DimSize = " << dims[0] << " " << dims[1] << " " << dims[2] << "\n"
         << "ElementType = MET_DOUBLE\n"
         << "ElementDataFile = " << kelvora::baseName(rawPath) << "\n";
  WriteTextStageFile(header.str(), path);
}

/// The field's values between min and max; false when it has none.
bool valueRange(vtkImageData* field, double& low, double& high)
{
  vtkDoubleArray* values = doubleScalars(field);
  if (!values || values->GetNumberOfValues() == 0)
  {
    return false;
  }
  double range[2];
  values->GetValueRange(range);
  low = range[0];
  high = range[1];
  return true;
}

bool fileExistsForCache(const std::string& path)
{
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}
} // namespace

//------------------------------------------------------------------------------
void CMRFSurfaceReconstructor::Report(const std::string& step, double fraction)
{
  lastStep_ = step;
  lastFraction_ = std::max(lastFraction_, std::min(fraction, 1.0));
  if (progress_)
  {
    progress_(step, lastFraction_);
  }
}

//------------------------------------------------------------------------------
kelvora::ProgressCallback CMRFSurfaceReconstructor::Share(
  const std::string& step, double begin, double end)
{
  if (!progress_)
  {
    return {};
  }
  Report(step, begin);
  return [this, step, begin, end](const std::string&, double fraction)
  { Report(step, begin + (end - begin) * std::clamp(fraction, 0.0, 1.0)); };
}

//------------------------------------------------------------------------------
vtkImageData* CMRFSurfaceReconstructor::GetDistanceField() const
{
  return distanceField_;
}

//------------------------------------------------------------------------------
void CMRFSurfaceReconstructor::ReleaseResults()
{
  input_ = nullptr;
  orientedCloud_ = nullptr;
  distanceField_ = nullptr;
  isoSurface_ = nullptr;
  croppedSurface_ = nullptr;
  aggressiveCrop_ = nullptr;
}

//------------------------------------------------------------------------------
void CMRFSurfaceReconstructor::CopyInput(vtkPolyData* cloud)
{
  if (cloud)
  {
    // A copy of its own, so that no stage changes the caller's data.
    input_ = vtkSmartPointer<vtkPolyData>::New();
    input_->DeepCopy(cloud);
  }
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::ComputeStatistics(std::string& message)
{
  return RunPointCloudStatisticsStage(input_, parameters_, message);
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::ComputeNormals(std::string& message, double begin, double end)
{
  if (orientedCloud_)
  {
    return true;
  }
  if (!parameters_.CacheTag.empty())
  {
    // Reuse the file of an earlier run, and load it: the later stages and the caller need it.
    const std::string cached = parameters_.StageFileName("_Orientednormals.vtk");
    std::error_code ignored;
    if (std::filesystem::exists(cached, ignored))
    {
      std::string reason;
      orientedCloud_ = ReadPolyDataStageFile(cached, reason);
      if (!orientedCloud_)
      {
        message = "Could not read " + cached + (reason.empty() ? "" : ": " + reason);
        kelvora::writeError(message + "\n");
        return false;
      }
      return true;
    }
  }
  if (!input_)
  {
    const std::string rawFile = parameters_.StageFileName("_raw.vtk");
    std::string reason;
    input_ = ReadPolyDataStageFile(rawFile, reason);
    if (!input_)
    {
      message = "Could not read " + rawFile + (reason.empty() ? "" : ": " + reason);
      kelvora::writeError(message + "\n");
      return false;
    }
  }
  return RunNormalsStage(
    parameters_, input_, orientedCloud_, message, Share("Computing normals", begin, end));
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::RunNormalsOnly(
  const CMRFReconstructionParameters& parameters, vtkPolyData* cloud, std::string& message)
{
  parameters_ = parameters;
  lastFraction_ = 0;
  ReleaseResults();
  CopyInput(cloud);
  std::string reason;
  Report("Computing point cloud statistics", 0);
  if (parameters_.AdaptiveParameters && !ComputeStatistics(reason))
  {
    message = "Could not calculate input statistics: " + reason;
    return false;
  }
  if (!ComputeNormals(reason, kNormalsOnlyStart, 1) || kelvora::interruptRequested())
  {
    message = kelvora::interruptRequested() ? std::string(kCancelledMessage)
                                            : "Could not calculate normals: " + reason;
    return false;
  }
  message.clear();
  return true;
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::CheckRequest(std::string& message) const
{
  if (input_ && input_->GetNumberOfPoints() < kMinOrientedPoints)
  {
    message = "The point cloud has " + std::to_string(input_->GetNumberOfPoints()) +
      " points; a surface needs at least " + std::to_string(kMinOrientedPoints);
    return false;
  }
  if (parameters_.DiagnosticsLevel > 0)
  {
    // Stage files go to OutputFolder (the working folder when it is empty): find out now rather
    // than after minutes of work that none of them can be written.
    const std::string folder =
      parameters_.OutputFolder.empty() ? std::string(".") : parameters_.OutputFolder;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
    {
      message = "The output folder " + folder + " does not exist or is not a folder";
      return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
    {
      message = "The output folder " + folder + " cannot be written";
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::ComputeRegularisedField(std::string& message)
{
  if (distanceField_)
  {
    return true;
  }
  const CMRFReconstructionParameters& p = parameters_;
  if (!p.CacheTag.empty())
  {
    const std::string cached = p.StageFileName("_MRFDistanceField.vti");
    if (fileExistsForCache(cached))
    {
      std::string reason;
      distanceField_ = ReadDistanceFieldFile(cached, reason);
      if (!distanceField_)
      {
        message = "Could not read " + cached + ": " + reason;
        return false;
      }
      return true;
    }
  }
  if (!LoadOrientedCloud(message))
  {
    return false;
  }
  SizeCellsToNoise();

  StageTimer stageTimer("MRF Regularisation");
  kelvora::writeOutput("Computing initial distance map\n");
  const auto start = std::chrono::steady_clock::now();

  DistanceField initial;
  {
    StageTimer timer("Initial distance map");
    if (!ComputeInitialDistanceField(p, orientedCloud_, initial, message, 0,
          Share("Computing initial distance map", kInitialFieldStart, kInitialRegularisationStart)))
    {
      message = "Could not compute the initial distance field: " + message;
      return false;
    }
  }
  if (p.DiagnosticsLevel > 2)
  {
    writeLevelFiles(p, 0, initial.distances);
    kelvora::writeOutput("Writing initial distance field (MHD)\n");
    writeMetaImage(initial.distances, p.StageFileName("_initial_distance_field.mhd"));
  }
  if (kelvora::interruptRequested())
  {
    message = kelvora::kStoppedReason;
    return false;
  }
  RegularisationResult regularised = RunInitialRegularisation(p, initial.distances, initial.weights,
    Share("Initial MRF regularisation", kInitialRegularisationStart, kLevelsStart));
  if (!regularised.field)
  {
    message = "Could not regularise the initial distance field: " + regularised.message;
    return false;
  }
  initial = DistanceField();
  vtkSmartPointer<vtkImageData> field = regularised.field;

  long long voxels = field->GetNumberOfPoints();
  for (int level = 1; level <= kMaxLevels; ++level)
  {
    if (kelvora::interruptRequested())
    {
      message = kelvora::kStoppedReason;
      return false;
    }
    kelvora::writeOutput("*****---- Iteration " + std::to_string(level) + " ----*****\n");
    const long long available = kelvora::AvailableMemoryBytes();
    kelvora::writeOutput("System claims space for " +
      (available >= 0 ? std::to_string(available / static_cast<long long>(sizeof(double)))
                      : std::string("an unknown number of")) +
      " doubles\n");

    const VolumeEstimate next = estimateNextVolume(field, orientedCloud_, p);
    const long long count = next.count();
    const std::string size = "(" + std::to_string(next.extent[0]) + ", " +
      std::to_string(next.extent[1]) + ", " + std::to_string(next.extent[2]) + ") " +
      std::to_string(count);
    const bool tooLarge = count > p.MaxVoxels;
    const bool tooLittleGrowth = kMinVolumeGrowth * static_cast<double>(voxels) > count;
    const bool tooFine = next.spacing < p.MinCellSize;
    if (tooLarge || tooLittleGrowth || tooFine)
    {
      kelvora::writeOutput("Limit reached with " + size +
        (tooLarge ? " max volume size reached" : "") +
        (tooLittleGrowth ? " increase in volume size to small" : "") +
        (tooFine ? " samplespacing less than minimum spacing" : "") + "\n");
      break;
    }
    const std::string spacing = " SS " + number(next.spacing) + "\n";
    kelvora::writeOutput("Upsampling field : " + size + spacing);
    vtkNew<vtkImageReslice> reslice;
    reslice->SetInputData(field);
    reslice->SetOutputSpacing(next.spacing, next.spacing, next.spacing);
    reslice->SetOutputOrigin(next.origin.data());
    reslice->SetOutputExtent(0, static_cast<int>(next.extent[0]), 0,
      static_cast<int>(next.extent[1]), 0, static_cast<int>(next.extent[2]));
    reslice->SetInterpolationModeToLinear();
    try
    {
      reslice->Update();
    }
    catch (const std::bad_alloc&)
    {
      message = "Not enough memory to refine the distance field to " + size + " voxels";
      return false;
    }
    kelvora::writeOutput("Created volume: " + size + spacing);

    DistanceField band;
    {
      kelvora::writeOutput("Calculating banded distance\n");
      StageTimer timer("Calculating banded distance");
      const double begin = levelStart(level);
      const double end = begin + kBandShare * (levelStart(level + 1) - begin);
      if (!ComputeBandDistanceField(p, orientedCloud_, reslice->GetOutput(), band, message,
            Share("Calculating banded distance", begin, end)))
      {
        message =
          "Could not compute the distance field of level " + std::to_string(level) + ": " + message;
        return false;
      }
    }
    {
      const double begin = levelStart(level);
      const double bandEnd = begin + kBandShare * (levelStart(level + 1) - begin);
      regularised = RunLevelRegularisation(p, band.distances, band.weights, level,
        Share("Regularising level " + std::to_string(level), bandEnd, levelStart(level + 1)));
    }
    if (!regularised.field)
    {
      message = "Could not regularise the distance field of level " + std::to_string(level) + ": " +
        regularised.message;
      return false;
    }
    field = regularised.field;
    if (p.DiagnosticsLevel > 2)
    {
      writeLevelFiles(p, level, field);
    }
    voxels = count;
  }

  const double seconds =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kelvora::writeOutput("\nMRF Regularisation took  " + number(seconds) + " seconds\n");
  if (p.DiagnosticsLevel > 2)
  {
    WriteTextStageFile("Multilevel MRF regularisation " + number(seconds) + " seconds",
      p.StageFileName("_DistanceField_Timings.txt"));
  }
  if (p.DiagnosticsLevel > 1)
  {
    kelvora::writeOutput("Writing MRF distance field\n");
    const std::string vti = p.StageFileName("_MRFDistanceField.vti");
    std::string reason;
    DistanceField final;
    final.distances = field;
    if (!WriteDistanceFieldFile(final, vti, reason))
    {
      kelvora::writeError("Could not write to " + vti + ": " + reason + "\n");
    }
    writeMetaImage(field, p.StageFileName("_MRFDistanceField.mhd"));
    WriteTextStageFile(boundsText(field), p.StageFileName("_DistanceField_Bounds.txt"));
    WriteTextStageFile(spacingText(field), p.StageFileName("_DistanceField_CellSize.txt"));
  }
  distanceField_ = field;
  return true;
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::ExtractIsoSurface(std::string& message)
{
  if (isoSurface_)
  {
    return true;
  }
  const CMRFReconstructionParameters& p = parameters_;
  const std::string surfaceFile = p.StageFileName("_MRFSurface.vtk");
  if (!p.CacheTag.empty() && fileExistsForCache(surfaceFile))
  {
    std::string reason;
    isoSurface_ = ReadPolyDataStageFile(surfaceFile, reason);
    if (!isoSurface_)
    {
      message = "Could not read " + surfaceFile + ": " + reason;
      return false;
    }
    return true;
  }
  kelvora::writeOutput("Extracting isosurface from distance map\n");
  if (!distanceField_)
  {
    const std::string file = p.StageFileName("_MRFDistanceField.vti");
    std::string reason;
    distanceField_ = ReadDistanceFieldFile(file, reason);
    if (!distanceField_)
    {
      message = "Could not read " + file + ": " + reason;
      return false;
    }
  }
  const double isoValue =
    ChooseIsoValue(p.SignedField, p.IsoValue, distanceField_->GetSpacing()[0]);
  double low = 0;
  double high = 0;
  if (!valueRange(distanceField_, low, high) || !(low < isoValue && isoValue < high))
  {
    // Without a crossing there is nothing to extract; the usual cause is a cloud whose normals
    // all point one way (a flat scan, or an orientation that failed).
    message = "The distance field never crosses the iso-value " + number(isoValue) +
      ", so there is no surface: the normals of the cloud may all point one way";
    return false;
  }
  vtkNew<vtkImplicitVolume> function;
  function->SetVolume(distanceField_);
  auto surface = vtkSmartPointer<vtkPolyData>::New();
  vtkPolyData* targetLengths = p.UseScalarsAsTargetLengths ? orientedCloud_.Get() : nullptr;
  std::string outcome;
  const int result = ExtractAndRemeshIsoSurface(distanceField_, function, surface,
    p.UseMarchingCubes, p.TriangleSizeFactor, p.RemeshMode, targetLengths, true, isoValue, outcome,
    Share("Extracting isosurface", kExtractionStart, kFitStart));
  if (kelvora::interruptRequested())
  {
    message = kelvora::kStoppedReason;
    return false;
  }
  if (result == kIsoSurfaceFailed || surface->GetNumberOfPoints() == 0)
  {
    message = "Could not extract the iso-surface" + (outcome.empty() ? "" : ": " + outcome);
    return false;
  }
  if (!outcome.empty())
  {
    kelvora::writeOutput(outcome + "\n");
  }
  // The surface of an unsigned field wraps the points from both sides: only a signed field's
  // surface is fitted to them.
  const bool fit = p.FitToPoints && p.SignedField &&
    (p.RemeshMode == kRemeshOnLevelSet || p.RemeshMode == kRemeshNone);
  if (fit && result == kIsoSurfaceDone && !FitToOrientedCloud(surface, message))
  {
    return false;
  }
  isoSurface_ = surface;
  if (p.DiagnosticsLevel > 1)
  {
    WritePolyDataStageFile(isoSurface_, surfaceFile);
  }
  return true;
}

//------------------------------------------------------------------------------
void CMRFSurfaceReconstructor::SizeCellsToNoise()
{
  CMRFReconstructionParameters& p = parameters_;
  if (!p.AdaptiveParameters || !(p.NoiseCellSizeFactor > 0))
  {
    return;
  }
  const CloudNoise noise = EstimateCloudNoise(orientedCloud_);
  const double cell = p.NoiseCellSizeFactor * noise.sigma;
  auto line = kelvora::classicStream();
  line << "Noise of the oriented cloud " << noise.sigma << ", thin parts at "
       << 100 * noise.thinShare << " % of its points";
  if (noise.thinShare > kThinCloudShare)
  {
    line << ": the cell size stays at the point spacing's " << p.MinCellSize;
  }
  else if (cell > p.MinCellSize && std::isfinite(cell))
  {
    line << ": the smallest cell size grows from " << p.MinCellSize << " to " << cell;
    p.MinCellSize = cell;
  }
  kelvora::writeOutput(line.str() + "\n");
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::LoadOrientedCloud(std::string& message)
{
  if (orientedCloud_)
  {
    return true;
  }
  const std::string file = parameters_.StageFileName("_Orientednormals.vtk");
  std::string reason;
  orientedCloud_ = ReadPolyDataStageFile(file, reason);
  if (!orientedCloud_)
  {
    message = "Could not read " + file + ": " + reason;
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::FitToOrientedCloud(vtkPolyData* surface, std::string& message)
{
  if (!LoadOrientedCloud(message))
  {
    return false;
  }
  // The points pull the surface from up to two voxels away, by at most one voxel: the field's
  // bias is a share of a voxel, and a point farther off belongs to another part of the object.
  const double h = distanceField_->GetSpacing()[0];
  kelvora::writeOutput("Fitting surface to points\n");
  SurfaceFitOutcome fit;
  std::string reason;
  if (!FitSurfaceToPoints(surface, orientedCloud_, kFitReachVoxels * h, h, fit, reason,
        Share("Fitting surface to points", kFitStart, kCropStart)))
  {
    if (reason == kelvora::kStoppedReason)
    {
      message = reason;
      return false;
    }
    // A surface the fit cannot take (not all triangles) is used as the level set gave it.
    kelvora::writeOutput("The surface is not fitted to the points: " + reason + "\n");
    return true;
  }
  kelvora::writeOutput("Moved " + std::to_string(fit.movedVertices) + " of " +
    std::to_string(surface->GetNumberOfPoints()) + " vertices onto " +
    std::to_string(fit.usedPoints) + " points (mean shift " + number(fit.meanShift) + ", largest " +
    number(fit.largestShift) + ")\n");
  return true;
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::CropIsoSurface(std::string& message)
{
  if (croppedSurface_)
  {
    return true;
  }
  const CMRFReconstructionParameters& p = parameters_;
  const std::string croppedFile = p.StageFileName("_MRFSurface_cropped.vtk");
  const std::string aggressiveFile = p.StageFileName("_MRFSurface_Aggresive_cropped.vtk");
  if (!p.CacheTag.empty() && fileExistsForCache(p.StageFileName("_MRFSurface_marked.vtk")))
  {
    // An earlier run cropped this surface: take its results back when they are all there.
    std::string reason;
    auto cropped = ReadPolyDataStageFile(croppedFile, reason);
    auto aggressive = p.AggressiveCrop ? ReadPolyDataStageFile(aggressiveFile, reason) : nullptr;
    if (cropped && (aggressive || !p.AggressiveCrop))
    {
      croppedSurface_ = cropped;
      aggressiveCrop_ = aggressive;
      return true;
    }
  }
  kelvora::writeOutput("Cropping surface\n");

  vtkSmartPointer<vtkPolyData> cloud = orientedCloud_;
  std::string cloudFile;
  if (p.UseCutNormalsFile)
  {
    cloudFile = p.StageFileName("_Orientednormals_cut.vtk");
  }
  else if (p.UseNoiseNormalsFile)
  {
    cloudFile = p.StageFileName("_Orientednormals_Noise.vtk");
  }
  else if (!cloud)
  {
    cloudFile = p.StageFileName("_Orientednormals.vtk");
  }
  std::string reason;
  if (!cloudFile.empty())
  {
    cloud = ReadPolyDataStageFile(cloudFile, reason);
    if (!cloud)
    {
      message = "Could not read " + cloudFile + ": " + reason;
      return false;
    }
  }
  if (!isoSurface_)
  {
    const std::string file = p.StageFileName("_MRFSurface.vtk");
    isoSurface_ = ReadPolyDataStageFile(file, reason);
    if (!isoSurface_)
    {
      message = "Could not read " + file + ": " + reason;
      return false;
    }
  }
  if (!distanceField_)
  {
    const std::string file = p.StageFileName("_MRFDistanceField.vti");
    distanceField_ = ReadDistanceFieldFile(file, reason);
    if (!distanceField_)
    {
      message = "Could not read " + file + ": " + reason;
      return false;
    }
  }
  double bounds[6];
  distanceField_->GetBounds(bounds);
  // The border reaches past the caps that close the iso-surface where it leaves the field.
  const double h = distanceField_->GetSpacing()[0];
  const double inset = DomainClosingInset(distanceField_, p.UseMarchingCubes, p.TriangleSizeFactor);
  const double borderDistance = std::max(h, inset + 0.5 * h);
  CroppedSurfaces crops;
  if (!CropSurfaceByCoverage(isoSurface_, cloud, kCoverageShare * p.NormalRadius, bounds,
        borderDistance, p.AggressiveCrop, crops, message, kFarFillRadii * p.NormalRadius))
  {
    return false;
  }
  if (p.DiagnosticsLevel > 2)
  {
    WritePolyDataStageFile(crops.marked, p.StageFileName("_MRFSurface_marked.vtk"));
  }
  croppedSurface_ = crops.cropped;
  aggressiveCrop_ = crops.aggressiveCrop;
  if (p.DiagnosticsLevel > 0)
  {
    WritePolyDataStageFile(croppedSurface_, croppedFile);
    if (aggressiveCrop_)
    {
      WritePolyDataStageFile(aggressiveCrop_, aggressiveFile);
    }
  }
  return true;
}

//------------------------------------------------------------------------------
bool CMRFSurfaceReconstructor::Run(
  const CMRFReconstructionParameters& parameters, vtkPolyData* cloud)
{
  parameters_ = parameters;
  ReleaseResults();
  message_.clear();
  lastStep_.clear();
  lastFraction_ = 0;
  // A stop request ends the run between stages, and a stage that failed because its filter was
  // stopped is a cancelled run, not a failure.
  auto fail = [this](const std::string& text)
  {
    message_ = text;
    if (kelvora::interruptRequested())
    {
      // No partial results of a cancelled run.
      message_ = kCancelledMessage;
      ReleaseResults();
    }
    kelvora::writeError(message_ + "\n");
    return false;
  };
  auto stopped = [] { return kelvora::interruptRequested(); };
  if (stopped())
  {
    return fail(kCancelledMessage);
  }
  CopyInput(cloud);
  std::string reason;
  if (!CheckRequest(reason))
  {
    return fail(reason);
  }
  Report("Computing point cloud statistics", 0);
  if (!ComputeStatistics(reason))
  {
    return fail("Could not calculate input statistics: " + reason);
  }
  // The statistics stage may have read the input from its file.
  if (!CheckRequest(reason))
  {
    return fail(reason);
  }
  if (stopped())
  {
    return fail(kCancelledMessage);
  }
  if (!ComputeNormals(reason, kNormalsStart, kInitialFieldStart))
  {
    return fail("Could not calculate normals: " + reason);
  }
  if (stopped())
  {
    return fail(kCancelledMessage);
  }
  if (orientedCloud_->GetNumberOfPoints() < kMinOrientedPoints)
  {
    return fail("The oriented cloud has " + std::to_string(orientedCloud_->GetNumberOfPoints()) +
      " points; a surface needs at least " + std::to_string(kMinOrientedPoints));
  }
  Report("Computing initial distance map", kInitialFieldStart);
  if (!ComputeRegularisedField(reason) || stopped())
  {
    return fail(reason);
  }
  if (!parameters_.ExtractSurface)
  {
    Report(lastStep_, 1);
    return true;
  }
  Report("Extracting isosurface", kExtractionStart);
  if (!ExtractIsoSurface(reason) || stopped())
  {
    return fail(reason);
  }
  Report("Cropping surface", kCropStart);
  if (!CropIsoSurface(reason))
  {
    return fail(stopped() ? kCancelledMessage : "Could not crop the surface: " + reason);
  }
  if (stopped())
  {
    return fail(kCancelledMessage);
  }
  Report(lastStep_, 1);
  return true;
}
