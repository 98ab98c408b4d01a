// Kelvora: the signed distance fields of the reconstruction, computed from an oriented cloud.
#include "DistanceFieldStage.h"

#include "CMRFSurfaceReconstructor.h"
#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "FilterProgress.h"
#include "PathFunctions.h"
#include "PointCloudStatistics.h"
#include "SystemMemory.h"
#include "TextFunctions.h"
#include "WorkerPool.h"
#include "vtkOrientedPointSetDistanceFilter2.h"

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkXMLImageDataReader.h>
#include <vtkXMLImageDataWriter.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace
{
/// Collects the error events of toolkit objects instead of letting them print, and keeps the
/// first one as a line without the toolkit's source location and object address.
class ErrorCollector
{
public:
  ErrorCollector()
  {
    // The callback gets this object's address as client data, so the collector must stay where it
    // was built. A copy would share neither that address nor the right to remove the observers,
    // which is why copying is deleted below.
    this->Command->SetClientData(this);
    this->Command->SetCallback(&ErrorCollector::Record);
  }
  ~ErrorCollector()
  {
    // The stored pointers hold no reference, so a watched object destroyed earlier would leave a
    // dangling pointer here. The functions below declare the collector after the filter, reader or
    // writer it watches, and reverse destruction order then removes the observers first.
    for (const auto& [object, tag] : this->Watched)
    {
      object->RemoveObserver(tag);
    }
  }
  ErrorCollector(const ErrorCollector&) = delete;
  ErrorCollector& operator=(const ErrorCollector&) = delete;

  /// Observes `object`, which must outlive the collector.
  void Watch(vtkObject* object)
  {
    if (object)
    {
      this->Watched.emplace_back(
        object, object->AddObserver(vtkCommand::ErrorEvent, this->Command));
    }
  }
  // An empty string stands for "no error", which works because Record stores a substitute text
  // when an event carries none.
  bool Failed() const { return !this->First.empty(); }
  const std::string& Reason() const { return this->First; }

private:
  static void Record(vtkObject*, unsigned long, void* clientData, void* callData)
  {
    // The callback is a plain function pointer without an object, so the instance is recovered
    // from the client data set in the constructor.
    auto* self = static_cast<ErrorCollector*>(clientData);
    std::string text = callData ? static_cast<const char*>(callData) : "";
    // The toolkit's format: "ERROR: In <file>, line <n>\n<class> (<address>): <message>".
    const std::size_t address = text.find("): ");
    if (address != std::string::npos)
    {
      text = text.substr(address + 3);
    }
    text = kelvora::trimmed(text);
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd != std::string::npos)
    {
      // Callers put the reason into one-line messages, so further lines of the toolkit's text are
      // dropped.
      text = kelvora::trimmed(text.substr(0, lineEnd));
    }
    // Later errors of the same run do not replace the first one.
    if (self->First.empty())
    {
      self->First = text.empty() ? "the toolkit reported an error" : text;
    }
  }

  vtkNew<vtkCallbackCommand> Command;
  std::vector<std::pair<vtkObject*, unsigned long>> Watched;
  std::string First;
};

/// Runs the distance filter with the set-up shared by the initial field and the band levels.
bool runDistanceFilter(const CMRFReconstructionParameters& parameters, vtkPolyData* cloud,
  int divisions, int computationMode, int marginVoxels, vtkImageData* coarse, DistanceField& field,
  std::string& message, const kelvora::ProgressCallback& progress)
{
  // Cleared before any check, so that each failing return leaves the caller an empty field rather
  // than the result of an earlier call.
  field = DistanceField();
  if (!cloud)
  {
    message = "there is no oriented cloud";
    return false;
  }
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  filter->SetInputData(cloud);
  filter->SetDistanceMode(parameters.DistanceMode);
  filter->SetWeightMaxDistance(parameters.LocalWeightMaxDist);
  filter->ComputeWeightsOn();
  filter->SetShortestSideDivisions(divisions);
  filter->SetNumberOfNeighbours(parameters.PointsPerDistanceEstimate);
  filter->SetSearchMode(1);
  filter->SetComputationMode(computationMode);
  filter->SetMarginVoxels(marginVoxels);
  filter->SetInputDistances(coarse);
  // Every usable core (the filter's default leaves one free): each voxel is computed on its own,
  // so the field is the same for any number of threads.
  filter->SetNumberOfThreads(static_cast<int>(kelvora::usableCores()));
  ErrorCollector errors;
  errors.Watch(filter);
  // The executive is an object of its own and raises pipeline errors on itself, so watching the
  // filter alone would miss them.
  errors.Watch(filter->GetExecutive());
  const kelvora::FilterProgress watch(filter, progress, "Computing the distance field");
  try
  {
    filter->Update();
  }
  catch (const std::bad_alloc&)
  {
    message = "not enough memory for the distance field";
    return false;
  }
  // Tested before the output, so that an interrupted run is reported as stopped and a partly
  // filled or missing output is not mistaken for a result or another failure.
  if (kelvora::interruptRequested())
  {
    message = kelvora::kStoppedReason;
    return false;
  }
  vtkImageData* output = filter->GetOutput();
  if (errors.Failed() || !output || output->GetNumberOfPoints() == 0 || !filter->GetWeightVolume())
  {
    message = errors.Failed() ? errors.Reason() : "no distance field was computed";
    return false;
  }
  // The new image shares the filter's arrays but is not its pipeline output, so the field can
  // outlive the filter, which is destroyed on return. The weights are kept alive by the reference
  // the smart pointer takes.
  field.distances = vtkSmartPointer<vtkImageData>::New();
  field.distances->ShallowCopy(output);
  field.weights = filter->GetWeightVolume();
  return true;
}

/// What a voxel of the distance field costs in memory while it is computed: the distances and
/// the weights (doubles), and the filter's own arrays.
constexpr double kDistanceFieldBytesPerVoxel = 40;
constexpr double kMegabyte = 1024.0 * 1024.0;
/// The cell size advised for a grid that does not fit leaves this much room.
constexpr double kCellSizeMargin = 1.1;

/// The longest side of the cloud's bounds.
double longestSide(vtkPolyData* cloud)
{
  double bounds[6];
  cloud->GetBounds(bounds);
  return std::max({ bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4] });
}

/// The shortest side of non-zero length of the cloud's bounds; infinity when there is none.
double shortestSide(vtkPolyData* cloud)
{
  double bounds[6];
  cloud->GetBounds(bounds);
  // Stays infinite when no side has a positive length, for example when all points coincide;
  // callers test this with std::isfinite before dividing by it.
  double shortest = std::numeric_limits<double>::infinity();
  for (int axis = 0; axis < 3; ++axis)
  {
    const double side = bounds[2 * axis + 1] - bounds[2 * axis];
    // A flat cloud has a side of length zero, which would give a spacing of zero. Bounds of 10 x 4
    // x 0 therefore yield 4.
    if (side > 0)
    {
      shortest = std::min(shortest, side);
    }
  }
  return shortest;
}
} // namespace

//------------------------------------------------------------------------------
bool ComputeInitialDistanceField(const CMRFReconstructionParameters& parameters,
  vtkPolyData* orientedCloud, DistanceField& field, std::string& message, int shortestSideDivisions,
  const kelvora::ProgressCallback& progress)
{
  // ComputationMode 3 (for an unsigned field) computes exactly what 0 does.
  const int computationMode = parameters.SignedField ? 0 : 3;
  int divisions = shortestSideDivisions;
  if (divisions <= 0)
  {
    // A flat or long cloud starts as coarse along its longest side as a compact one would, so
    // that the refinement levels, not the initial smoothing, shape its surface.
    const double shortest = shortestSide(orientedCloud);
    const double longest = longestSide(orientedCloud);
    divisions = kInitialShortestSideDivisions;
    if (std::isfinite(shortest) && longest > 0)
    {
      // The limit takes effect once the longest side exceeds four times the shortest. Sides of
      // 100, 20 and 10 give floor(32 * 10 / 100) = 3 divisions, a cube gives 32, clamped to 8, and
      // sides of 1000 and 5 give 0, raised to 1.
      const double byLongest = std::floor(kInitialLongestSideDivisions * shortest / longest);
      divisions = static_cast<int>(
        std::clamp(byLongest, 1.0, static_cast<double>(kInitialShortestSideDivisions)));
    }
  }
  return runDistanceFilter(parameters, orientedCloud, divisions, computationMode,
    kInitialMarginVoxels, nullptr, field, message, progress);
}

//------------------------------------------------------------------------------
bool ComputeBandDistanceField(const CMRFReconstructionParameters& parameters,
  vtkPolyData* orientedCloud, vtkImageData* coarseOnNewGrid, DistanceField& field,
  std::string& message, const kelvora::ProgressCallback& progress)
{
  // Has to be caught here, because runDistanceFilter accepts a null coarse field as the normal
  // case of the initial computation. The field is cleared by hand since that function is not
  // reached.
  if (!coarseOnNewGrid)
  {
    field = DistanceField();
    message = "there is no coarser field to refine";
    return false;
  }
  constexpr int kBandComputation = 1;
  return runDistanceFilter(parameters, orientedCloud, kInitialShortestSideDivisions,
    kBandComputation, parameters.MarginVoxels, coarseOnNewGrid, field, message, progress);
}

//------------------------------------------------------------------------------
bool ComputeDistanceFieldOfCloud(CMRFReconstructionParameters& parameters, vtkPolyData* cloud,
  double cellSize, DistanceField& field, std::string& message, const std::string& cellSizeName,
  const kelvora::ProgressCallback& progress)
{
  field = DistanceField();
  if (!cloud || cloud->GetNumberOfPoints() == 0)
  {
    message = "the cloud has no points";
    return false;
  }
  if (!std::isfinite(cellSize) || cellSize < 0)
  {
    message = "the cell size must be 0 (adaptive) or a positive number";
    return false;
  }
  vtkSmartPointer<vtkPolyData> oriented;
  if (cloud->GetPointData()->GetNormals())
  {
    kelvora::writeOutput("Using the normals of the input cloud\n");
    // This branch skips the normals stage, so the lengths are measured here. It must happen before
    // MinCellSize is read below as the default cell size.
    if (parameters.AdaptiveParameters && !EstimateAdaptiveParameters(cloud, parameters, message))
    {
      message = "Could not compute adaptive parameters: " + message;
      return false;
    }
    oriented = cloud;
  }
  else
  {
    parameters.SetInputType(static_cast<int>(ReconstructionInputType::PointsWithoutNormals));
    CMRFSurfaceReconstructor reconstructor;
    reconstructor.SetProgressCallback(progress);
    if (!reconstructor.RunNormalsOnly(parameters, cloud, message))
    {
      return false;
    }
    // The reconstructor's parameters are copied back so that the caller and the cell size chosen
    // below see the lengths it measured. The smart pointer then keeps the oriented cloud alive
    // after the reconstructor goes out of scope.
    parameters = reconstructor.GetParameters();
    oriented = reconstructor.GetOrientedCloud();
  }

  const double cell = cellSize > 0 ? cellSize : parameters.MinCellSize;
  // A cell size from the caller has already been checked, so this can only fail for MinCellSize.
  // The negated form also rejects NaN.
  if (!(std::isfinite(cell) && cell > 0))
  {
    message = "the cell size " + std::to_string(cell) + " is not a positive length";
    return false;
  }
  // The largest spacing that divides the shortest side into whole voxels and is at most `cell`;
  // a count beyond the filter's voxel limit is refused by the filter with the grid's size.
  const double shortest = shortestSide(oriented);
  // Rounding up keeps the spacing at or below the cell size: a shortest side of 10 with a cell of
  // 3 gives 4 divisions and a spacing of 2.5. A cloud without a side of positive length gets one
  // division.
  double divisions = std::isfinite(shortest) ? std::ceil(shortest / cell) : 1.0;
  // The bound keeps the later conversion to int defined, as a tiny cell size can give a quotient
  // far beyond the range of int.
  divisions = std::min(std::max(divisions, 1.0), static_cast<double>(VTK_INT_MAX));
  if (std::isfinite(shortest))
  {
    // The grid's size is said before the work, and a grid the memory cannot hold is refused.
    const double spacing = shortest / divisions;
    double bounds[6];
    oriented->GetBounds(bounds);
    double sides[3];
    double voxels = 1;
    for (int axis = 0; axis < 3; ++axis)
    {
      // Whole cells along the side, the margin at both ends, and one more because samples sit on
      // the cell ends. A side of 10 at a spacing of 2.5 gives 4 + 10 + 1 = 15, and a flat side
      // gives 11. The product is kept in a double, where a huge grid cannot overflow an integer.
      sides[axis] = std::ceil((bounds[2 * axis + 1] - bounds[2 * axis]) / spacing) +
        2 * kInitialMarginVoxels + 1;
      voxels *= sides[axis];
    }
    const double bytes = voxels * kDistanceFieldBytesPerVoxel;
    auto grid = kelvora::classicStream();
    grid << std::fixed << std::setprecision(0) << sides[0] << " x " << sides[1] << " x " << sides[2]
         << " voxels (about " << std::ceil(bytes / kMegabyte) << " MB)";
    // A separate stream, because the fixed format without decimals used for the grid would print a
    // spacing of 0.25 as 0.
    auto line = kelvora::classicStream();
    line << "Computing the distance field with a cell size of " << spacing << ": a grid of "
         << grid.str() << "\n";
    kelvora::writeOutput(line.str());
    const double available = static_cast<double>(kelvora::AvailableMemoryBytes());
    // A reading of zero turns the check off instead of refusing every grid.
    if (available > 0 && bytes > available)
    {
      auto reason = kelvora::classicStream();
      // The voxel count falls roughly with the cube of the spacing, hence the cube root. If the
      // grid needs 8 times the available memory at a spacing of 0.5, the advice is 0.5 * 2 * 1.1 =
      // 1.1. The number format is reset before it, so that small sizes keep their decimals.
      reason << "the grid of " << grid.str() << " needs more than the " << std::fixed
             << std::setprecision(0) << std::floor(available / kMegabyte)
             << " MB of memory available; a " << cellSizeName << std::defaultfloat
             << std::setprecision(6) << " of at least "
             << spacing * std::cbrt(bytes / available) * kCellSizeMargin << " fits";
      message = reason.str();
      return false;
    }
  }
  const CMultiTimer::ScopedStage timer("Computing the distance field");
  // The division count is at least 1 here, so it replaces the coarse initial count and the
  // requested spacing is used.
  if (!ComputeInitialDistanceField(
        parameters, oriented, field, message, static_cast<int>(divisions), progress))
  {
    message = "the distance field could not be computed: " + message;
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool WriteDistanceFieldFile(
  const DistanceField& field, const std::string& path, std::string& reason)
{
  const CMultiTimer::ScopedStage timer("Writing the distance field");
  if (!field.distances || field.distances->GetNumberOfPoints() == 0)
  {
    reason = "there is no distance field to write";
    return false;
  }
  vtkNew<vtkImageData> image;
  // Adding the weights to a shallow copy leaves the caller's field without the extra array, while
  // the distances are shared, not duplicated.
  image->ShallowCopy(field.distances);
  // Point data needs one value per point, so weights of another size are left out and the
  // distances are written alone.
  if (field.weights && field.weights->GetPointData()->GetScalars() &&
    field.weights->GetNumberOfPoints() == field.distances->GetNumberOfPoints())
  {
    vtkDataArray* weights = field.weights->GetPointData()->GetScalars();
    // NewInstance returns an object that the caller already owns; TakeSmartPointer adopts that
    // reference, where a plain assignment would add a second one and leak the array.
    vtkSmartPointer<vtkDataArray> named = vtk::TakeSmartPointer(weights->NewInstance());
    named->ShallowCopy(weights);
    // Named after the copy, which can bring the source's name along; the caller's own weight array
    // keeps its name.
    named->SetName("Weights");
    image->GetPointData()->AddArray(named);
  }
  const kelvora::ScopedClassicNumberFormat classic;
  vtkNew<vtkXMLImageDataWriter> writer;
  writer->SetInputData(image);
  // The whole file is encoded in memory first, so an encoding failure returns before anything is
  // written at the path.
  writer->WriteToOutputStringOn();
  ErrorCollector errors;
  errors.Watch(writer);
  std::string bytes;
  try
  {
    if (writer->Write() != 1 || errors.Failed())
    {
      reason = errors.Failed() ? errors.Reason() : "the writer reported an error";
      return false;
    }
    // Inside the try block because copying the encoded text allocates as well.
    bytes = writer->GetOutputString();
  }
  catch (const std::bad_alloc&)
  {
    reason = "not enough memory";
    return false;
  }
  // Declared before the replacement, so it is still in force while the replacement is destroyed.
  const kelvora::ScopedFileSizeSignalIgnored sizeLimit;
  kelvora::FileReplacement replacement(path);
  // A failed write skips the commit, and either failure leaves its reason in the replacement.
  if (!replacement.write(bytes.data(), bytes.size()) || !replacement.commit())
  {
    reason = replacement.reason();
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkImageData> ReadDistanceFieldFile(const std::string& path, std::string& reason)
{
  if (!kelvora::fileExists(path))
  {
    reason = kelvora::existsButIsNotARegularFile(path) ? "not a regular file" : "no such file";
    return nullptr;
  }
  const kelvora::ScopedClassicNumberFormat classic;
  vtkNew<vtkXMLImageDataReader> reader;
  reader->SetFileName(path.c_str());
  ErrorCollector errors;
  errors.Watch(reader);
  errors.Watch(reader->GetExecutive());
  try
  {
    reader->Update();
  }
  catch (const std::bad_alloc&)
  {
    reason = "not enough memory";
    return nullptr;
  }
  vtkImageData* image = reader->GetOutput();
  // Errors come first in the reason, since a failed read usually also leaves the image empty.
  // Without active scalars there are no distances to use, even if the file holds other arrays.
  if (errors.Failed() || !image || !image->GetPointData()->GetScalars() ||
    image->GetNumberOfPoints() == 0)
  {
    reason = errors.Failed() ? errors.Reason() : "not an image data file with scalar values";
    return nullptr;
  }
  // Hands back an image that shares the data but is not the output of the reader, which is
  // destroyed on return.
  auto result = vtkSmartPointer<vtkImageData>::New();
  result->ShallowCopy(image);
  return result;
}
