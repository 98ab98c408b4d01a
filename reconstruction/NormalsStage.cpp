// Kelvora: the normals stage of the reconstruction.
#include "NormalsStage.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "StageFiles.h"
#include "vtkPolyDataOrientNormalsByVoting.h"
#include "vtkPolyDataPCANormals.h"

#include <vtkCleanPolyData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>

#include <locale>
#include <sstream>

namespace
{
const char* const kTimerName = "Estimating normals";

vtkSmartPointer<vtkPolyData> pcaNormals(
  const CMRFReconstructionParameters& p, vtkPolyData* input, double searchRadius)
{
  vtkNew<vtkPolyDataPCANormals> pca;
  pca->SetInputData(input);
  pca->SetSearchRadius(searchRadius);
  pca->SetNumberOfNeighbours(p.NumberOfNormalNeighbours);
  pca->SetUseNearestNeighbours(p.UseNearestNeighbours ? 1 : 0);
  pca->SetMaxThirdEigenvaluePercent(p.MaxThirdEigenvaluePercent);
  pca->SetMaxPlaneDistance(p.MaxPlaneDistance);
  pca->Update();
  auto normals = vtkSmartPointer<vtkPolyData>::New();
  normals->ShallowCopy(pca->GetOutput());
  return normals;
}

/// Orientation by voting; null (with the failure written) when fewer than kMinOrientedPoints
/// points come out.
vtkSmartPointer<vtkPolyData> orient(
  const CMRFReconstructionParameters& p, vtkPolyData* cloud, vtkPolyData* reference)
{
  if (cloud->GetNumberOfPoints() < kMinOrientedPoints)
  {
    return nullptr; // the voting cannot add points; spare the filter an empty input
  }
  vtkNew<vtkPolyDataOrientNormalsByVoting> voting;
  voting->SetInputData(cloud);
  voting->SetSearchRadius(p.CliqueNeighbourDistance);
  voting->SetMinCliqueSize(p.MinCliqueSize);
  voting->SetKeepLargestCliqueOnly(p.KeepLargestCliqueOnly ? 1 : 0);
  // A reference without normals cannot vote; the filter would report that and orient by spread,
  // which is what it does without a reference, so give it none.
  if (reference && reference->GetPointData()->GetNormals())
  {
    voting->SetReferencePolyData(reference);
  }
  voting->Update();
  vtkPolyData* out = voting->GetOutput();
  if (!out || out->GetNumberOfPoints() < kMinOrientedPoints)
  {
    return nullptr;
  }
  auto oriented = vtkSmartPointer<vtkPolyData>::New();
  oriented->ShallowCopy(out);
  return oriented;
}

/// Why the orientation can leave too few points, and what to try: with noise about as large as the
/// point spacing the adaptive lengths follow the noise, most neighbourhoods fit no plane, and the
/// rest falls apart into cliques below the minimum size.
const std::string kTooFewOrientedPoints =
  "Less than 5 points in oriented normals cloud (the cloud is probably noisy for its point "
  "spacing: try a fixed number of points per normal, e.g. 40 or more, or fewer points)";

/// The PCA normals of one search radius and, when asked, their orientation.
struct NormalsAttempt
{
  vtkSmartPointer<vtkPolyData> normals;  ///< the PCA result
  vtkSmartPointer<vtkPolyData> oriented; ///< the orientation's result; null when it kept too few
  vtkIdType Kept() const { return oriented ? oriented->GetNumberOfPoints() : 0; }
};

NormalsAttempt pcaAndOrientation(const CMRFReconstructionParameters& p, vtkPolyData* source,
  double searchRadius, bool orientThem, vtkPolyData* reference)
{
  NormalsAttempt attempt;
  attempt.normals = pcaNormals(p, source, searchRadius);
  attempt.oriented = orientThem ? orient(p, attempt.normals, reference) : attempt.normals;
  return attempt;
}

/// Below this share of oriented points a larger normal radius is tried (when allowed). Each point
/// lost leaves a gap that the surface bulges over: a sphere that kept 57 % of its points came out
/// with bumps of 1.5 % of its diagonal, and twice the radius kept 94 %.
constexpr double kRetryBelowKeptShare = 0.7;

/// PCA normals of `source` (and their orientation when `orientThem`). A radius measured from the
/// point spacing fails on a cloud whose noise is as large as that spacing: most neighbourhoods fit
/// no plane, and the few survivors fall apart into cliques below the minimum size. While the
/// attempts keep less than kRetryBelowKeptShare of the points, the radius is doubled and the
/// normals computed again, at most NoisyNormalsRetries times; the attempt that keeps the most
/// points wins.
NormalsAttempt estimateNormals(const CMRFReconstructionParameters& p, vtkPolyData* source,
  bool orientThem, vtkPolyData* reference)
{
  double radius = p.NormalRadius;
  NormalsAttempt best = pcaAndOrientation(p, source, radius, orientThem, reference);
  const vtkIdType points = source->GetNumberOfPoints();
  const int retries = p.AdaptiveParameters && !p.UseNearestNeighbours ? p.NoisyNormalsRetries : 0;
  for (int retry = 0; retry < retries && best.Kept() < kRetryBelowKeptShare * points; ++retry)
  {
    if (kelvora::interruptRequested())
    {
      break;
    }
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "Normals kept " << best.Kept() << " of " << points << " points with search radius "
         << radius << ": the cloud is noisy for its point spacing, trying again with radius "
         << 2 * radius << "\n";
    kelvora::writeOutput(line.str());
    radius *= 2;
    NormalsAttempt next = pcaAndOrientation(p, source, radius, orientThem, reference);
    if (next.Kept() > best.Kept())
    {
      best = next;
    }
  }
  if (p.DiagnosticsLevel > 2)
  {
    WritePolyDataStageFile(best.normals, p.StageFileName("_normals.vtk"));
  }
  return best;
}

bool fail(const std::string& text, std::string& message)
{
  message = text;
  kelvora::writeOutput(text + "\n");
  return false;
}
} // namespace

//------------------------------------------------------------------------------
bool RunNormalsStage(const CMRFReconstructionParameters& p, vtkPolyData* input,
  vtkSmartPointer<vtkPolyData>& orientedCloud, std::string& message)
{
  orientedCloud = nullptr;
  kelvora::writeOutput(
    "Estimating normals with input data type " + std::to_string(p.InputType) + "\n");
  CMultiTimer::Instance().Start(kTimerName);
  struct StopTimer
  {
    ~StopTimer() { CMultiTimer::Instance().Stop(kTimerName); }
  } stopTimer;

  const auto type = static_cast<ReconstructionInputType>(p.InputType);
  vtkSmartPointer<vtkPolyData> result;
  if (type == ReconstructionInputType::PointsWithoutNormals ||
    type == ReconstructionInputType::PointsWithApproximateNormals)
  {
    vtkNew<vtkCleanPolyData> cleaner;
    cleaner->SetInputData(input);
    cleaner->Update();
    const vtkIdType n = input->GetNumberOfPoints();
    const vtkIdType m = cleaner->GetOutput()->GetNumberOfPoints();
    kelvora::writeOutput("Original number of points " + std::to_string(n) + " after cleaning " +
      std::to_string(m) + ". Removed " + std::to_string(n - m) + " points\n");
    vtkPolyData* cleaned = cleaner->GetOutput();
    if (m == 0 && n >= 1)
    {
      kelvora::writeError("Cleaner removed all points - we try with the originals instead\n");
      cleaned = input;
    }
    const bool useReference =
      type == ReconstructionInputType::PointsWithApproximateNormals && p.UseInputNormalsAsReference;
    if (type == ReconstructionInputType::PointsWithApproximateNormals)
    {
      kelvora::writeOutput("Using input data normals in the voting scheme\n");
    }
    result = estimateNormals(p, cleaned, true, useReference ? input : nullptr).oriented;
    if (!result)
    {
      return fail(kTooFewOrientedPoints, message);
    }
  }
  else if (type == ReconstructionInputType::PointsWithGoodNormals ||
    type == ReconstructionInputType::MeshWithoutNormals ||
    type == ReconstructionInputType::MeshWithApproximateNormals ||
    type == ReconstructionInputType::MeshWithGoodNormals)
  {
    vtkSmartPointer<vtkPolyData> source = input;
    if (type == ReconstructionInputType::MeshWithoutNormals)
    {
      vtkNew<vtkPolyDataNormals> meshNormals;
      meshNormals->SetInputData(input);
      meshNormals->SplittingOff();
      meshNormals->ConsistencyOn();
      meshNormals->NonManifoldTraversalOff();
      meshNormals->Update();
      source = vtkSmartPointer<vtkPolyData>::New();
      source->ShallowCopy(meshNormals->GetOutput());
    }
    vtkPolyData* reference = p.UseInputNormalsAsReference ? input : nullptr;
    if (p.OrientNormals)
    {
      kelvora::writeOutput("Using input data normals in the voting scheme\n");
    }
    if (p.ComputePCANormals)
    {
      result = estimateNormals(p, source, p.OrientNormals, reference).oriented;
    }
    else
    {
      // A copy of its own: the orientation flips normals in place.
      result = vtkSmartPointer<vtkPolyData>::New();
      result->DeepCopy(source);
      if (p.OrientNormals)
      {
        result = orient(p, result, reference);
      }
    }
    if (p.OrientNormals && !result)
    {
      return fail(kTooFewOrientedPoints, message);
    }
  }
  else
  {
    return fail(
      "Unknown input data type " + std::to_string(p.InputType) + "; the types are 0 to 5", message);
  }

  if (result->GetNumberOfPoints() == 0)
  {
    return fail("No points in oriented normals cloud", message);
  }
  if (!result->GetPointData()->GetNormals())
  {
    return fail("The oriented normals cloud has no normals (the input has none and none were "
                "computed)",
      message);
  }
  if (p.DiagnosticsLevel > 1)
  {
    WritePolyDataStageFile(result, p.StageFileName("_Orientednormals.vtk"));
  }
  orientedCloud = result;
  message.clear();
  return true;
}
