// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkConstrainedICPTransform.h"

#include "CMultiTimer.h"
#include "ClosestPointSearch.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "ValueListStatistics.h"
#include "vtkLandmarkTransformDirectQuart.h"

#include <vtkDataSet.h>
#include <vtkFeatureEdges.h>
#include <vtkIdList.h>
#include <vtkLandmarkTransform.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPTools.h>
#include <vtkStaticPointLocator.h>
#include <vtkTransform.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <sstream>

// Registers a source point set to a target surface by matching sampled source points, rejecting
// matches at the open border, fitting a landmark transform to the remaining pairs and moving the
// samples by it, over and over. InternalUpdate does the whole run: it marks border vertices with a
// tolerance taken from ComputePointSpacingStatistics, then loops until a limit is met or a stop is
// requested. The product of the per-iteration fits becomes the matrix, while one separate fit of
// the unmoved samples fills the direct results. The setters and GetMTime decide when an update is
// due.
vtkStandardNewMacro(vtkConstrainedICPTransform);

namespace
{
/// A closest point on the target closer than this (squared) to the border is on the border.
constexpr double kBorderTolerance = 1e-9;

using StageTimer = CMultiTimer::ScopedStage;

/// The outcome of matching one sample.
struct Match
{
  // Where the sample was matched: a target vertex in vertex mode, otherwise the nearest point on
  // the surface.
  double point[3] = { 0, 0, 0 };
  // Squared distance from the moved sample to its match; it stays 0 in vertex mode, where it is
  // not used.
  double distance2 = 0;
  bool border = false;
  // Set only in surface mode with UseMaximumDistance on, so the distance limit rejects nothing in
  // vertex mode.
  bool far = false;
};

// Joins the parts from left to right through a string stream. Numbers get the stream's default six
// significant digits, so 0.0123456789 is printed as 0.0123457.
template <typename... Parts>
std::string line(const Parts&... parts)
{
  std::ostringstream stream;
  (stream << ... << parts);
  stream << "\n";
  return stream.str();
}
} // namespace

//------------------------------------------------------------------------------
vtkConstrainedICPTransform::vtkConstrainedICPTransform()
  : LandmarkTransform(vtkSmartPointer<vtkLandmarkTransform>::New())
  , DirectMatrix(vtkSmartPointer<vtkMatrix4x4>::New())
{
}

//------------------------------------------------------------------------------
vtkConstrainedICPTransform::~vtkConstrainedICPTransform() = default;

//------------------------------------------------------------------------------
void vtkConstrainedICPTransform::SetSource(vtkDataSet* source)
{
  // Setting the same object again leaves the modification time alone and so causes no new
  // registration; edits inside the data set are picked up by GetMTime instead.
  if (this->Source != source)
  {
    this->Source = source;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
void vtkConstrainedICPTransform::SetTarget(vtkDataSet* target)
{
  if (this->Target != target)
  {
    this->Target = target;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
vtkDataSet* vtkConstrainedICPTransform::GetSource()
{
  return this->Source;
}

//------------------------------------------------------------------------------
vtkDataSet* vtkConstrainedICPTransform::GetTarget()
{
  return this->Target;
}

//------------------------------------------------------------------------------
vtkLandmarkTransform* vtkConstrainedICPTransform::GetLandmarkTransform()
{
  // Settings changed on this object, such as its mode, take part in the next update through
  // GetMTime. Its landmarks are replaced in every iteration, so landmarks set from outside do not
  // last.
  return this->LandmarkTransform;
}

//------------------------------------------------------------------------------
vtkMatrix4x4* vtkConstrainedICPTransform::GetDirectMatrix()
{
  // The same matrix object is refilled by later updates; a caller that wants to keep a result has
  // to copy it.
  return this->DirectMatrix;
}

//------------------------------------------------------------------------------
void vtkConstrainedICPTransform::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  if (this->Source)
  {
    os << indent << "Source: " << this->Source.Get() << "\n";
  }
  else
  {
    os << indent << "Source: (none)\n";
  }
  if (this->Target)
  {
    os << indent << "Target: " << this->Target.Get() << "\n";
  }
  else
  {
    os << indent << "Target: (none)\n";
  }
  os << indent << "MaximumNumberOfIterations: " << this->MaximumNumberOfIterations << "\n";
  os << indent << "CheckMeanDistance: " << this->CheckMeanDistance << "\n";
  os << indent << "MeanDistanceMode: " << (this->MeanDistanceMode == 0 ? "RMS" : "AbsoluteValue")
     << "\n";
  os << indent << "MaximumMeanDistance: " << this->MaximumMeanDistance << "\n";
  os << indent << "MaximumNumberOfLandmarks: " << this->MaximumNumberOfLandmarks << "\n";
  os << indent << "StartByMatchingCentroids: " << this->StartByMatchingCentroids << "\n";
  os << indent << "NumberOfIterations: " << this->NumberOfIterations << "\n";
  os << indent << "MeanDistance: " << this->MeanDistance << "\n";
  if (this->LandmarkTransform)
  {
    os << indent << "LandmarkTransform:\n";
    this->LandmarkTransform->PrintSelf(os, indent.GetNextIndent());
  }
}

//------------------------------------------------------------------------------
vtkMTimeType vtkConstrainedICPTransform::GetMTime()
{
  vtkMTimeType result = this->Superclass::GetMTime();
  // The newest time among this object, both inputs and the inner landmark transform counts, so
  // editing the points of an input or the mode of the fit makes the registration run again. Inputs
  // not yet set are skipped.
  for (vtkObject* part :
    { static_cast<vtkObject*>(this->Source.Get()), static_cast<vtkObject*>(this->Target.Get()),
      static_cast<vtkObject*>(this->LandmarkTransform.Get()) })
  {
    if (part)
    {
      result = std::max(result, part->GetMTime());
    }
  }
  return result;
}

//------------------------------------------------------------------------------
void vtkConstrainedICPTransform::Inverse()
{
  // Swaps the roles of the inputs instead of inverting the matrix, so the next update runs a new
  // registration, whose result need not be the exact inverse of the old one. The former source is
  // now the target and must be poly data, or that update ends with an error.
  std::swap(this->Source, this->Target);
  this->Modified();
}

//------------------------------------------------------------------------------
vtkAbstractTransform* vtkConstrainedICPTransform::MakeTransform()
{
  // The caller owns the returned reference.
  return vtkConstrainedICPTransform::New();
}

//------------------------------------------------------------------------------
void vtkConstrainedICPTransform::InternalDeepCopy(vtkAbstractTransform* transform)
{
  // The cast is unchecked, so the argument must be of this class. Both transforms then share the
  // same source and target objects; the data sets are not cloned.
  auto* other = static_cast<vtkConstrainedICPTransform*>(transform);
  this->SetSource(other->Source);
  this->SetTarget(other->Target);
  this->SetMaximumNumberOfIterations(other->MaximumNumberOfIterations);
  this->SetCheckMeanDistance(other->CheckMeanDistance);
  this->SetMeanDistanceMode(other->MeanDistanceMode);
  this->SetMaximumMeanDistance(other->MaximumMeanDistance);
  this->SetMaximumNumberOfLandmarks(other->MaximumNumberOfLandmarks);
  this->Modified();
}

//------------------------------------------------------------------------------
bool vtkConstrainedICPTransform::ComputePointSpacingStatistics(vtkDataSet* dataSet, double& minimum,
  double& maximum, double& mean, double& standardDeviation, double& median, double& fractile5,
  double& fractile95)
{
  const vtkIdType n = dataSet ? dataSet->GetNumberOfPoints() : 0;
  if (n < 2)
  {
    kelvora::writeError("Less than 2 points\n");
    return false;
  }
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(dataSet);
  // One point per bucket keeps the cells of the locator small, which suits queries for just two
  // neighbours.
  locator->SetNumberOfPointsPerBucket(1);
  locator->BuildLocator();
  // Distance of every point to its nearest other point; 0 marks a coincident point.
  std::vector<double> nearest(static_cast<std::size_t>(n), 0.0);
  // Each thread writes only the elements of its own index range and has its own id list, so the
  // loop needs no lock.
  vtkSMPTools::For(0, n,
    [&](vtkIdType begin, vtkIdType end)
    {
      vtkNew<vtkIdList> ids;
      for (vtkIdType i = begin; i < end; ++i)
      {
        double p[3], q[3];
        dataSet->GetPoint(i, p);
        // The query point belongs to the data set, so the nearest hit is at distance 0 and the
        // second one gives the spacing. If another point coincides with it, the second distance is
        // 0 as well.
        locator->FindClosestNPoints(2, p, ids);
        if (ids->GetNumberOfIds() < 2)
        {
          // The element keeps its initial 0 and is dropped below, like a coincident point.
          continue;
        }
        dataSet->GetPoint(ids->GetId(1), q);
        nearest[static_cast<std::size_t>(i)] = std::sqrt(vtkMath::Distance2BetweenPoints(p, q));
      }
    });
  std::vector<double> distances;
  distances.reserve(nearest.size());
  for (double d : nearest)
  {
    // Duplicates would pull the statistics towards 0: spacings 0, 0, 1, 2, 3 count as 1, 2, 3 with
    // mean 2, not 1.2.
    if (d != 0)
    {
      distances.push_back(d);
    }
  }
  MinMax(distances, minimum, maximum);
  MeanAndSdev(distances, mean, standardDeviation);
  Fractile(distances, 0.5, median);
  Fractile(distances, 0.05, fractile5);
  Fractile(distances, 0.95, fractile95);
  return true;
}

//------------------------------------------------------------------------------
void vtkConstrainedICPTransform::SetProgressCallback(kelvora::ProgressCallback callback)
{
  // Does not call Modified, so exchanging the callback does not cause a new registration.
  this->Progress = std::move(callback);
}

//------------------------------------------------------------------------------
void vtkConstrainedICPTransform::InternalUpdate()
{
  this->Stopped = false;
  // A stopped update leaves the identity, not a partial registration.
  const auto stopHere = [this]
  {
    // The flags are cleared because an interrupted border search may have filled only some of
    // them. The direct quaternion and translation go back to their initial zeros.
    this->Stopped = true;
    this->Matrix->Identity();
    this->DirectMatrix->Identity();
    std::fill(this->DirectQuaternion, this->DirectQuaternion + 4, 0.0);
    std::fill(this->DirectTranslation, this->DirectTranslation + 3, 0.0);
    this->BorderFlags.clear();
  };
  // The three input checks return before any result is written, so after an error the matrix and
  // the direct results are still those from before, and Stopped is false.
  if (!this->Source || this->Source->GetNumberOfPoints() == 0)
  {
    vtkErrorMacro("Can't execute with NULL or empty input");
    return;
  }
  if (!this->Target || this->Target->GetNumberOfPoints() == 0)
  {
    vtkErrorMacro("Can't execute with NULL or empty target");
    return;
  }
  vtkPolyData* target = vtkPolyData::SafeDownCast(this->Target);
  if (!target)
  {
    vtkErrorMacro("The target must be poly data");
    return;
  }
  // Diagnostics are formatted only when they are printed.
  const auto say = [this](const auto&... parts)
  {
    if (this->Verbose)
    {
      kelvora::writeOutput(line(parts...));
    }
  };

  // Border extraction: target points within half the median point spacing of a boundary edge.
  vtkNew<vtkPolyData> border;
  std::unique_ptr<kelvora::ClosestPointSearch> borderSearch;
  const vtkIdType targetPoints = target->GetNumberOfPoints();
  {
    StageTimer timer("ICP CreateFeatureEdges");
    vtkNew<vtkPolyData> targetCopy;
    targetCopy->ShallowCopy(target);
    vtkNew<vtkFeatureEdges> edges;
    edges->SetInputData(targetCopy);
    // Only edges used by a single polygon count as border. Non-manifold and sharp edges lie inside
    // the surface, and matches there are to be kept. A closed surface yields no border edges.
    edges->BoundaryEdgesOn();
    edges->NonManifoldEdgesOff();
    edges->FeatureEdgesOff();
    edges->Update();
    border->DeepCopy(edges->GetOutput());
    borderSearch = std::make_unique<kelvora::ClosestPointSearch>(border);
    say("Border edges ", border->GetNumberOfLines());

    say("Mesh statistics");
    // These zeros matter for a target with one point: the statistics return early, the median
    // stays 0, the tolerance is 0 and no vertex is flagged, since 0 is not greater than any
    // squared distance.
    double minimum = 0, maximum = 0, mean = 0, sdev = 0, median = 0, low = 0, high = 0;
    ComputePointSpacingStatistics(target, minimum, maximum, mean, sdev, median, low, high);
    const double tolerance = 0.5 * median;
    say("Edgefinder distance tolerance ", tolerance);

    this->BorderFlags.assign(static_cast<std::size_t>(targetPoints), 0);
    // The flags serve vertex mode, where a match is a target vertex and can be looked up by its
    // id. Surface mode tests the matched point against the border edges directly.
    kelvora::forEachQuery(
      targetPoints,
      [&](vtkIdType begin, vtkIdType end, kelvora::ClosestPointSearch::Scratch& scratch)
      {
        for (vtkIdType i = begin; i < end; ++i)
        {
          double p[3];
          target->GetPoint(i, p);
          const kelvora::ClosestPoint onBorder = borderSearch->find(p, scratch);
          // The squared distance is compared with the tolerance itself, not its square.
          this->BorderFlags[static_cast<std::size_t>(i)] =
            onBorder.found() && tolerance > onBorder.distance2 ? 1 : 0;
        }
      },
      [](double) { return !kelvora::interruptRequested(); });
  }
  // Must come before the flags are used, because the search may have ended early and left border
  // vertices at 0.
  if (kelvora::interruptRequested())
  {
    stopHere();
    return;
  }

  std::unique_ptr<kelvora::ClosestPointSearch> surfaceSearch;
  vtkNew<vtkStaticPointLocator> pointLocator;
  // Remembers the mode at the start, because the loop sets PointToPointMode to 0 when it switches.
  // It also tells whether the vertex locator was built.
  const int startMode = this->PointToPointMode;
  {
    StageTimer timer("Build Locator");
    surfaceSearch = std::make_unique<kelvora::ClosestPointSearch>(target);
    if (startMode == 1)
    {
      pointLocator->SetDataSet(target);
      pointLocator->SetNumberOfPointsPerBucket(1);
      pointLocator->BuildLocator();
    }
  }

  // Samples: every step-th source point, about MaximumNumberOfLandmarks of them.
  const vtkIdType sourcePoints = this->Source->GetNumberOfPoints();
  const vtkIdType landmarks = std::max(1, this->MaximumNumberOfLandmarks);
  // Integer division: 1000 points with a limit of 300 give step 3 and n = 333 samples, the last at
  // index 332 * 3 = 996, so k * step stays inside the source. With no more points than the limit,
  // step is 1 and each point is a sample.
  const vtkIdType step = sourcePoints > landmarks ? sourcePoints / landmarks : 1;
  const vtkIdType n = sourcePoints / step;
  std::vector<std::array<double, 3>> moving(static_cast<std::size_t>(n));
  std::vector<std::array<double, 3>> initial(static_cast<std::size_t>(n));
  std::vector<std::array<double, 3>> moved(static_cast<std::size_t>(n));
  vtkNew<vtkTransform> accumulated;
  // Each fit is computed on samples already moved by the earlier ones, so it has to be applied
  // after them. With the default pre-multiply order the product would not match the path of the
  // samples.
  accumulated->PostMultiply();

  say("Constrained ICP with max iterations ", this->MaximumNumberOfIterations, " Max landmarks ",
    this->MaximumNumberOfLandmarks, " max meanerror ", this->MaximumMeanDistance);
  if (this->StartByMatchingCentroids)
  {
    StageTimer timer("ICP Match Centroids");
    say("Starting ICP by matching centroids");
    double sourceCentroid[3] = { 0, 0, 0 };
    double targetCentroid[3] = { 0, 0, 0 };
    // The centroids use all points of both sets, not just the samples. Source centroid x = 1 and
    // target centroid x = 4 give a shift of +3 in x.
    for (vtkIdType i = 0; i < sourcePoints; ++i)
    {
      const double* p = this->Source->GetPoint(i);
      for (int c = 0; c < 3; ++c)
      {
        sourceCentroid[c] += p[c];
      }
    }
    for (vtkIdType i = 0; i < targetPoints; ++i)
    {
      const double* p = target->GetPoint(i);
      for (int c = 0; c < 3; ++c)
      {
        targetCentroid[c] += p[c];
      }
    }
    accumulated->Translate(targetCentroid[0] / static_cast<double>(targetPoints) -
        sourceCentroid[0] / static_cast<double>(sourcePoints),
      targetCentroid[1] / static_cast<double>(targetPoints) -
        sourceCentroid[1] / static_cast<double>(sourcePoints),
      targetCentroid[2] / static_cast<double>(targetPoints) -
        sourceCentroid[2] / static_cast<double>(sourcePoints));
    accumulated->Update();
  }
  else
  {
    say("ICP not matching centroids");
  }
  for (vtkIdType k = 0; k < n; ++k)
  {
    const auto slot = static_cast<std::size_t>(k);
    // The initial positions are kept unmoved for the direct fit after the loop; the moving copy
    // starts from the centroid shift, or from the same place without one.
    this->Source->GetPoint(k * step, initial[slot].data());
    accumulated->TransformPoint(initial[slot].data(), moving[slot].data());
  }
  this->NumberOfIterations = 0;

  vtkNew<vtkPoints> fitSource;
  vtkNew<vtkPoints> fitTarget;
  vtkNew<vtkPoints> directSource;
  vtkNew<vtkPoints> directTarget;
  std::vector<Match> matches;
  const double maximumDistance2 = this->MaximumDistance * this->MaximumDistance;
  const double iterationLimit = this->MaximumNumberOfIterations;
  // The limits are tested after the work of a pass, so even a limit of 0 runs one. The loop is
  // left only through stop or an interrupt.
  while (true)
  {
    if (kelvora::interruptRequested())
    {
      stopHere();
      return;
    }
    // Stage size: 3 %, 5 %, 10 % of the samples, then all of them.
    const double i = this->NumberOfIterations;
    double fraction = 0.03;
    if (i > 0.3 * iterationLimit)
    {
      fraction = 1.0;
    }
    else if (i > 0.2 * iterationLimit)
    {
      fraction = 0.1;
    }
    else if (i > 0.1 * iterationLimit)
    {
      fraction = 0.05;
    }
    const bool fullStage = fraction == 1.0;
    vtkIdType stage = fullStage ? n : static_cast<vtkIdType>(static_cast<double>(n) * fraction);
    // Below 34 samples the first stages round down to none; such a stage matches one sample,
    // as the stages of one sample just above that size do.
    stage = std::max<vtkIdType>(stage, 1);
    // Spreads the stage over the whole sample list: 200 samples at 3 % give stage 6, stride 33 and
    // 6 used samples, at slots 0, 33 up to 165. Stage is at least 1 and at most n, so neither
    // division is by zero.
    const vtkIdType stride = n / stage;
    const vtkIdType used = n / stride;

    // Matching: each used sample finds its match on its own, then the pairs are gathered in order.
    vtkIdType borderCount = 0;
    vtkIdType farCount = 0;
    vtkIdType accepted = 0;
    this->MeanDistanceAfterThreshold = 0;
    // The pair lists are emptied in each pass, so after the loop the direct lists hold just the
    // pairs of the last one.
    fitSource->Reset();
    fitTarget->Reset();
    directSource->Reset();
    directTarget->Reset();
    {
      StageTimer timer("ICP Closest Points");
      // Testing startMode as well ensures that the vertex locator is queried only if it was built.
      const bool pointToPoint = this->PointToPointMode == 1 && startMode == 1;
      matches.assign(static_cast<std::size_t>(used), Match{});
      kelvora::forEachQuery(used,
        [&](vtkIdType begin, vtkIdType end, kelvora::ClosestPointSearch::Scratch& scratch)
        {
          for (vtkIdType j = begin; j < end; ++j)
          {
            Match& match = matches[static_cast<std::size_t>(j)];
            const double* a = moving[static_cast<std::size_t>(j * stride)].data();
            if (pointToPoint)
            {
              const vtkIdType id = pointLocator->FindClosestPoint(a);
              target->GetPoint(id, match.point);
              match.border = this->BorderFlags[static_cast<std::size_t>(id)] != 0;
              continue;
            }
            const kelvora::ClosestPoint closest = surfaceSearch->find(a, scratch);
            std::copy(closest.point, closest.point + 3, match.point);
            match.distance2 = closest.distance2;
            // The border test starts from the matched surface point, not from the sample. The
            // tolerance of 1e-9 is squared, so the match must lie within about 3.2e-5 length units
            // of a border edge.
            const kelvora::ClosestPoint onBorder = borderSearch->find(closest.point, scratch);
            match.border = onBorder.found() && kBorderTolerance > onBorder.distance2;
            // Both sides are squared. With a limit of 10, a pair exactly 10 apart is kept, since
            // 100 > 100 is false.
            match.far = this->UseMaximumDistance && closest.distance2 > maximumDistance2;
          }
        });
      // Gathering on one thread in sample order gives the fit the same pairs in the same order,
      // and the sum the same rounding, however the matching was split among threads.
      for (vtkIdType j = 0; j < used; ++j)
      {
        const Match& match = matches[static_cast<std::size_t>(j)];
        borderCount += match.border ? 1 : 0;
        farCount += match.far ? 1 : 0;
        if (match.border || match.far)
        {
          continue;
        }
        const auto slot = static_cast<std::size_t>(j * stride);
        fitSource->InsertNextPoint(moving[slot].data());
        fitTarget->InsertNextPoint(match.point);
        // Pairs the unmoved sample with the same match, so entry i of the direct lists belongs to
        // the same sample as entry i of the fit lists.
        directSource->InsertNextPoint(initial[slot].data());
        directTarget->InsertNextPoint(match.point);
        if (!pointToPoint)
        {
          this->MeanDistanceAfterThreshold += std::sqrt(match.distance2);
          ++accepted;
        }
      }
      // Guards the division when every pair was rejected or vertex mode was used; the mean then
      // stays 0.
      if (accepted != 0)
      {
        this->MeanDistanceAfterThreshold /= static_cast<double>(accepted);
      }
    }
    say("# ", this->NumberOfIterations, " Points: ", used, " Borderpoints: ", borderCount,
      " non-borders: ", fitSource->GetNumberOfPoints(), " distpoints ", farCount);
    say("Meand distance after threshold ", this->MeanDistanceAfterThreshold);

    {
      StageTimer timer("ICP Update Transform");
      this->LandmarkTransform->SetSourceLandmarks(fitSource);
      this->LandmarkTransform->SetTargetLandmarks(fitTarget);
      // The same two point objects are passed in each pass, so the setters see no change of
      // pointer; Modified makes Update solve for the new contents.
      this->LandmarkTransform->Modified();
      this->LandmarkTransform->Update();
      accumulated->Concatenate(this->LandmarkTransform->GetMatrix());
    }

    // Where the loop would end, a run that started on vertices switches to the surface once.
    bool stop = false;
    // The first call in a run that began on vertices only changes the mode. With a limit of 50 and
    // the mean-distance rule off, the switch comes after iteration 50; the count goes on to 51,
    // which is again at the limit, and the run ends.
    const auto switchOrStop = [&](const std::string& stopLine)
    {
      if (startMode == 1 && this->PointToPointMode == 1)
      {
        this->PointToPointMode = 0;
        say("Switching to point to surface mode");
        return;
      }
      if (this->Verbose)
      {
        kelvora::writeError(stopLine);
      }
      stop = true;
    };
    ++this->NumberOfIterations;
    if (this->NumberOfIterations >= this->MaximumNumberOfIterations)
    {
      switchOrStop(
        line("ICP stopped since max iterations reached: ", this->MaximumNumberOfIterations));
    }

    // Move every sample; the mean distance is how far they moved.
    double movement = 0;
    {
      StageTimer timer("ICP Move Mesh");
      for (vtkIdType k = 0; k < n; ++k)
      {
        const auto slot = static_cast<std::size_t>(k);
        // Skips the update check of the public call, which is valid because Update has already run
        // above. All n samples move, not just the matched ones, since later stages use the others.
        this->LandmarkTransform->InternalTransformPoint(moving[slot].data(), moved[slot].data());
        if (this->CheckMeanDistance)
        {
          const double d2 =
            vtkMath::Distance2BetweenPoints(moving[slot].data(), moved[slot].data());
          // Mode 0 sums squares for the RMS, mode 1 sums plain distances. Moves of 3 and 4 give
          // 3.54 in mode 0 and 3.5 in mode 1.
          movement += this->MeanDistanceMode == 0 ? d2 : std::sqrt(d2);
        }
      }
    }
    // Early stages fit few pairs, so a small move there says little about convergence; only the
    // full stage is judged. MeanDistance keeps its former value when this block is skipped.
    if (!stop && this->CheckMeanDistance && fullStage)
    {
      this->MeanDistance = movement / static_cast<double>(n);
      if (this->MeanDistanceMode == 0)
      {
        this->MeanDistance = std::sqrt(this->MeanDistance);
      }
      say("Mean distance: ", this->MeanDistance);
      if (this->MaximumMeanDistance >= this->MeanDistance)
      {
        switchOrStop(line("ICP stopped since mean distance reached: ", this->MaximumMeanDistance));
      }
    }
    // The new positions become the input of the next pass; the old buffer is overwritten there.
    std::swap(moving, moved);
    if (this->Progress)
    {
      // The count can pass the limit after a switch to the surface, for example 51 of 50, so the
      // ratio is capped at 1. A limit of 0 or less reports 1 and avoids the division.
      this->Progress("Registration",
        iterationLimit > 0 ? std::min(1.0, this->NumberOfIterations / iterationLimit) : 1.0);
    }
    if (stop)
    {
      break;
    }
  }

  accumulated->Update();
  // The result contains the centroid shift, if used, followed by the fits in order, and so maps
  // original source coordinates to the final position.
  this->Matrix->DeepCopy(accumulated->GetMatrix());

  {
    StageTimer timer("ICP Compute Final Transform");
    // Fits the original samples to the accepted matches of the last pass in one step. The outcome
    // is kept beside the accumulated matrix and does not change it.
    vtkNew<vtkLandmarkTransformDirectQuart> direct;
    direct->SetSourceLandmarks(directSource);
    direct->SetTargetLandmarks(directTarget);
    direct->Update();
    this->DirectMatrix->DeepCopy(direct->GetMatrix());
    std::copy(direct->GetTranslation(), direct->GetTranslation() + 3, this->DirectTranslation);
    std::copy(direct->GetQuaternion(), direct->GetQuaternion() + 4, this->DirectQuaternion);
  }
}
