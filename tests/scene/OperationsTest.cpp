// Processing operations of the scene: validation, names, coordinates, replacing and results.
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "RegistrationFixtures.h"
#include "ResultName.h"
#include "SceneFixture.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkAppendPolyData.h>
#include <vtkCellData.h>
#include <vtkCleanPolyData.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// The captured text() ends each message with a newline, so these two constants carry one. The text
// of a single entry from messages() has none, which is why the same wording appears without it
// further down.
constexpr const char* kInvalid = "Selected object not valid!\n";
constexpr const char* kInvalidPair = "Selected objects not valid!\n";
// Absolute tolerance for coordinates and scalars that should match except for rounding. Results
// that depend on how a mesh approximates a shape, or on an iterative fit, use wider limits of
// their own.
constexpr double kTolerance = 1e-9;

// Joins the parts in list order without merging points, so separate parts stay disconnected and
// keep their own point ids one after another. The deep copy detaches the result from the filter,
// which is destroyed on return.
vtkSmartPointer<vtkPolyData> appended(std::initializer_list<vtkSmartPointer<vtkPolyData>> parts)
{
  vtkNew<vtkAppendPolyData> append;
  for (const auto& part : parts)
  {
    append->AddInputData(part);
  }
  append->Update();
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->DeepCopy(append->GetOutput());
  return result;
}

// Shifts the points themselves along x and leaves the pose alone. The offset is therefore part of
// the stored geometry and is also seen by operations that ignore the actor's matrix.
vtkSmartPointer<vtkPolyData> sphereAt(double x, double radius = 1, int resolution = 12)
{
  auto sphere = fixtures::sphere(radius, resolution);
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    double p[3];
    sphere->GetPoint(i, p);
    p[0] += x;
    sphere->GetPoints()->SetPoint(i, p);
  }
  return sphere;
}

using OperationsTest = fixtures::SceneFixture;

TEST(ResultName, WritesNumbersInDefaultStreamFormatting)
{
  // The default stream format keeps six significant digits and drops trailing zeros, so 10.0
  // becomes 10 and 1234567 becomes 1.23457e+06. Surface names depend on this format.
  EXPECT_EQ(kelvora::ResultName("a_", 10.0, "_", 0.5, "_", 0.01, "_", 1e-8), "a_10_0.5_0.01_1e-08");
  // Flags are written as 1 and 0 with nothing between them, so the 10 in the expected name is true
  // followed by false, not a number.
  EXPECT_EQ(
    kelvora::ResultName(1234567.0, "_", 0.9f, "_", true, false, "_", 20), "1.23457e+06_0.9_10_20");
}

TEST_F(OperationsTest, PrimitivesAreNamedAfterTheirDimensions)
{
  const double origin[3] = { 0, 0, 0 };
  const double shifted[3] = { 5, 0, 0 };
  ASSERT_TRUE(scene_->CreateCube(10, 10, 10));
  EXPECT_EQ(lastName(), "Cube_x_10_y_10_z_10");
  scene_->CreateCylinder(10, 40, 50, false);
  EXPECT_EQ(lastName(), "Cylinder_r_10_h_40_res_50_cap_0");
  scene_->CreateCylinder(1234567, 40, 50, true);
  EXPECT_EQ(lastName(), "Cylinder_r_1.23457e+06_h_40_res_50_cap_1");
  scene_->CreateSphere(1, 0, 360, 0, 180, 20, 20, origin);
  EXPECT_EQ(lastName(), "Sphere_r_1_sT_0_eT_360_sP_0_eP_180_tR_20_pR_20");
  // The name leaves out the centre, so both spheres are called the same. Only the bounds show that
  // the centre was used: 5 minus the radius 1 gives a lowest x of 4, with some slack because a
  // faceted sphere may not reach its full radius.
  scene_->CreateSphere(1, 0, 360, 0, 180, 20, 20, shifted);
  EXPECT_EQ(lastName(), "Sphere_r_1_sT_0_eT_360_sP_0_eP_180_tR_20_pR_20");
  double bounds[6];
  last()->GetBounds(bounds);
  EXPECT_NEAR(bounds[0], 4, 0.01);
  scene_->CreateTrapezoid(10, 10, 10, 90, 90, true);
  EXPECT_EQ(lastName(), "Trapezoid_x_10_y_10_z_10_alpha_90_beta_90_cap_1");
  // One cube, two cylinders, two spheres and one trapezoid make six surfaces. The last results
  // hold only the index of the newest one, 5, and not those of the earlier calls.
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 6);
  EXPECT_EQ(scene_->GetLastResults(), std::vector<int>{ 5 });

  // Resolutions whose sphere could not fit in memory are refused.
  EXPECT_FALSE(scene_->CreateSphere(1, 0, 360, 0, 180, 100000000, 100000000, origin));
  EXPECT_NE(messages_.text().find("would not fit in memory"), std::string::npos);
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 6);
}

TEST_F(OperationsTest, InvalidIndicesChangeNothing)
{
  add(fixtures::sphere(), "head");
  // Each case wraps one command in a lambda, so commands with different parameter lists can run
  // through the same checks.
  struct Case
  {
    const char* name;
    std::function<bool()> run;
    const char* message;
  };
  // The scene holds only index 0, so each case has one index outside the range, either negative or
  // past the end. Commands on two surfaces are tried with the bad index in the first or the second
  // place. Find Closest Points answers with the singular message although it takes two indices.
  const Case cases[] = {
    { "smooth",
      [&] { return scene_->SmoothSurface(-1, false, 1, 20, 0.01, false, false, 30, false); },
      kInvalid },
    { "close holes", [&] { return scene_->CloseHoles(3, false); }, kInvalid },
    { "compare", [&] { return scene_->CompareSurfaces(0, 1, false, false, false); }, kInvalidPair },
    { "merge points", [&] { return scene_->MergePoints(0, -1); }, kInvalidPair },
    { "project", [&] { return scene_->ProjectSurface(1, 0, false, false); }, kInvalidPair },
    { "closest points", [&] { return scene_->FindClosestPoints(0, 1, false, 1e-8); }, kInvalid },
    { "cut", [&] { return scene_->CutWithPlane(2); }, kInvalid },
  };
  for (const Case& c : cases)
  {
    // A new capture for each case keeps the earlier messages out, so the text can be compared as a
    // whole. This also shows that a refusal reports exactly one message.
    kelvora::ScopedUserMessageCapture messages;
    EXPECT_FALSE(c.run()) << c.name;
    EXPECT_EQ(messages.text(), c.message) << c.name;
    EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1) << c.name;
  }
}

TEST_F(OperationsTest, MeshOperationNamesAndCounts)
{
  const int head = add(fixtures::sphere(1, 24), "head");
  // The second argument asks for replacement and the third picks the method: 1 gives the sinc
  // filter and 0 the Laplacian one. With replacement off the result is a new surface, so head
  // stays the untouched input for the steps below.
  scene_->SmoothSurface(head, false, 1, 20, 0.01, false, false, 30, false);
  EXPECT_EQ(lastName(),
    "head_SincSmooth_it_20_relax_0.01_BoundarySmooth_0_FeatureEdgeSmooth_0_FeatureAngle_30");
  // Zero iterations are accepted and still written into the name. The point count must stay that
  // of the input.
  scene_->SmoothSurface(head, false, 0, 0, 0.01, true, false, 30, false);
  EXPECT_EQ(lastName(),
    "head_LaplacianSmooth_it_0_relax_0.01_BoundarySmooth_1_FeatureEdgeSmooth_0_FeatureAngle_30");
  EXPECT_EQ(last()->GetNumberOfPoints(), scene_->GetPolyData(head)->GetNumberOfPoints());

  const vtkIdType triangles = scene_->GetPolyData(head)->GetNumberOfPolys();
  scene_->DecimateSurface(head, false, 1, 0.9f, true);
  EXPECT_EQ(lastName(), "head_QuadricDecimation_0.9");
  // The factor is the share of triangles to remove, so 0.9 leaves about a tenth. For 1000
  // triangles the limits would be 80 to 120.
  EXPECT_NEAR(static_cast<double>(last()->GetNumberOfPolys()), 0.1 * triangles, 0.02 * triangles);

  vtkNew<vtkPoints> corners;
  corners->InsertNextPoint(0, 0, 0);
  corners->InsertNextPoint(1, 0, 0);
  corners->InsertNextPoint(0, 1, 0);
  corners->InsertNextPoint(0, 0, 1);
  vtkNew<vtkCellArray> faces;
  // All four faces are wound to face outwards and share the same four corners. Each edge thus
  // belongs to two triangles, which makes the mesh closed and connected, as the subdivision needs.
  const vtkIdType tetra[4][3] = { { 0, 2, 1 }, { 0, 1, 3 }, { 1, 2, 3 }, { 0, 3, 2 } };
  for (const auto& face : tetra)
  {
    faces->InsertNextCell(3, face);
  }
  vtkNew<vtkPolyData> tetrahedron;
  tetrahedron->SetPoints(corners);
  tetrahedron->SetPolys(faces);
  const int tet = add(tetrahedron, "tet");
  scene_->SubdivideSurface(tet, false, 2, 2);
  EXPECT_EQ(lastName(), "tet_LoopSubdivided_2");
  // Each round splits a triangle into four, so two rounds turn 4 faces into 16 and then 64.
  EXPECT_EQ(last()->GetNumberOfPolys(), 64);

  // The cube source gives every face its own points; merged, the faces meet at 12 sharp edges.
  vtkNew<vtkCleanPolyData> box;
  box->SetInputData(fixtures::triangulatedBox(1));
  box->Update();
  // Mode 3 selects edges by angle. The box faces meet at 90 degrees, above the limit of 30, while
  // the diagonals that split a face into triangles lie flat and are left out. Mode 0, used below,
  // selects boundary edges.
  scene_->ExtractFeatureEdges(add(box->GetOutput(), "box"), 3, 30);
  EXPECT_EQ(lastName(), "box_FeatureEdges_30");
  EXPECT_EQ(last()->GetNumberOfLines(), 12);
  // A closed sphere has no boundary edges: nothing empty is added.
  EXPECT_FALSE(scene_->ExtractFeatureEdges(head, 0, 30));
  // The refused call must leave the newest surface as it was, so the last name is still that of
  // the box edges.
  EXPECT_EQ(lastName(), "box_FeatureEdges_30");
}

TEST_F(OperationsTest, StoredAndWorldInputsOnAMovedSurface)
{
  // Moving the actor changes only the pose, while the stored points stay centred at x = 0. The
  // checks below use this gap of 10 to tell which coordinates an operation read.
  const int head = add(fixtures::openCylinder(12), "head");
  scene_->GetActor(head)->SetPosition(10, 0, 0);
  // Smoothing works on the stored geometry: the new result lies at the unmoved position.
  scene_->SmoothSurface(head, false, 0, 0, 0.01, false, false, 30, false);
  EXPECT_NEAR(last()->GetCenter()[0], 0, kTolerance);
  // Close Holes works in world coordinates; replacing resets the pose, so nothing moves.
  ASSERT_TRUE(scene_->CloseHoles(head, true));
  // The offset of 10 has moved from the pose into the points and the position is back at 0. If
  // only one of the two had changed, the surface would jump to 0 or 20 in the view.
  EXPECT_NEAR(scene_->GetPolyData(head)->GetCenter()[0], 10, kTolerance);
  EXPECT_NEAR(scene_->GetActor(head)->GetPosition()[0], 0, kTolerance);
  EXPECT_EQ(scene_->GetSurfaceName(head), "head");
  // Smoothing with replace keeps the pose.
  scene_->GetActor(head)->SetPosition(0, 5, 0);
  scene_->SmoothSurface(head, true, 0, 1, 0.01, false, false, 30, false);
  // Here the pose must survive, because the smoothed points are still in stored coordinates.
  // Resetting it would move the surface back by 5 in y.
  EXPECT_NEAR(scene_->GetActor(head)->GetPosition()[1], 5, kTolerance);
  EXPECT_EQ(scene_->GetSurfaceName(head), "head");
}

TEST_F(OperationsTest, CompareReplacesWithNameAndScalarBar)
{
  auto sheet = fixtures::flatGrid(4, 2, 0, false);
  // Two small sheets at heights 0.5 and -1.5, placed 0.5 higher: 1 above the skull and 1 below.
  const int head =
    add(appended({ fixtures::flatGrid(4, 1, 0.5, false), fixtures::flatGrid(4, 1, -1.5, false) }),
      "head");
  const int skull = add(sheet, "skull");
  scene_->GetActor(head)->SetPosition(0, 0, 0.5);
  // The bar is switched off first so that the later check proves the comparison itself switched it
  // on.
  scene_->SetScalarBarVisible(false);
  // The first flag replaces the source and the second asks for signed distances. The source
  // therefore keeps its index, gets a new name, and the scene still holds two surfaces.
  ASSERT_TRUE(scene_->CompareSurfaces(head, skull, true, true, false));
  EXPECT_EQ(scene_->GetSurfaceName(head), "head_ComparedTo_skull");
  EXPECT_TRUE(scene_->GetScalarBarVisible());
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2);
  vtkPolyData* compared = scene_->GetPolyData(head);
  vtkDataArray* distances = compared->GetPointData()->GetScalars();
  ASSERT_NE(distances, nullptr);
  // A grid of 4 divisions has 5 x 5 = 25 points, so the two sheets together give 50 distances.
  ASSERT_EQ(distances->GetNumberOfTuples(), 50);
  int above = 0;
  for (vtkIdType i = 0; i < distances->GetNumberOfTuples(); ++i)
  {
    // Signed by the normals computed for the skull (up): the replaced head is in world
    // coordinates, so its height tells the side.
    const double height = compared->GetPoint(i)[2];
    ASSERT_NEAR(std::abs(height), 1, kTolerance);
    EXPECT_NEAR(distances->GetComponent(i, 0), height, kTolerance) << "point " << i;
    above += height > 0 ? 1 : 0;
  }
  // Counting the points above proves that both signs were tested: 25 distances of +1 and 25 of -1.
  EXPECT_EQ(above, 25);
  // The normals that decide the sign are needed only during the comparison and must not be left on
  // the target, which the user did not ask to change.
  EXPECT_EQ(scene_->GetPolyData(skull)->GetPointData()->GetNormals(), nullptr);
  EXPECT_NEAR(scene_->GetActor(head)->GetPosition()[2], 0, kTolerance);

  // A point cloud has no triangles to measure against, so it is refused as a target even though
  // its index is valid.
  const int cloud = add(fixtures::pointCloud(3), "cloud");
  EXPECT_FALSE(scene_->CompareSurfaces(head, cloud, false, false, false));
  EXPECT_EQ(messages_.messages().back().text, "Target must be a triangulated surface");
}

TEST_F(OperationsTest, FindClosestPointsKeepsTheTargetsSubsetOnce)
{
  const int source = add(fixtures::flatGrid(2, 1, 0), "src");
  // Target: source points 8, 4 and 4 again (3 x 3 grid, ids row by row).
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(1, 1, 0);
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(0, 0, 0);
  vtkNew<vtkPolyData> subset;
  subset->SetPoints(points);
  const int target = add(subset, "tgt");
  ASSERT_TRUE(scene_->FindClosestPoints(source, target, false, 1e-8));
  EXPECT_EQ(lastName(), "src_ClosestPointsTo_tgt");
  // The result holds points of the source in the order in which the target first asks for them: 8,
  // then 4. The repeated target point adds nothing, so two points remain, with x = 1 and x = 0.
  ASSERT_EQ(last()->GetNumberOfPoints(), 2);
  EXPECT_EQ(last()->GetPoint(0)[0], 1);
  EXPECT_EQ(last()->GetPoint(1)[0], 0);
  EXPECT_EQ(last()->GetNumberOfPolys(), 0);
  EXPECT_EQ(last()->GetPointData()->GetNormals(), nullptr);

  // Far from everything: nothing is added.
  scene_->GetActor(target)->SetPosition(100, 0, 0);
  // The match is made in world coordinates. With the target moved by 100, its nearest point is
  // about 99 from the source, far beyond the tolerance of 1e-8.
  const int before = scene_->GetNumberOfSurfaces();
  EXPECT_FALSE(scene_->FindClosestPoints(source, target, false, 1e-8));
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), before);
  EXPECT_EQ(messages_.messages().back().text,
    "Find Closest point resulted in zero points, new point cloud was not created!");
}

TEST_F(OperationsTest, MergingPointSets)
{
  const int withNormals = add(fixtures::sphere(), "a");
  const int withoutNormals = add(fixtures::pointCloud(5), "b");
  scene_->GetActor(withoutNormals)->SetPosition(0, 0, 7);
  ASSERT_TRUE(scene_->MergePoints(withNormals, withoutNormals));
  EXPECT_EQ(lastName(), "a_MergedWith_b");
  EXPECT_EQ(last()->GetNumberOfPoints(), scene_->GetPolyData(withNormals)->GetNumberOfPoints() + 5);
  // Only the sphere has normals. Keeping them would leave the five added points without valid
  // values, so the merged set has none.
  EXPECT_EQ(last()->GetPointData()->GetNormals(), nullptr);
  // The points of the second surface come last and are placed by its actor, so the final point
  // lies at z = 7.
  EXPECT_NEAR(last()->GetPoint(last()->GetNumberOfPoints() - 1)[2], 7, kTolerance);

  // All sets: scalars survive only when every surface has them; actor matrices are ignored.
  scene_->RemoveAllSurfaces();
  add(fixtures::pointCloudWithScalars({ 1, 2 }), "x");
  add(fixtures::pointCloudWithScalars({ 3 }), "y");
  // This move must have no effect, in contrast to the merging of two surfaces above, where the
  // pose is applied.
  scene_->GetActor(1)->SetPosition(50, 0, 0);
  ASSERT_TRUE(scene_->MergeAllSets());
  EXPECT_EQ(lastName(), "AllMerged");
  ASSERT_NE(last()->GetPointData()->GetScalars(), nullptr);
  // The first set supplies tuples 0 and 1, so tuple 2 is the only point of the second set, with
  // the scalar 3. Its x below is still 0 and not 50.
  EXPECT_EQ(last()->GetPointData()->GetScalars()->GetComponent(2, 0), 3);
  EXPECT_NEAR(last()->GetPoint(2)[0], 0, kTolerance);
  add(fixtures::pointCloud(2), "z");
  scene_->MergeAllSets();
  EXPECT_EQ(last()->GetPointData()->GetScalars(), nullptr);

  // The cloud without scalars has to go first, or it would suppress the colours as well. Indices
  // start again at 0.
  scene_->RemoveAllSurfaces();
  add(fixtures::pointCloudWithColors(3), "c1");
  add(fixtures::pointCloudWithColors(2), "c2");
  scene_->MergeAllSets();
  ASSERT_NE(last()->GetPointData()->GetScalars(), nullptr);
  // Colours are scalars with three components, and merging must keep them as such instead of
  // reducing them to one value.
  EXPECT_EQ(last()->GetPointData()->GetScalars()->GetNumberOfComponents(), 3);
}

TEST_F(OperationsTest, ProjectionNamesAndDisplacementObject)
{
  const int head = add(fixtures::flatGrid(2, 1, 0), "head");
  const int scan = add(fixtures::flatGrid(4, 2, 0), "scan");
  scene_->GetActor(head)->SetPosition(0, 0, 3);
  ASSERT_TRUE(scene_->ProjectSurface(head, scan, true, false));
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 4);
  EXPECT_EQ(scene_->GetSurfaceName(2), "head_ProjectedTo_scan");
  EXPECT_EQ(scene_->GetSurfaceName(3), "head_ProjectedTo_scan_displacements");
  // The projected copy keeps the cells of the source: 2 x 2 squares of two triangles each make 8.
  // Only the points move.
  EXPECT_EQ(scene_->GetPolyData(2)->GetNumberOfPolys(), 8);
  // The displacement object stores vectors as its point coordinates. The source is shown at z = 3
  // and the scan lies at 0, so each vector has z = -3.
  EXPECT_NEAR(scene_->GetPolyData(3)->GetPoint(0)[2], -3, kTolerance);

  ASSERT_TRUE(scene_->ProjectSurface(head, scan, true, true));
  EXPECT_EQ(scene_->GetSurfaceName(head), "head_ProjectedTo_scan");
  // With replacement the source is renamed before the displacement object takes its name from it,
  // so the suffix appears twice.
  EXPECT_EQ(lastName(), "head_ProjectedTo_scan_ProjectedTo_scan_displacements");
  // The results list the replaced source first and then the new displacement object. Four surfaces
  // existed before the call, so the new one gets index 4.
  EXPECT_EQ(scene_->GetLastResults(), (std::vector<int>{ head, 4 }));
}

TEST_F(OperationsTest, ResamplingOperations)
{
  const int sphere = add(fixtures::sphere(1, 24), "ball");
  ASSERT_TRUE(scene_->RandomResample(sphere, false, 1000, true));
  EXPECT_EQ(lastName(), "ball_PointResampled");
  EXPECT_EQ(last()->GetNumberOfPoints(), 1000);
  EXPECT_NE(last()->GetPointData()->GetNormals(), nullptr);

  const int cloud = add(fixtures::pointCloud(10), "cloud");
  ASSERT_TRUE(scene_->SubsamplePointCloud(cloud, false, 5));
  EXPECT_EQ(lastName(), "cloud_PointSubSampled");
  ASSERT_EQ(last()->GetNumberOfPoints(), 5);
  // Taking 5 of 10 points keeps every second one. The points are 1 apart along x, so the second
  // point kept is the source's point 2, at x = 2.
  EXPECT_EQ(last()->GetPoint(1)[0], 2);
  scene_->GetActor(cloud)->SetPosition(0, 0, 4);
  // Asking for more points than the cloud has is not an error. The call succeeds, renames the
  // cloud and moves its pose into the points, so z = 4 is found in the data and the actor is back
  // at 0.
  ASSERT_TRUE(scene_->SubsamplePointCloud(cloud, true, 1000000));
  EXPECT_EQ(scene_->GetSurfaceName(cloud), "cloud_PointSubSampled");
  EXPECT_NEAR(scene_->GetPolyData(cloud)->GetPoint(0)[2], 4, kTolerance);
  EXPECT_NEAR(scene_->GetActor(cloud)->GetPosition()[2], 0, kTolerance);
}

TEST_F(OperationsTest, RandomResampleOfAPointCloudIsRefused)
{
  auto cloud = fixtures::pointCloud(10);
  // Without vertices the cloud has no cells at all, so there is no area to draw random points
  // from. The index is valid, and the refusal therefore has its own message.
  cloud->SetVerts(nullptr);
  const int index = add(cloud, "cloud");
  EXPECT_FALSE(scene_->RandomResample(index, false, 10, false));
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
  EXPECT_NE(messages_.text().find("Random resampling needs a surface"), std::string::npos);
}

TEST_F(OperationsTest, ConnectivityModes)
{
  // Three spheres of different sizes; the largest one (most cells) is the middle one.
  const vtkSmartPointer<vtkPolyData> spheres[3] = { sphereAt(0, 1, 8), sphereAt(5, 1, 16),
    sphereAt(10, 1, 12) };
  const int three = add(appended({ spheres[0], spheres[1], spheres[2] }), "head");
  // Mode 0 adds one surface for each region, so a single replacement is not possible and the
  // replace flag has no effect: the input stays at index 0 and the regions follow at 1 to 3.
  ASSERT_TRUE(scene_->ExtractConnectivity(three, true, 0));
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 4);
  for (int region = 0; region < 3; ++region)
  {
    vtkPolyData* part = scene_->GetPolyData(region + 1);
    EXPECT_EQ(scene_->GetSurfaceName(region + 1), "head_connect" + std::to_string(region));
    // Equal point counts show that each part holds only its own points, not the unused points of
    // the other regions.
    EXPECT_EQ(part->GetNumberOfPoints(), spheres[region]->GetNumberOfPoints());
    EXPECT_NEAR(part->GetCenter()[0], 5.0 * region, 1e-6);
  }
  EXPECT_EQ(scene_->GetSurfaceName(three), "head");

  // Both shells share a centre, so position cannot tell them apart, only size. Mode 2 must pick
  // the outer one.
  const int nested = add(appended({ sphereAt(0, 1), sphereAt(0, 2) }), "shells");
  ASSERT_TRUE(scene_->ExtractConnectivity(nested, false, 2));
  EXPECT_EQ(lastName(), "shells_outersurface");
  // The length is the diagonal of the bounding box. Radius 2 gives sides of 4 and a diagonal of
  // about 6.93, while the inner shell would give only half of that.
  EXPECT_NEAR(last()->GetLength(), 2 * std::sqrt(12.0), 0.1);

  // Mode 1 keeps the largest region and does honour the replace flag. It comes last because it
  // overwrites the input that mode 0 needed whole.
  ASSERT_TRUE(scene_->ExtractConnectivity(three, true, 1));
  EXPECT_EQ(scene_->GetSurfaceName(three), "head");
  EXPECT_EQ(scene_->GetPolyData(three)->GetNumberOfPoints(), spheres[1]->GetNumberOfPoints());
  EXPECT_EQ(scene_->GetPolyData(three)->GetNumberOfPolys(), spheres[1]->GetNumberOfPolys());
  EXPECT_NEAR(scene_->GetPolyData(three)->GetCenter()[0], 5, 1e-6);
}

TEST_F(OperationsTest, ScalarThresholdAndFilter)
{
  const int cloud = add(fixtures::pointCloudWithScalars({ 0, 1, 2, 3 }), "head");
  scene_->GetActor(cloud)->SetPosition(0, 0, 2);
  ASSERT_TRUE(scene_->ScalarThreshold(cloud, false, 0.5, 2.5));
  EXPECT_EQ(lastName(), "head_threshold_0.5_to_2.5");
  // Of the values 0, 1, 2 and 3, only 1 and 2 lie between 0.5 and 2.5.
  ASSERT_EQ(last()->GetNumberOfPoints(), 2);
  EXPECT_NEAR(last()->GetPoint(0)[2], 2, kTolerance); // placed where the source is shown

  EXPECT_FALSE(scene_->ScalarThreshold(cloud, false, 10, 20));
  EXPECT_EQ(messages_.messages().back().text,
    "Thresholding resulted in zero points, new point cloud was not created!");
  const int plain = add(fixtures::pointCloud(3), "plain");
  EXPECT_FALSE(scene_->ScalarFilter(plain, false, 1));
  EXPECT_EQ(messages_.messages().back().text, "Selected object does not contain scalar values");

  // Points are 1 apart: a small radius finds only the point itself, a huge one finds all.
  ASSERT_TRUE(scene_->ScalarFilter(cloud, false, 0.1));
  EXPECT_EQ(lastName(), "head_ScalarSmooth_0.1");
  // No neighbour lies within 0.1, so the mean is taken over the point alone and its value 3 is
  // unchanged.
  EXPECT_EQ(last()->GetPointData()->GetScalars()->GetComponent(3, 0), 3);
  ASSERT_TRUE(scene_->ScalarFilter(cloud, true, 100));
  EXPECT_EQ(scene_->GetSurfaceName(cloud), "head_ScalarSmooth_100");
  // A radius of 100 takes in all four points, so each value becomes (0 + 1 + 2 + 3) / 4 = 1.5.
  EXPECT_NEAR(
    scene_->GetPolyData(cloud)->GetPointData()->GetScalars()->GetComponent(0, 0), 1.5, kTolerance);
  // The filter changes scalars and not points, so replacing keeps the pose, unlike replacements
  // that write world coordinates.
  EXPECT_NEAR(scene_->GetActor(cloud)->GetPosition()[2], 2, kTolerance);
}

TEST_F(OperationsTest, CutUndoMirrorAndFlip)
{
  const double origin[3] = { 0, 0, 0 };
  const double up[3] = { 0, 0, 1 };
  const int head = add(fixtures::sphere(1, 16), "head");
  // These three calls must come before a plane is set. Each is refused with one message of its
  // own, which gives the three lines compared below.
  EXPECT_FALSE(scene_->CutWithPlane(head));
  EXPECT_FALSE(scene_->MirrorInPlane(head));
  EXPECT_FALSE(scene_->FlipPlane());
  EXPECT_EQ(messages_.text(), "No plane!\nNo plane!\nNo plane!\n");

  scene_->SetFixedCutPlane(origin, up);
  ASSERT_TRUE(scene_->CutWithPlane(head));
  EXPECT_EQ(scene_->GetSurfaceName(head), "head_cut");
  // The cut keeps the side the plane's normal points to. With the normal along +z, the lowest z
  // left is 0, apart from rounding.
  EXPECT_GT(scene_->GetPolyData(head)->GetBounds()[4], -kTolerance);
  ASSERT_TRUE(scene_->CutWithPlane(head));
  // A second cut does not add the suffix again.
  EXPECT_EQ(scene_->GetSurfaceName(head), "head_cut");
  scene_->RestoreBackup(head);
  // The backup is taken anew at each cut, so undoing after two cuts returns the surface as it was
  // after the first, which was already called head_cut.
  EXPECT_EQ(scene_->GetSurfaceName(head), "head_cut");

  // Undo after one cut gives back the uncut surface, its name and its pose.
  const int moved = add(fixtures::sphere(1, 16), "moved");
  scene_->GetActor(moved)->SetPosition(0, 0, 0.5);
  const vtkIdType uncut = scene_->GetPolyData(moved)->GetNumberOfPoints();
  ASSERT_TRUE(scene_->CutWithPlane(moved));
  // The cut writes world coordinates into the surface and resets the pose. The backup must
  // therefore hold the matrix too, or undo would put the surface back 0.5 too low.
  EXPECT_NEAR(scene_->GetActor(moved)->GetMatrix()->GetElement(2, 3), 0, kTolerance);
  scene_->RestoreBackup(moved);
  EXPECT_EQ(scene_->GetSurfaceName(moved), "moved");
  EXPECT_EQ(scene_->GetPolyData(moved)->GetNumberOfPoints(), uncut);
  EXPECT_NEAR(scene_->GetActor(moved)->GetMatrix()->GetElement(2, 3), 0.5, kTolerance);

  const int other = add(fixtures::sphere(1, 16), "other");
  ASSERT_TRUE(scene_->FlipPlane());
  ASSERT_TRUE(scene_->CutWithPlane(other));
  EXPECT_LT(scene_->GetPolyData(other)->GetBounds()[5], kTolerance);

  // Mirroring twice with the plane moved between updates one mirror image.
  const int ball = add(sphereAt(3), "ball");
  const double xPlane[3] = { 1, 0, 0 };
  scene_->SetFixedCutPlane(origin, xPlane);
  ASSERT_TRUE(scene_->MirrorInPlane(ball));
  const int mirror = scene_->GetNumberOfSurfaces() - 1;
  EXPECT_EQ(scene_->GetSurfaceName(mirror), "ball_mirror");
  EXPECT_NEAR(scene_->GetPolyData(mirror)->GetCenter()[0], -3, kTolerance);
  const double shifted[3] = { 1, 0, 0 };
  scene_->SetFixedCutPlane(shifted, xPlane);
  ASSERT_TRUE(scene_->MirrorInPlane(ball));
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), mirror + 1);
  // Reflecting x = 3 in the plane x = 1 gives 2 * 1 - 3 = -1. The surface count above shows that
  // the existing image was updated instead of a second one being added.
  EXPECT_NEAR(scene_->GetPolyData(mirror)->GetCenter()[0], -1, kTolerance);
  // The reflected cells keep their point order, so they face inwards; the normals follow them.
  vtkPolyData* image = scene_->GetPolyData(mirror);
  double n[3], p[3];
  image->GetPointData()->GetNormals()->GetTuple(5, n);
  image->GetPoint(5, p);
  // The image has radius 1 and its centre at (-1, 0, 0), so adding 1 to x turns the point into the
  // outward unit direction. A dot product of -1 means that the normal points exactly the opposite
  // way.
  p[0] += 1;
  EXPECT_NEAR(vtkMath::Dot(n, p), -1, 1e-6);
  // Once the image is removed, mirroring has to notice that it is gone and create a new one
  // instead of updating a stale index.
  scene_->RemoveSurface(mirror);
  ASSERT_TRUE(scene_->MirrorInPlane(ball));
  EXPECT_EQ(lastName(), "ball_mirror");

  // Flip Object twice gives the first geometry back, in world coordinates.
  scene_->GetActor(ball)->SetPosition(0, 2, 0);
  ASSERT_TRUE(scene_->FlipObject(ball));
  // The centre goes to -3, not to -1, so Flip Object reflects about x = 0 and ignores the cut
  // plane, which still lies at x = 1.
  EXPECT_NEAR(scene_->GetPolyData(ball)->GetCenter()[0], -3, kTolerance);
  ASSERT_TRUE(scene_->FlipObject(ball));
  EXPECT_NEAR(scene_->GetPolyData(ball)->GetCenter()[0], 3, kTolerance);
  // The pose offset of 2 in y is now part of the points, and the second flip does not add it
  // again.
  EXPECT_NEAR(scene_->GetPolyData(ball)->GetCenter()[1], 2, kTolerance);
  EXPECT_EQ(scene_->GetSurfaceName(ball), "ball");
}
/// Largest distance between the points of two surfaces with the same point order.
double largestPointDistance(vtkPolyData* a, vtkPolyData* b)
{
  // Compares point i with point i, so b needs at least as many points as a. An empty a gives 0,
  // which would pass as a perfect fit, so check the point count first.
  double largest = 0;
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i)
  {
    largest =
      std::max(largest, std::sqrt(vtkMath::Distance2BetweenPoints(a->GetPoint(i), b->GetPoint(i))));
  }
  return largest;
}

TEST_F(OperationsTest, IcpAppliesTheTransformWhereAsked)
{
  // A shape without symmetries, so that the fit is unique; the scan is the same shape sampled
  // differently and placed off the model in the view.
  auto model = fixtures::bumpyBlob(40);
  // The model's normals are removed so that the check further down can tell whether the
  // registration leaves computed ones behind.
  model->GetPointData()->SetNormals(nullptr);
  auto scanShape = fixtures::bumpyBlob(30);
  const int scan = add(scanShape, "scan");
  const int target = add(model, "model");
  const int other = add(fixtures::pointCloud(3), "other");
  scene_->GetActor(scan)->SetPosition(0.3, -0.2, 0.1);
  scene_->GetActor(scan)->SetOrientation(0, 0, 4);
  vtkNew<vtkMatrix4x4> placement;
  // Copies the values because GetMatrix returns the actor's own matrix, which changes when the
  // scan is later aligned in place.
  placement->DeepCopy(scene_->GetActor(scan)->GetMatrix());
  // The found transform takes the placed scan back onto the model: the inverse placement.
  vtkNew<vtkMatrix4x4> back;
  vtkMatrix4x4::Invert(placement, back);
  // The toolkit's ICP stops when its mean residual stops improving; at about 0.5 % of the
  // shape's size this is still well below the placement itself (0.37 and 4 degrees).
  constexpr double kFit = 0.05;

  C3DScene::ICPParameters copy;
  copy.sourceIndex = scan;
  copy.targetIndex = target;
  // The mode decides what receives the transform: 1 adds an aligned copy of the source, 2 an
  // aligned copy of the other surface, and 0 changes the source itself.
  copy.applyMode = 1;
  ASSERT_TRUE(scene_->IterativeClosestPoint(copy));
  EXPECT_EQ(lastName(), "scan_ICPAlignedTo_model");
  EXPECT_NE(last()->GetPointData()->GetScalars(), nullptr) << "registration errors";
  EXPECT_EQ(scene_->GetPolyData(target)->GetPointData()->GetNormals(), nullptr)
    << "normals are computed for the registration only";
  ASSERT_EQ(last()->GetNumberOfPoints(), scanShape->GetNumberOfPoints());
  EXPECT_LT(largestPointDistance(last(), scanShape), kFit) << "the copy lies on the model";

  C3DScene::ICPParameters toOther = copy;
  toOther.applyMode = 2;
  toOther.otherIndex = other;
  toOther.calculateRegistrationErrors = false;
  ASSERT_TRUE(scene_->IterativeClosestPoint(toOther));
  EXPECT_EQ(lastName(), "other_ICPAlignedTo_model");
  ASSERT_EQ(last()->GetNumberOfPoints(), 3);
  for (vtkIdType i = 0; i < 3; ++i)
  {
    // The fourth component must be 1 for the matrix to apply its translation. GetPoint fills only
    // the first three.
    double p[4] = { 0, 0, 0, 1 }, expected[4];
    scene_->GetPolyData(other)->GetPoint(i, p);
    back->MultiplyPoint(p, expected);
    EXPECT_LT(std::sqrt(vtkMath::Distance2BetweenPoints(last()->GetPoint(i), expected)), kFit)
      << "the other surface moves with the found transform, point " << i;
  }

  // This run comes after the other two because it overwrites the scan and resets its pose, while
  // they need the scan where it was first placed.
  C3DScene::ICPParameters inPlace = copy;
  inPlace.applyMode = 0;
  inPlace.excludeEdgePoints = true;
  const int before = scene_->GetNumberOfSurfaces();
  ASSERT_TRUE(scene_->IterativeClosestPoint(inPlace));
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), before);
  EXPECT_EQ(scene_->GetSurfaceName(scan), "scan_ICPAlignedTo_model");
  EXPECT_NEAR(scene_->GetActor(scan)->GetPosition()[0], 0, kTolerance);
  EXPECT_NEAR(scene_->GetActor(scan)->GetOrientation()[2], 0, kTolerance);
  EXPECT_LT(largestPointDistance(scene_->GetPolyData(scan), scanShape), kFit)
    << "aligned onto the model";

  // Refusals leave the scene alone.
  C3DScene::ICPParameters badTarget = copy;
  // Index 17 and this target fail for different reasons: the target exists but is a point cloud,
  // whereas index 17 is outside the scene.
  badTarget.targetIndex = other;
  EXPECT_FALSE(scene_->IterativeClosestPoint(badTarget));
  EXPECT_EQ(messages_.messages().back().text, "Target must be a triangulated surface");
  C3DScene::ICPParameters badOther = toOther;
  badOther.otherIndex = 17;
  EXPECT_FALSE(scene_->IterativeClosestPoint(badOther));
  EXPECT_EQ(messages_.messages().back().text, "Selected objects not valid!");
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), before);
}

TEST_F(OperationsTest, LongStepsReportTheirProgress)
{
  std::vector<std::pair<std::string, double>> reports;
  // The callback holds a reference to the local list, while the scene belongs to the fixture and
  // outlives the test body. It is therefore cleared at the end, before the list is destroyed.
  scene_->SetProgressCallback(
    [&reports](const std::string& step, double fraction) { reports.emplace_back(step, fraction); });
  const int source = add(fixtures::sphere(1.1, 120), "head");
  const int target = add(fixtures::sphere(1, 40), "skull");
  ASSERT_TRUE(scene_->CompareSurfaces(source, target, false, false, false));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().first, "Comparing");
  EXPECT_EQ(reports.back().second, 1.0);
  // Sorted here means that no fraction is smaller than the one before. Repeats are allowed: 0.2,
  // 0.2, 0.5 passes, but 0.5 followed by 0.2 fails.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end(),
    [](const auto& a, const auto& b) { return a.second < b.second; }));
  scene_->SetProgressCallback({});
}
} // namespace
