// Tests of the oriented point set distance field.
//
// Sign convention: the clouds carry INWARD-pointing normals (as the orientation by voting leaves
// them), so the field is positive outside the surface and negative inside; the true signed
// distances below use the same convention.
#include "ConsoleOutput.h"
#include "vtkOrientedPointSetDistanceFilter2.h"

#include <vtkCallbackCommand.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using Vec = std::array<double, 3>;

/// A cloud of points with exact inward normals and the true signed distance of its surface
/// (positive outside).
struct Shape
{
  std::string name;
  vtkSmartPointer<vtkPolyData> cloud;
  // The exact reference that the computed field is compared with, evaluated at voxel positions.
  std::function<double(const Vec&)> signedDistance;
  /// False where the surface is not smooth enough near x for a distance estimate from a few
  /// neighbours to be exact (the edges of the box); used only by the accuracy check.
  std::function<bool(const Vec&)> smoothNear = [](const Vec&) { return true; };
};

/// Builds a cloud from points and their outward unit normals, stored inward; each point moves
/// along its normal by Gaussian noise of standard deviation `noise`.
vtkSmartPointer<vtkPolyData> cloudOf(
  const std::vector<Vec>& points, const std::vector<Vec>& outward, double noise, unsigned seed)
{
  // A fixed seed gives the same noise on each run, so the error bounds of the tests do not depend
  // on chance.
  std::mt19937 generator(seed);
  // The distribution requires a positive standard deviation, so 1.0 takes its place for a cloud
  // without noise; no sample is drawn in that case.
  std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
  vtkNew<vtkPoints> pts;
  // vtkPoints stores floats by default, and their rounding would exceed the 1e-9 tolerances used
  // by the tests below.
  pts->SetDataTypeToDouble();
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    const double t = noise > 0 ? gauss(generator) : 0.0;
    const Vec& n = outward[i];
    const vtkIdType id = pts->InsertNextPoint(
      points[i][0] + t * n[0], points[i][1] + t * n[1], points[i][2] + t * n[2]);
    verts->InsertNextCell(1, &id);
    // The sign flip turns the outward normal into the stored inward one: outward (0, 0, 1) is
    // stored as (0, 0, -1).
    normals->InsertNextTuple3(-n[0], -n[1], -n[2]);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(pts);
  cloud->SetVerts(verts);
  cloud->GetPointData()->SetNormals(normals);
  return cloud;
}

/// Sphere of radius 1 around the origin (Fibonacci spiral points).
Shape sphere(int n, double noise)
{
  std::vector<Vec> points, outward;
  const double goldenAngle = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    // The half step keeps z strictly between -1 and 1, so no point falls on a pole. With n = 3000
    // the first z is 1 - 1/3000, and equal steps in z give each point an equal share of the
    // sphere's area.
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const Vec u = { r * std::cos(goldenAngle * i), r * std::sin(goldenAngle * i), z };
    points.push_back(u);
    // On a unit sphere around the origin the position is also the outward unit normal.
    outward.push_back(u);
  }
  return { "sphere", cloudOf(points, outward, noise, 7),
    [](const Vec& x) { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) - 1.0; } };
}

/// Torus around the z axis, tube centre radius 1, tube radius 0.4.
Shape torus(int ringSteps, int tubeSteps, double noise)
{
  // Both radii are constexpr so that the distance lambda below can use them without capturing
  // them; it is called long after this function has returned.
  constexpr double R = 1.0;
  constexpr double r = 0.4;
  std::vector<Vec> points, outward;
  for (int i = 0; i < ringSteps; ++i)
  {
    // Neither angle reaches 2 pi, since i and j stop one step short, so the seams of the ring and
    // of the tube get no duplicate points.
    const double phi = 2 * M_PI * i / ringSteps;
    for (int j = 0; j < tubeSteps; ++j)
    {
      const double theta = 2 * M_PI * j / tubeSteps;
      const Vec n = { std::cos(theta) * std::cos(phi), std::cos(theta) * std::sin(phi),
        std::sin(theta) };
      points.push_back({ R * std::cos(phi) + r * n[0], R * std::sin(phi) + r * n[1], r * n[2] });
      outward.push_back(n);
    }
  }
  return { "torus", cloudOf(points, outward, noise, 11),
    [](const Vec& x)
    {
      // The distance is first taken in the plane to the centre circle, then combined with z. At
      // (2, 0, 0) ring is 1 and the result 0.6, outside; at (1, 0, 0) both parts are 0 and the
      // result is -0.4, the deepest inside.
      const double ring = std::sqrt(x[0] * x[0] + x[1] * x[1]) - R;
      return std::sqrt(ring * ring + x[2] * x[2]) - r;
    } };
}

/// The box [-a, a]^3 with a grid of `m` by `m` points on each face.
Shape box(int m, double noise)
{
  constexpr double a = 1.0;
  std::vector<Vec> points, outward;
  for (int axis = 0; axis < 3; ++axis)
  {
    for (double side : { -1.0, 1.0 })
    {
      for (int i = 0; i < m; ++i)
      {
        for (int j = 0; j < m; ++j)
        {
          Vec p{}, n{};
          p[axis] = side * a;
          // Points sit at the centres of the grid cells, so none lies on an edge where two faces
          // would both claim it. With m = 4 the coordinates are -0.75, -0.25, 0.25 and 0.75.
          p[(axis + 1) % 3] = -a + 2 * a * (i + 0.5) / m;
          p[(axis + 2) % 3] = -a + 2 * a * (j + 0.5) / m;
          n[axis] = side;
          points.push_back(p);
          outward.push_back(n);
        }
      }
    }
  }
  Shape shape{ "box", cloudOf(points, outward, noise, 13),
    [](const Vec& x)
    {
      // Outside, the positive excesses over the faces combine to a Euclidean distance; inside, the
      // nearest face decides, which is the largest of the negative values. For (2, 0, 0) the
      // excesses are 1, -1, -1 and the result is 1; for (0.5, 0, 0) they are -0.5, -1, -1 and the
      // result is -0.5.
      double outside = 0;
      double inside = -std::numeric_limits<double>::infinity();
      for (double c : x)
      {
        const double q = std::abs(c) - a;
        outside += std::max(q, 0.0) * std::max(q, 0.0);
        inside = std::max(inside, q);
      }
      return std::sqrt(outside) + std::min(inside, 0.0);
    } };
  // Near an edge or a corner the neighbours lie on two faces.
  shape.smoothNear = [](const Vec& x)
  {
    // Counts the axes on which x is within 0.3 of a face plane. (0.9, 0, 0) has one and is
    // accepted; (0.9, 0.9, 0) has two, lies near an edge and is left out of the accuracy check.
    int nearFaces = 0;
    for (double c : x)
    {
      nearFaces += std::abs(std::abs(c) - a) < 0.3 ? 1 : 0;
    }
    return nearFaces <= 1;
  };
  return shape;
}

/// Runs the filter with the given set-up and returns it (output and weights inside).
vtkSmartPointer<vtkOrientedPointSetDistanceFilter2> run(
  vtkPolyData* cloud,
  const std::function<void(vtkOrientedPointSetDistanceFilter2*)>& setUp =
    [](vtkOrientedPointSetDistanceFilter2*) {})
{
  auto filter = vtkSmartPointer<vtkOrientedPointSetDistanceFilter2>::New();
  filter->SetInputData(cloud);
  // One thread is the default of these tests. The caller's set-up runs afterwards, so it can
  // replace this and any other setting before the update.
  filter->SetNumberOfThreads(1);
  setUp(filter);
  filter->Update();
  return filter;
}

double valueAt(vtkImageData* image, vtkIdType v)
{
  // Reads component 0 of the active scalars, which serves the distance field and the weight volume
  // alike. The image must have scalars.
  return image->GetPointData()->GetScalars()->GetComponent(v, 0);
}

Vec positionOf(vtkImageData* image, vtkIdType v)
{
  Vec x;
  image->GetPoint(v, x.data());
  return x;
}

/// Records the error events of a filter instead of printing them.
class ErrorCatcher
{
public:
  // The observer keeps a plain pointer to this catcher, so the catcher must stay at its address,
  // neither copied nor moved, while the observed object can still raise errors.
  explicit ErrorCatcher(vtkObject* object)
  {
    this->Command->SetClientData(this);
    // A lambda without captures converts to the plain function pointer that VTK expects, so the
    // catcher itself has to come back through the client data. An event without text is stored as
    // an empty string and still counts as an error.
    this->Command->SetCallback(
      [](vtkObject*, unsigned long, void* clientData, void* callData)
      {
        auto* self = static_cast<ErrorCatcher*>(clientData);
        self->Messages.push_back(callData ? static_cast<const char*>(callData) : "");
      });
    object->AddObserver(vtkCommand::ErrorEvent, this->Command);
  }
  std::string all() const
  {
    std::string text;
    for (const auto& message : this->Messages)
    {
      text += message + "\n";
    }
    return text;
  }
  std::vector<std::string> Messages;

private:
  vtkNew<vtkCallbackCommand> Command;
};

//------------------------------------------------------------------------------
// Sign and accuracy on shapes with a known signed distance

TEST(OrientedPointSetDistance, SignIsRightAwayFromTheSurfaceAndValuesAreCloseNearIt)
{
  kelvora::ScopedOutputCapture quiet;
  // The same bounds must hold for exact and for noisy points. The box gets twice the noise of the
  // other shapes.
  for (double noise : { 0.0, 0.0025 })
  {
    for (const Shape& shape : { sphere(3000, noise), torus(90, 30, noise), box(22, 2 * noise) })
    {
      SCOPED_TRACE(shape.name + (noise > 0 ? " with noise" : " exact"));
      auto filter = run(shape.cloud);
      vtkImageData* field = filter->GetOutput();
      // The spacing is known only after the update; before it the getter returns -1.
      const double h = filter->GetSampleSpacing();
      ASSERT_GT(field->GetNumberOfPoints(), 1000);
      int wrongSign = 0;
      int farVoxels = 0;
      double worstNear = 0;
      int nearVoxels = 0;
      for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
      {
        const Vec x = positionOf(field, v);
        const double truth = shape.signedDistance(x);
        const double value = valueAt(field, v);
        // Signs are judged beyond two voxels and values within one voxel. The zone between them is
        // left unchecked, as are voxels near the box's edges.
        if (std::abs(truth) > 2 * h)
        {
          ++farVoxels;
          // A value of exactly 0 counts as inside, so it is an error at a voxel that is truly
          // outside.
          wrongSign += (value > 0) != (truth > 0) ? 1 : 0;
        }
        else if (std::abs(truth) < h && shape.smoothNear(x))
        {
          ++nearVoxels;
          worstNear = std::max(worstNear, std::abs(value - truth));
        }
      }
      // The counts guard against an empty check: without them a field with no far or near voxels
      // would pass with zero wrong signs and a worst error of 0.
      EXPECT_GT(farVoxels, 1000);
      EXPECT_EQ(wrongSign, 0) << "of " << farVoxels << " voxels farther than two voxels";
      EXPECT_GT(nearVoxels, 50);
      EXPECT_LT(worstNear, 0.3 * h) << "spacing " << h;
    }
  }
}

//------------------------------------------------------------------------------
// Distance modes on one fixture: a 7 x 7 patch of pitch 0.1 in the plane z = 0 whose inward
// normals point down (so above the plane is outside), and one outlier point 0.2 above its
// centre. The grid has spacing 0.1, with voxels at (0, 0, 0.6) and (0, 0, -0.3).

vtkSmartPointer<vtkPolyData> patchWithOutlier()
{
  // The 49 patch points run from -0.3 to 0.3 in x and y. The outlier has the same normal as the
  // patch, so voxels above it see one common sign, and it disturbs only the size of the distance.
  std::vector<Vec> points, outward;
  for (int i = -3; i <= 3; ++i)
  {
    for (int j = -3; j <= 3; ++j)
    {
      points.push_back({ 0.1 * i, 0.1 * j, 0.0 });
      outward.push_back({ 0, 0, 1 });
    }
  }
  points.push_back({ 0, 0, 0.2 });
  outward.push_back({ 0, 0, 1 });
  return cloudOf(points, outward, 0, 1);
}

vtkIdType voxelAt(vtkImageData* image, const Vec& x)
{
  // FindPoint gives the nearest voxel, or -1 outside the image, so the distance check makes sure
  // that the voxel really sits at x. These are EXPECT checks because the ASSERT forms return
  // without a value and cannot be used in a function that returns one.
  const vtkIdType v = image->FindPoint(x[0], x[1], x[2]);
  EXPECT_GE(v, 0);
  EXPECT_LT(
    std::sqrt(vtkMath::Distance2BetweenPoints(positionOf(image, v).data(), x.data())), 1e-9);
  return v;
}

void setUpPatchGrid(vtkOrientedPointSetDistanceFilter2* filter)
{
  // Bounds 0.6 x 0.6 x 0.2: two divisions of the shortest side give a spacing of 0.1.
  filter->SetShortestSideDivisions(2);
}

TEST(OrientedPointSetDistance, DistanceModesCombineTheirNeighboursAsDocumented)
{
  kelvora::ScopedOutputCapture quiet;
  const auto cloud = patchWithOutlier();
  // Above: the 5 nearest points are the outlier (0.4 away), the patch centre (0.6) and three of
  // its four nearest neighbours (0.608). Below: the centre (0.3) and its four nearest (0.316).
  const double ring6 = std::sqrt(0.36 + 0.01);
  // The distances from the lower voxel to the four neighbours of the centre are equal, so their
  // order in the search does not affect the result. The same holds for the upper voxel, where only
  // three of the four are taken.
  const double ring3 = std::sqrt(0.09 + 0.01);
  struct Case
  {
    int mode;
    double above;
    double below;
    const char* why;
  };
  // Worked for the upper voxel: the projected distances are 0.4 and four times 0.6, so their mean
  // is 0.56 and their median 0.6. The Euclidean ones are 0.4, 0.6 and three times 0.608, so their
  // mean is about 0.565 and their median 0.608.
  const std::vector<Case> cases = {
    { 0, (0.4 + 0.6 + 3 * ring6) / 5, -(0.3 + 4 * ring3) / 5, "mean of signed Euclidean" },
    { 1, (0.4 + 4 * 0.6) / 5, -0.3, "mean of projected: the outlier pulls the value down" },
    { 2, 0.6, -0.3, "median of projected: the outlier is ignored" },
    { 3, (0.4 + 4 * 0.6) / 5, -0.3, "mean of projected (mode 1 with its report line)" },
    { 4, (0.4 + 0.6 + 3 * ring6) / 5, -(0.3 + 4 * ring3) / 5, "mean of signed Euclidean" },
    { 5, ring6, -ring3, "median of signed Euclidean: longer than the projection" },
    { 6, ring6, ring3, "unsigned median: positive on both sides" },
    { 7, 0.4, 0.3, "unsigned distance to the closest cell (the outlier's vertex above)" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string("mode ") + std::to_string(c.mode) + ": " + c.why);
    auto filter = run(cloud,
      [&c](vtkOrientedPointSetDistanceFilter2* f)
      {
        setUpPatchGrid(f);
        f->SetDistanceMode(c.mode);
      });
    vtkImageData* field = filter->GetOutput();
    // The expected values hold only at the chosen voxel positions, so a wrong spacing ends the
    // test before the voxels are looked up.
    ASSERT_NEAR(filter->GetSampleSpacing(), 0.1, 1e-12);
    EXPECT_NEAR(valueAt(field, voxelAt(field, { 0, 0, 0.6 })), c.above, 1e-9);
    EXPECT_NEAR(valueAt(field, voxelAt(field, { 0, 0, -0.3 })), c.below, 1e-9);
  }
}

TEST(OrientedPointSetDistance, RadiusSearchUsesAllPointsWithinTheRadiusAndFallsBackToNearest)
{
  kelvora::ScopedOutputCapture quiet;
  const auto cloud = patchWithOutlier();
  const auto setUp = [](int searchMode, double radius)
  {
    // The inner lambda copies both parameters, because it runs inside run(), after this outer call
    // has returned.
    return [searchMode, radius](vtkOrientedPointSetDistanceFilter2* f)
    {
      setUpPatchGrid(f);
      f->SetDistanceMode(4);
      f->SetSearchMode(searchMode);
      f->SetSearchRadius(radius);
    };
  };
  // Both runs get the same radius and differ only in search mode: 1 takes the nearest points, 0
  // the points within the radius.
  auto nearest = run(cloud, setUp(1, 0.35));
  auto radius = run(cloud, setUp(0, 0.35));
  vtkImageData* knn = nearest->GetOutput();
  vtkImageData* within = radius->GetOutput();
  // Below the centre, 9 points lie within 0.35 (the centre, its 4 edge and 4 diagonal
  // neighbours); the 5 nearest leave out the diagonal ones.
  const vtkIdType below = voxelAt(within, { 0, 0, -0.3 });
  // The diagonal neighbours are 0.332 away, inside the radius of 0.35. The next points, 0.2 from
  // the centre, are 0.36 away and stay out, which leaves exactly nine.
  const double diagonal = std::sqrt(0.09 + 0.02);
  const double edge = std::sqrt(0.09 + 0.01);
  EXPECT_NEAR(valueAt(within, below), -(0.3 + 4 * edge + 4 * diagonal) / 9, 1e-9);
  EXPECT_NEAR(valueAt(knn, below), -(0.3 + 4 * edge) / 5, 1e-9);
  // Nothing lies within 0.35 of a far corner voxel: it gets the nearest-points value.
  const vtkIdType corner = 0;
  // Exact equality is intended, since the fallback must give the very value of the nearest-points
  // search. Voxel 0 is the lowest corner of the grid, below the plane, so its value is negative
  // and farther from zero than the radius.
  EXPECT_EQ(valueAt(within, corner), valueAt(knn, corner));
  EXPECT_LT(valueAt(within, corner), -0.35);
}

//------------------------------------------------------------------------------
// Output geometry and weights

TEST(OrientedPointSetDistance, UnitCubeGridFollowsDivisionsAndMargin)
{
  kelvora::ScopedOutputCapture quiet;
  const Shape cube = box(4, 0);
  // The box is [-1, 1]^3; scale it to the unit cube [0, 1]^3.
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (vtkIdType i = 0; i < cube.cloud->GetNumberOfPoints(); ++i)
  {
    double p[3];
    cube.cloud->GetPoint(i, p);
    points->InsertNextPoint((p[0] + 1) / 2, (p[1] + 1) / 2, (p[2] + 1) / 2);
  }
  vtkNew<vtkPolyData> unit;
  // The deep copy brings the vertex cells and normals along, and the points are then replaced in
  // the copy only. A uniform scaling and a shift leave the normals valid.
  unit->DeepCopy(cube.cloud);
  unit->SetPoints(points);
  auto filter = run(unit,
    [](vtkOrientedPointSetDistanceFilter2* f)
    {
      f->SetShortestSideDivisions(8);
      f->SetMarginVoxels(5);
    });
  vtkImageData* field = filter->GetOutput();
  // The box points lie at 1/8 and 7/8 of each face, so the cloud's bounds are [0, 1] only on
  // the axes normal to the faces: every axis has a face pair, so all three are [0, 1].
  int dims[3];
  field->GetDimensions(dims);
  // The origin lies 5 margin voxels below 0, at -5 * 0.125 = -0.625. Twenty points span 19 * 0.125
  // = 2.375 and so end at 1.75, which covers the upper margin up to 1.625.
  EXPECT_EQ(dims[0], 20);
  EXPECT_EQ(dims[1], 20);
  EXPECT_EQ(dims[2], 20);
  EXPECT_DOUBLE_EQ(filter->GetSampleSpacing(), 0.125);
  EXPECT_DOUBLE_EQ(field->GetOrigin()[0], -0.625);
  EXPECT_DOUBLE_EQ(field->GetSpacing()[2], 0.125);
}

TEST(OrientedPointSetDistance, WeightsAreOneAtTheDataAndZeroBeyondTheFallOff)
{
  kelvora::ScopedOutputCapture quiet;
  const auto cloud = patchWithOutlier();
  auto filter = run(cloud,
    [](vtkOrientedPointSetDistanceFilter2* f)
    {
      setUpPatchGrid(f);
      // With one neighbour the weight depends on the nearest point alone: 1 at a data point, and 1
      // - 0.1 / 0.3, about 0.667, at a voxel 0.1 away. The chosen fall-off of 0.3 is above the
      // two-voxel minimum of 0.2, so it is used as given.
      f->SetNumberOfNeighbours(1);
      f->ComputeWeightsOn();
      f->SetWeightMaxDistance(0.3);
    });
  vtkImageData* weights = filter->GetWeightVolume();
  ASSERT_NE(weights, nullptr);
  vtkImageData* field = filter->GetOutput();
  ASSERT_EQ(weights->GetNumberOfPoints(), field->GetNumberOfPoints());
  EXPECT_NEAR(valueAt(weights, voxelAt(field, { 0.1, -0.2, 0 })), 1.0, 1e-9);
  EXPECT_NEAR(valueAt(weights, voxelAt(field, { 0, 0, -0.1 })), 1.0 - 0.1 / 0.3, 1e-9);
  int zero = 0;
  for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
  {
    const Vec x = positionOf(field, v);
    // The patch ends at 0.3 and the fall-off adds 0.3, so sideways no weight can remain past 0.6.
    // In z the outlier at 0.2 moves that limit to 0.5; the same limit is used below the plane,
    // where it is merely generous.
    const bool beyond = std::abs(x[2]) > 0.3 + 0.2 || std::abs(x[0]) > 0.6 || std::abs(x[1]) > 0.6;
    if (beyond)
    {
      zero += valueAt(weights, v) == 0 ? 1 : 0;
      EXPECT_EQ(valueAt(weights, v), 0) << "voxel " << v;
    }
  }
  EXPECT_GT(zero, 100);
}

// The requested 0.01 is less than a voxel. With a spacing of 0.1 it is raised to 0.2, and the
// getter reports the raised value after the run, as does the printed line.
TEST(OrientedPointSetDistance, WeightFallOffIsRaisedToTwoVoxels)
{
  kelvora::ScopedOutputCapture quiet;
  auto filter = run(patchWithOutlier(),
    [](vtkOrientedPointSetDistanceFilter2* f)
    {
      setUpPatchGrid(f);
      f->ComputeWeightsOn();
      f->SetWeightMaxDistance(0.01);
    });
  EXPECT_NEAR(filter->GetWeightMaxDistance(), 0.2, 1e-12);
  EXPECT_NE(quiet.standardText().find("Using weight value high: 0.2\n"), std::string::npos);
}

//------------------------------------------------------------------------------
// Narrow band

/// A field with the geometry of `like` and the same value everywhere.
vtkSmartPointer<vtkImageData> constantField(vtkImageData* like, double value)
{
  auto field = vtkSmartPointer<vtkImageData>::New();
  // Copying the structure takes over dimensions, spacing and origin, so voxel v means the same
  // place in both images.
  field->CopyStructure(like);
  vtkNew<vtkDoubleArray> values;
  values->SetNumberOfTuples(like->GetNumberOfPoints());
  values->Fill(value);
  field->GetPointData()->SetScalars(values);
  return field;
}

TEST(OrientedPointSetDistance, BandEqualsTheFullFieldInsideAndTheCoarseFieldOutside)
{
  kelvora::ScopedOutputCapture quiet;
  const Shape shape = sphere(2000, 0.0025);
  const auto setUp = [](vtkOrientedPointSetDistanceFilter2* f)
  {
    f->ComputeWeightsOn();
    f->SetWeightMaxDistance(0.1);
  };
  // The reference run leaves the computation mode at its default, so every voxel is computed from
  // the points.
  auto full = run(shape.cloud, setUp);
  vtkImageData* fullField = full->GetOutput();
  const double h = full->GetSampleSpacing();
  // No voxel this close to a unit sphere has a distance near 42, so the value marks voxels that
  // were copied and not computed.
  constexpr double kCoarseValue = 42;
  const auto coarse = constantField(fullField, kCoarseValue);
  for (int mode : { 1, 2 })
  {
    SCOPED_TRACE("computation mode " + std::to_string(mode));
    auto banded = run(shape.cloud,
      [&](vtkOrientedPointSetDistanceFilter2* f)
      {
        setUp(f);
        f->SetComputationMode(mode);
        f->SetInputDistances(coarse);
        // The band geometry comes from the coarse field only in mode 1.
      });
    vtkImageData* band = banded->GetOutput();
    // The loop compares voxels by index, which makes sense only while the banded and the full grid
    // have the same points.
    ASSERT_EQ(band->GetNumberOfPoints(), fullField->GetNumberOfPoints());
    // WeightMaxDistance is raised to 2h, so the band reaches s = 3 voxels per axis from each
    // point's voxel: within one voxel of the surface every voxel is in it, and none is beyond
    // (s + 1) sqrt(3) < 7.5 voxels.
    const double fill = mode == 1 ? kCoarseValue : 0.0;
    int inBand = 0;
    int outside = 0;
    for (vtkIdType v = 0; v < band->GetNumberOfPoints(); ++v)
    {
      const double truth = shape.signedDistance(positionOf(band, v));
      const double value = valueAt(band, v);
      const double weight = valueAt(banded->GetWeightVolume(), v);
      if (std::abs(truth) < h)
      {
        ++inBand;
        // The band must repeat the full computation exactly, for distance and weight, so no
        // tolerance is given. ASSERT stops at the first differing voxel and avoids thousands of
        // messages.
        ASSERT_EQ(value, valueAt(fullField, v)) << "voxel " << v;
        ASSERT_EQ(weight, valueAt(full->GetWeightVolume(), v)) << "voxel " << v;
      }
      else if (std::abs(truth) > 7.5 * h)
      {
        ++outside;
        ASSERT_EQ(value, fill) << "voxel " << v;
        ASSERT_EQ(weight, 0) << "voxel " << v;
      }
      else
      {
        // Between the two: either the full value or the fill.
        ASSERT_TRUE(value == fill || value == valueAt(fullField, v)) << "voxel " << v;
      }
    }
    EXPECT_GT(inBand, 500);
    EXPECT_GT(outside, 500);
  }
}

//------------------------------------------------------------------------------
// Threads

TEST(OrientedPointSetDistance, OneTwoAndFourThreadsGiveIdenticalFields)
{
  kelvora::ScopedOutputCapture quiet;
  const Shape shape = torus(60, 24, 0.0025);
  // Only the grid of this run is needed: it gives the coarse field matching geometry. Its values
  // are not compared with anything.
  auto reference =
    run(shape.cloud, [](vtkOrientedPointSetDistanceFilter2* f) { f->ComputeWeightsOn(); });
  const auto coarse = constantField(reference->GetOutput(), -7);
  // Covers the full and the banded computation, each with the nearest-points and the radius
  // search. The coarse field and the radius are set in all runs, though computation 0 and search
  // mode 1 do not depend on them.
  for (int computation : { 0, 1 })
  {
    for (int searchMode : { 1, 0 })
    {
      std::vector<std::vector<double>> values, weights;
      for (int threads : { 1, 2, 4 })
      {
        auto filter = run(shape.cloud,
          [&](vtkOrientedPointSetDistanceFilter2* f)
          {
            f->ComputeWeightsOn();
            f->SetNumberOfThreads(threads);
            f->SetComputationMode(computation);
            f->SetInputDistances(coarse);
            f->SetSearchMode(searchMode);
            f->SetSearchRadius(0.08);
          });
        auto* distances =
          vtkDoubleArray::SafeDownCast(filter->GetOutput()->GetPointData()->GetScalars());
        auto* w =
          vtkDoubleArray::SafeDownCast(filter->GetWeightVolume()->GetPointData()->GetScalars());
        ASSERT_NE(distances, nullptr);
        ASSERT_NE(w, nullptr);
        // The values are copied out because the filter and its arrays are released at the end of
        // each pass. The raw pointers require double arrays, which the casts and checks above
        // establish.
        values.emplace_back(
          distances->GetPointer(0), distances->GetPointer(0) + distances->GetNumberOfValues());
        weights.emplace_back(w->GetPointer(0), w->GetPointer(0) + w->GetNumberOfValues());
      }
      for (std::size_t t = 1; t < values.size(); ++t)
      {
        SCOPED_TRACE("computation " + std::to_string(computation) + ", search " +
          std::to_string(searchMode) + ", run " + std::to_string(t));
        ASSERT_EQ(values[t].size(), values[0].size());
        // Comparing bytes is stricter than comparing numbers: it tells 0.0 from -0.0 and accepts
        // only identical NaNs. Run 0, with one thread, is the reference for the runs with 2 and 4
        // threads.
        EXPECT_EQ(
          std::memcmp(values[t].data(), values[0].data(), values[0].size() * sizeof(double)), 0);
        EXPECT_EQ(
          std::memcmp(weights[t].data(), weights[0].data(), weights[0].size() * sizeof(double)), 0);
      }
    }
  }
  // Equal results alone would also come from a filter that ignored the thread count, so the report
  // line confirms that four threads were requested of the computation.
  EXPECT_NE(
    quiet.standardText().find("Running distance computation using 4 threads"), std::string::npos);
}

//------------------------------------------------------------------------------
// Refused input: a clear error and an empty output

TEST(OrientedPointSetDistance, RefusesBadInputWithAnErrorAndAnEmptyOutput)
{
  kelvora::ScopedOutputCapture quiet;
  const auto good = patchWithOutlier();
  vtkNew<vtkPolyData> empty;
  vtkNew<vtkPolyData> withoutNormals;
  // These points are shared with the good cloud, not copied. The cloud with the NaN below is
  // therefore a deep copy, since changing a shared point would spoil the other cases too.
  withoutNormals->SetPoints(good->GetPoints());
  vtkNew<vtkPolyData> onePlace;
  {
    vtkNew<vtkPoints> points;
    points->InsertNextPoint(1, 2, 3);
    points->InsertNextPoint(1, 2, 3);
    onePlace->SetPoints(points);
    // The two coinciding points get normals so that the refusal is due to their zero extent and
    // not to missing normals.
    vtkNew<vtkDoubleArray> normals;
    normals->SetNumberOfComponents(3);
    normals->InsertNextTuple3(0, 0, 1);
    normals->InsertNextTuple3(0, 0, 1);
    onePlace->GetPointData()->SetNormals(normals);
  }
  vtkNew<vtkPolyData> notFinite;
  notFinite->DeepCopy(good);
  notFinite->GetPoints()->SetPoint(3, std::nan(""), 0, 0);
  vtkNew<vtkImageData> flatCoarse;
  flatCoarse->SetDimensions(4, 4, 4);
  flatCoarse->SetSpacing(0, 0, 0);
  // Values are allocated so that the spacing is the only defect of this field; the coarse field
  // without values below has the opposite one.
  flatCoarse->AllocateScalars(VTK_DOUBLE, 1);
  vtkNew<vtkImageData> negativeCoarse;
  negativeCoarse->SetDimensions(4, 4, 4);
  negativeCoarse->SetSpacing(-0.1, -0.1, -0.1);
  negativeCoarse->AllocateScalars(VTK_DOUBLE, 1);
  vtkNew<vtkImageData> coarseWithoutValues;
  coarseWithoutValues->SetDimensions(4, 4, 4);

  using SetUp = std::function<void(vtkOrientedPointSetDistanceFilter2*)>;
  struct Case
  {
    const char* what;
    vtkPolyData* input;
    SetUp setUp;
    const char* reason; ///< a piece of the expected message
  };
  const SetUp none = [](vtkOrientedPointSetDistanceFilter2*) {};
  // Each case has one defect and names a piece of the message it must cause. For the voxel limit,
  // 100000 divisions of the shortest side, 0.2, give about 300000 along the two sides of 0.6, far
  // above 80000000 in total. The last case expects the complaint about cells and not about
  // normals, because mode 7 measures to cells.
  const std::vector<Case> cases = {
    { "empty cloud", empty, none, "no points" },
    { "cloud without normals", withoutNormals, none, "no point normals" },
    { "all points at one place", onePlace, none, "one place" },
    { "point not finite", notFinite, none, "not a finite number" },
    { "zero search radius", good,
      [](vtkOrientedPointSetDistanceFilter2* f)
      {
        f->SetSearchMode(0);
        f->SetSearchRadius(0);
      },
      "positive search radius" },
    { "negative search radius", good,
      [](vtkOrientedPointSetDistanceFilter2* f)
      {
        f->SetSearchMode(0);
        f->SetSearchRadius(-1);
      },
      "positive search radius" },
    { "search radius not a number", good,
      [](vtkOrientedPointSetDistanceFilter2* f)
      {
        f->SetSearchMode(0);
        // NaN compares false with every number, so a check for radius <= 0 alone would let it
        // through.
        f->SetSearchRadius(std::nan(""));
      },
      "positive search radius" },
    { "no neighbours", good,
      [](vtkOrientedPointSetDistanceFilter2* f) { f->SetNumberOfNeighbours(0); },
      "at least 1 neighbour" },
    { "weight distance not finite", good,
      [](vtkOrientedPointSetDistanceFilter2* f)
      { f->SetWeightMaxDistance(std::numeric_limits<double>::infinity()); },
      "finite" },
    { "no divisions", good,
      [](vtkOrientedPointSetDistanceFilter2* f) { f->SetShortestSideDivisions(0); }, "at least 1" },
    { "too many voxels", good,
      [](vtkOrientedPointSetDistanceFilter2* f) { f->SetShortestSideDivisions(100000); },
      "more than the 80000000" },
    { "band without input distances", good,
      [](vtkOrientedPointSetDistanceFilter2* f) { f->SetComputationMode(1); },
      "Missing input distances" },
    { "coarse field of zero spacing", good,
      [&flatCoarse](vtkOrientedPointSetDistanceFilter2* f)
      {
        f->SetComputationMode(1);
        f->SetInputDistances(flatCoarse);
      },
      "positive number" },
    { "coarse field of negative spacing", good,
      [&negativeCoarse](vtkOrientedPointSetDistanceFilter2* f)
      {
        f->SetComputationMode(1);
        f->SetInputDistances(negativeCoarse);
      },
      "positive number" },
    { "coarse field without values", good,
      [&coarseWithoutValues](vtkOrientedPointSetDistanceFilter2* f)
      {
        f->SetComputationMode(1);
        f->SetInputDistances(coarseWithoutValues);
      },
      "Missing input distances" },
    { "surface distance of a cloud without cells", withoutNormals,
      [](vtkOrientedPointSetDistanceFilter2* f) { f->SetDistanceMode(7); }, "no cells" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
    ErrorCatcher errors(filter);
    // The executive raises its own error when the filter's request fails. It is caught here to
    // keep it out of the output, and only the filter's own messages are checked.
    ErrorCatcher pipelineErrors(filter->GetExecutive());
    filter->SetInputData(c.input);
    c.setUp(filter);
    filter->Update();
    EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
    EXPECT_EQ(filter->GetWeightVolume(), nullptr);
    ASSERT_FALSE(errors.Messages.empty());
    EXPECT_NE(errors.all().find(c.reason), std::string::npos) << errors.all();
  }
}

TEST(OrientedPointSetDistance, UnsignedModeNeedsNoNormalsAndAFlatCloudGetsAGrid)
{
  kelvora::ScopedOutputCapture quiet;
  // The patch without its outlier and without normals: a flat cloud.
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (int i = 0; i < 7; ++i)
  {
    for (int j = 0; j < 7; ++j)
    {
      points->InsertNextPoint(0.1 * i, 0.1 * j, 0);
    }
  }
  vtkNew<vtkPolyData> flat;
  flat->SetPoints(points);
  // Mode 6 gives an unsigned result, so the missing normals lead to a message on the error output
  // and not to a refusal.
  auto filter = run(flat, [](vtkOrientedPointSetDistanceFilter2* f) { f->SetDistanceMode(6); });
  vtkImageData* field = filter->GetOutput();
  ASSERT_GT(field->GetNumberOfPoints(), 0);
  // Divided along the shortest side of non-zero length: 0.6 / 16.
  EXPECT_NEAR(filter->GetSampleSpacing(), 0.6 / 16, 1e-12);
  // Starting from infinity lets the first voxel set the minimum; the result then shows that no
  // voxel has a negative distance.
  double smallest = std::numeric_limits<double>::infinity();
  for (vtkIdType v = 0; v < field->GetNumberOfPoints(); ++v)
  {
    smallest = std::min(smallest, valueAt(field, v));
  }
  EXPECT_GE(smallest, 0);
  EXPECT_NE(quiet.errorText().find("No normals found"), std::string::npos);
}

TEST(OrientedPointSetDistance, SettersClampAndReportChanges)
{
  vtkNew<vtkOrientedPointSetDistanceFilter2> filter;
  EXPECT_EQ(filter->GetDistanceMode(), 2);
  EXPECT_EQ(filter->GetSearchMode(), 1);
  EXPECT_EQ(filter->GetShortestSideDivisions(), 16);
  EXPECT_EQ(filter->GetSampleSpacing(), -1);
  // Values outside a range move to its nearest end: 9 becomes 7, -2 becomes 0 and 5 becomes 1.
  filter->SetDistanceMode(9);
  EXPECT_EQ(filter->GetDistanceMode(), 7);
  filter->SetComputationMode(-2);
  EXPECT_EQ(filter->GetComputationMode(), 0);
  filter->SetSearchMode(5);
  EXPECT_EQ(filter->GetSearchMode(), 1);
  // The time is taken after the clamping calls, so only the setters below count. Five neighbours
  // and null input distances are already the current settings and must leave it unchanged, or the
  // pipeline would run again for no reason; 6 is a real change and must raise it.
  const vtkMTimeType before = filter->GetMTime();
  filter->SetNumberOfNeighbours(5);
  filter->SetInputDistances(nullptr);
  EXPECT_EQ(filter->GetMTime(), before);
  filter->SetNumberOfNeighbours(6);
  EXPECT_GT(filter->GetMTime(), before);
}

} // namespace
