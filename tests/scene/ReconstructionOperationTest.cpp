// The MRF Surface Reconstruction command of the scene: its four results, replacing the source,
// object coordinates, the thinning of the input and the requests it refuses.
#include "../reconstruction/CloudFixtures.h"
#include "C3DScene.h"
#include "Fixtures.h"
#include "SceneFixture.h"
#include "SurfaceChecks.h"

#include <vtkActor.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kRadius = 10;
/// Points on the whole sphere the dome is cut from: about half of them are on the dome.
constexpr int kDomeSpherePoints = 4000;

/// The points of a noisy sphere of radius 10 around the origin with z above 0: a one-sided scan
/// whose closed reconstruction balloons below the data, which the crop must remove. The exact
/// outward normals are the point normals when `withNormals`.
vtkSmartPointer<vtkPolyData> dome(int spherePoints, bool withNormals)
{
  const auto sphere = fixtures::noisySphere(spherePoints, kRadius, 0.05, 21);
  vtkDataArray* trueNormals = sphere->GetPointData()->GetArray("TrueNormals");
  fixtures::CloudBuilder builder;
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    double p[3];
    sphere->GetPoint(i, p);
    if (p[2] > 0)
    {
      builder.add(p, trueNormals->GetTuple3(i));
    }
  }
  auto cloud = builder.cloud();
  if (withNormals)
  {
    cloud->GetPointData()->SetNormals(cloud->GetPointData()->GetArray("TrueNormals"));
  }
  return cloud;
}

/// The dialog's values for every setting but the input type and the thinning.
struct Request
{
  int index = 0;
  bool replace = false;
  bool recomputeNormals = true;
  bool consistentNormals = true;
  int inputType = 0;
  int maxPoints = -1;
  int pointsPerDistance = 5;
  double triangleSizeFactor = 1.0;
};

class ReconstructionOperation : public fixtures::SceneFixture
{
protected:
  bool run(const Request& r)
  {
    constexpr int kDifferenceOfLaplacians = 0;
    return scene_->MRFSurfaceReconstruction(r.index, r.replace, r.recomputeNormals,
      kDifferenceOfLaplacians, false, true, r.consistentNormals, r.inputType, r.maxPoints, -1,
      r.pointsPerDistance, r.triangleSizeFactor, false);
  }
};
} // namespace

TEST_F(ReconstructionOperation, FourResultsInObjectCoordinatesWithOnlyTheCropShown)
{
  const int index = add(dome(kDomeSpherePoints, false), "scan");
  // Moved in the view: the results are computed from the stored points and not moved.
  scene_->GetActor(index)->SetPosition(100, 0, 0);

  ASSERT_TRUE(run({})) << messages_.text();
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 5);
  EXPECT_EQ(scene_->GetLastResults(), (std::vector<int>{ 1, 2, 3, 4 }));
  const std::array<const char*, 4> names = { "scan_MRFSurface", "scan_MRFSurface_Cropped",
    "scan_MRFSurface_AggresiveCrop", "scan_NormalData" };
  const std::array<int, 4> visible = { 0, 1, 0, 0 };
  for (int k = 0; k < 4; ++k)
  {
    EXPECT_EQ(scene_->GetSurfaceName(k + 1), names[k]);
    EXPECT_EQ(scene_->GetActor(k + 1)->GetVisibility(), visible[k]) << names[k];
    const double* position = scene_->GetActor(k + 1)->GetPosition();
    EXPECT_EQ(position[0], 0) << names[k];
  }

  vtkPolyData* whole = scene_->GetPolyData(1);
  vtkPolyData* cropped = scene_->GetPolyData(2);
  EXPECT_GT(fixtures::boundaryEdgeCount(cropped), 0);
  EXPECT_EQ(cropped->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(scene_->GetPolyData(4)->GetNumberOfPolys(), 0);
  EXPECT_NE(scene_->GetPolyData(4)->GetPointData()->GetNormals(), nullptr);
  // The whole surface balloons below the dome; the crop keeps only the covered top, where the
  // stored points are (around the origin, not around x = 100).
  double wholeBounds[6];
  double croppedBounds[6];
  whole->GetBounds(wholeBounds);
  cropped->GetBounds(croppedBounds);
  // (The whole surface reaches down to about -0.56 radii, the crop to about -0.2: the data's
  // rim at 0 and the crop's reach below it.)
  EXPECT_LT(wholeBounds[4], -0.4 * kRadius);
  EXPECT_GT(croppedBounds[4], -0.3 * kRadius);
  EXPECT_NEAR(0.5 * (croppedBounds[0] + croppedBounds[1]), 0, 0.1 * kRadius);
  EXPECT_NEAR(croppedBounds[1], kRadius, 0.1 * kRadius);
  EXPECT_EQ(scene_->GetPolyData(index)->GetNumberOfPolys(), 0) << "the source is unchanged";
}

TEST_F(ReconstructionOperation, ReplacingPutsOnlyTheCroppedSurfaceIntoTheSource)
{
  const int index = add(dome(kDomeSpherePoints, false), "scan");
  Request replace;
  replace.replace = true;
  ASSERT_TRUE(run(replace)) << messages_.text();
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
  EXPECT_EQ(scene_->GetLastResults(), std::vector<int>{ index });
  EXPECT_EQ(scene_->GetSurfaceName(index), "scan");
  vtkPolyData* replaced = scene_->GetPolyData(index);
  EXPECT_GT(replaced->GetNumberOfPolys(), 200);
  EXPECT_EQ(replaced->GetPointData()->GetScalars(), nullptr);
  // The cropped surface, not the whole one that balloons below the dome.
  double bounds[6];
  replaced->GetBounds(bounds);
  EXPECT_GT(bounds[4], -0.3 * kRadius);
  EXPECT_EQ(scene_->GetActor(index)->GetVisibility(), 1);
}

TEST_F(ReconstructionOperation, ThinningACloudKeepsItsGoodNormals)
{
  // Good normals are used as they are: no estimate, no orientation, so the oriented cloud is the
  // thinned input itself. Its points must be points of the cloud, each once, with their normals,
  // reversed: they point out of the dome, and the reconstruction needs them pointing in.
  const auto cloud = dome(kDomeSpherePoints, true);
  add(cloud, "scan");
  Request r;
  r.inputType = 2;
  r.recomputeNormals = false;
  r.consistentNormals = false;
  r.maxPoints = 1000;
  ASSERT_TRUE(run(r)) << messages_.text();
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 5);
  vtkPolyData* used = scene_->GetPolyData(4);
  ASSERT_EQ(used->GetNumberOfPoints(), 1000);
  vtkDataArray* normals = used->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  int inward = 0;
  for (vtkIdType i = 0; i < used->GetNumberOfPoints(); ++i)
  {
    double p[3];
    double n[3];
    used->GetPoint(i, p);
    normals->GetTuple(i, n);
    const double cosine = (p[0] * n[0] + p[1] * n[1] + p[2] * n[2]) /
      std::sqrt(
        (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) * (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
    inward += cosine < -0.9999 ? 1 : 0;
  }
  EXPECT_EQ(inward, 1000);
  EXPECT_NE(
    console_.standardText().find("The input's normals point out of the object"), std::string::npos);
  EXPECT_GT(scene_->GetPolyData(2)->GetNumberOfPolys(), 200);
}

TEST_F(ReconstructionOperation, RefusalsLeaveTheSceneUnchanged)
{
  const int cloud = add(dome(600, false), "scan");
  const int tiny = add(fixtures::pointCloud(3), "tiny");
  struct Case
  {
    const char* what;
    Request request;
    const char* message;
  };
  const auto with = [](int index, auto change)
  {
    Request r;
    r.index = index;
    change(r);
    return r;
  };
  const Case cases[] = {
    { "invalid index", with(5, [](Request&) {}), "Selected object not valid!" },
    { "no selection", with(-1, [](Request&) {}), "Selected object not valid!" },
    { "good normals missing", with(cloud, [](Request& r) { r.inputType = 2; }),
      "Selected input does not have normals: choose the input type \"Points with no normals\"" },
    { "approximate normals missing", with(cloud, [](Request& r) { r.inputType = 4; }),
      "Selected input does not have normals" },
    { "no points to use", with(cloud, [](Request& r) { r.maxPoints = 0; }),
      "maximum number of points to use must be -1 (all points) or at least 1, not 0" },
    { "too few points to use", with(cloud, [](Request& r) { r.maxPoints = 3; }),
      "a surface needs at least 5" },
    { "too few points", with(tiny, [](Request&) {}), "a surface needs at least 5" },
    { "no points per estimate", with(cloud, [](Request& r) { r.pointsPerDistance = 0; }),
      "points per distance estimate must be at least 1" },
    { "flat triangles", with(cloud, [](Request& r) { r.triangleSizeFactor = 0; }),
      "triangle size factor must be a number greater than 0" },
    { "unknown input type", with(cloud, [](Request& r) { r.inputType = 6; }),
      "input type must be 0 to 5" },
  };
  for (const Case& c : cases)
  {
    kelvora::ScopedUserMessageCapture messages;
    EXPECT_FALSE(run(c.request)) << c.what;
    EXPECT_NE(messages.text().find(c.message), std::string::npos)
      << c.what << ": " << messages.text();
    EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2) << c.what;
    EXPECT_TRUE(scene_->GetLastResults().empty()) << c.what;
    EXPECT_EQ(scene_->GetPolyData(cloud)->GetNumberOfPolys(), 0) << c.what;
    EXPECT_EQ(scene_->GetPolyData(tiny)->GetNumberOfPoints(), 3) << c.what;
  }
}
