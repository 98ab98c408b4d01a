// The Remesh command of the scene: the uniform and the scalar-driven remeshing, where the result
// goes and how it is named, the average edge length estimate and the inputs it refuses.
#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "HXMConversion.h"
#include "HalfedgeMesh.h"
#include "SceneFixture.h"
#include "TempFolder.h"
#include "UserMessage.h"
#include "VTKReferenceSurfaces.h"

#include <vtkActor.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
/// A closed sphere of radius 1 whose points are moved in and out by up to 2 %.
vtkSmartPointer<vtkPolyData> noisySphere()
{
  // The radius of 1 is what the later bounds rest on: edge lengths near 0.1, heights from about -1
  // to 1, and an offset that is large next to the sphere.
  auto sphere = fixtures::sphere(1, 24);
  // Drops the point arrays, so the sphere has no scalars until a test attaches some. The refusal
  // for missing scalars depends on this.
  sphere->GetPointData()->Initialize();
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    double p[3];
    sphere->GetPoint(i, p);
    // The sine of the index stands in for random noise, so repeated calls build the same sphere
    // and point counts can be compared with a fresh one. The factor stays within 0.98 and 1.02:
    // point 0 keeps its place, and point 1 gets 1 + 0.02 * sin(7), about 1.013.
    const double scale = 1 + 0.02 * std::sin(7.0 * static_cast<double>(i));
    sphere->GetPoints()->SetPoint(i, p[0] * scale, p[1] * scale, p[2] * scale);
  }
  return sphere;
}

/// The largest distance of a point of `surface`, moved by -offset, from `reference`.
double largestDistance(vtkPolyData* surface, vtkPolyData* reference, const double offset[3])
{
  std::vector<HMesh::Vec3d> queries;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double p[3];
    surface->GetPoint(i, p);
    // The offset is subtracted, which takes a surface stored at its shown place back to the
    // reference. With offset (3, -1, 2), the point (4, -1, 2) is looked up at (1, 0, 0).
    queries.emplace_back(p[0] - offset[0], p[1] - offset[1], p[2] - offset[2]);
  }
  std::vector<HMesh::Vec3d> closest;
  std::vector<double> distance2;
  // One call answers the whole batch. The distances are measured to the cells of the reference, so
  // a new point in the middle of an input triangle counts as lying on it.
  HMesh::CellLocatorProjector(reference).closestPoints(queries, closest, distance2);
  double largest = 0;
  for (double d2 : distance2)
  {
    // The projector gives squared distances, while callers compare the result with lengths.
    largest = std::max(largest, std::sqrt(d2));
  }
  return largest;
}

/// Converts the result and checks that it is a valid closed triangle mesh; returns the share of
/// its edges within [0.8 L, 4/3 L].
double closedShareWithin(vtkPolyData* result, double target)
{
  HMesh::HalfedgeMesh mesh;
  // The checks here are EXPECT and not ASSERT, because googletest's fatal assertions can be used
  // only in functions that return void.
  EXPECT_TRUE(HMesh::VTK2HXMFaceByFace(result, mesh));
  EXPECT_TRUE(mesh.valid());
  int boundary = 0;
  for (HMesh::VertexID v : mesh.vertices())
  {
    boundary += mesh.isBoundary(v) ? 1 : 0;
  }
  EXPECT_EQ(boundary, 0);
  int within = 0;
  int edges = 0;
  // In a closed mesh an edge is visited through both of its half-edges. That doubles the numerator
  // and the denominator alike, so the share is not affected.
  for (HMesh::HalfEdgeID h : mesh.halfedges())
  {
    const double length = mesh.length(h);
    // Both ends of the interval count as within. A target of 0.15 accepts lengths from 0.12 to
    // 0.2.
    within += (length >= 0.8 * target && length <= 4.0 / 3.0 * target) ? 1 : 0;
    ++edges;
  }
  // A mesh without edges gives 0 instead of a division by zero, and so fails a caller that asks
  // for a share above 0.8.
  return edges ? static_cast<double>(within) / edges : 0;
}

using RemeshOperation = fixtures::SceneFixture;
} // namespace

TEST_F(RemeshOperation, UniformResultIsClosedOnTheInputAtTheTargetLengthWhereTheSourceIsShown)
{
  const auto input = noisySphere();
  const double average = HMesh::AverageEdgeLength(input);
  // 0 stands for the surface's own average edge length.
  for (const double given : { 0.0, 1.6 * average })
  {
    // Starts both passes from an empty scene, so that the source is surface 0 and the result
    // surface 1 each time.
    scene_->RemoveAllSurfaces();
    const int index = add(input, "scan");
    const double shown[3] = { 3, -1, 2 };
    scene_->GetActor(index)->SetPosition(shown[0], shown[1], shown[2]);
    kelvora::ScopedUserMessageCapture messages;
    ASSERT_TRUE(scene_->RemeshSurface(index, false, false, given)) << messages.text();
    ASSERT_EQ(scene_->GetNumberOfSurfaces(), 2);
    EXPECT_EQ(scene_->GetLastResults(), std::vector<int>{ 1 });
    EXPECT_EQ(scene_->GetSurfaceName(1), "scan_UniformRemeshed");
    EXPECT_EQ(scene_->GetPolyData(index)->GetNumberOfPoints(), input->GetNumberOfPoints());
    vtkPolyData* result = scene_->GetPolyData(1);
    // Turns the 0 back into the length it stands for, since the share of good edges must be
    // measured against a real length.
    const double target = given == 0 ? average : given;
    EXPECT_GT(closedShareWithin(result, target), 0.8) << given;
    // The new surface holds the geometry at the place the source was shown.
    EXPECT_LT(largestDistance(result, input, shown), 1e-5 * average) << given;
    const double none[3] = { 0, 0, 0 };
    // The counterpart of the check above: compared without the offset, the result must be far
    // away. The offset is about 3.7 long, so a result left in the source's stored coordinates
    // would fail here.
    EXPECT_GT(largestDistance(result, input, none), 1) << given;
  }
  // The captured console text covers both passes, so it is enough if one of them printed the
  // phrase.
  EXPECT_NE(console_.standardText().find("It#9 "), std::string::npos);
  EXPECT_NE(console_.standardText().find("Average edge length: "), std::string::npos);
}

TEST_F(RemeshOperation, ReplaceKeepsTheRecordAndItsPoseAndTakesTheName)
{
  const auto input = noisySphere();
  // Occupies index 0, so the remeshed surface is not the first. Writing the result to a fixed
  // index would then show in the checks below.
  add(fixtures::triangle(), "other");
  const int index = add(input, "scan");
  scene_->GetActor(index)->SetPosition(1, 2, 3);
  // The number of points falls roughly with the square of the edge length. Doubling it leaves
  // about a quarter, well below the half that is checked.
  const double target = 2 * HMesh::AverageEdgeLength(input);
  ASSERT_TRUE(scene_->RemeshSurface(index, true, false, target));
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_->GetLastResults(), std::vector<int>{ index });
  EXPECT_EQ(scene_->GetSurfaceName(index), "scan_UniformRemeshed");
  vtkPolyData* result = scene_->GetPolyData(index);
  // Twice the length: far fewer points, still the same surface in stored coordinates.
  EXPECT_LT(result->GetNumberOfPoints(), input->GetNumberOfPoints() / 2);
  const double none[3] = { 0, 0, 0 };
  // No offset here, unlike for a new surface: the record keeps its pose, so moving the geometry as
  // well would shift it twice on screen.
  EXPECT_LT(largestDistance(result, input, none), 1e-5 * target);
  double position[3];
  scene_->GetActor(index)->GetPosition(position);
  EXPECT_EQ(position[0], 1);
  EXPECT_EQ(position[2], 3);
}

TEST_F(RemeshOperation, ScalarsGiveTheLocalTargetLengths)
{
  // Target lengths growing by a factor of four from the bottom (z = -1) to the top (z = 1).
  const auto input = noisySphere();
  const double average = HMesh::AverageEdgeLength(input);
  vtkNew<vtkDoubleArray> lengths;
  for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
  {
    double p[3];
    input->GetPoint(i, p);
    // The length is 0.6 averages at z = -1, 1.5 at z = 0 and 2.4 at z = 1. The noise can carry a
    // point slightly past these ends, but the length stays positive.
    lengths->InsertNextValue(average * (0.6 + 0.9 * (p[2] + 1)));
  }
  input->GetPointData()->SetScalars(lengths);
  const int index = add(input, "scan");
  ASSERT_TRUE(scene_->RemeshSurface(index, false, true, 0));
  EXPECT_EQ(scene_->GetSurfaceName(1), "scan_remeshedUsingScalars");
  vtkPolyData* result = scene_->GetPolyData(1);
  // The returned share is ignored, because the target varies over the surface and no single length
  // fits. The call is made for its checks that the result is valid and closed.
  closedShareWithin(result, average);
  // Points lie denser where the lengths are short.
  int below = 0;
  int above = 0;
  for (vtkIdType i = 0; i < result->GetNumberOfPoints(); ++i)
  {
    (result->GetPoint(i)[2] < 0 ? below : above)++;
  }
  // Density goes with one over the squared length, and a sphere has equal area per unit of height.
  // Summed over the halves this gives about four points below for one above, so asking for more
  // than two leaves room.
  EXPECT_GT(below, 2 * above);
}

TEST_F(RemeshOperation, RefusedInputsLeaveTheSceneAsItWas)
{
  auto floatScalars = noisySphere();
  vtkNew<vtkFloatArray> values;
  values->SetNumberOfValues(floatScalars->GetNumberOfPoints());
  // A usable edge length for a unit sphere, so that the type of the array, not its values, is the
  // reason for the refusal.
  values->Fill(0.2f);
  floatScalars->GetPointData()->SetScalars(values);
  const int sphere = add(noisySphere(), "scan");
  const int cloud = add(fixtures::pointCloud(10), "cloud");
  // The surfaces have the indices 0, 1 and 2, which makes 3 the first index past the end in the
  // cases below.
  const int floats = add(floatScalars, "floats");
  struct Case
  {
    const char* name;
    std::function<bool(C3DScene&)> run;
    const char* message;
  };
  const Case cases[] = {
    { "negative length", [&](C3DScene& s) { return s.RemeshSurface(sphere, false, false, -0.1); },
      "The target edge length must be 0 (the surface's own average edge length) or greater, "
      "not -0.1\n" },
    { "undefined length",
      [&](C3DScene& s) { return s.RemeshSurface(sphere, true, false, std::nan("")); },
      "The target edge length must be 0 (the surface's own average edge length) or greater, "
      "not nan\n" },
    { "point cloud", [&](C3DScene& s) { return s.RemeshSurface(cloud, false, false, 0); },
      "cloud has no polygons; remeshing needs a triangle surface\n" },
    { "index past the end", [&](C3DScene& s) { return s.RemeshSurface(3, false, false, 0); },
      "Selected object not valid!\n" },
    { "no selection", [&](C3DScene& s) { return s.RemeshSurface(-1, true, false, 0); },
      "Selected object not valid!\n" },
    { "scalars asked, none there",
      [&](C3DScene& s) { return s.RemeshSurface(sphere, true, true, 0); },
      "Selected object does not contain scalar values\n" },
    { "scalars not doubles", [&](C3DScene& s) { return s.RemeshSurface(floats, true, true, 0); },
      "Something went wrong in remeshing\n" },
  };
  for (const Case& c : cases)
  {
    // A capture of its own for each case, so the exact comparison below sees just that case's
    // messages.
    kelvora::ScopedUserMessageCapture messages;
    EXPECT_FALSE(c.run(*scene_)) << c.name;
    EXPECT_EQ(messages.text(), c.message) << c.name;
    EXPECT_EQ(scene_->GetNumberOfSurfaces(), 3) << c.name;
    EXPECT_TRUE(scene_->GetLastResults().empty()) << c.name;
    EXPECT_EQ(scene_->GetSurfaceName(sphere), "scan") << c.name;
    EXPECT_EQ(scene_->GetSurfaceName(floats), "floats") << c.name;
    // Several cases ask to replace the source, so a refusal that came too late would show up as a
    // changed name or point count.
    EXPECT_EQ(scene_->GetPolyData(sphere)->GetNumberOfPoints(), noisySphere()->GetNumberOfPoints())
      << c.name;
    EXPECT_EQ(scene_->GetPolyData(floats)->GetNumberOfPoints(), floatScalars->GetNumberOfPoints())
      << c.name;
  }
  // The float case tells the user only that something went wrong; the actual reason goes to the
  // console's error text.
  EXPECT_NE(console_.errorText().find("No scalars to use for target length"), std::string::npos);
}

TEST_F(RemeshOperation, AverageEdgeLengthEstimate)
{
  const auto input = noisySphere();
  const int sphere = add(input, "scan");
  const int cloud = add(fixtures::pointCloud(5), "cloud");
  // A value that no average can have, so a successful call must have written its own.
  double length = -1;
  {
    kelvora::ScopedUserMessageCapture messages;
    ASSERT_TRUE(scene_->EstimateAverageEdgeLength(sphere, length));
    EXPECT_TRUE(messages.messages().empty());
  }
  EXPECT_DOUBLE_EQ(length, HMesh::AverageEdgeLength(input));
  // Between the shortest and the longest edge of a 24 x 24 unit sphere.
  EXPECT_GT(length, 0.05);
  EXPECT_LT(length, 0.3);

  const std::string noAverage = "Could not compute average edge length of selected object\n";
  kelvora::ScopedUserMessageCapture messages;
  EXPECT_FALSE(scene_->EstimateAverageEdgeLength(cloud, length));
  EXPECT_EQ(messages.text(), noAverage);
  EXPECT_FALSE(scene_->EstimateAverageEdgeLength(2, length));
  // The capture still holds the text of the first failure. Index 2 is one past the end and adds
  // two lines: the invalid selection and then the failed average.
  EXPECT_EQ(messages.text(), noAverage + "Selected object not valid!\n" + noAverage);
  // A failure resets the output to 0 and does not leave the earlier average in it.
  EXPECT_EQ(length, 0);
}
