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

#include <sstream>

namespace
{
void appendCount(std::ostringstream& report, const char* label, vtkIdType count,
  const std::string& separator, const std::string& suffix)
{
  if (count != 0)
  {
    report << label << suffix << count << separator;
  }
}
} // namespace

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
  appendCount(report, "Number of pieces: ", numberOfPieces > 1 ? numberOfPieces : 0, S, P);

  vtkDataArray* scalars = polyData->GetPointData()->GetScalars();
  if (auto* doubleScalars = vtkDoubleArray::SafeDownCast(scalars))
  {
    // The first n flat values, n being the number of points; for a multi-component array these are
    // the interleaved components of the first tuples.
    const vtkIdType available = doubleScalars->GetNumberOfValues();
    const vtkIdType n = std::min(numberOfPoints, available);
    std::vector<double> values(doubleScalars->GetPointer(0), doubleScalars->GetPointer(0) + n);

    double min = 0, max = 0, mean = 0, sdev = 0, median = 0, f05 = 0, f95 = 0;
    MinMax(values, min, max);
    MeanAndSdev(values, mean, sdev);
    Fractile(values, 0.5, median);
    const double rms = RootMeanSquare(values);
    Fractile(values, 0.05, f05);
    Fractile(values, 0.95, f95);

    report << "Scalars:" << S;
    report << " Min: " << P << min << S;
    report << " Max: " << P << max << S;
    report << " Average: " << P << mean << S;
    report << " Sdev: " << P << sdev << S;
    report << " Median: " << P << median << S;
    report << " RMS: " << P << rms << S;
    report << " 5% fractile: " << P << f05 << S;
    report << " 95% fractile: " << P << f95 << S;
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
  const double volume = (bounds[1] - bounds[0]) * (bounds[3] - bounds[2]) * (bounds[5] - bounds[4]);
  report << "Volume:" << P << volume << S;
  return report.str();
}

bool CheckManifold(vtkPolyData* polyData, std::string& message)
{
  if (polyData->GetNumberOfPoints() < 3)
  {
    message = "Iso-surface contains less than 3 points!";
    return false;
  }
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(polyData);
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
