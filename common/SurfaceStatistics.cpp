// Kelvora: the statistics report of a surface and the manifold check of a computed surface.
#include "SurfaceStatistics.h"

#include "CMultiTimer.h"
#include "ValueListStatistics.h"

#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkFloatArray.h>
#include <vtkInformation.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkStreamingDemandDrivenPipeline.h>

#include <algorithm>
#include <sstream>

namespace
{
// Turns a surface into a plain-text report and tests a computed surface for non-manifold edges.
// The report is written from top to bottom into one stream: element counts, scalar statistics,
// attributes present, then the bounding box. The scalar values are copied out of the surface
// before their statistics are computed, because that computation sorts its list and the surface's
// own scalars must stay in point order. The manifold check is independent of the report and runs a
// VTK filter on the surface.
void appendCount(std::ostringstream& report, const char* label, vtkIdType count,
  const std::string& separator, const std::string& suffix)
{
  if (count != 0)
  {
    report << label << suffix << count << separator;
  }
}
} // namespace

ScalarStatistics ComputeScalarStatistics(std::vector<double>& values)
{
  // The order matters for the last digits: the RMS is summed over the values sorted by the median.
  ScalarStatistics statistics;
  statistics.count = values.size();
  MinMax(values, statistics.minimum, statistics.maximum);
  MeanAndSdev(values, statistics.mean, statistics.sdev);
  Fractile(values, 0.5, statistics.median);
  statistics.rms = RootMeanSquare(values);
  Fractile(values, 0.05, statistics.fractile05);
  Fractile(values, 0.95, statistics.fractile95);
  return statistics;
}

std::optional<std::vector<double>> ReportedScalarValues(vtkPolyData* polyData)
{
  auto* doubleScalars = vtkDoubleArray::SafeDownCast(polyData->GetPointData()->GetScalars());
  // The cast gives null for missing scalars as well as for scalars of another type, so float or
  // byte scalars also yield no values. SurfaceStatisticsText then looks at the array itself to
  // tell these cases apart.
  if (!doubleScalars)
  {
    return std::nullopt;
  }
  const vtkIdType available = doubleScalars->GetNumberOfValues();
  // The limit counts flat values, not tuples. With 100 points and three-component double scalars
  // there are 300 values, of which the first 100 are taken: 33 whole tuples and the first
  // component of the next. The minimum also keeps the copy inside an array that is shorter than
  // the point list.
  const vtkIdType n = std::min(polyData->GetNumberOfPoints(), available);
  return std::vector<double>(doubleScalars->GetPointer(0), doubleScalars->GetPointer(0) + n);
}

std::string SurfaceStatisticsText(
  vtkPolyData* polyData, const std::string& separator, const std::string& suffix)
{
  const CMultiTimer::ScopedStage timer("Computing statistics");
  const std::string& S = separator;
  const std::string& P = suffix;
  std::ostringstream report;

  const vtkIdType numberOfPoints = polyData->GetNumberOfPoints();
  if (numberOfPoints > 0)
  {
    report << "Number of points: " << P << numberOfPoints << S;
  }
  else
  {
    report << "Strange surface -> No points!" << S;
  }
  appendCount(report, "Number of polys: ", polyData->GetNumberOfPolys(), S, P);
  appendCount(report, "Number of lines: ", polyData->GetNumberOfLines(), S, P);
  appendCount(report, "Number of verts: ", polyData->GetNumberOfVerts(), S, P);
  appendCount(report, "Number of strips: ", polyData->GetNumberOfStrips(), S, P);
  // Every poly data counts as one piece unless it is part of a split data set; the line is only
  // informative for real pieces, so a whole surface does not report it.
  vtkInformation* information = polyData->GetInformation();
  const int numberOfPieces = information->Has(vtkDataObject::DATA_NUMBER_OF_PIECES())
    ? information->Get(vtkDataObject::DATA_NUMBER_OF_PIECES())
    : 0;
  // A single piece is passed on as 0 because appendCount leaves out a line whose count is 0; two
  // pieces or more are reported.
  appendCount(report, "Number of pieces: ", numberOfPieces > 1 ? numberOfPieces : 0, S, P);

  vtkDataArray* scalars = polyData->GetPointData()->GetScalars();
  // Double scalars are handled before the number of components is looked at, so a three-component
  // double array gets statistics and not the RGB line. An empty double array also takes this
  // branch, since the optional then holds an empty list.
  if (auto values = ReportedScalarValues(polyData))
  {
    const ScalarStatistics statistics = ComputeScalarStatistics(*values);
    report << "Scalars:" << S;
    report << " Min: " << P << statistics.minimum << S;
    report << " Max: " << P << statistics.maximum << S;
    report << " Average: " << P << statistics.mean << S;
    report << " Sdev: " << P << statistics.sdev << S;
    report << " Median: " << P << statistics.median << S;
    report << " RMS: " << P << statistics.rms << S;
    report << " 5% fractile: " << P << statistics.fractile05 << S;
    report << " 95% fractile: " << P << statistics.fractile95 << S;
    report << S;
  }
  else if (scalars && scalars->GetNumberOfComponents() == 3)
  {
    report << "3 component scalars - probably RGB" << S;
  }
  else if (scalars)
  {
    report << scalars->GetNumberOfComponents() << " component scalars" << S;
  }
  else
  {
    report << "No scalars" << S;
  }

  if (polyData->GetPointData()->GetNormals())
  {
    report << "Contains normals" << S << S;
  }
  // The cast accepts float arrays only, so texture coordinates stored as doubles do not produce
  // this line.
  if (vtkFloatArray::SafeDownCast(polyData->GetPointData()->GetTCoords()))
  {
    report << "Contains texture coordinates" << S << S;
  }

  double bounds[6];
  polyData->GetBounds(bounds);
  report << "Bounds:" << S;
  report << " (xmin,xmax, ymin,ymax, zmin,zmax) = "
         << "(" << bounds[0] << ", " << bounds[1] << ", " << bounds[2] << ", " << bounds[3] << ", "
         << bounds[4] << ", " << bounds[5] << ")" << S;
  // This is the volume of the axis-aligned box, not of the body the surface encloses. Bounds 0 to
  // 2, 0 to 3 and 0 to 4 give 24; a flat surface lying in an axis plane gives 0.
  const double volume = (bounds[1] - bounds[0]) * (bounds[3] - bounds[2]) * (bounds[5] - bounds[4]);
  report << "Volume:" << P << volume << S;
  return report.str();
}

bool CheckManifold(vtkPolyData* polyData, std::string& message)
{
  // The point count is tested first because an empty surface has no edges at all and would
  // otherwise pass the edge test below.
  if (polyData->GetNumberOfPoints() < 3)
  {
    message = "Iso-surface contains less than 3 points!";
    return false;
  }
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(polyData);
  // Non-manifold edges, those shared by more than two polygons, are the only kind left switched
  // on, so the lines in the output can be counted directly. Boundary edges are off, which means
  // that a surface with holes still passes.
  edges->NonManifoldEdgesOn();
  edges->BoundaryEdgesOff();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  const vtkIdType numberOfEdges = edges->GetOutput()->GetNumberOfLines();
  if (numberOfEdges == 0)
  {
    return true;
  }
  std::ostringstream text;
  text << "Surface contains " << numberOfEdges << " non-manifold edges!";
  message = text.str();
  return false;
}
