// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkPolyDataOrientNormalsByVoting.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "TextFunctions.h"
#include "VertexCells.h"

#include <vtkDataArray.h>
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
#include <vtkStaticPointLocator.h>
#include <vtkTimerLog.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

vtkStandardNewMacro(vtkPolyDataOrientNormalsByVoting);

namespace
{
/// Degrees per radian, as the angle test has always used it.
constexpr double kDegreesPerRadian = 57.29577951308232;

/// Points taken from the queue between two looks at a stop request.
constexpr std::size_t kStopCheckInterval = 1024;

/// Angles above this (in degrees) are measured against the flipped normal.
constexpr double kFlipAngle = 90.0;

/// The spread vote moves every point of a clique along its normal by this length (in data
/// units), but by at most kSpreadStepFraction of the clique's mean distance from its centroid;
/// a step comparable to the clique's own size would measure the step, not the orientation.
constexpr double kSpreadStepLength = 1.0;
constexpr double kSpreadStepFraction = 0.01;

/// The point normals of `data` when they can be used for every point: three components and one
/// tuple per point.
vtkDataArray* usableNormals(vtkPolyData* data)
{
  vtkDataArray* normals = data->GetPointData()->GetNormals();
  if (!normals || normals->GetNumberOfComponents() != 3 ||
    normals->GetNumberOfTuples() < data->GetNumberOfPoints())
  {
    return nullptr;
  }
  return normals;
}

bool allPointsFinite(vtkPoints* points)
{
  double p[3];
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      return false;
    }
  }
  return true;
}

void negate(vtkDoubleArray* normals, vtkIdType id)
{
  double* n = normals->GetPointer(3 * id);
  n[0] = -n[0];
  n[1] = -n[1];
  n[2] = -n[2];
}

/// Mean distance of the points to their centroid, each point moved by `step` times its unit
/// normal first (0 keeps the points where they are).
double meanSpread(
  vtkPoints* points, vtkDoubleArray* normals, const std::vector<vtkIdType>& members, double step)
{
  std::vector<double> moved(3 * members.size());
  double centroid[3] = { 0, 0, 0 };
  for (std::size_t k = 0; k < members.size(); ++k)
  {
    double* q = &moved[3 * k];
    points->GetPoint(members[k], q);
    if (step != 0)
    {
      double n[3];
      normals->GetTypedTuple(members[k], n);
      const double length = vtkMath::Norm(n);
      if (length > 0)
      {
        for (int axis = 0; axis < 3; ++axis)
        {
          q[axis] += step * n[axis] / length;
        }
      }
    }
    for (int axis = 0; axis < 3; ++axis)
    {
      centroid[axis] += q[axis];
    }
  }
  const double count = static_cast<double>(members.size());
  for (double& c : centroid)
  {
    c /= count;
  }
  double sum = 0;
  for (std::size_t k = 0; k < members.size(); ++k)
  {
    sum += std::sqrt(vtkMath::Distance2BetweenPoints(&moved[3 * k], centroid));
  }
  return sum / count;
}
} // namespace

//------------------------------------------------------------------------------
void vtkPolyDataOrientNormalsByVoting::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SearchRadius: " << this->SearchRadius << "\n";
  os << indent << "MaxAngle: " << this->MaxAngle << "\n";
  os << indent << "MinCliqueSize: " << this->MinCliqueSize << "\n";
  os << indent << "KeepLargestCliqueOnly: " << (this->KeepLargestCliqueOnly ? "On" : "Off") << "\n";
  os << indent << "ReferencePolyData: " << this->ReferencePolyData.GetPointer() << "\n";
}

//------------------------------------------------------------------------------
void vtkPolyDataOrientNormalsByVoting::SetReferencePolyData(vtkPolyData* reference)
{
  if (this->ReferencePolyData != reference)
  {
    this->ReferencePolyData = reference;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
vtkPolyData* vtkPolyDataOrientNormalsByVoting::GetReferencePolyData()
{
  return this->ReferencePolyData;
}

//------------------------------------------------------------------------------
vtkMTimeType vtkPolyDataOrientNormalsByVoting::GetMTime()
{
  vtkMTimeType time = this->Superclass::GetMTime();
  if (this->ReferencePolyData)
  {
    time = std::max(time, this->ReferencePolyData->GetMTime());
  }
  return time;
}

//------------------------------------------------------------------------------
int vtkPolyDataOrientNormalsByVoting::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector* outputVector)
{
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  vtkPolyData* output = vtkPolyData::GetData(outputVector);
  this->Labels.clear();
  this->Cliques.clear();
  if (!input || !output || input->GetNumberOfPoints() == 0)
  {
    vtkErrorMacro("No points in input");
    return 0;
  }
  if (!(this->SearchRadius > 0 && std::isfinite(this->SearchRadius)))
  {
    vtkErrorMacro("SearchRadius is " << this->SearchRadius
                                     << ": growing cliques needs a positive search radius");
    return 0;
  }
  if (!allPointsFinite(input->GetPoints()))
  {
    vtkErrorMacro("The input has a point whose coordinates are not finite numbers: no "
                  "orientation computed");
    return 0;
  }
  output->ShallowCopy(input);
  vtkNew<vtkTimerLog> timer;
  timer->StartTimer();

  vtkDataArray* inputNormals = usableNormals(input);
  if (!inputNormals)
  {
    vtkErrorMacro("No normals: the input needs three-component point normals for every point "
                  "(run the PCA normals first)");
    return 0;
  }
  // The input's own normals stay as they are; the output carries the oriented copy.
  const vtkIdType numberOfPoints = input->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  normals->SetNumberOfTuples(numberOfPoints);
  double n[3];
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    inputNormals->GetTuple(i, n);
    normals->SetTypedTuple(i, n);
  }

  this->GrowCliques(input, normals);
  vtkNew<vtkDoubleArray> labels;
  labels->SetNumberOfValues(numberOfPoints);
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    labels->SetValue(i, this->Labels[i]);
  }
  output->GetPointData()->SetNormals(normals);
  output->GetPointData()->SetScalars(labels);
  this->UpdateProgress(0.8);

  if (!this->ReferencePolyData || !this->OrientByReference(input, normals))
  {
    this->OrientBySpread(input, normals);
  }
  normals->Modified();
  this->UpdateProgress(0.9);

  if (this->MinCliqueSize > 0)
  {
    this->DiscardSmallCliques(input, normals, output);
  }

  timer->StopTimer();
  auto elapsed = kelvora::classicStream();
  elapsed << "\nOrient normals by voting took " << timer->GetElapsedTime() << "\n";
  kelvora::writeOutput(elapsed.str());
  this->UpdateProgress(1.0);
  return 1;
}

//------------------------------------------------------------------------------
void vtkPolyDataOrientNormalsByVoting::GrowCliques(vtkPolyData* cloud, vtkDoubleArray* normals)
{
  auto heading = kelvora::classicStream();
  heading << "Computing cliques using a search radius of " << this->SearchRadius << "\n";
  kelvora::writeOutput(heading.str());

  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(cloud);
  locator->BuildLocator();

  const vtkIdType numberOfPoints = cloud->GetNumberOfPoints();
  this->Labels.assign(static_cast<std::size_t>(numberOfPoints), 0);
  int label = 1;
  vtkIdType lookups = 0;
  double neighboursFound = 0;
  vtkNew<vtkIdList> neighbours;
  // The member list doubles as the first-in first-out queue: points are dequeued in the order
  // in which they joined.
  std::vector<vtkIdType> members;
  const vtkIdType progressInterval = numberOfPoints / 10 + 1;
  double p[3];
  for (vtkIdType seed = 0; seed < numberOfPoints; ++seed)
  {
    if (seed % progressInterval == 0)
    {
      this->UpdateProgress(0.7 * static_cast<double>(seed) / static_cast<double>(numberOfPoints));
    }
    if (kelvora::interruptRequested())
    {
      // Stopped on request: what is grown so far stays, the rest belongs to no clique.
      break;
    }
    if (this->Labels[seed] != 0)
    {
      continue;
    }
    members.assign(1, seed);
    for (std::size_t head = 0; head < members.size(); ++head)
    {
      if (head % kStopCheckInterval == 0 && kelvora::interruptRequested())
      {
        break;
      }
      const vtkIdType j = members[head];
      this->Labels[j] = label;
      cloud->GetPoint(j, p);
      locator->FindPointsWithinRadius(this->SearchRadius, p, neighbours);
      ++lookups;
      neighboursFound += static_cast<double>(neighbours->GetNumberOfIds());
      const double* nj = normals->GetPointer(3 * j);
      const double lengthJ = vtkMath::Norm(nj);
      for (vtkIdType k = 0; k < neighbours->GetNumberOfIds(); ++k)
      {
        const vtkIdType m = neighbours->GetId(k);
        if (this->Labels[m] != 0)
        {
          continue;
        }
        // a = angle between the two normals in degrees; beyond 90 degrees the angle to the
        // flipped normal, 180 - a, counts, and m joins flipped.
        const double* nm = normals->GetPointer(3 * m);
        const double lengths = lengthJ * vtkMath::Norm(nm);
        if (!(lengths > 0) || !std::isfinite(lengths))
        {
          continue; // a zero or broken normal has no direction to agree with
        }
        const double cosine = std::max(-1.0, std::min(1.0, vtkMath::Dot(nj, nm) / lengths));
        double angle = std::acos(cosine) * kDegreesPerRadian;
        bool flip = false;
        if (std::fabs(angle) > kFlipAngle)
        {
          flip = true;
          angle = std::fabs(angle - 180.0);
        }
        if (angle <= this->MaxAngle)
        {
          this->Labels[m] = label;
          members.push_back(m);
          if (flip)
          {
            negate(normals, m);
          }
        }
      }
    }
    // A point that joined nobody keeps the label, which the next clique then uses as well.
    if (members.size() >= 2)
    {
      this->Cliques.push_back(members);
      ++label;
    }
  }

  auto found = kelvora::classicStream();
  found << "Found " << this->Cliques.size() << " cliques. Average neighbours per neighbour lookup "
        << (lookups > 0 ? neighboursFound / static_cast<double>(lookups) : 0.0)
        << " lookups: " << lookups << "\n";
  kelvora::writeOutput(found.str());
}

//------------------------------------------------------------------------------
bool vtkPolyDataOrientNormalsByVoting::OrientByReference(
  vtkPolyData* cloud, vtkDoubleArray* normals)
{
  vtkPolyData* reference = this->ReferencePolyData;
  vtkDataArray* referenceNormals = usableNormals(reference);
  if (reference->GetNumberOfPoints() == 0 || !referenceNormals)
  {
    vtkErrorMacro("No normals defined for reference poly data: orienting by spread instead");
    return false;
  }
  if (!allPointsFinite(reference->GetPoints()))
  {
    vtkErrorMacro("The reference poly data has a point whose coordinates are not finite "
                  "numbers: orienting by spread instead");
    return false;
  }
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(reference);
  locator->BuildLocator();
  double p[3];
  double referenceNormal[3];
  for (const std::vector<vtkIdType>& clique : this->Cliques)
  {
    vtkIdType agree = 0;
    vtkIdType disagree = 0;
    for (vtkIdType member : clique)
    {
      cloud->GetPoint(member, p);
      const vtkIdType closest = locator->FindClosestPoint(p);
      referenceNormals->GetTuple(closest, referenceNormal);
      if (vtkMath::Dot(referenceNormal, normals->GetPointer(3 * member)) < 0)
      {
        ++disagree;
      }
      else
      {
        ++agree;
      }
    }
    if (agree < disagree)
    {
      for (vtkIdType member : clique)
      {
        negate(normals, member);
      }
    }
  }
  return true;
}

//------------------------------------------------------------------------------
void vtkPolyDataOrientNormalsByVoting::OrientBySpread(vtkPolyData* cloud, vtkDoubleArray* normals)
{
  // rA = mean distance of the members to their centroid, rB the same after moving each member
  // a step along its unit normal. Normals pointing away from the centroid spread the points
  // (rB > rA), so such a clique is flipped.
  vtkPoints* points = cloud->GetPoints();
  for (const std::vector<vtkIdType>& clique : this->Cliques)
  {
    const double spread = meanSpread(points, normals, clique, 0.0);
    const double step = std::min(kSpreadStepLength, kSpreadStepFraction * spread);
    const double movedSpread = meanSpread(points, normals, clique, step);
    if (movedSpread > spread)
    {
      for (vtkIdType member : clique)
      {
        negate(normals, member);
      }
    }
  }
}

//------------------------------------------------------------------------------
void vtkPolyDataOrientNormalsByVoting::DiscardSmallCliques(
  vtkPolyData* cloud, vtkDoubleArray* normals, vtkPolyData* output)
{
  std::vector<const std::vector<vtkIdType>*> kept;
  vtkIdType cut = 0;
  if (this->KeepLargestCliqueOnly)
  {
    if (this->Cliques.empty())
    {
      vtkErrorMacro("No max clique found?");
      return;
    }
    // The first of equally large cliques wins.
    const auto largest = std::max_element(this->Cliques.begin(), this->Cliques.end(),
      [](const std::vector<vtkIdType>& a, const std::vector<vtkIdType>& b)
      { return a.size() < b.size(); });
    kept.push_back(&*largest);
  }
  else
  {
    for (const std::vector<vtkIdType>& clique : this->Cliques)
    {
      if (clique.size() > static_cast<std::size_t>(this->MinCliqueSize))
      {
        kept.push_back(&clique);
      }
      else
      {
        ++cut;
      }
    }
  }

  vtkIdType total = 0;
  for (const auto* clique : kept)
  {
    total += static_cast<vtkIdType>(clique->size());
  }
  vtkNew<vtkPoints> points;
  points->SetDataType(cloud->GetPoints()->GetDataType());
  points->SetNumberOfPoints(total);
  vtkNew<vtkDoubleArray> keptNormals;
  keptNormals->SetName("Normals");
  keptNormals->SetNumberOfComponents(3);
  keptNormals->SetNumberOfTuples(total);
  vtkNew<vtkDoubleArray> cliqueIndices;
  cliqueIndices->SetNumberOfValues(total);
  vtkIdType out = 0;
  double p[3];
  for (std::size_t index = 0; index < kept.size(); ++index)
  {
    for (vtkIdType member : *kept[index])
    {
      cloud->GetPoint(member, p);
      points->SetPoint(out, p);
      keptNormals->SetTypedTuple(out, normals->GetPointer(3 * member));
      cliqueIndices->SetValue(out, static_cast<double>(index));
      ++out;
    }
  }
  output->Initialize();
  output->SetPoints(points);
  output->SetVerts(kelvora::vertexCells(total));
  output->GetPointData()->SetNormals(keptNormals);

  auto line = kelvora::classicStream();
  if (this->KeepLargestCliqueOnly)
  {
    line << "Kept largest clique with " << total << " points\n";
  }
  else
  {
    output->GetPointData()->SetScalars(cliqueIndices);
    line << "Cliques copied " << kept.size() << " and cut " << cut << "\n";
  }
  kelvora::writeOutput(line.str());
}
