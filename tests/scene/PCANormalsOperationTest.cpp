// The PCA Normals command of the scene: oriented unit normals on a noisy closed cloud, where the
// result goes, the inputs it refuses, and the estimate of its lengths.
#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "OperationCatalogue.h"
#include "SceneFixture.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRadius = 10;
const double kCenter[3] = { 5, 0, -2 };

/// `count` points scattered evenly over a sphere, moved along the radius by Gaussian noise of
/// `noiseShare` of the bounding-box diagonal; vertices only, no normals.
vtkSmartPointer<vtkPolyData> noisySphereCloud(int count, double noiseShare = 0.0025)
{
  std::mt19937 random(17);
  std::normal_distribution<double> gaussian(0, 1);
  const double noise = noiseShare * 2 * kRadius * std::sqrt(3.0);
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> vertices;
  for (int i = 0; i < count; ++i)
  {
    double d[3] = { gaussian(random), gaussian(random), gaussian(random) };
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double r = kRadius + noise * gaussian(random);
    const vtkIdType id = points->InsertNextPoint(kCenter[0] + r * d[0] / length,
      kCenter[1] + r * d[1] / length, kCenter[2] + r * d[2] / length);
    vertices->InsertNextCell(1, &id);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  cloud->SetVerts(vertices);
  return cloud;
}

/// The shares of the normals of `cloud` that are of unit length and that point towards `center`
/// (within 60 degrees of the true inward direction).
void normalShares(vtkPolyData* cloud, const double center[3], double& unit, double& inward)
{
  vtkDataArray* normals = cloud->GetPointData()->GetNormals();
  ASSERT_NE(normals, nullptr);
  const vtkIdType n = cloud->GetNumberOfPoints();
  ASSERT_GT(n, 0);
  int unitCount = 0;
  int inwardCount = 0;
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    double normal[3];
    cloud->GetPoint(i, p);
    normals->GetTuple(i, normal);
    const double length =
      std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    unitCount += std::abs(length - 1) < 1e-6 ? 1 : 0;
    const double toCenter[3] = { center[0] - p[0], center[1] - p[1], center[2] - p[2] };
    const double distance =
      std::sqrt(toCenter[0] * toCenter[0] + toCenter[1] * toCenter[1] + toCenter[2] * toCenter[2]);
    const double cosine =
      (normal[0] * toCenter[0] + normal[1] * toCenter[1] + normal[2] * toCenter[2]) /
      (length * distance);
    inwardCount += cosine > 0.5 ? 1 : 0;
  }
  unit = static_cast<double>(unitCount) / n;
  inward = static_cast<double>(inwardCount) / n;
}

class PCANormalsOperation : public fixtures::SceneFixture
{
protected:
  /// PCANormals with the dialog's defaults (adaptive) apart from the destination.
  bool runDefaults(int index, bool replace, bool visualise = false)
  {
    return scene_->PCANormals(
      index, replace, true, true, false, visualise, false, 2.5, -1, 2, 1, 500, 2.5);
  }
};
} // namespace

TEST_F(PCANormalsOperation, NoisySphereGetsUnitNormalsAllPointingInwardWhereTheSourceIsShown)
{
  const auto cloud = noisySphereCloud(3000);
  const int index = add(cloud, "scan");
  const double shift[3] = { 20, -4, 3 };
  scene_->GetActor(index)->SetPosition(shift[0], shift[1], shift[2]);
  const double shownCenter[3] = { kCenter[0] + shift[0], kCenter[1] + shift[1],
    kCenter[2] + shift[2] };

  kelvora::ScopedUserMessageCapture messages;
  ASSERT_TRUE(runDefaults(index, false, true)) << messages.text();
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 3);
  EXPECT_EQ(scene_->GetSurfaceName(1), "scan_PCANormals");
  EXPECT_EQ(scene_->GetSurfaceName(2), "scan_PCANormals_LineNormals");
  EXPECT_EQ(scene_->GetLastResults(), (std::vector<int>{ 1, 2 }));
  EXPECT_EQ(scene_->GetPolyData(index)->GetPointData()->GetNormals(), nullptr);
  EXPECT_EQ(scene_->GetPolyData(index)->GetNumberOfPoints(), 3000);

  vtkPolyData* result = scene_->GetPolyData(1);
  // The cleaning drops points whose neighbourhood fits no plane well; most of a sphere stays.
  EXPECT_GT(result->GetNumberOfPoints(), 2000);
  EXPECT_LE(result->GetNumberOfPoints(), 3000);
  double unit = 0;
  double inward = 0;
  normalShares(result, shownCenter, unit, inward);
  EXPECT_EQ(unit, 1.0);
  EXPECT_GE(inward, 0.98);

  // Replacing puts the oriented cloud, in world coordinates, into the source and resets its pose.
  ASSERT_TRUE(runDefaults(index, true)) << messages.text();
  EXPECT_EQ(scene_->GetLastResults(), std::vector<int>{ index });
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 3);
  EXPECT_EQ(scene_->GetSurfaceName(index), "scan");
  const double* position = scene_->GetActor(index)->GetPosition();
  EXPECT_EQ(position[0], 0);
  EXPECT_EQ(position[1], 0);
  normalShares(scene_->GetPolyData(index), shownCenter, unit, inward);
  EXPECT_GE(inward, 0.98);
  EXPECT_EQ(messages.text(), "");
}

TEST_F(PCANormalsOperation, TheInputsNormalsDecideTheSignWhenAsked)
{
  // Normals pointing out of the sphere, and the vote asked to follow them: the result points out
  // too (the reconstruction reverses such normals; this command keeps the user's sign).
  const auto cloud = noisySphereCloud(3000);
  vtkNew<vtkDoubleArray> outward;
  outward->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cloud->GetPoint(i, p);
    const double d[3] = { p[0] - kCenter[0], p[1] - kCenter[1], p[2] - kCenter[2] };
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    outward->InsertNextTuple3(d[0] / length, d[1] / length, d[2] / length);
  }
  cloud->GetPointData()->SetNormals(outward);
  const int index = add(cloud, "scan");
  kelvora::ScopedUserMessageCapture messages;
  ASSERT_TRUE(
    scene_->PCANormals(index, false, true, true, true, false, false, 2.5, -1, 2, 1, 500, 2.5))
    << messages.text();
  double unit = 0;
  double inward = 0;
  normalShares(scene_->GetPolyData(index + 1), kCenter, unit, inward);
  EXPECT_LE(inward, 0.02);
}

TEST_F(PCANormalsOperation, ANoisyCloudKeepsNearlyAllItsPointsWithTheDefaults)
{
  // Noise about as large as the point spacing: the measured lengths would keep a fragment (a few
  // hundred points); the neighbourhoods sized to the noise keep nearly everything, inwards.
  const int index = add(noisySphereCloud(3000, 0.012), "noisy");
  kelvora::ScopedUserMessageCapture messages;
  ASSERT_TRUE(runDefaults(index, false)) << messages.text();
  ASSERT_EQ(scene_->GetNumberOfSurfaces(), 2);
  EXPECT_GT(scene_->GetPolyData(1)->GetNumberOfPoints(), 2850);
  double unit = 0;
  double inward = 0;
  normalShares(scene_->GetPolyData(1), kCenter, unit, inward);
  EXPECT_EQ(unit, 1.0);
  EXPECT_GT(inward, 0.995);
  EXPECT_TRUE(messages.messages().empty()) << messages.text();
}

TEST_F(PCANormalsOperation, ManualLengthsThatCannotSuitTheCloudAreWarnedAboutFirst)
{
  // The sphere's diagonal is about 35 and its spacing about 0.5: a radius of 20 reaches more than
  // half of it; the dialog's 2 and 2.5 suit it.
  const int index = add(noisySphereCloud(1500), "ball");
  const struct
  {
    double radius;
    bool warned;
  } cases[] = { { 20, true }, { 2, false } };
  for (const auto& c : cases)
  {
    kelvora::ScopedUserMessageCapture messages;
    scene_->PCANormals(index, false, true, true, false, false, true, 2.5, -1, c.radius, 1, 10, 2.5);
    const std::string text = messages.text();
    EXPECT_EQ(text.find("The search radius " + kelvora::formatNumber(c.radius) + " reaches") !=
        std::string::npos,
      c.warned)
      << text;
    if (c.warned)
    {
      EXPECT_EQ(messages.messages()[0].severity, kelvora::MessageSeverity::Warning);
      EXPECT_NE(text.find("measured point spacing 0."), std::string::npos) << text;
      EXPECT_NE(text.find("kelvora-cli estimate-pca-parameters FILE"), std::string::npos) << text;
    }
  }
}

TEST_F(PCANormalsOperation, RefusalsLeaveTheSceneUnchanged)
{
  const int tiny = add(fixtures::pointCloud(3), "tiny");
  const int sphere = add(noisySphereCloud(500), "ball");
  struct Case
  {
    const char* what;
    int index;
    bool manual;
    double radiusFactor;
    double searchRadius;
    const char* message;
  };
  const Case cases[] = {
    { "three points, adaptive", tiny, false, 2.5, 2, "Could not calculate input statistics" },
    { "three points, manual", tiny, true, 2.5, 2, "Could not calculate normals" },
    { "index past the end", 2, false, 2.5, 2, "Selected object not valid!" },
    { "negative index", -1, false, 2.5, 2, "Selected object not valid!" },
    { "zero radius factor", sphere, false, 0, 2, "radius factor" },
    { "negative search radius", sphere, true, 2.5, -1, "search radius" },
    { "infinite search radius", sphere, true, 2.5, INFINITY, "search radius" },
  };
  for (const Case& c : cases)
  {
    kelvora::ScopedUserMessageCapture messages;
    EXPECT_FALSE(scene_->PCANormals(c.index, false, true, true, false, true, c.manual,
      c.radiusFactor, -1, c.searchRadius, 1, 0, 2))
      << c.what;
    EXPECT_NE(messages.text().find(c.message), std::string::npos)
      << c.what << ": " << messages.text();
    EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2) << c.what;
    EXPECT_TRUE(scene_->GetLastResults().empty()) << c.what;
    EXPECT_EQ(scene_->GetPolyData(tiny)->GetNumberOfPoints(), 3) << c.what;
    EXPECT_EQ(scene_->GetPolyData(sphere)->GetPointData()->GetNormals(), nullptr) << c.what;
  }
  // Replacing a three-point cloud fails the same way and keeps it.
  kelvora::ScopedUserMessageCapture messages;
  EXPECT_FALSE(runDefaults(tiny, true));
  EXPECT_EQ(scene_->GetPolyData(tiny)->GetNumberOfPoints(), 3);
  EXPECT_EQ(scene_->GetSurfaceName(tiny), "tiny");
}

TEST_F(PCANormalsOperation, EstimatedLengthsFollowTheSpacingOfTheCloud)
{
  // Two 31 x 31 grids of points with spacings 0.2 and 0.8.
  const int fine = add(fixtures::flatGrid(30, 3, 0, false), "fine");
  const int coarse = add(fixtures::flatGrid(30, 12, 0, false), "coarse");
  double radius[2] = { 0, 0 };
  double plane[2] = { 0, 0 };
  int component[2] = { 0, 0 };
  double neighbour[2] = { 0, 0 };
  kelvora::ScopedUserMessageCapture messages;
  ASSERT_TRUE(
    scene_->EstimatePCAParameters(fine, 2.5, radius[0], plane[0], component[0], neighbour[0]))
    << messages.text();
  ASSERT_TRUE(
    scene_->EstimatePCAParameters(coarse, 3, radius[1], plane[1], component[1], neighbour[1]))
    << messages.text();
  EXPECT_NEAR(radius[0], 2.5 * 0.2, 1e-9);
  EXPECT_NEAR(plane[0], 0.2, 1e-9);
  EXPECT_NEAR(neighbour[0], 0.2, 1e-5); // mean + 6 sdev of rounded distances
  EXPECT_NEAR(radius[1], 3 * 0.8, 1e-9);
  EXPECT_NEAR(plane[1], 0.8, 1e-9);
  EXPECT_NEAR(neighbour[1], 0.8, 1e-5); // mean + 6 sdev of rounded distances
  EXPECT_EQ(component[0], 9);           // 1 % of 961 points
  EXPECT_EQ(component[1], 9);

  // A too small cloud, an invalid index and a bad factor leave the outputs as they were.
  const int tiny = add(fixtures::pointCloud(3), "tiny");
  for (const auto& [index, factor] :
    { std::pair{ tiny, 2.5 }, std::pair{ 7, 2.5 }, std::pair{ fine, -1.0 } })
  {
    double r = -5;
    double p = -5;
    int c = -5;
    double d = -5;
    kelvora::ScopedUserMessageCapture refused;
    EXPECT_FALSE(scene_->EstimatePCAParameters(index, factor, r, p, c, d)) << index;
    EXPECT_FALSE(refused.text().empty()) << index;
    EXPECT_EQ(r, -5);
    EXPECT_EQ(c, -5);
  }
}
