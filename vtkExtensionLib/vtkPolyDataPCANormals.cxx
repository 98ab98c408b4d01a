// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataPCANormals.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "FitPlaneByPCA.h"
#include "TextFunctions.h"
#include "VertexCells.h"

#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSMPThreadLocalObject.h>
#include <vtkSMPTools.h>
#include <vtkStaticPointLocator.h>
#include <vtkTimerLog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// Fits a plane to the neighbourhood of each input point and outputs the points that pass the tests
// as vertices with a unit normal and one quality scalar. RequestData checks the input, sizes the
// arrays of Analysis and runs NeighbourhoodAnalysis over the points in parallel slices; a serial
// pass then counts the verdicts and copies the accepted points in input order. The threads share
// those arrays without locks because point i writes to the slots of index i alone. The sign of a
// normal is left as the fit delivers it, so neighbouring normals may point to opposite sides.
vtkStandardNewMacro(vtkPolyDataPCANormals);

namespace
{
/// Fewer neighbours than this (the point itself included) cannot define a plane and a spread
/// across it.
constexpr vtkIdType kMinimumNeighbourIds = 4;

/// Starting values of the smallest and largest neighbour counts of the radius report.
constexpr vtkIdType kMinimumNeighboursStart = 1000000;
constexpr vtkIdType kMaximumNeighboursStart = 0;

/// Points analysed between two looks at a stop request.
constexpr vtkIdType kStopCheckInterval = 32;

/// Room reserved once per thread for a neighbour list.
constexpr vtkIdType kInitialNeighbourCapacity = 128;

/// Why a point was kept or dropped.
enum class Verdict : std::uint8_t
{
  Accepted,
  // Also the value the slots start with, before a point has been looked at.
  TooFewNeighbours,
  BadEigenvalues,
  EigenvalueRejected,
  PlaneDistanceRejected
};

/// Per-point results of the neighbourhood analysis, one slot per input point; each point is
/// written by exactly one thread.
struct Analysis
{
  // The four arrays must have their full size before the analysis starts: the threads write by
  // index and never grow them.
  std::vector<Verdict> verdicts;
  // A point rejected for its plane distance has a normal here too, so check the verdict before
  // using an entry.
  std::vector<double> normals; ///< 3 per point
  std::vector<double> scalars;
  std::vector<vtkIdType>
    neighbourCounts; ///< neighbours other than the point itself, of every point
};

/// Analyses the neighbourhood of every point in [begin, end); a vtkSMPTools functor.
class NeighbourhoodAnalysis
{
public:
  // Keeps pointers and a reference, no copies: the points, the built locator and the analysis must
  // outlive this object.
  NeighbourhoodAnalysis(vtkPoints* points, vtkStaticPointLocator* locator, bool nearest,
    double searchRadius, int numberOfNeighbours, double maxThirdEigenvaluePercent,
    double maxPlaneDistance, bool planeDistanceAsScalars, Analysis& analysis)
    : Points(points)
    , Locator(locator)
    , Nearest(nearest)
    , SearchRadius(searchRadius)
    , NumberOfNeighbours(numberOfNeighbours)
    , MaxThirdEigenvaluePercent(maxThirdEigenvaluePercent)
    , MaxPlaneDistance(maxPlaneDistance)
    , PlaneDistanceAsScalars(planeDistanceAsScalars)
    , Result(analysis)
  {
  }

  // vtkSMPTools calls this in a thread before that thread's first range. The list lives as long as
  // the functor, so later slices reuse its memory.
  void Initialize() { this->Neighbours.Local()->Allocate(kInitialNeighbourCapacity); }

  void operator()(vtkIdType begin, vtkIdType end)
  {
    vtkIdList* ids = this->Neighbours.Local();
    double p[3];
    for (vtkIdType i = begin; i < end; ++i)
    {
      // Counting from begin makes the first point of a range a check point, so ranges shorter than
      // the interval look at the request as well.
      if ((i - begin) % kStopCheckInterval == 0 && kelvora::interruptRequested())
      {
        this->Stopped = true;
      }
      // The flag is shared, so a request seen by one thread makes the others leave at their next
      // point. Slots not reached keep their starting values.
      if (this->Stopped)
      {
        return;
      }
      this->Points->GetPoint(i, p);
      if (this->Nearest)
      {
        if (this->NumberOfNeighbours < kMinimumNeighbourIds)
        {
          // The list still holds the neighbours of the previous point; emptying it makes Classify
          // answer TooFewNeighbours.
          ids->Reset();
        }
        else
        {
          // The query position is itself a point of the cloud and normally takes one of the
          // places: asking for 10 gives the point and 9 others.
          this->Locator->FindClosestNPoints(this->NumberOfNeighbours, p, ids);
        }
      }
      else
      {
        this->Locator->FindPointsWithinRadius(this->SearchRadius, p, ids);
      }
      this->Result.verdicts[i] = this->Classify(i, p, ids);
      // The point itself is not counted: 10 ids give 9, and the lower limit turns an empty list
      // into 0 instead of -1.
      this->Result.neighbourCounts[i] = std::max<vtkIdType>(ids->GetNumberOfIds() - 1, 0);
    }
  }

  // vtkSMPTools expects this next to Initialize. There is nothing to merge, since results go
  // straight into their slots.
  void Reduce() {}

  std::atomic<bool> Stopped{ false };

private:
  // Runs the tests in a fixed order and returns at the first failure, so a point is counted under
  // one reason even if it would fail several.
  Verdict Classify(vtkIdType i, const double p[3], vtkIdList* ids)
  {
    const vtkIdType numberOfIds = ids->GetNumberOfIds();
    if (numberOfIds < kMinimumNeighbourIds)
    {
      return Verdict::TooFewNeighbours;
    }
    double centroid[3];
    double eigenvalues[3];
    double eigenvectors[3][3];
    if (!FitPlaneByPCA(this->Points, ids, i, centroid, eigenvalues, eigenvectors))
    {
      return Verdict::BadEigenvalues;
    }
    // S = l1 + l2 + l3; P = 100 l3 / S is the share of the variation across the plane. The
    // negated comparisons also reject NaN.
    const double sum = eigenvalues[0] + eigenvalues[1] + eigenvalues[2];
    // Without any spread, as when the neighbours coincide, the share below would be 0 / 0.
    if (!(sum > 0))
    {
      return Verdict::BadEigenvalues;
    }
    // Eigenvalues 6, 3 and 1 give 1 / 10 * 100 = 10 %. The limit is exclusive, so a maximum of 10
    // rejects this point, and a maximum of 0 rejects even a perfectly flat neighbourhood.
    const double percent = eigenvalues[2] / sum * 100.0;
    if (!(this->MaxThirdEigenvaluePercent > percent))
    {
      return Verdict::EigenvalueRejected;
    }
    double* normal = &this->Result.normals[3 * static_cast<std::size_t>(i)];
    std::copy(eigenvectors[2], eigenvectors[2] + 3, normal);
    // The dot product below is a distance only for a normal of unit length.
    vtkMath::Normalize(normal);
    const double offset[3] = { p[0] - centroid[0], p[1] - centroid[1], p[2] - centroid[2] };
    // The normal may point to either side of the plane, so the sign is dropped: normal (0, 0, 1)
    // and offset (0.3, 0, -0.2) give 0.2.
    const double distance = std::fabs(vtkMath::Dot(normal, offset));
    if (!(this->MaxPlaneDistance > distance))
    {
      return Verdict::PlaneDistanceRejected;
    }
    this->Result.scalars[i] = this->PlaneDistanceAsScalars ? distance : percent;
    return Verdict::Accepted;
  }

  vtkPoints* Points;
  vtkStaticPointLocator* Locator;
  const bool Nearest;
  const double SearchRadius;
  const int NumberOfNeighbours;
  const double MaxThirdEigenvaluePercent;
  const double MaxPlaneDistance;
  const bool PlaneDistanceAsScalars;
  Analysis& Result;
  // One list per thread, because a search overwrites the list it is given.
  vtkSMPThreadLocalObject<vtkIdList> Neighbours;
};

/// Below this mean number of neighbours a radius is too small to fit planes; above
/// kManyNeighbours it is too large for the surface's curvature.
constexpr double kFewNeighbours = 8;
constexpr double kManyNeighbours = 200;

/// What to change when no point passed the tests: the radius when it found too few or very many
/// neighbours, otherwise the two tests.
std::string emptyResultAdvice(
  bool nearest, double radius, int neighbours, const Analysis& analysis, vtkIdType tooFew)
{
  // The mean covers rejected points too; here nothing was accepted, so these counts are what is
  // left to judge the radius by.
  double mean = 0;
  for (vtkIdType count : analysis.neighbourCounts)
  {
    mean += static_cast<double>(count);
  }
  mean /= static_cast<double>(std::max<std::size_t>(analysis.neighbourCounts.size(), 1));
  auto text = kelvora::classicStream();
  // Tested first, because such a setting leaves the neighbour lists empty and the mean would say
  // nothing about the cloud.
  if (nearest && neighbours < kMinimumNeighbourIds)
  {
    text << "use at least 4 neighbours";
  }
  else if (!nearest &&
    (mean < kFewNeighbours || 2 * tooFew > static_cast<vtkIdType>(analysis.verdicts.size())))
  {
    // Reached also with a high mean when more than half of the points had too few neighbours, as
    // in a cloud with one dense patch: 51 of 100 points give 102 > 100.
    text << "SearchRadius " << radius << " finds " << mean
         << " neighbours per point on average: it is too small, increase it";
  }
  else if (mean > kManyNeighbours)
  {
    text << (nearest ? "the neighbourhoods of " : "SearchRadius ")
         << (nearest ? neighbours : radius) << (nearest ? " points" : "") << " hold " << mean
         << " neighbours per point on average: too large for the surface's curvature, reduce it";
  }
  else
  {
    text << "relax MaxThirdEigenvaluePercent and MaxPlaneDistance";
  }
  text << " (kelvora-cli estimate-pca-parameters FILE measures suitable lengths)";
  return text.str();
}

/// Index of the first point with a non-finite coordinate, or -1.
vtkIdType firstNonFinitePoint(vtkPoints* points)
{
  double p[3];
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      return i;
    }
  }
  return -1;
}

} // namespace

//------------------------------------------------------------------------------
void vtkPolyDataPCANormals::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "NumberOfNeighbours: " << this->NumberOfNeighbours << "\n";
  os << indent << "MaxPlaneDistance: " << this->MaxPlaneDistance << "\n";
  os << indent << "MaxThirdEigenvaluePercent: " << this->MaxThirdEigenvaluePercent << "\n";
  os << indent << "PlaneDistanceAsScalars: " << (this->PlaneDistanceAsScalars ? "On" : "Off")
     << "\n";
  os << indent << "UseNearestNeighbours: " << (this->UseNearestNeighbours ? "On" : "Off") << "\n";
}

//------------------------------------------------------------------------------
int vtkPolyDataPCANormals::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  if (!input || !output)
  {
    vtkErrorMacro("PCA normals need a poly data input");
    return 0;
  }
  const bool nearest = this->UseNearestNeighbours != 0;
  // The radius matters in radius mode alone. The negated comparison catches NaN, and isfinite
  // catches infinity.
  if (!nearest && !(this->SearchRadius > 0 && std::isfinite(this->SearchRadius)))
  {
    vtkErrorMacro("SearchRadius is " << this->SearchRadius
                                     << ": the radius search needs a positive search radius");
    return 0;
  }
  vtkPoints* inputPoints = input->GetPoints();
  // A poly data without points may have no vtkPoints object. That is no error here: the run goes
  // on to an empty output and a warning.
  const vtkIdType numberOfPoints = inputPoints ? inputPoints->GetNumberOfPoints() : 0;
  if (numberOfPoints > 0)
  {
    const vtkIdType bad = firstNonFinitePoint(inputPoints);
    if (bad >= 0)
    {
      vtkErrorMacro("Point " << bad << " of the input has a coordinate that is not a finite "
                             << "number: no normals computed");
      return 0;
    }
  }

  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();
  if (!nearest)
  {
    auto line = kelvora::classicStream();
    line << "Compute local PCA by searching in a radius of " << this->SearchRadius
         << "  per normal\n";
    kelvora::writeOutput(line.str());
  }

  Analysis analysis;
  // The memory is claimed before the threads start, so a shortage ends in an error message. With
  // 8-byte ids a point takes 1 + 24 + 8 + 8 = 41 bytes, about 4.1 GB for 100 million points.
  try
  {
    const auto n = static_cast<std::size_t>(numberOfPoints);
    analysis.verdicts.assign(n, Verdict::TooFewNeighbours);
    analysis.normals.assign(3 * n, 0.0);
    analysis.scalars.assign(n, 0.0);
    analysis.neighbourCounts.assign(n, 0);
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Not enough memory to analyse " << numberOfPoints << " points");
    return 0;
  }

  if (numberOfPoints > 0)
  {
    vtkNew<vtkStaticPointLocator> locator;
    locator->SetDataSet(input);
    // Built once here, before the parallel part, so that the threads merely query it.
    locator->BuildLocator();
    this->UpdateProgress(0.1);
    // The locator returns at most as many points as there are.
    const int neighbours =
      static_cast<int>(std::min<vtkIdType>(std::max(this->NumberOfNeighbours, 0), numberOfPoints));
    // The neighbour count passed in is already limited to the cloud: 10 requested from 6 points
    // becomes 6, and a negative request becomes 0.
    NeighbourhoodAnalysis work(inputPoints, locator, nearest, this->SearchRadius, neighbours,
      this->MaxThirdEigenvaluePercent, this->MaxPlaneDistance, this->PlaneDistanceAsScalars != 0,
      analysis);
    // In slices, so that progress shows and a stop request ends the work within about a second
    // even when every neighbourhood holds thousands of points.
    constexpr int kSlices = 20;
    // Multiplying before dividing makes the slices join without gaps and end at the last point: 50
    // points give 0-2, 2-5, 5-7 and so on. Below 20 points some slices are empty.
    for (int slice = 0; slice < kSlices && !work.Stopped; ++slice)
    {
      vtkSMPTools::For(
        numberOfPoints * slice / kSlices, numberOfPoints * (slice + 1) / kSlices, work);
      this->UpdateProgress(0.1 + 0.8 * (slice + 1) / kSlices);
    }
    if (work.Stopped)
    {
      // Partial results are dropped: a stopped run succeeds with an empty output.
      kelvora::writeOutput("PCA normals stopped on request\n");
      output->Initialize();
      return 1;
    }
  }

  // Gather the kept points in input order and count the others by reason.
  vtkIdType accepted = 0;
  vtkIdType tooFew = 0;
  vtkIdType badEigenvalues = 0;
  vtkIdType eigenvalueRejected = 0;
  vtkIdType planeRejected = 0;
  for (Verdict verdict : analysis.verdicts)
  {
    switch (verdict)
    {
      case Verdict::Accepted:
        ++accepted;
        break;
      case Verdict::TooFewNeighbours:
        ++tooFew;
        break;
      case Verdict::BadEigenvalues:
        ++badEigenvalues;
        break;
      case Verdict::EigenvalueRejected:
        ++eigenvalueRejected;
        break;
      case Verdict::PlaneDistanceRejected:
        ++planeRejected;
        break;
    }
  }

  vtkNew<vtkPoints> points;
  // Keeps the coordinate precision of the input.
  points->SetDataType(inputPoints ? inputPoints->GetDataType() : VTK_DOUBLE);
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfComponents(1);
  // The arrays get their exact final size from the count above, since the copy loop writes by
  // index.
  points->SetNumberOfPoints(accepted);
  normals->SetNumberOfTuples(accepted);
  scalars->SetNumberOfTuples(accepted);
  vtkIdType minimumNeighbours = kMinimumNeighboursStart;
  vtkIdType maximumNeighbours = kMaximumNeighboursStart;
  vtkIdType neighbourSum = 0;
  double p[3];
  // The index out advances for accepted points alone: accepted inputs 0, 2 and 5 become outputs 0,
  // 1 and 2, so point ids of input and output differ.
  for (vtkIdType i = 0, out = 0; i < numberOfPoints; ++i)
  {
    if (analysis.verdicts[i] != Verdict::Accepted)
    {
      continue;
    }
    inputPoints->GetPoint(i, p);
    points->SetPoint(out, p);
    normals->SetTypedTuple(out, &analysis.normals[3 * static_cast<std::size_t>(i)]);
    scalars->SetValue(out, analysis.scalars[i]);
    // These statistics cover accepted points, unlike the mean used for the advice.
    const vtkIdType m = analysis.neighbourCounts[i];
    minimumNeighbours = std::min(minimumNeighbours, m);
    maximumNeighbours = std::max(maximumNeighbours, m);
    neighbourSum += m;
    ++out;
  }
  output->SetPoints(points);
  output->SetVerts(kelvora::vertexCells(accepted));
  output->GetPointData()->SetNormals(normals);
  output->GetPointData()->SetScalars(scalars);

  auto report = kelvora::classicStream();
  report << "Created " << accepted << " points with normals\n"
         << "Points with not enough neighbours to use for normal calculation " << tooFew << "\n"
         << "Points with bad evals " << badEigenvalues << "\n"
         << "Points where the 3rd Eigenvector explained more than "
         << this->MaxThirdEigenvaluePercent << " % of the variation " << eigenvalueRejected << "\n"
         << "Points where the distance to the fitted plane was more than " << this->MaxPlaneDistance
         << " mm " << planeRejected << "\n";
  // Without an accepted point the extremes would still be their starting values and the average
  // would divide by zero. The average is an integer division: a sum of 29 over 3 points reports 9.
  if (!nearest && accepted > 0)
  {
    report << "For the normals computed: min number of point used: " << minimumNeighbours
           << " max number " << maximumNeighbours << " average number " << neighbourSum / accepted
           << "\n";
  }
  kelvora::writeOutput(report.str());

  if (numberOfPoints == 0)
  {
    vtkWarningMacro("The input has no points: there are no normals to compute");
  }
  else if (accepted == 0)
  {
    // An empty result is a warning, and the filter still returns success. The advice gets the
    // neighbour count as set by the user, not the limited one.
    vtkWarningMacro("No point of "
      << numberOfPoints << " passed the tests, so the output is empty: "
      << emptyResultAdvice(
           nearest, this->SearchRadius, this->NumberOfNeighbours, analysis, tooFew));
  }

  timer->StopTimer();
  auto elapsed = kelvora::classicStream();
  elapsed << "\nCreating PCA normals elapsedTime " << timer->GetElapsedTime() << "\n";
  kelvora::writeOutput(elapsed.str());
  this->UpdateProgress(1.0);
  return 1;
}
