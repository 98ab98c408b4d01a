// Normal operations: calculating point normals, drawing them as lines with the flipped-face
// markers, and normals pointing at the camera.
#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "SceneFixture.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCleanPolyData.h>
#include <vtkCubeSource.h>
#include <vtkDataArray.h>
#include <vtkMath.h>
#include <vtkPointData.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Absolute tolerance for coordinates and normal components computed in double precision.
constexpr double kTolerance = 1e-9;

/// A triangle with a neighbour across each of its three edges, all in the plane z = 0 and wound
/// counter-clockwise (normals +z), sharing point IDs. With `reverseMiddle` the middle triangle is
/// wound the other way round. Every point has the normal (0, 0, 1).
vtkSmartPointer<vtkPolyData> triangleWithThreeNeighbours(bool reverseMiddle)
{
  // Points 0 to 2 are the corners of the middle triangle; 3, 4 and 5 are the far corners of its
  // neighbours.
  vtkNew<vtkPoints> points;
  for (const auto& p : { std::array<double, 3>{ 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0.5, -1, 0 },
         { 1, 1, 0 }, { -1, 0.5, 0 } })
  {
    points->InsertNextPoint(p.data());
  }
  vtkNew<vtkCellArray> polys;
  const vtkIdType middle[3] = { 0, 1, 2 };
  // Swapping two corners reverses the direction in which all three edges are walked, and with it
  // the face normal.
  const vtkIdType reversed[3] = { 0, 2, 1 };
  polys->InsertNextCell(3, reverseMiddle ? reversed : middle);
  // Each neighbour walks its shared edge against the middle triangle: the middle goes 0 to 1, the
  // first neighbour 1 to 0. That is what consistent winding means. The reversed middle also goes 1
  // to 0, so all three edges then disagree.
  for (const auto& cell : { std::array<vtkIdType, 3>{ 1, 0, 3 }, { 2, 1, 4 }, { 0, 2, 5 } })
  {
    polys->InsertNextCell(3, cell.data());
  }
  // The point normals stay at +z even when the middle triangle is reversed, so only the winding
  // can reveal the flipped face.
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    normals->InsertNextTuple3(0, 0, 1);
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->SetPoints(points);
  polyData->SetPolys(polys);
  polyData->GetPointData()->SetNormals(normals);
  return polyData;
}

/// The segment of line `line`: its start and its end minus its start.
void segment(vtkPolyData* lines, vtkIdType line, double start[3], double step[3])
{
  vtkIdType size = 0;
  const vtkIdType* ids = nullptr;
  lines->GetLines()->GetCellAtId(line, size, ids);
  // ASSERT macros return from the function they stand in and so need a void one; that is why the
  // results go out through the parameters.
  ASSERT_EQ(size, 2);
  lines->GetPoint(ids[0], start);
  double end[3];
  lines->GetPoint(ids[1], end);
  for (int k = 0; k < 3; ++k)
  {
    step[k] = end[k] - start[k];
  }
}

// Adds a direction count to the shared scene fixture. It suits closed shapes around the origin,
// where the position of a point is also its outward direction.
class NormalOperationsTest : public fixtures::SceneFixture
{
protected:
  /// Number of points whose normal points away from the origin (and towards it).
  static std::pair<int, int> outwardInward(vtkPolyData* polyData)
  {
    int outward = 0;
    int inward = 0;
    vtkDataArray* normals = polyData->GetPointData()->GetNormals();
    for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i)
    {
      double p[3];
      double n[3];
      polyData->GetPoint(i, p);
      normals->GetTuple(i, n);
      const double dot = vtkMath::Dot(p, n);
      // On a unit sphere the dot product is close to 1 or -1. A normal that is missing its
      // direction or lies sideways falls between the limits and is counted on neither side, so the
      // pair then no longer adds up to the number of points.
      outward += dot > 0.5 ? 1 : 0;
      inward += dot < -0.5 ? 1 : 0;
    }
    return { outward, inward };
  }
};

TEST_F(NormalOperationsTest, CalculateReplacesInPlaceOrAddsFlippedNormals)
{
  auto sphere = fixtures::sphere(1, 16);
  // Without this the source might bring its own normals, and HasNormals below would prove nothing
  // about the calculation.
  sphere->GetPointData()->SetNormals(nullptr);
  const int head = add(sphere, "head");
  const vtkIdType points = sphere->GetNumberOfPoints();

  // The defaults: replace, no flip, no splitting.
  ASSERT_TRUE(scene_->CalculateNormals(head, true, false, false, 30)) << messages_.text();
  // Replacing keeps the index, the name and the number of surfaces.
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
  EXPECT_EQ(scene_->GetSurfaceName(head), "head");
  ASSERT_TRUE(scene_->HasNormals(head));
  EXPECT_EQ(outwardInward(scene_->GetPolyData(head)), std::make_pair(int(points), 0));

  // Flipped, as a new surface: inward normals; the source keeps its outward ones.
  ASSERT_TRUE(scene_->CalculateNormals(head, false, true, false, 30)) << messages_.text();
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_->GetSurfaceName(1), "head_normals");
  EXPECT_EQ(outwardInward(scene_->GetPolyData(1)), std::make_pair(0, int(points)));
  EXPECT_EQ(outwardInward(scene_->GetPolyData(head)), std::make_pair(int(points), 0));
  // The last results hold the index of the surface that was added, not that of its source.
  EXPECT_EQ(scene_->GetLastResults(), std::vector<int>{ 1 });

  // Splitting sharp edges duplicates the points along the cube's edges.
  vtkNew<vtkCleanPolyData> merged;
  // Merging coincident points first gives the box 8 shared corners, so that the splitting has
  // something to duplicate.
  merged->SetInputData(fixtures::triangulatedBox());
  merged->Update();
  const int boxIndex = add(merged->GetOutput(), "box");
  ASSERT_EQ(scene_->GetPolyData(boxIndex)->GetNumberOfPoints(), 8);
  ASSERT_TRUE(scene_->CalculateNormals(boxIndex, true, false, true, 30));
  // Faces of a box meet at 90 degrees, above the limit of 30, so each corner is split once for
  // each of its three faces: 8 * 3 = 24 points.
  EXPECT_EQ(scene_->GetPolyData(boxIndex)->GetNumberOfPoints(), 24);
}

TEST_F(NormalOperationsTest, CalculateRefusesPointCloudsAndBadIndices)
{
  const int cloud = add(fixtures::pointCloud(4), "cloud");
  EXPECT_FALSE(scene_->CalculateNormals(cloud, true, false, false, 30));
  EXPECT_NE(messages_.text().find("cloud has no polygons"), std::string::npos) << messages_.text();
  EXPECT_FALSE(scene_->HasNormals(cloud));
  // With one surface in the scene, -1 lies below the valid range, 5 far above it and 1 just past
  // its end. Each call reports the same line, which gives the three lines in a row expected below.
  EXPECT_FALSE(scene_->CalculateNormals(-1, false, false, false, 30));
  EXPECT_FALSE(scene_->VisualiseNormals(5, false));
  EXPECT_FALSE(scene_->CreateNormalsFromCamera(1));
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
  EXPECT_NE(messages_.text().find("Selected object not valid!\nSelected object not valid!\n"
                                  "Selected object not valid!\n"),
    std::string::npos)
    << messages_.text();
}

TEST_F(NormalOperationsTest, VisualiseWithoutNormalsAddsNothing)
{
  const int cloud = add(fixtures::pointCloud(4), "cloud");
  // The missing normals stop the call before either kind of line surface is made, although the
  // flipped-face markers are asked for too.
  EXPECT_FALSE(scene_->VisualiseNormals(cloud, true));
  EXPECT_EQ(messages_.text(), "No normals computed for object!\n");
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
}

TEST_F(NormalOperationsTest, VisualiseDrawsOneLinePerPointInWorldCoordinates)
{
  vtkNew<vtkCubeSource> source;
  source->Update();
  vtkPolyData* stored = source->GetOutput();
  const int cube = add(stored, "cube");
  // The shift is held by the actor while the stored points stay put, so a line that starts at x +
  // 5 proves that the actor's transform was applied.
  scene_->GetActor(cube)->SetPosition(5, 0, 0);

  ASSERT_TRUE(scene_->VisualiseNormals(cube, false)) << messages_.text();
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_->GetSurfaceName(1), "cube_LineNormals");
  vtkPolyData* lines = scene_->GetPolyData(1);
  const vtkIdType points = stored->GetNumberOfPoints();
  ASSERT_EQ(lines->GetNumberOfLines(), points);
  // Lines share no end points: each one brings its own start and end.
  ASSERT_EQ(lines->GetNumberOfPoints(), 2 * points);
  // The lines are a hundredth of the bounding box diagonal long. The unit cube has the diagonal
  // sqrt(3), about 1.732, which gives about 0.0173.
  const double length = 0.01 * std::sqrt(3.0);
  for (vtkIdType i = 0; i < points; ++i)
  {
    double start[3];
    double step[3];
    segment(lines, i, start, step);
    double p[3];
    double n[3];
    stored->GetPoint(i, p);
    stored->GetPointData()->GetNormals()->GetTuple(i, n);
    EXPECT_NEAR(start[0], p[0] + 5, kTolerance) << i;
    for (int k = 0; k < 3; ++k)
    {
      // A position offset does not turn anything, so the direction must equal the stored normal,
      // scaled to the line length.
      EXPECT_NEAR(step[k], length * n[k], kTolerance) << i;
    }
  }
  EXPECT_TRUE(messages_.messages().empty()) << messages_.text();
}

TEST_F(NormalOperationsTest, ReversedTriangleGetsTwoLinesOnEachInteriorEdge)
{
  const int mesh = add(triangleWithThreeNeighbours(true), "mesh");
  ASSERT_TRUE(scene_->VisualiseNormals(mesh, true)) << messages_.text();
  // The source, its line normals and the flipped-face markers, in that order.
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 3);
  EXPECT_EQ(scene_->GetSurfaceName(1), "mesh_LineNormals");
  EXPECT_EQ(scene_->GetSurfaceName(2), "mesh_AdjacentFlippedNormals");
  vtkPolyData* flipped = scene_->GetPolyData(2);
  // Three interior edges with two lines each, one for either face that meets there.
  ASSERT_EQ(flipped->GetNumberOfLines(), 6);
  // Three lines fall from the reversed triangle's centroid, three rise from its neighbours.
  const double length = 0.01 * std::sqrt(2.0 * 2.0 + 2.0 * 2.0);
  int down = 0;
  for (vtkIdType line = 0; line < 6; ++line)
  {
    double start[3];
    double step[3];
    segment(flipped, line, start, step);
    // The mesh spans -1 to 1 in both x and y, so its diagonal is sqrt(8) and a hundredth of that
    // is about 0.0283. The sign is left out here because the lines go both ways.
    EXPECT_NEAR(std::abs(step[2]), length, kTolerance);
    if (step[2] < 0)
    {
      ++down;
      // The corners (0, 0), (1, 0) and (0, 1) have their centroid at (1/3, 1/3). The lines of the
      // neighbours rise from elsewhere and are told apart by their sign alone.
      EXPECT_NEAR(start[0], 1.0 / 3, kTolerance);
      EXPECT_NEAR(start[1], 1.0 / 3, kTolerance);
    }
  }
  EXPECT_EQ(down, 3);
}

TEST_F(NormalOperationsTest, ConsistentMeshKeepsOnlyTheLineNormals)
{
  const int mesh = add(triangleWithThreeNeighbours(false), "mesh");
  ASSERT_TRUE(scene_->VisualiseNormals(mesh, true)) << messages_.text();
  // Finding no flipped face is reported but is no failure: the call still returns true and the
  // line normals stay.
  EXPECT_EQ(messages_.text(), "No adjacent faces with flipped normals\n");
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_->GetSurfaceName(1), "mesh_LineNormals");
  EXPECT_EQ(scene_->GetLastResults(), std::vector<int>{ 1 });
}

TEST_F(NormalOperationsTest, NormalsFromCameraPointAtTheCameraFromWorldPositions)
{
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(-2, 0, 10); // world (-2, 0, 0)
  points->InsertNextPoint(1, 0, -10); // world (1, 0, -20)
  points->InsertNextPoint(1, 0, 0);   // world (1, 0, -10): the camera position
  points->InsertNextPoint(1, 3, -6);  // world (1, 3, -16)
  vtkNew<vtkCellArray> verts;
  for (vtkIdType i = 0; i < 4; ++i)
  {
    verts->InsertNextCell(1, &i);
  }
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(points);
  cloud->SetVerts(verts);
  const int index = add(cloud, "cloud");
  // Moving the actor by -10 in z makes stored and world positions differ. Had the stored ones been
  // used, the directions expected below would come out wrong.
  scene_->GetActor(index)->SetPosition(0, 0, -10);
  scene_->GetRenderer()->GetActiveCamera()->SetPosition(1, 0, -10);

  ASSERT_TRUE(scene_->CreateNormalsFromCamera(index)) << messages_.text();
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
  EXPECT_EQ(scene_->GetSurfaceName(index), "cloud");
  // Here the surface is changed in place, so the result is the index of the input.
  EXPECT_EQ(scene_->GetLastResults(), std::vector<int>{ index });
  vtkDataArray* normals = scene_->GetPolyData(index)->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  EXPECT_STREQ(normals->GetName(), "Normals");
  EXPECT_EQ(normals->GetDataType(), VTK_DOUBLE);
  // Camera position minus world position, before scaling. For the first point (1, 0, -10) - (-2,
  // 0, 0) = (3, 0, -10); for the last (1, 0, -10) - (1, 3, -16) = (0, -3, 6).
  const double expected[4][3] = { { 3, 0, -10 }, { 0, 0, 1 }, { 0, 0, 0 }, { 0, -3, 6 } };
  for (vtkIdType i = 0; i < 4; ++i)
  {
    double n[3];
    normals->GetTuple(i, n);
    double unit[3] = { expected[i][0], expected[i][1], expected[i][2] };
    // Normalize leaves a zero vector as it is. The point at the camera has no direction, so its
    // normal must be zero and not the result of a division by zero.
    vtkMath::Normalize(unit);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(n[k], unit[k], kTolerance) << i << " " << k;
      EXPECT_TRUE(std::isfinite(n[k]));
    }
  }
  // The stored points stay as they were.
  EXPECT_EQ(scene_->GetPolyData(index)->GetPoint(0)[2], 10);
}

} // namespace
