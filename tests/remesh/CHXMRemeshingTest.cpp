#include "CHXMRemeshing.h"
#include "HXMConversion.h"
#include "HalfedgeMesh.h"
#include "VTKReferenceSurfaces.h"

#include "ConsoleOutput.h"

#include <vtkCellArray.h>
#include <vtkConeSource.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImplicitFunction.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPlaneSource.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphere.h>
#include <vtkSphereSource.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkTriangleFilter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

/// F(x) = 1 - |x| (negative outside the unit sphere), reporting x / |x| as its gradient: the
/// convention under which the damped step q + 0.5 F(q) g walks onto the zero set.
class InwardUnitSphere : public vtkImplicitFunction
{
public:
  static InwardUnitSphere* New();
  vtkTypeMacro(InwardUnitSphere, vtkImplicitFunction)
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override { return 1 - vtkMath::Norm(x); }
  void EvaluateGradient(double x[3], double g[3]) override
  {
    const double n = vtkMath::Norm(x);
    for (int i = 0; i < 3; ++i)
    {
      g[i] = n > 0 ? x[i] / n : 0;
    }
  }

protected:
  InwardUnitSphere() = default;
  ~InwardUnitSphere() override = default;
};
vtkStandardNewMacro(InwardUnitSphere);

/// The unsigned distance | |x| - 1 | from the unit sphere with its true gradient.
class UnsignedUnitSphere : public vtkImplicitFunction
{
public:
  static UnsignedUnitSphere* New();
  vtkTypeMacro(UnsignedUnitSphere, vtkImplicitFunction)
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override { return std::abs(vtkMath::Norm(x) - 1); }
  void EvaluateGradient(double x[3], double g[3]) override
  {
    const double n = vtkMath::Norm(x);
    const double sign = n >= 1 ? 1 : -1;
    for (int i = 0; i < 3; ++i)
    {
      g[i] = n > 0 ? sign * x[i] / n : 0;
    }
  }

protected:
  UnsignedUnitSphere() = default;
  ~UnsignedUnitSphere() override = default;
};
vtkStandardNewMacro(UnsignedUnitSphere);

/// The unsigned distance | |x| - 1 | from the unit sphere, reporting as its gradient the unit
/// vector towards the sphere: the convention under which the search along p + s g, s in
/// [0, 3 F(p)], finds the sphere.
class UnsignedTowardsSphere : public vtkImplicitFunction
{
public:
  static UnsignedTowardsSphere* New();
  vtkTypeMacro(UnsignedTowardsSphere, vtkImplicitFunction)
  using vtkImplicitFunction::EvaluateFunction;
  double EvaluateFunction(double x[3]) override { return std::abs(vtkMath::Norm(x) - 1); }
  void EvaluateGradient(double x[3], double g[3]) override
  {
    const double n = vtkMath::Norm(x);
    const double sign = n >= 1 ? -1 : 1;
    for (int i = 0; i < 3; ++i)
    {
      g[i] = n > 0 ? sign * x[i] / n : 0;
    }
  }

protected:
  UnsignedTowardsSphere() = default;
  ~UnsignedTowardsSphere() override = default;
};
vtkStandardNewMacro(UnsignedTowardsSphere);

namespace
{
using namespace HMesh;

/// A unit sphere whose points are moved radially by up to 2 % in a fixed pattern.
vtkSmartPointer<vtkPolyData> noisySphere()
{
  vtkNew<vtkSphereSource> source;
  source->SetRadius(1);
  source->SetThetaResolution(24);
  source->SetPhiResolution(20);
  source->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  source->Update();
  auto sphere = vtkSmartPointer<vtkPolyData>::New();
  sphere->DeepCopy(source->GetOutput());
  sphere->GetPointData()->Initialize();
  for (vtkIdType i = 0; i < sphere->GetNumberOfPoints(); ++i)
  {
    double p[3];
    sphere->GetPoint(i, p);
    const double scale = 1 + 0.02 * std::sin(7.0 * static_cast<double>(i));
    sphere->GetPoints()->SetPoint(i, p[0] * scale, p[1] * scale, p[2] * scale);
  }
  return sphere;
}

/// Converts and checks that the result is a closed, valid triangle mesh.
HalfedgeMesh closedMesh(vtkPolyData* polyData)
{
  HalfedgeMesh mesh;
  EXPECT_TRUE(VTK2HXMFaceByFace(polyData, mesh));
  EXPECT_TRUE(mesh.valid());
  for (VertexID v : mesh.vertices())
  {
    EXPECT_FALSE(mesh.isBoundary(v)) << v;
  }
  return mesh;
}

TEST(CHXMRemeshing, UniformRemeshingOfANoisySphereStaysClosedAndOnTheInput)
{
  kelvora::ScopedOutputCapture console;
  const auto input = noisySphere();
  const double average = AverageEdgeLength(input);
  vtkNew<vtkPolyData> output;
  CHXMRemeshing remesher;
  const double target = 1.5 * average;
  ASSERT_TRUE(remesher.RemeshUniform(input, output, target));
  EXPECT_NE(console.standardText().find("It#9 "), std::string::npos);
  EXPECT_NE(console.standardText().find("Number of bad normals 0\n"), std::string::npos);
  EXPECT_NE(
    console.standardText().find("Checked the result: no zero-area triangles"), std::string::npos);

  const HalfedgeMesh mesh = closedMesh(output);
  const CellLocatorProjector projector(input);
  std::vector<Vec3d> vertices;
  for (VertexID v : mesh.vertices())
  {
    vertices.push_back(mesh.pos(v));
  }
  std::vector<Vec3d> closest;
  std::vector<double> distance2;
  projector.closestPoints(vertices, closest, distance2);
  for (double d2 : distance2)
  {
    EXPECT_LT(std::sqrt(d2), 1e-6);
  }
  // Most edges end up within the length bounds of the target.
  int within = 0;
  int edges = 0;
  for (HalfEdgeID h : mesh.halfedges())
  {
    const double length = mesh.length(h);
    within += (length >= 0.8 * target * 0.9 && length <= 4.0 / 3.0 * target * 1.1) ? 1 : 0;
    ++edges;
  }
  EXPECT_GT(within, 0.8 * edges);
}

TEST(CHXMRemeshing, TargetLengthsThatCannotWorkAreRefused)
{
  const auto input = noisySphere();
  CHXMRemeshing remesher;
  // Negative, not a number, so small that the result would not fit in memory, and (for a
  // sphere 3.5 across) too coarse to keep its shape.
  for (double target : { -0.1, 1e-7, std::nan(""), 1.0 })
  {
    SCOPED_TRACE(target);
    kelvora::ScopedOutputCapture console;
    vtkNew<vtkPolyData> output;
    EXPECT_FALSE(remesher.RemeshUniform(input, output, target));
    EXPECT_EQ(output->GetNumberOfPoints(), 0);
    EXPECT_NE(
      console.errorText().find("Cannot remesh to a target edge length of"), std::string::npos);
  }
  // An empty input fails in the conversion.
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyData> empty;
  vtkNew<vtkPolyData> output;
  EXPECT_FALSE(remesher.RemeshUniform(empty, output, 0));
}

TEST(CHXMRemeshing, ScalarTargetLengthsShapeTheResult)
{
  kelvora::ScopedOutputCapture console;
  const auto input = noisySphere();
  const double average = AverageEdgeLength(input);
  CHXMRemeshing remesher;
  vtkNew<vtkPolyData> output;

  // Float scalars are no target field.
  vtkNew<vtkPolyData> floats;
  floats->DeepCopy(input);
  vtkNew<vtkFloatArray> floatLengths;
  floatLengths->SetNumberOfValues(floats->GetNumberOfPoints());
  floatLengths->Fill(1);
  floats->GetPointData()->SetScalars(floatLengths);
  EXPECT_FALSE(remesher.RemeshUsingScalars(input, floats, output));
  EXPECT_NE(console.errorText().find("No scalars to use for target length\n"), std::string::npos);

  // Target lengths four times larger on the upper half than on the lower half.
  vtkNew<vtkPolyData> field;
  field->DeepCopy(input);
  vtkNew<vtkDoubleArray> lengths;
  for (vtkIdType i = 0; i < field->GetNumberOfPoints(); ++i)
  {
    double p[3];
    field->GetPoint(i, p);
    lengths->InsertNextValue(p[2] > 0 ? 2.4 * average : 0.6 * average);
  }
  field->GetPointData()->SetScalars(lengths);
  ASSERT_TRUE(remesher.RemeshUsingScalars(input, field, output));
  const HalfedgeMesh mesh = closedMesh(output);
  double upper = 0;
  double lower = 0;
  int upperCount = 0;
  int lowerCount = 0;
  for (HalfEdgeID h : mesh.halfedges())
  {
    const double z = 0.5 * (mesh.pos(mesh.vert(h)).z + mesh.pos(mesh.source(h)).z);
    if (z > 0.3)
    {
      upper += mesh.length(h);
      ++upperCount;
    }
    else if (z < -0.3)
    {
      lower += mesh.length(h);
      ++lowerCount;
    }
  }
  ASSERT_GT(upperCount, 0);
  ASSERT_GT(lowerCount, 0);
  EXPECT_GT(upper / upperCount, 2.5 * (lower / lowerCount));
}

/// Largest distance of a vertex of `from` to the surface `to`.
double largestDistance(vtkPolyData* from, vtkPolyData* to)
{
  std::vector<Vec3d> queries;
  for (vtkIdType i = 0; i < from->GetNumberOfPoints(); ++i)
  {
    double p[3];
    from->GetPoint(i, p);
    queries.emplace_back(p[0], p[1], p[2]);
  }
  std::vector<Vec3d> closest;
  std::vector<double> distance2;
  CellLocatorProjector(to).closestPoints(queries, closest, distance2);
  double largest = 0;
  for (double d2 : distance2)
  {
    largest = std::max(largest, std::sqrt(d2));
  }
  return largest;
}

TEST(CHXMRemeshing, ThinFinsAndSharpTipsAreKept)
{
  // A fin (a sphere flattened to 0.16 thick, about two edge lengths) and a cone of half-angle
  // 7 degrees. Relaxing in space, and collapsing the tip into its neighbours, wore them down
  // by 2 to 3.5 edge lengths.
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(48);
  sphere->SetPhiResolution(40);
  sphere->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  vtkNew<vtkTransform> flatten;
  flatten->Scale(2, 0.16, 1.2);
  vtkNew<vtkTransformPolyDataFilter> fin;
  fin->SetInputConnection(sphere->GetOutputPort());
  fin->SetTransform(flatten);
  vtkNew<vtkConeSource> cone;
  cone->SetHeight(1);
  cone->SetRadius(0.12);
  cone->SetResolution(24);
  cone->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  vtkNew<vtkTriangleFilter> coneTriangles;
  coneTriangles->SetInputConnection(cone->GetOutputPort());
  vtkNew<vtkLinearSubdivisionFilter> fineCone;
  fineCone->SetInputConnection(coneTriangles->GetOutputPort());
  fineCone->SetNumberOfSubdivisions(3);
  for (vtkAlgorithm* shape : std::initializer_list<vtkAlgorithm*>{ fin, fineCone })
  {
    SCOPED_TRACE(shape->GetClassName());
    shape->Update();
    vtkNew<vtkPolyData> input;
    input->DeepCopy(shape->GetOutputDataObject(0));
    input->GetPointData()->Initialize();
    kelvora::ScopedOutputCapture console;
    const double average = AverageEdgeLength(input);
    CHXMRemeshing remesher;
    vtkNew<vtkPolyData> output;
    ASSERT_TRUE(remesher.RemeshUniform(input, output, 0));
    closedMesh(output);
    EXPECT_LT(largestDistance(input, output), 0.5 * average);
  }
}

TEST(CHXMRemeshing, ScalarTargetLengthsThatAreNotPositiveAreRefusedBeforeAnyWork)
{
  const auto input = noisySphere();
  const double average = AverageEdgeLength(input);
  CHXMRemeshing remesher;
  for (double bad : { -0.5, 0.0, std::nan(""), std::numeric_limits<double>::infinity() })
  {
    SCOPED_TRACE(bad);
    kelvora::ScopedOutputCapture console;
    vtkNew<vtkPolyData> field;
    field->DeepCopy(input);
    vtkNew<vtkDoubleArray> lengths;
    lengths->SetNumberOfValues(field->GetNumberOfPoints());
    lengths->Fill(average);
    lengths->SetValue(7, bad);
    field->GetPointData()->SetScalars(lengths);
    vtkNew<vtkPolyData> output;
    EXPECT_FALSE(remesher.RemeshUsingScalars(input, field, output));
    EXPECT_EQ(output->GetNumberOfPoints(), 0);
    EXPECT_NE(console.errorText().find("point 7 has"), std::string::npos) << console.errorText();
    EXPECT_EQ(console.standardText().find("It#0"), std::string::npos);
  }
}

TEST(CHXMRemeshing, ScalarDriverEqualisesValencesOnlyInTheLastFourIterations)
{
  kelvora::ScopedOutputCapture console;
  const auto input = noisySphere();
  vtkNew<vtkPolyData> field;
  field->DeepCopy(input);
  vtkNew<vtkDoubleArray> lengths;
  lengths->SetNumberOfValues(field->GetNumberOfPoints());
  lengths->Fill(1.5 * AverageEdgeLength(input));
  field->GetPointData()->SetScalars(lengths);
  CHXMRemeshing remesher;
  vtkNew<vtkPolyData> output;
  ASSERT_TRUE(remesher.RemeshUsingScalars(input, field, output));
  std::istringstream lines(console.standardText());
  std::string line;
  int iterations = 0;
  while (std::getline(lines, line))
  {
    if (line.rfind("It#", 0) != 0)
    {
      continue;
    }
    const int iteration = std::stoi(line.substr(3));
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("EqVal") != std::string::npos, iteration > 5);
    ++iterations;
  }
  EXPECT_EQ(iterations, 10);
}

TEST(CHXMRemeshing, PolygonsThatAreNotTrianglesAreSplitNotDropped)
{
  // A unit square of 7 x 7 quads: all of its area comes back, without holes.
  vtkNew<vtkPlaneSource> plane;
  plane->SetResolution(7, 7);
  plane->Update();
  vtkNew<vtkPolyData> quads;
  quads->DeepCopy(plane->GetOutput());
  quads->GetPointData()->Initialize();
  kelvora::ScopedOutputCapture console;
  CHXMRemeshing remesher;
  vtkNew<vtkPolyData> output;
  ASSERT_TRUE(remesher.RemeshUniform(quads, output, 0));
  EXPECT_NE(console.standardText().find("Split 49 polygons"), std::string::npos);
  HalfedgeMesh mesh;
  ASSERT_TRUE(VTK2HXMFaceByFace(output, mesh));
  double area = 0;
  for (FaceID f : mesh.faces())
  {
    area += mesh.area(f);
  }
  EXPECT_NEAR(area, 1.0, 0.01);
  // One boundary loop: Euler characteristic of a disk.
  EXPECT_EQ(static_cast<long>(mesh.activeVertices()) -
      static_cast<long>(mesh.activeHalfEdges() / 2) + static_cast<long>(mesh.activeFaces()),
    1);
}

TEST(CHXMRemeshing, RemeshingOntoAnImplicitSphereLandsOnItsZeroSet)
{
  kelvora::ScopedOutputCapture console;
  const auto input = noisySphere();
  vtkNew<InwardUnitSphere> sphere;
  CHXMRemeshing remesher;
  vtkNew<vtkPolyData> output;
  ASSERT_TRUE(remesher.RemeshOnImplicit(sphere, input, output, -1, 1.3));
  EXPECT_NE(console.standardText().find("Average edge length: "), std::string::npos);
  const HalfedgeMesh mesh = closedMesh(output);
  const double tolerance = 10 * 1.3 * AverageEdgeLength(input) / 100;
  for (VertexID v : mesh.vertices())
  {
    EXPECT_NEAR(length(mesh.pos(v)), 1, tolerance) << v;
  }
}

TEST(CHXMRemeshing, ImplicitFunctionOfTheOtherSignFailsInsteadOfGrowingWithoutBound)
{
  // The toolkit's sphere is negative inside and reports its true gradient, so the damped steps
  // from the unit sphere inside it push vertices away from its zero set instead of onto it; the
  // splits would then multiply the mesh in every iteration until memory runs out.
  const auto input = noisySphere();
  vtkNew<vtkSphere> sphere;
  sphere->SetRadius(1.5);
  vtkNew<vtkPolyData> output;
  for (int driver = 0; driver < 2; ++driver)
  {
    SCOPED_TRACE(driver);
    kelvora::ScopedOutputCapture console;
    CHXMRemeshing remesher;
    bool done = true;
    if (driver == 0)
    {
      done = remesher.RemeshOnImplicit(sphere, input, output, -1, 1.3);
    }
    else
    {
      vtkNew<vtkDoubleArray> targets;
      targets->SetNumberOfValues(input->GetNumberOfPoints());
      targets->Fill(1.3 * AverageEdgeLength(input));
      vtkNew<vtkPolyData> targetCloud;
      targetCloud->SetPoints(input->GetPoints());
      targetCloud->GetPointData()->SetScalars(targets);
      done = remesher.RemeshOnImplicitUsingScalars(sphere, input, targetCloud, output);
    }
    EXPECT_FALSE(done);
    EXPECT_NE(console.errorText().find("Remeshing stopped in iteration "), std::string::npos);
    EXPECT_EQ(output->GetNumberOfPoints(), 0);
  }
}

TEST(CHXMRemeshing, SampledPointsLieNearTheUnsignedZeroLevel)
{
  kelvora::ScopedOutputCapture console;
  vtkNew<UnsignedUnitSphere> sphere;
  CHXMRemeshing remesher;
  vtkNew<vtkPolyData> output;
  vtkNew<vtkPolyData> empty;
  EXPECT_FALSE(remesher.SampleUnsignedSurfacePoints(sphere, empty, output));

  const auto input = noisySphere();
  ASSERT_TRUE(remesher.SampleUnsignedSurfacePoints(sphere, input, output));
  ASSERT_GT(output->GetNumberOfPoints(), 0);
  EXPECT_EQ(output->GetNumberOfVerts(), output->GetNumberOfPoints());
  // A point is kept only where the field is below half the mean point spacing b; the sphere's
  // spacing is at most 2 pi / 24 (times 1.02 for the noise), so b / 2 < 0.14.
  for (vtkIdType i = 0; i < output->GetNumberOfPoints(); ++i)
  {
    double p[3];
    output->GetPoint(i, p);
    EXPECT_NEAR(vtkMath::Norm(p), 1, 0.14);
  }
  EXPECT_NE(console.standardText().find(
              " points from " + std::to_string(input->GetNumberOfPoints()) + " input points\n"),
    std::string::npos);
}

TEST(CHXMRemeshing, BisectionRemeshingOfAnUnsignedFieldStaysNearItsZeroLevel)
{
  kelvora::ScopedOutputCapture console;
  // The input lies 10 % outside the zero level.
  auto input = noisySphere();
  for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
  {
    double p[3];
    input->GetPoint(i, p);
    input->GetPoints()->SetPoint(i, 1.1 * p[0], 1.1 * p[1], 1.1 * p[2]);
  }
  vtkNew<UnsignedTowardsSphere> sphere;
  CHXMRemeshing remesher;
  vtkNew<vtkPolyData> output;
  ASSERT_TRUE(remesher.RemeshUnsignedBisection(sphere, input, output, -1));
  const HalfedgeMesh mesh = closedMesh(output);
  // The passes after the last projection move vertices along the surface by a fraction of an
  // edge (about 0.3 long here), which takes them off the sphere by far less than 0.05.
  for (VertexID v : mesh.vertices())
  {
    EXPECT_NEAR(length(mesh.pos(v)), 1, 0.05) << v;
  }
}

} // namespace
