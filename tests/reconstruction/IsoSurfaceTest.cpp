// Iso-surface extraction, remeshing onto the level set and cropping, on distance fields sampled
// from analytic shapes. The fields follow the reconstruction's sign convention: positive outside
// the surface, negative inside (what the distance filter makes from inward-oriented normals).
#include "CHXMRemeshing.h"
#include "ConsoleOutput.h"
#include "CropSurface.h"
#include "FileReplacement.h"
#include "ImplicitPolygonizer.h"
#include "IsoSurfaceExtraction.h"
#include "SurfaceChecks.h"
#include "SurfaceStatistics.h"

#include <vtkAppendPolyData.h>
#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkDoubleArray.h>
#include <vtkFeatureEdges.h>
#include <vtkImageData.h>
#include <vtkImplicitVolume.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataConnectivityFilter.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>

namespace
{

using Distance = std::function<double(const double x[3])>;

double norm(const double x[3])
{
  return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
}

/// Signed distance to a sphere of radius r around c.
Distance sphere(double r, double cx = 0, double cy = 0, double cz = 0)
{
  return [=](const double x[3])
  {
    const double d[3] = { x[0] - cx, x[1] - cy, x[2] - cz };
    return norm(d) - r;
  };
}

/// Signed distance to a torus around the z axis (major radius R, tube radius r).
Distance torus(double R, double r)
{
  return [=](const double x[3])
  {
    const double ring = std::sqrt(x[0] * x[0] + x[1] * x[1]) - R;
    return std::sqrt(ring * ring + x[2] * x[2]) - r;
  };
}

/// `distance` sampled with spacing h over the box [lo, hi] on every axis (rounded to the grid).
vtkSmartPointer<vtkImageData> sampledField(
  const Distance& distance, const double lo[3], const double hi[3], double h)
{
  auto field = vtkSmartPointer<vtkImageData>::New();
  int dims[3];
  for (int a = 0; a < 3; ++a)
  {
    dims[a] = static_cast<int>(std::lround((hi[a] - lo[a]) / h)) + 1;
  }
  field->SetDimensions(dims);
  field->SetSpacing(h, h, h);
  field->SetOrigin(lo[0], lo[1], lo[2]);
  vtkNew<vtkDoubleArray> values;
  values->SetNumberOfTuples(field->GetNumberOfPoints());
  for (vtkIdType i = 0; i < field->GetNumberOfPoints(); ++i)
  {
    double x[3];
    field->GetPoint(i, x);
    values->SetValue(i, distance(x));
  }
  field->GetPointData()->SetScalars(values);
  return field;
}

vtkSmartPointer<vtkImageData> cubeField(const Distance& distance, double half, double h)
{
  const double lo[3] = { -half, -half, -half };
  const double hi[3] = { half, half, half };
  return sampledField(distance, lo, hi, h);
}

vtkSmartPointer<vtkImplicitVolume> implicitVolume(vtkImageData* field)
{
  auto volume = vtkSmartPointer<vtkImplicitVolume>::New();
  volume->SetVolume(field);
  return volume;
}

/// Facts about a triangle surface that a correct extraction must satisfy.
struct SurfaceFacts
{
  vtkIdType boundaryEdges = 0;
  bool manifold = false;
  int inconsistentEdges = 0; ///< edges that two triangles run through in the same direction
  int components = 0;
  long long eulerCharacteristic = 0; ///< V - E + F over the used vertices
  double signedVolume = 0;           ///< positive when the triangles face outwards
  double largestDeviation = 0;       ///< largest |distance| of a vertex from the true surface
};

/// The number of connected pieces of `surface`.
int pieceCount(vtkPolyData* surface)
{
  vtkNew<vtkPolyDataConnectivityFilter> connectivity;
  connectivity->SetInputData(surface);
  connectivity->SetExtractionModeToAllRegions();
  connectivity->Update();
  return connectivity->GetNumberOfExtractedRegions();
}

SurfaceFacts factsOf(vtkPolyData* surface, const Distance& distance)
{
  SurfaceFacts facts;
  vtkNew<vtkFeatureEdges> edges;
  edges->SetInputData(surface);
  edges->BoundaryEdgesOn();
  edges->NonManifoldEdgesOff();
  edges->FeatureEdgesOff();
  edges->ManifoldEdgesOff();
  edges->Update();
  facts.boundaryEdges = edges->GetOutput()->GetNumberOfLines();
  std::string message;
  facts.manifold = CheckManifold(surface, message);

  facts.components = pieceCount(surface);

  std::set<std::pair<vtkIdType, vtkIdType>> uniqueEdges;
  std::set<std::pair<vtkIdType, vtkIdType>> directedEdges;
  std::set<vtkIdType> usedPoints;
  vtkIdType npts = 0;
  const vtkIdType* ids = nullptr;
  auto polys = vtk::TakeSmartPointer(surface->GetPolys()->NewIterator());
  long long faces = 0;
  for (polys->GoToFirstCell(); !polys->IsDoneWithTraversal(); polys->GoToNextCell())
  {
    polys->GetCurrentCell(npts, ids);
    ++faces;
    for (vtkIdType k = 0; k < npts; ++k)
    {
      const vtkIdType a = ids[k];
      const vtkIdType b = ids[(k + 1) % npts];
      uniqueEdges.insert({ std::min(a, b), std::max(a, b) });
      facts.inconsistentEdges += directedEdges.insert({ a, b }).second ? 0 : 1;
      usedPoints.insert(a);
    }
    if (npts == 3)
    {
      double p[3][3];
      for (int c = 0; c < 3; ++c)
      {
        surface->GetPoint(ids[c], p[c]);
      }
      facts.signedVolume += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                              p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                              p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
        6;
    }
  }
  facts.eulerCharacteristic =
    static_cast<long long>(usedPoints.size()) - static_cast<long long>(uniqueEdges.size()) + faces;
  for (vtkIdType id : usedPoints)
  {
    double x[3];
    surface->GetPoint(id, x);
    facts.largestDeviation = std::max(facts.largestDeviation, std::abs(distance(x)));
  }
  return facts;
}

constexpr double kSpacing = 0.1;
const double kSphereVolume = 4.0 / 3.0 * M_PI;

//------------------------------------------------------------------------------------------------
// Extraction by the polygonizer and by contouring
//------------------------------------------------------------------------------------------------

struct ShapeCase
{
  const char* name;
  Distance distance;
  double lo[3];
  double hi[3];
  int eulerCharacteristic;
};

class IsoSurfaceShapes : public ::testing::TestWithParam<bool>
{
};

TEST_P(IsoSurfaceShapes, SphereAndTorusAreClosedManifoldOnePieceAndOnTheSurface)
{
  const bool contouring = GetParam();
  const ShapeCase cases[] = {
    // A unit sphere: genus 0.
    { "sphere", sphere(1), { -1.5, -1.5, -1.5 }, { 1.5, 1.5, 1.5 }, 2 },
    // A torus whose centre (the start of the polygonizer's search) lies in its hole: genus 1.
    { "torus", torus(1, 0.4), { -1.6, -1.6, -0.8 }, { 1.6, 1.6, 0.8 }, 0 },
  };
  for (const ShapeCase& shape : cases)
  {
    SCOPED_TRACE(shape.name);
    kelvora::ScopedOutputCapture console;
    const auto field = sampledField(shape.distance, shape.lo, shape.hi, kSpacing);
    const auto volume = implicitVolume(field);
    vtkNew<vtkPolyData> surface;
    std::string message;
    if (contouring)
    {
      ContourIsoSurface(field, volume, 0, surface);
      EXPECT_NE(console.standardText().find("Marching cubes"), std::string::npos);
    }
    else
    {
      ASSERT_TRUE(PolygonizeIsoSurface(field, volume, 2, 0, surface, message)) << message;
      EXPECT_NE(
        console.standardText().find("\nBloomenthal with cell size 0.05\n"), std::string::npos);
    }
    const SurfaceFacts facts = factsOf(surface, shape.distance);
    EXPECT_GT(surface->GetNumberOfPolys(), 100);
    EXPECT_EQ(facts.boundaryEdges, 0);
    EXPECT_TRUE(facts.manifold);
    EXPECT_EQ(facts.inconsistentEdges, 0);
    EXPECT_EQ(facts.components, 1);
    EXPECT_EQ(facts.eulerCharacteristic, shape.eulerCharacteristic);
    EXPECT_LT(facts.largestDeviation, 0.1 * kSpacing);
  }
}

INSTANTIATE_TEST_SUITE_P(Extraction, IsoSurfaceShapes, ::testing::Values(false, true),
  [](const ::testing::TestParamInfo<bool>& param)
  { return param.param ? "Contouring" : "Polygonizer"; });

TEST(ImplicitPolygonizer, TrianglesFaceThePositiveSideAndEncloseTheSphereVolume)
{
  ImplicitPolygonizer polygonizer([](const double x[3]) { return norm(x) - 1; });
  polygonizer.SetCellSize(0.05);
  const double start[3] = { 0, 0, 0 };
  polygonizer.Polygonize(start);
  vtkNew<vtkPoints> points;
  for (const auto& v : polygonizer.GetVertices())
  {
    points->InsertNextPoint(v.data());
  }
  vtkNew<vtkCellArray> triangles;
  for (const auto& t : polygonizer.GetTriangles())
  {
    const vtkIdType ids[3] = { t[0], t[1], t[2] };
    triangles->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> surface;
  surface->SetPoints(points);
  surface->SetPolys(triangles);
  const SurfaceFacts facts = factsOf(surface, sphere(1));
  EXPECT_EQ(facts.boundaryEdges, 0);
  EXPECT_NEAR(facts.signedVolume, kSphereVolume, 0.01 * kSphereVolume);
}

TEST(ImplicitPolygonizer, StartSearchReachesTheSurfaceAcrossAWideDomain)
{
  // A cube whose faces lie 80 cubes from the start, beyond the search's usual reach of 74 cubes
  // per axis; within a domain box the search widens to span the box.
  ImplicitPolygonizer polygonizer(
    [](const double x[3]) {
      return std::max({ std::abs(x[0]), std::abs(x[1]), std::abs(x[2]) }) - 1;
    });
  polygonizer.SetCellSize(1.0 / 80);
  const double box[6] = { -1.2, 1.2, -1.2, 1.2, -1.2, 1.2 };
  polygonizer.SetDomainBox(box);
  const double start[3] = { 0, 0, 0 };
  ASSERT_NO_THROW(polygonizer.Polygonize(start));
  EXPECT_GT(polygonizer.GetTriangles().size(), 10000u);
}

TEST(ImplicitPolygonizer, ExtractsOnlyThePieceFoundFromTheCentreWhereContouringFindsAll)
{
  // A large sphere around the field's centre and a small one in a corner.
  const auto big = sphere(0.8);
  const auto small = sphere(0.3, 1.1, 1.1, 1.1);
  const Distance both = [&](const double x[3]) { return std::min(big(x), small(x)); };
  const auto field = cubeField(both, 1.6, kSpacing);
  const auto volume = implicitVolume(field);
  kelvora::ScopedOutputCapture console;
  std::string message;
  vtkNew<vtkPolyData> polygonized;
  ASSERT_TRUE(PolygonizeIsoSurface(field, volume, 2, 0, polygonized, message));
  vtkNew<vtkPolyData> contoured;
  ContourIsoSurface(field, volume, 0, contoured);
  EXPECT_EQ(factsOf(polygonized, big).components, 1);
  EXPECT_LT(factsOf(polygonized, big).largestDeviation, 0.1 * kSpacing);
  EXPECT_EQ(factsOf(contoured, both).components, 2);
}

TEST(ImplicitPolygonizer, SurfaceLeavingTheDomainBoxIsLeftOpenThere)
{
  // A sphere of radius 1 cut by the domain box at z = 0.5.
  ImplicitPolygonizer polygonizer([](const double x[3]) { return norm(x) - 1; });
  polygonizer.SetCellSize(0.1);
  const double box[6] = { -2, 2, -2, 2, -2, 0.5 };
  polygonizer.SetDomainBox(box);
  const double start[3] = { 0, 0, 0 };
  polygonizer.Polygonize(start);
  double highest = -10;
  for (const auto& v : polygonizer.GetVertices())
  {
    highest = std::max(highest, v[2]);
  }
  EXPECT_LT(highest, 0.5 + 0.1 + 1e-9);
  EXPECT_GT(highest, 0.4);
}

//------------------------------------------------------------------------------------------------
// Failures
//------------------------------------------------------------------------------------------------

TEST(IsoSurfaceExtraction, FieldWithoutSignChangeFailsWithThePolygonizerMessage)
{
  // Positive everywhere, like a cloud whose normals all point one way.
  const auto field = cubeField([](const double x[3]) { return norm(x) + 1; }, 1, kSpacing);
  const auto volume = implicitVolume(field);
  kelvora::ScopedOutputCapture console;
  std::string message;
  vtkNew<vtkPolyData> result;
  EXPECT_EQ(ExtractAndRemeshIsoSurface(
              field, volume, result, false, 2, kRemeshOnLevelSet, nullptr, true, 0, message),
    kIsoSurfaceFailed);
  EXPECT_EQ(message, "Bloomenthal fail can't find starting point");
  EXPECT_NE(
    console.errorText().find("Bloomenthal fail can't find starting point"), std::string::npos);
  EXPECT_EQ(result->GetNumberOfPoints(), 0);

  // Contouring finds nothing either, and says so instead of returning an empty surface.
  EXPECT_EQ(ExtractAndRemeshIsoSurface(
              field, volume, result, true, 2, kRemeshOnLevelSet, nullptr, true, 0, message),
    kIsoSurfaceFailed);
  EXPECT_NE(message.find("empty"), std::string::npos) << message;
}

TEST(IsoSurfaceExtraction, InvalidArgumentsFailWithAReason)
{
  const auto field = cubeField(sphere(1), 1.5, kSpacing);
  const auto volume = implicitVolume(field);
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyData> result;
  vtkNew<vtkImageData> emptyField;
  const struct
  {
    const char* name;
    vtkImageData* field;
    double factor;
    int mode;
  } cases[] = {
    { "empty field", emptyField, 2, kRemeshNone },
    { "zero triangle size factor", field, 0, kRemeshNone },
    { "negative triangle size factor", field, -1, kRemeshNone },
    { "unknown remesh mode", field, 2, 7 },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_EQ(ExtractAndRemeshIsoSurface(
                c.field, volume, result, false, c.factor, c.mode, nullptr, true, 0, message),
      kIsoSurfaceFailed);
    EXPECT_FALSE(message.empty());
  }
}

//------------------------------------------------------------------------------------------------
// Iso-value
//------------------------------------------------------------------------------------------------

TEST(IsoSurfaceExtraction, IsoValueComesFromTheParameterOrTheSpacing)
{
  const struct
  {
    bool signedField;
    double parameter;
    double expected;
    const char* line;
  } cases[] = {
    { true, 0, 0, "Iso-value 0 as default\n" },
    { true, 0.25, 0.25, "Iso-value 0.25 set from input parameter\n" },
    { false, 0.25, 0.25, "Iso-value 0.25 set from input parameter\n" },
    { false, 0, 0.5, "Estimated iso-value 0.5 from spacing 0.5\n" },
  };
  for (const auto& c : cases)
  {
    kelvora::ScopedOutputCapture console;
    EXPECT_EQ(ChooseIsoValue(c.signedField, c.parameter, 0.5), c.expected);
    EXPECT_EQ(console.standardText(), c.line);
  }
}

TEST(IsoSurfaceExtraction, PolygonizerAndRemeshingFollowANonZeroIsoValue)
{
  const auto field = cubeField(sphere(1), 1.6, kSpacing);
  const auto volume = implicitVolume(field);
  kelvora::ScopedOutputCapture console;
  const double iso = 0.3;
  const auto offsetSphere = sphere(1 + iso);
  for (int mode : { kRemeshNone, kRemeshOnLevelSet })
  {
    SCOPED_TRACE(mode);
    std::string message;
    vtkNew<vtkPolyData> result;
    ASSERT_EQ(ExtractAndRemeshIsoSurface(
                field, volume, result, false, 1, mode, nullptr, true, iso, message),
      kIsoSurfaceDone)
      << message;
    EXPECT_LT(factsOf(result, offsetSphere).largestDeviation, 0.2 * kSpacing);
  }
}

//------------------------------------------------------------------------------------------------
// Remeshing onto the level set
//------------------------------------------------------------------------------------------------

TEST(IsoSurfaceExtraction, RemeshingDriversConvergeOntoTheZeroSetOfASampledField)
{
  // The drivers project along the gradient that the sampled volume reports; starting 15 % off the
  // sphere, every vertex must end on it.
  const auto field = cubeField(sphere(1), 1.6, kSpacing);
  const auto volume = implicitVolume(field);
  vtkNew<vtkSphereSource> source;
  source->SetRadius(1.15);
  source->SetThetaResolution(30);
  source->SetPhiResolution(30);
  source->Update();
  vtkPolyData* input = source->GetOutput();
  vtkNew<vtkPolyData> targets;
  targets->DeepCopy(input);
  vtkNew<vtkDoubleArray> lengths;
  lengths->SetNumberOfTuples(targets->GetNumberOfPoints());
  lengths->FillValue(0.1);
  targets->GetPointData()->SetScalars(lengths);

  kelvora::ScopedOutputCapture console;
  for (bool adaptive : { false, true })
  {
    SCOPED_TRACE(adaptive ? "target lengths from a cloud" : "uniform");
    CHXMRemeshing remesher;
    vtkNew<vtkPolyData> output;
    ASSERT_TRUE(adaptive ? remesher.RemeshOnImplicitUsingScalars(volume, input, targets, output)
                         : remesher.RemeshOnImplicit(volume, input, output, -1, 0.5));
    const SurfaceFacts facts = factsOf(output, sphere(1));
    EXPECT_EQ(facts.boundaryEdges, 0);
    EXPECT_EQ(facts.components, 1);
    EXPECT_LT(facts.largestDeviation, 0.15 * kSpacing);
  }
}

TEST(IsoSurfaceExtraction, RemeshModeOneGivesAClosedSurfaceOnTheLevelSetWithNormals)
{
  // Radii off the grid: no voxel value is (nearly) exactly zero, which would put contour vertices
  // closer together than the remesher's stitching radius.
  const auto shape = torus(1.013, 0.407);
  const double lo[3] = { -1.8, -1.8, -0.8 };
  const double hi[3] = { 1.8, 1.8, 0.8 };
  const auto field = sampledField(shape, lo, hi, kSpacing);
  const auto volume = implicitVolume(field);
  kelvora::ScopedOutputCapture console;
  for (bool contouring : { false, true })
  {
    SCOPED_TRACE(contouring ? "contouring" : "polygonizer");
    std::string message;
    vtkNew<vtkPolyData> result;
    ASSERT_EQ(ExtractAndRemeshIsoSurface(
                field, volume, result, contouring, 1, kRemeshOnLevelSet, nullptr, true, 0, message),
      kIsoSurfaceDone)
      << message;
    const SurfaceFacts facts = factsOf(result, shape);
    EXPECT_EQ(facts.boundaryEdges, 0);
    EXPECT_TRUE(facts.manifold);
    EXPECT_EQ(facts.components, 1);
    EXPECT_EQ(facts.eulerCharacteristic, 0);
    // The projection stops within a tenth of the target edge length (about h here) of the level.
    EXPECT_LT(facts.largestDeviation, 0.2 * kSpacing);
    EXPECT_NE(result->GetPointData()->GetNormals(), nullptr);
  }
}

TEST(IsoSurfaceExtraction, ASurfaceLeavingTheFieldIsClosedOnTheFieldsFaces)
{
  // A sphere of radius 1 whose top is cut off by the field's box at z = 0.61, as the level set of
  // an open scan leaves the volume: the result encloses the part inside, capped a little below the
  // box's face.
  const auto shape = sphere(1.003);
  const double lo[3] = { -1.4, -1.4, -1.4 };
  const double hi[3] = { 1.4, 1.4, 0.61 };
  const auto field = sampledField(shape, lo, hi, kSpacing);
  const auto volume = implicitVolume(field);
  kelvora::ScopedOutputCapture console;
  for (const int mode : { kRemeshNone, kRemeshOnLevelSet })
  {
    for (const bool contouring : { false, true })
    {
      SCOPED_TRACE(
        std::string(contouring ? "contouring" : "polygonizer") + ", mode " + std::to_string(mode));
      std::string message;
      vtkNew<vtkPolyData> result;
      ASSERT_NE(ExtractAndRemeshIsoSurface(
                  field, volume, result, contouring, 1, mode, nullptr, true, 0, message),
        kIsoSurfaceFailed)
        << message;
      const SurfaceFacts facts = factsOf(result, shape);
      EXPECT_EQ(facts.boundaryEdges, 0);
      EXPECT_TRUE(facts.manifold);
      EXPECT_EQ(facts.components, 1);
      EXPECT_EQ(facts.eulerCharacteristic, 2);
      double bounds[6];
      result->GetBounds(bounds);
      const double inset = DomainClosingInset(field, contouring, 1);
      EXPECT_NEAR(bounds[5], 0.61 - inset, 0.5 * kSpacing);
      EXPECT_LT(bounds[4], -0.95);
    }
  }
}

TEST(IsoSurfaceExtraction, BubblesTheRemeshingCollapsesAreRemovedAndTheSurfaceKept)
{
  // A sphere, and beside it bubbles smaller than a voxel where the field dips below zero, as noise
  // leaves them next to a scanned surface: contouring gives each a closed piece of a few triangles,
  // which the remeshing shrinks until two triangles lie back to back on three points.
  const Distance ball = sphere(0.703);
  const Distance field = [&ball](const double x[3])
  {
    double d = ball(x);
    for (const double bubble : { -1.0, 1.0 })
    {
      const double y[3] = { x[0] - bubble, x[1] - 0.02, x[2] + 0.03 };
      d = std::min(d, norm(y) - 0.043);
    }
    return d;
  };
  const double lo[3] = { -1.3, -0.9, -0.9 };
  const double hi[3] = { 1.3, 0.9, 0.9 };
  const auto sampled = sampledField(field, lo, hi, kSpacing);
  const auto volume = implicitVolume(sampled);
  kelvora::ScopedOutputCapture console;
  std::string message;
  vtkNew<vtkPolyData> contoured;
  ASSERT_EQ(ExtractAndRemeshIsoSurface(
              sampled, volume, contoured, true, 1, kRemeshNone, nullptr, true, 0, message),
    kIsoSurfaceDone)
    << message;
  ASSERT_EQ(fixtures::componentCount(contoured), 3);

  vtkNew<vtkPolyData> result;
  ASSERT_EQ(ExtractAndRemeshIsoSurface(
              sampled, volume, result, true, 1, kRemeshOnLevelSet, nullptr, true, 0, message),
    kIsoSurfaceDone)
    << message;
  const SurfaceFacts facts = factsOf(result, sphere(0.703));
  EXPECT_EQ(facts.components, 1);
  EXPECT_EQ(facts.boundaryEdges, 0);
  EXPECT_TRUE(facts.manifold);
  EXPECT_EQ(facts.eulerCharacteristic, 2);
  EXPECT_LT(facts.largestDeviation, 0.2 * kSpacing);
  EXPECT_NE(console.standardText().find("removed 2 pieces"), std::string::npos)
    << console.standardText();
}

TEST(IsoSurfaceExtraction, UnsignedRemeshModesMoveTheShellOntoTheData)
{
  // An unsigned distance field: its iso-surface at h is a thin shell around the sphere, and the
  // unsigned remeshing modes bring it down onto the sphere.
  const Distance unsignedSphere = [](const double x[3]) { return std::abs(norm(x) - 1); };
  const auto field = cubeField(unsignedSphere, 1.6, kSpacing);
  const auto volume = implicitVolume(field);
  kelvora::ScopedOutputCapture console;
  const double iso = ChooseIsoValue(false, 0, kSpacing);
  for (int mode : { kRemeshUnsignedBisection, kRemeshUnsignedPoints })
  {
    SCOPED_TRACE(mode);
    std::string message;
    vtkNew<vtkPolyData> result;
    ASSERT_EQ(
      ExtractAndRemeshIsoSurface(field, volume, result, true, 2, mode, nullptr, true, iso, message),
      kIsoSurfaceDone)
      << message;
    ASSERT_GT(result->GetNumberOfPoints(), 100);
    EXPECT_LT(factsOf(result, sphere(1)).largestDeviation, 0.5 * iso);
  }
}

//------------------------------------------------------------------------------------------------
// Cropping by coverage
//------------------------------------------------------------------------------------------------

TEST(CropSurface, CropKeepsTheUncoveredCapUnlessItIsFarAndAggressiveCropOnlyTheCoveredBand)
{
  // A unit sphere in a volume whose floor touches its bottom pole. The cloud covers the band
  // 0 < z < 0.7: the lower half is uncovered and reaches the border, the cap above z = 0.7 is
  // uncovered but enclosed by the band.
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(60);
  source->SetPhiResolution(60);
  source->SetRadius(1);
  source->Update();
  vtkPolyData* surface = source->GetOutput();
  vtkNew<vtkPoints> cloudPoints;
  for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
  {
    double x[3];
    surface->GetPoint(i, x);
    if (x[2] > 0 && x[2] < 0.7)
    {
      cloudPoints->InsertNextPoint(x);
    }
  }
  vtkNew<vtkPolyData> cloud;
  cloud->SetPoints(cloudPoints);
  const double bounds[6] = { -2, 2, -2, 2, -1, 2 };

  kelvora::ScopedOutputCapture console;
  CroppedSurfaces result;
  std::string message;
  ASSERT_TRUE(CropSurfaceByCoverage(surface, cloud, 0.02, bounds, 0.01, true, result, message))
    << message;
  const auto zRange = [](vtkPolyData* part)
  {
    double b[6];
    part->GetBounds(b);
    return std::make_pair(b[4], b[5]);
  };
  ASSERT_GT(result.cropped->GetNumberOfPolys(), 0);
  ASSERT_GT(result.aggressiveCrop->GetNumberOfPolys(), 0);
  // Cropped: band and top cap, no lower half. The lowest covered ring lies at z = 0.027, the
  // highest removed one at -0.027: the cut runs a sixth of the way down (0.018), near the data,
  // not halfway (0).
  EXPECT_GT(zRange(result.cropped).first, 0.012);
  EXPECT_LT(zRange(result.cropped).first, 0.025);
  EXPECT_GT(zRange(result.cropped).second, 0.99);
  // Aggressive: the band only.
  EXPECT_GT(zRange(result.aggressiveCrop).first, -0.1);
  EXPECT_LT(zRange(result.aggressiveCrop).second, 0.8);
  EXPECT_GT(result.cropped->GetNumberOfPolys(), result.aggressiveCrop->GetNumberOfPolys());
  EXPECT_NE(result.cropped->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(result.aggressiveCrop->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(result.marked->GetNumberOfPoints(), surface->GetNumberOfPoints());

  // Without the aggressive crop there is none.
  ASSERT_TRUE(CropSurfaceByCoverage(surface, cloud, 0.02, bounds, 0.01, false, result, message));
  EXPECT_EQ(result.aggressiveCrop, nullptr);

  // The cap bulges up to 0.77 from the band: a far distance below that takes it away too, one
  // above it keeps it.
  ASSERT_TRUE(
    CropSurfaceByCoverage(surface, cloud, 0.02, bounds, 0.01, false, result, message, 0.5));
  EXPECT_LT(zRange(result.cropped).second, 0.8);
  EXPECT_GT(zRange(result.cropped).second, 0.69);
  ASSERT_TRUE(
    CropSurfaceByCoverage(surface, cloud, 0.02, bounds, 0.01, false, result, message, 0.9));
  EXPECT_GT(zRange(result.cropped).second, 0.99);
}

// Crumbs the cut leaves (pieces of a few triangles) go; a second object, however small a share of
// the surface, stays when it is more than a crumb.
TEST(CropSurface, CrumbsGoAndSeparateObjectsStay)
{
  const auto sphere = [](double radius, double x, int resolution)
  {
    vtkNew<vtkSphereSource> source;
    source->SetCenter(x, 0, 0);
    source->SetRadius(radius);
    source->SetThetaResolution(resolution);
    source->SetPhiResolution(resolution);
    source->Update();
    vtkSmartPointer<vtkPolyData> out = source->GetOutput();
    return out;
  };
  vtkNew<vtkAppendPolyData> append;
  append->AddInputData(sphere(1, 0, 80));    // 12,480 triangles
  append->AddInputData(sphere(0.3, 3, 8));   // 96: a small object, 0.8 % of the surface
  append->AddInputData(sphere(0.05, -3, 4)); // 16: a crumb
  append->Update();
  vtkPolyData* surface = append->GetOutput();
  ASSERT_EQ(pieceCount(surface), 3);
  const double bounds[6] = { -5, 5, -5, 5, -5, 5 };
  kelvora::ScopedOutputCapture console;
  CroppedSurfaces result;
  std::string message;
  ASSERT_TRUE(CropSurfaceByCoverage(surface, surface, 0.1, bounds, 0.1, true, result, message))
    << message;
  for (vtkPolyData* part : { result.cropped.GetPointer(), result.aggressiveCrop.GetPointer() })
  {
    EXPECT_EQ(pieceCount(part), 2);
    EXPECT_EQ(part->GetNumberOfPolys(), surface->GetNumberOfPolys() - 16);
    double b[6];
    part->GetBounds(b);
    EXPECT_GT(b[0], -1.01); // the crumb at x = -3 is gone
    EXPECT_GT(b[1], 3.29);  // the small object at x = 3 is there
  }
  // Only the pieces' own points are left, with their labels.
  EXPECT_EQ(result.cropped->GetNumberOfPoints(), surface->GetNumberOfPoints() - 10);
  EXPECT_NE(result.cropped->GetPointData()->GetScalars(), nullptr);
  EXPECT_NE(console.standardText().find("Removed 1 piece of fewer than"), std::string::npos);
}

TEST(CropSurface, EmptyInputsAreRefusedWithAReasonAndAStopEndsIt)
{
  vtkNew<vtkSphereSource> source;
  source->Update();
  vtkNew<vtkPolyData> empty;
  const double bounds[6] = { -1, 1, -1, 1, -1, 1 };
  CroppedSurfaces result;
  std::string message;
  EXPECT_FALSE(
    CropSurfaceByCoverage(empty, source->GetOutput(), 1, bounds, 0.1, true, result, message));
  EXPECT_NE(message.find("no triangles"), std::string::npos);
  EXPECT_FALSE(
    CropSurfaceByCoverage(source->GetOutput(), empty, 1, bounds, 0.1, true, result, message));
  EXPECT_NE(message.find("cloud is empty"), std::string::npos);

  // A stop request ends the crop with the stop reason instead of a surface.
  kelvora::ScopedOutputCapture console;
  kelvora::requestInterrupt();
  const bool cropped = CropSurfaceByCoverage(
    source->GetOutput(), source->GetOutput(), 1, bounds, 0.1, true, result, message);
  kelvora::clearInterrupt();
  EXPECT_FALSE(cropped);
  EXPECT_EQ(message, kelvora::kStoppedReason);
}

} // namespace
