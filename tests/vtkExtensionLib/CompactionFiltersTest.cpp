// The filters that compact a surface: unused points and non-manifold triangles.
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "vtkKelvoraOutputWindow.h"
#include "vtkRemoveNonManifoldCells.h"
#include "vtkRemoveUnusedPolyDataPoints.h"

#include <vtkCellData.h>

#include <gtest/gtest.h>

namespace
{
// Runs one filter over the input and returns a deep copy of its output, so the caller's mesh
// shares nothing with the filter, which is destroyed on return. The console text is read while the
// local capture still exists, and a caller that does not need the standard or error text passes
// null.
template <typename Filter>
vtkSmartPointer<vtkPolyData> run(
  vtkPolyData* input, std::string* out = nullptr, std::string* errors = nullptr)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  vtkNew<Filter> filter;
  filter->SetInputData(input);
  filter->Update();
  if (out)
  {
    *out = console.standardText();
  }
  if (errors)
  {
    *errors = console.errorText();
  }
  auto output = vtkSmartPointer<vtkPolyData>::New();
  output->DeepCopy(filter->GetOutput());
  return output;
}

// 100 points on a line; three triangles use points 10 to 15.
vtkSmartPointer<vtkPolyData> regionOfLargeSurface()
{
  auto surface = fixtures::pointCloudWithScalars(std::vector<double>(100, 0));
  for (vtkIdType i = 0; i < 100; ++i)
  {
    // Each scalar equals the point's own index, so after compaction the scalar still tells which
    // input point an output point came from.
    surface->GetPointData()->GetScalars()->SetComponent(i, 0, static_cast<double>(i));
  }
  // Vertex cells count as use of a point, so any left here would keep points that no triangle
  // needs.
  surface->SetVerts(nullptr);
  vtkNew<vtkCellArray> polys;
  // The third triangle lists its points in descending order, which shows whether renumbering keeps
  // the order of ids inside a cell.
  const vtkIdType triangles[3][3] = { { 10, 11, 12 }, { 12, 13, 14 }, { 15, 14, 13 } };
  for (const auto& t : triangles)
  {
    polys->InsertNextCell(3, t);
  }
  surface->SetPolys(polys);
  return surface;
}

// Points 10 to 15 become 0 to 5, so output point 3 must carry scalar 13, and the third triangle {
// 15, 14, 13 } must read { 5, 4, 3 }.
TEST(RemoveUnusedPoints, RegionKeepsOnlyItsPointsInOrder)
{
  std::string out;
  auto region = run<vtkRemoveUnusedPolyDataPoints>(regionOfLargeSurface(), &out);
  EXPECT_EQ(out, "UsedIDs size: 6 out of 100 input points\n");
  ASSERT_EQ(region->GetNumberOfPoints(), 6);
  EXPECT_EQ(region->GetPoint(0)[0], 10);
  EXPECT_EQ(region->GetPoint(5)[0], 15);
  EXPECT_EQ(region->GetPointData()->GetScalars()->GetComponent(3, 0), 13);
  vtkIdType npts;
  const vtkIdType* ids;
  region->GetPolys()->GetCellAtId(2, npts, ids);
  EXPECT_EQ(ids[0], 5);
  EXPECT_EQ(ids[2], 3);
}

TEST(RemoveUnusedPoints, FullyUsedSurfaceIsUnchangedAndAttributesFollowTheirTypes)
{
  auto box = fixtures::triangulatedBox(2); // float normals, texture coordinates
  vtkNew<vtkFloatArray> floats;
  floats->SetNumberOfValues(box->GetNumberOfPoints());
  // Only the type and length of this array matter: it has one value per point, and the test checks
  // that it is gone afterwards, not what it held.
  box->GetPointData()->SetScalars(floats);
  std::string out;
  auto same = run<vtkRemoveUnusedPolyDataPoints>(box, &out);
  EXPECT_EQ(out, "UsedIDs size: 24 out of 24 input points\n");
  EXPECT_EQ(same->GetNumberOfPolys(), 12);
  EXPECT_EQ(same->GetPoint(7)[1], box->GetPoint(7)[1]);
  ASSERT_NE(same->GetPointData()->GetNormals(), nullptr);
  // The float normals of the input come out as a double array, so code after this filter must not
  // cast them to the input's type.
  EXPECT_TRUE(same->GetPointData()->GetNormals()->IsA("vtkDoubleArray"));
  EXPECT_EQ(same->GetPointData()->GetScalars(), nullptr) << "float scalars are dropped";
  EXPECT_EQ(same->GetPointData()->GetTCoords(), nullptr);

  auto cloud = run<vtkRemoveUnusedPolyDataPoints>(fixtures::pointCloud(3));
  EXPECT_EQ(cloud->GetNumberOfPoints(), 3) << "points of vertex cells stay";
  auto noCells = fixtures::pointCloud(3);
  // With its vertex cells removed, no cell refers to the three points, so all of them go.
  noCells->SetVerts(nullptr);
  EXPECT_EQ(run<vtkRemoveUnusedPolyDataPoints>(noCells)->GetNumberOfPoints(), 0);
}

// Three triangles on the edge (0, 1) and one more triangle elsewhere.
vtkSmartPointer<vtkPolyData> finAndTriangle()
{
  vtkNew<vtkPoints> points;
  // The first element spells out std::array so that the type of the list can be deduced; the bare
  // braces after it could not supply one.
  for (const auto& p : { std::array<double, 3>{ 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 },
         { 0, 0, 1 }, { 5, 5, 5 }, { 6, 5, 5 }, { 5, 6, 5 } })
  {
    points->InsertNextPoint(p.data());
  }
  vtkNew<vtkCellArray> polys;
  const vtkIdType triangles[4][3] = { { 0, 1, 2 }, { 0, 1, 3 }, { 0, 1, 4 }, { 5, 6, 7 } };
  for (const auto& t : triangles)
  {
    polys->InsertNextCell(3, t);
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(points);
  mesh->SetPolys(polys);
  return mesh;
}

// Edge (0, 1) belongs to three triangles where a manifold edge has at most two. All three are
// dropped, not just the surplus one. Because the points stay, the surviving triangle keeps its ids
// and still starts at 5.
TEST(RemoveNonManifoldCells, DropsEveryTriangleOnANonManifoldEdge)
{
  std::string out;
  auto cleaned = run<vtkRemoveNonManifoldCells>(finAndTriangle(), &out);
  EXPECT_EQ(out, "Found and removed 3 triangles with non-manifold edges\n");
  EXPECT_EQ(cleaned->GetNumberOfPoints(), 8) << "points stay, unreferenced";
  ASSERT_EQ(cleaned->GetNumberOfPolys(), 1);
  vtkIdType npts;
  const vtkIdType* ids;
  cleaned->GetPolys()->GetCellAtId(0, npts, ids);
  EXPECT_EQ(ids[0], 5);
}

// On a closed box each edge has two triangles, so the removal count is 0 and the 12 triangles
// remain. The normals are still missing from the output: this filter does not pass point
// attributes on, even when it removes no cell.
TEST(RemoveNonManifoldCells, ManifoldMeshPassesWithoutAttributes)
{
  std::string out;
  auto box = fixtures::triangulatedBox(1);
  auto same = run<vtkRemoveNonManifoldCells>(box, &out);
  EXPECT_EQ(out, "Found and removed 0 triangles with non-manifold edges\n");
  EXPECT_EQ(same->GetNumberOfPolys(), 12);
  EXPECT_EQ(same->GetNumberOfPoints(), box->GetNumberOfPoints());
  EXPECT_EQ(same->GetPointData()->GetNormals(), nullptr);
}

// A single vertex cell beside valid triangles is enough for the filter to refuse the whole mesh
// with an error. An input without points simply gives an output without points.
TEST(RemoveNonManifoldCells, OtherCellsGiveAnEmptyOutput)
{
  auto mixed = finAndTriangle();
  vtkNew<vtkCellArray> verts;
  const vtkIdType vertex = 0;
  verts->InsertNextCell(1, &vertex);
  mixed->SetVerts(verts);
  std::string errors;
  auto empty = run<vtkRemoveNonManifoldCells>(mixed, nullptr, &errors);
  EXPECT_EQ(empty->GetNumberOfPoints(), 0);
  EXPECT_EQ(empty->GetNumberOfCells(), 0);
  EXPECT_NE(errors.find("Only handles triangles"), std::string::npos);

  vtkNew<vtkPolyData> nothing;
  EXPECT_EQ(run<vtkRemoveNonManifoldCells>(nothing)->GetNumberOfPoints(), 0);
}
} // namespace
