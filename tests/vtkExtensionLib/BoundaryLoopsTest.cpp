// Closing the holes of a surface with triangulated boundary loops.
#include "Fixtures.h"
#include "SurfaceChecks.h"
#include "vtkTesselateBoundaryLoops.h"

#include <vtkCellArrayIterator.h>
#include <vtkCellData.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkPolyDataNormals.h>
#include <vtkSphereSource.h>
#include <vtkStripper.h>

#include <gtest/gtest.h>

namespace
{
// The result of one run of the filter: a copy of its output and the number of loops it reports.
struct LoopsRun
{
  vtkSmartPointer<vtkPolyData> output;
  int loops = 0;
};

// Runs a new filter on `input` and returns copies that outlive it. Without `appendInput` the
// output holds the patches alone, otherwise the input's faces and the patches together. The
// default maximum length is far above the rims of 4 and 12 points used here, so it has no effect
// unless a test lowers it.
LoopsRun close(vtkPolyData* input, bool appendInput, bool reverse = false, int maximumLength = 1000)
{
  vtkNew<vtkTesselateBoundaryLoops> filter;
  filter->SetInputData(input);
  filter->SetAppendInput(appendInput);
  filter->SetReverseLoops(reverse);
  filter->SetMaximumLength(maximumLength);
  filter->Update();
  LoopsRun run;
  run.output = vtkSmartPointer<vtkPolyData>::New();
  run.output->DeepCopy(filter->GetOutput());
  // The loop count belongs to the last run, so it is read after Update().
  run.loops = filter->GetNumberOfLoops();
  return run;
}

/// Normal of the first polygon (by its point order).
void firstPolygonNormal(vtkPolyData* surface, double normal[3])
{
  // Cell 0 is the first polygon only if the surface has no vertex or line cells, because
  // vtkPolyData numbers those before polygons. The patches meet this.
  vtkNew<vtkIdList> ids;
  surface->GetCellPoints(0, ids);
  double a[3], b[3], c[3], ab[3], ac[3];
  surface->GetPoint(ids->GetId(0), a);
  surface->GetPoint(ids->GetId(1), b);
  surface->GetPoint(ids->GetId(2), c);
  for (int k = 0; k < 3; ++k)
  {
    ab[k] = b[k] - a[k];
    ac[k] = c[k] - a[k];
  }
  // The result is not of unit length: it is twice the area of the triangle a, b, c. Swapping the
  // order of the points flips its sign, which is what the caller compares.
  vtkMath::Cross(ab, ac, normal);
}

/// The upper half of a sphere (open along the equator) stored as triangle strips only.
vtkSmartPointer<vtkPolyData> stripHemisphere(int resolution)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(resolution);
  sphere->SetPhiResolution(resolution);
  // Ending at 90 degrees leaves out the lower half, so the rim at the equator has `resolution`
  // points and as many border edges.
  sphere->SetEndPhi(90);
  vtkNew<vtkStripper> stripper;
  stripper->SetInputConnection(sphere->GetOutputPort());
  stripper->Update();
  auto strips = vtkSmartPointer<vtkPolyData>::New();
  strips->DeepCopy(stripper->GetOutput());
  return strips;
}

/// Number of triangles the strips of `surface` stand for.
vtkIdType stripTriangles(vtkPolyData* surface)
{
  vtkIdType triangles = 0;
  vtkNew<vtkIdList> ids;
  // NewIterator() hands over a reference the caller must release; TakeSmartPointer takes it
  // without adding another, so the iterator is freed on return.
  auto strips = vtk::TakeSmartPointer(surface->GetStrips()->NewIterator());
  for (strips->GoToFirstCell(); !strips->IsDoneWithTraversal(); strips->GoToNextCell())
  {
    // The first triangle of a strip takes three points and each further one adds a single point: 6
    // points stand for 4 triangles.
    triangles += strips->GetCurrentCell()->GetNumberOfIds() - 2;
  }
  return triangles;
}

TEST(TesselateBoundaryLoops, ClosedSurfaceHasNoLoop)
{
  auto sphere = fixtures::sphere(1, 12);
  auto patches = close(sphere, false);
  EXPECT_EQ(patches.loops, 0);
  EXPECT_EQ(patches.output->GetNumberOfPolys(), 0);
  auto merged = close(sphere, true);
  EXPECT_EQ(merged.loops, 0);
  // With nothing to close, appending must still pass the input through unchanged in size.
  EXPECT_EQ(merged.output->GetNumberOfPolys(), sphere->GetNumberOfPolys());
  EXPECT_EQ(merged.output->GetNumberOfPoints(), sphere->GetNumberOfPoints());
}

TEST(TesselateBoundaryLoops, SquareSheetBecomesAClosedDoubleSidedSheet)
{
  // One square with corners at -1 and 1: 4 points, 2 triangles and a border of 4 edges.
  auto sheet = fixtures::flatGrid(1, 1, 0);
  auto patches = close(sheet, false);
  EXPECT_EQ(patches.loops, 1);
  EXPECT_EQ(patches.output->GetNumberOfPolys(), 2);
  EXPECT_EQ(patches.output->GetNumberOfPoints(), 4);
  auto merged = close(sheet, true);
  EXPECT_EQ(merged.output->GetNumberOfPolys(), 4);
  // The patch reuses the sheet's own points. With copies of them the count would be 8 and the
  // border edges would stay open.
  EXPECT_EQ(merged.output->GetNumberOfPoints(), 4);
  EXPECT_EQ(fixtures::boundaryEdgeCount(merged.output), 0);
}

TEST(TesselateBoundaryLoops, OpenCylinderGetsBothEndsClosed)
{
  auto cylinder = fixtures::openCylinder(12);
  // Both rims have 12 edges, which shows that the sides share their points and the input has
  // exactly the two holes expected.
  ASSERT_EQ(fixtures::boundaryEdgeCount(cylinder), 24);
  auto merged = close(cylinder, true);
  EXPECT_EQ(merged.loops, 2);
  EXPECT_EQ(fixtures::boundaryEdgeCount(merged.output), 0);
  // No point is added inside a hole: each end of 12 points takes 10 triangles.
  EXPECT_EQ(merged.output->GetNumberOfPoints(), cylinder->GetNumberOfPoints());
  EXPECT_EQ(merged.output->GetNumberOfPolys(), cylinder->GetNumberOfPolys() + 20);
}

TEST(TesselateBoundaryLoops, TriangleStripsTakePartAsTriangles)
{
  auto hemisphere = stripHemisphere(12);
  // Without this check, triangles stored as polygons could give the right counts below and the
  // strips would go untested.
  ASSERT_EQ(hemisphere->GetNumberOfPolys(), 0);
  ASSERT_GT(hemisphere->GetNumberOfStrips(), 0);
  const vtkIdType triangles = stripTriangles(hemisphere);
  ASSERT_EQ(fixtures::boundaryEdgeCount(hemisphere), 12);

  // The rim of 12 points is closed by 10 triangles.
  auto patches = close(hemisphere, false);
  EXPECT_EQ(patches.loops, 1);
  EXPECT_EQ(patches.output->GetNumberOfPolys(), 10);
  auto merged = close(hemisphere, true);
  EXPECT_EQ(merged.loops, 1);
  // The strips come out as separate triangles, and no strip may remain, or the same faces would be
  // there twice.
  EXPECT_EQ(merged.output->GetNumberOfPolys(), triangles + 10);
  EXPECT_EQ(merged.output->GetNumberOfStrips(), 0);
  EXPECT_EQ(merged.output->GetNumberOfPoints(), hemisphere->GetNumberOfPoints());
  EXPECT_EQ(fixtures::boundaryEdgeCount(merged.output), 0);
}

TEST(TesselateBoundaryLoops, SurfaceWithoutFacesIsKeptWhenAppending)
{
  // The cloud has vertex cells and no edges, so there is no border to follow. Its points and cells
  // must survive when appending, while the patches alone are empty.
  auto cloud = fixtures::pointCloud(5);
  auto kept = close(cloud, true);
  EXPECT_EQ(kept.loops, 0);
  ASSERT_EQ(kept.output->GetNumberOfPoints(), 5);
  EXPECT_EQ(kept.output->GetNumberOfVerts(), 5);
  EXPECT_EQ(kept.output->GetPoint(4)[0], 4);
  EXPECT_EQ(close(cloud, false).output->GetNumberOfPoints(), 0);
}

TEST(TesselateBoundaryLoops, LoopLongerThanMaximumLengthIsNotClosed)
{
  auto cylinder = fixtures::openCylinder(20);
  auto merged = close(cylinder, true, false, 5);
  // Both rims have 20 edges, beyond the limit of 5. The reported number then exceeds the two real
  // holes, so it does not count holes once the limit is reached.
  EXPECT_GT(merged.loops, 2);
  EXPECT_GT(fixtures::boundaryEdgeCount(merged.output), 0);
}

TEST(TesselateBoundaryLoops, ReverseLoopsFlipsThePatches)
{
  auto sheet = fixtures::flatGrid(1, 1, 0);
  double forward[3], reversed[3];
  // The temporary result keeps its output alive until the call has finished, so passing the plain
  // pointer is enough.
  firstPolygonNormal(close(sheet, false).output, forward);
  firstPolygonNormal(close(sheet, false, true).output, reversed);
  // A negative dot product means opposite directions, whatever the lengths of the two normals.
  EXPECT_LT(vtkMath::Dot(forward, reversed), 0);
}

TEST(TesselateBoundaryLoops, OutputHasOnlyPointsAndPolygons)
{
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(fixtures::openCylinder(8));
  normals->Update();
  // The pointer is owned by `normals`, which therefore has to live as long as the loop below uses
  // it.
  vtkPolyData* withNormals = normals->GetOutput();
  // The input must really carry an array, or finding none in the output would prove nothing.
  ASSERT_NE(withNormals->GetPointData()->GetNormals(), nullptr);
  for (bool appendInput : { false, true })
  {
    auto run = close(withNormals, appendInput);
    EXPECT_EQ(run.output->GetPointData()->GetNumberOfArrays(), 0);
    EXPECT_EQ(run.output->GetCellData()->GetNumberOfArrays(), 0);
    EXPECT_EQ(run.output->GetNumberOfLines(), 0);
  }
}

TEST(TesselateBoundaryLoops, RerunAppendsTheInputOnceAndEmptyInputGivesNothing)
{
  auto sheet = fixtures::flatGrid(1, 1, 0);
  vtkNew<vtkTesselateBoundaryLoops> filter;
  filter->SetInputData(sheet);
  filter->AppendInputOn();
  filter->Update();
  // Without this the second Update() would find the output up to date and not run the filter
  // again.
  filter->Modified();
  filter->Update();
  // Two triangles of the sheet and two of the patch; anything left over from the first run would
  // raise the number.
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPolys(), 4);

  vtkNew<vtkPolyData> empty;
  // The same filter is used again, so its loop count and output from the sheet have to be cleared,
  // not just left at their initial state.
  filter->SetInputData(empty);
  filter->Update();
  EXPECT_EQ(filter->GetNumberOfLoops(), 0);
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
}
} // namespace
