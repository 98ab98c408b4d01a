// Covered-point marking and the border-connected labelling that crops a reconstructed surface.
#include "ConsoleOutput.h"
#include "vtkCropPolyData.h"
#include "vtkKelvoraOutputWindow.h"
#include "vtkPolyDataMarkCoveredCells.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{

/// Label values of the two filters.
constexpr double kUncovered = 0;
constexpr double kCovered = 1;
constexpr double kBorderConnected = 2;

vtkSmartPointer<vtkPolyData> unitSphere()
{
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(48);
  source->SetPhiResolution(48);
  source->SetRadius(1);
  source->Update();
  auto sphere = vtkSmartPointer<vtkPolyData>::New();
  sphere->DeepCopy(source->GetOutput());
  return sphere;
}

/// The points of `surface` with lo < z < hi, as a cloud without cells.
vtkSmartPointer<vtkPolyData> bandOf(vtkPolyData* surface, double lo, double hi)
{
  vtkNew<vtkPoints> points;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double x[3];
    surface->GetPoint(i, x);
    if (x[2] > lo && x[2] < hi)
    {
      points->InsertNextPoint(x);
    }
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  return cloud;
}

/// The id of the surface point nearest to `target`.
vtkIdType nearestPoint(vtkPolyData* surface, double x, double y, double z)
{
  vtkIdType best = -1;
  double bestDistance = 1e300;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    const double d = (p[0] - x) * (p[0] - x) + (p[1] - y) * (p[1] - y) + (p[2] - z) * (p[2] - z);
    if (d < bestDistance)
    {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

int countLabel(vtkDataArray* labels, double value)
{
  int count = 0;
  for (vtkIdType i = 0; i < labels->GetNumberOfTuples(); ++i)
  {
    count += labels->GetTuple1(i) == value ? 1 : 0;
  }
  return count;
}

TEST(MarkCoveredCellsAndCrop, LabelsCoveredBorderConnectedAndEnclosedRegions)
{
  // A unit sphere in a volume whose floor touches its bottom pole; the cloud covers the band
  // 0 < z < 0.7. The lower half is uncovered and reaches the floor: label 2. The cap above the
  // band is uncovered but enclosed by covered points: label 0.
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  const auto sphere = unitSphere();
  const auto cloud = bandOf(sphere, 0, 0.7);
  vtkNew<vtkPolyDataMarkCoveredCells> mark;
  mark->SetInputData(sphere);
  mark->SetCoveringPoints(cloud);
  mark->SetSearchRadius(0.01);
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputConnection(mark->GetOutputPort());
  const double bounds[6] = { -2, 2, -2, 2, -1, 2 };
  crop->SetBounds(bounds);
  crop->SetBorderDistance(0.001);
  crop->Update();

  vtkDataArray* covered = mark->GetOutput()->GetPointData()->GetScalars();
  ASSERT_NE(vtkDoubleArray::SafeDownCast(covered), nullptr);
  EXPECT_EQ(countLabel(covered, kCovered), cloud->GetNumberOfPoints());
  EXPECT_EQ(countLabel(covered, kBorderConnected), 0);

  // Each point's distance to the nearest covering point, near the cloud and far from it.
  vtkDataArray* coverage = mark->GetOutput()->GetPointData()->GetArray("CoverageDistance");
  ASSERT_NE(coverage, nullptr);
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); i += 97)
  {
    double x[3];
    sphere->GetPoint(i, x);
    double nearest2 = std::numeric_limits<double>::infinity();
    for (vtkIdType j = 0; j < cloud->GetNumberOfPoints(); ++j)
    {
      double c[3];
      cloud->GetPoint(j, c);
      nearest2 = std::min(nearest2, vtkMath::Distance2BetweenPoints(x, c));
    }
    EXPECT_EQ(coverage->GetTuple1(i), std::sqrt(nearest2)) << "point " << i;
  }

  vtkDataArray* labels = crop->GetOutput()->GetPointData()->GetScalars();
  ASSERT_NE(vtkDoubleArray::SafeDownCast(labels), nullptr);
  EXPECT_EQ(labels->GetTuple1(nearestPoint(sphere, 0, 0, 1)), kUncovered);
  EXPECT_EQ(labels->GetTuple1(nearestPoint(sphere, 0, 0, -1)), kBorderConnected);
  EXPECT_EQ(labels->GetTuple1(nearestPoint(sphere, 1, 0, -0.3)), kBorderConnected);
  EXPECT_EQ(labels->GetTuple1(nearestPoint(sphere, 1, 0, 0.3)), kCovered);
  // The regions differ in size: the lower half is far larger than the cap.
  const int enclosed = countLabel(labels, kUncovered);
  const int border = countLabel(labels, kBorderConnected);
  EXPECT_GT(enclosed, 0);
  EXPECT_GT(border, 3 * enclosed / 2);
  EXPECT_EQ(enclosed + border + countLabel(labels, kCovered), sphere->GetNumberOfPoints());
  // The marking's own labels are not changed by the crop.
  EXPECT_EQ(countLabel(covered, kBorderConnected), 0);

  const std::string out = console.standardText();
  EXPECT_NE(out.find("Beginning vtkPolyDataMarkCoveredCells\n"), std::string::npos);
  EXPECT_NE(out.find("Beginning vtkCropPolyData\n"), std::string::npos);
  EXPECT_NE(out.find("Found 1 edgepoints\n"), std::string::npos);
}

/// One triangle whose first point lies exactly 0.5 from the plane x = 0, all points uncovered.
vtkSmartPointer<vtkPolyData> uncoveredTriangle()
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0.5, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(1, 1, 0);
  vtkNew<vtkCellArray> polys;
  const vtkIdType ids[3] = { 0, 1, 2 };
  polys->InsertNextCell(3, ids);
  vtkNew<vtkDoubleArray> labels;
  labels->SetNumberOfTuples(3);
  labels->FillValue(kUncovered);
  auto triangle = vtkSmartPointer<vtkPolyData>::New();
  triangle->SetPoints(points);
  triangle->SetPolys(polys);
  triangle->GetPointData()->SetScalars(labels);
  return triangle;
}

TEST(CropPolyData, BorderTestIsStrictAndNewSettingsTakeEffect)
{
  kelvora::ScopedOutputCapture console;
  const auto triangle = uncoveredTriangle();
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputData(triangle);
  crop->SetBounds(0, 2, -5, 5, -5, 5);
  crop->SetBorderDistance(0.5);
  crop->Update();
  vtkDataArray* labels = crop->GetOutput()->GetPointData()->GetScalars();
  EXPECT_EQ(countLabel(labels, kUncovered), 3);

  // A slightly larger distance makes the first point a border point, and the fill reaches the
  // other two through the triangle.
  crop->SetBorderDistance(0.5000001);
  crop->Update();
  labels = crop->GetOutput()->GetPointData()->GetScalars();
  EXPECT_EQ(countLabel(labels, kBorderConnected), 3);

  // New bounds re-run the filter: now no point is near a plane.
  crop->SetBounds(-5, 5, -5, 5, -5, 5);
  crop->Update();
  labels = crop->GetOutput()->GetPointData()->GetScalars();
  EXPECT_EQ(countLabel(labels, kUncovered), 3);
  // The input's labels are never touched.
  EXPECT_EQ(countLabel(triangle->GetPointData()->GetScalars(), kUncovered), 3);
}

TEST(CropPolyData, InputWithoutDoubleLabelsIsPassedThroughWithAnError)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  auto triangle = uncoveredTriangle();
  vtkNew<vtkFloatArray> floats;
  floats->SetNumberOfTuples(3);
  floats->FillValue(0);
  triangle->GetPointData()->SetScalars(floats);
  vtkNew<vtkCropPolyData> crop;
  crop->SetInputData(triangle);
  crop->SetBounds(0, 2, -5, 5, -5, 5);
  crop->SetBorderDistance(1);
  crop->Update();
  EXPECT_NE(console.errorText().find("No scalars in input"), std::string::npos);
  EXPECT_EQ(crop->GetOutput()->GetNumberOfPolys(), 1);
  EXPECT_EQ(countLabel(crop->GetOutput()->GetPointData()->GetScalars(), kUncovered), 3);

  vtkNew<vtkPolyData> nothing;
  crop->SetInputData(nothing);
  crop->Update();
  EXPECT_EQ(crop->GetOutput()->GetNumberOfPoints(), 0);
}

TEST(MarkCoveredCells, KeepsItsCoveringPointsAliveAndFollowsTheirChanges)
{
  kelvora::ScopedOutputCapture console;
  const auto sphere = unitSphere();
  vtkNew<vtkPolyDataMarkCoveredCells> mark;
  mark->SetInputData(sphere);
  mark->SetSearchRadius(0.01);
  {
    auto cloud = bandOf(sphere, 0.5, 2);
    mark->SetCoveringPoints(cloud);
    EXPECT_EQ(cloud->GetReferenceCount(), 2);
  }
  mark->Update();
  vtkDataArray* labels = mark->GetOutput()->GetPointData()->GetScalars();
  EXPECT_EQ(labels->GetTuple1(nearestPoint(sphere, 0, 0, 1)), kCovered);
  EXPECT_EQ(labels->GetTuple1(nearestPoint(sphere, 0, 0, -1)), kUncovered);

  // Moving the covering points to the lower half changes the marking on the next update.
  vtkDataSet* cloud = mark->GetCoveringPoints();
  vtkPoints* points = vtkPolyData::SafeDownCast(cloud)->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double x[3];
    points->GetPoint(i, x);
    points->SetPoint(i, x[0], x[1], -x[2]);
  }
  points->Modified();
  mark->Update();
  labels = mark->GetOutput()->GetPointData()->GetScalars();
  EXPECT_EQ(labels->GetTuple1(nearestPoint(sphere, 0, 0, 1)), kUncovered);
  EXPECT_EQ(labels->GetTuple1(nearestPoint(sphere, 0, 0, -1)), kCovered);

  // Without covering points, or without input points, the output is empty.
  mark->SetCoveringPoints(nullptr);
  mark->Update();
  EXPECT_EQ(mark->GetOutput()->GetNumberOfPoints(), 0);
}

} // namespace
