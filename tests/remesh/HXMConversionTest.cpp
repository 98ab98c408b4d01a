#include "HXMConversion.h"
#include "FoldedFaces.h"
#include "HalfedgeMesh.h"
#include "MeshFixtures.h"
#include "Stitching.h"
#include "TempFolder.h"

#include "ConsoleOutput.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPlaneSource.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTriangleFilter.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{
using namespace HMesh;

using PositionTriangle = fixtures::PositionTriangle;

/// The triangles of a poly data as position triples, rotated like fixtures::triangleSet.
std::multiset<PositionTriangle> triangleSet(vtkPolyData* polyData)
{
  std::multiset<PositionTriangle> result;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < polyData->GetNumberOfCells(); ++c)
  {
    polyData->GetCellPoints(c, ids);
    if (ids->GetNumberOfIds() != 3)
    {
      continue;
    }
    std::vector<std::array<double, 3>> corners;
    for (vtkIdType i = 0; i < 3; ++i)
    {
      double p[3];
      polyData->GetPoint(ids->GetId(i), p);
      corners.push_back({ p[0], p[1], p[2] });
    }
    std::rotate(corners.begin(), std::min_element(corners.begin(), corners.end()), corners.end());
    result.insert({ corners[0], corners[1], corners[2] });
  }
  return result;
}

vtkSmartPointer<vtkPolyData> polyData(const std::vector<std::array<double, 3>>& points,
  const std::vector<std::vector<vtkIdType>>& cells)
{
  vtkNew<vtkPoints> vtkPointsList;
  vtkPointsList->SetDataTypeToDouble();
  for (const auto& p : points)
  {
    vtkPointsList->InsertNextPoint(p.data());
  }
  vtkNew<vtkCellArray> polys;
  for (const auto& cell : cells)
  {
    polys->InsertNextCell(static_cast<vtkIdType>(cell.size()), cell.data());
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(vtkPointsList);
  result->SetPolys(polys);
  return result;
}

vtkSmartPointer<vtkPolyData> sphere(int thetaResolution = 16, int phiResolution = 12)
{
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(thetaResolution);
  source->SetPhiResolution(phiResolution);
  source->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  source->Update();
  return source->GetOutput();
}

vtkSmartPointer<vtkPolyData> openPatch()
{
  vtkNew<vtkPlaneSource> plane;
  plane->SetResolution(4, 4);
  vtkNew<vtkTriangleFilter> triangles;
  triangles->SetInputConnection(plane->GetOutputPort());
  triangles->Update();
  return triangles->GetOutput();
}

/// Every triangle with its own three points (no point shared between cells), as a scan export
/// without shared vertices would give. With `distinct`, copy k of the points is moved by
/// (k + 1) * jitter along x, so that no two copies coincide; otherwise the copies are moved by
/// +-jitter / sqrt(3) along (1, 1, 1), so that any two lie at most 2 * jitter apart.
vtkSmartPointer<vtkPolyData> explode(vtkPolyData* input, double jitter, bool distinct = false)
{
  std::vector<std::array<double, 3>> points;
  std::vector<std::vector<vtkIdType>> cells;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < input->GetNumberOfCells(); ++c)
  {
    input->GetCellPoints(c, ids);
    std::vector<vtkIdType> cell;
    for (vtkIdType i = 0; i < ids->GetNumberOfIds(); ++i)
    {
      double p[3];
      input->GetPoint(ids->GetId(i), p);
      if (distinct)
      {
        points.push_back({ p[0] + static_cast<double>(points.size() + 1) * jitter, p[1], p[2] });
      }
      else
      {
        const double offset = ((c + i) % 2 ? jitter : -jitter) / std::sqrt(3.0);
        points.push_back({ p[0] + offset, p[1] + offset, p[2] + offset });
      }
      cell.push_back(static_cast<vtkIdType>(points.size()) - 1);
    }
    cells.push_back(cell);
  }
  return polyData(points, cells);
}

int boundaryVertexCount(const HalfedgeMesh& mesh)
{
  int count = 0;
  for (VertexID v : mesh.vertices())
  {
    count += mesh.isBoundary(v) ? 1 : 0;
  }
  return count;
}

TEST(VTK2HXMFaceByFace, TwoTrianglesSharingAnEdgeBecomeOneMesh)
{
  const std::vector<std::array<double, 3>> square = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 },
    { 0, 1, 0 } };
  struct Case
  {
    const char* name;
    vtkSmartPointer<vtkPolyData> input;
  };
  const Case cases[] = {
    { "shared point IDs", polyData(square, { { 0, 1, 2 }, { 0, 2, 3 } }) },
    { "duplicated points",
      polyData({ square[0], square[1], square[2], square[0], square[2], square[3] },
        { { 0, 1, 2 }, { 3, 4, 5 } }) },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    HalfedgeMesh mesh;
    kelvora::ScopedOutputCapture console;
    ASSERT_TRUE(VTK2HXMFaceByFace(c.input, mesh));
    EXPECT_EQ(console.standardText(),
      "Added 2 faces\nConstructed HXM mesh with 4 edges that could not be stitched\n");
    EXPECT_TRUE(mesh.valid());
    EXPECT_EQ(mesh.activeVertices(), 4u);
    EXPECT_EQ(mesh.activeFaces(), 2u);
    EXPECT_EQ(mesh.activeHalfEdges(), 10u);
    // Every vertex of the open square is on the boundary and keeps a boundary halfedge as out.
    for (VertexID v : mesh.vertices())
    {
      EXPECT_FALSE(mesh.face(mesh.out(v)).isValid()) << v;
    }
  }
}

TEST(VTK2HXMFaceByFace, DuplicatedPointsOfAClosedSurfaceAreStitchedShut)
{
  const auto original = sphere();
  HalfedgeMesh reference;
  ASSERT_TRUE(VTK2HXMFaceByFace(original, reference));
  // Copies of a point up to 1e-9 apart (below the stitching radius) are merged.
  for (double jitter : { 0.0, 1e-9 })
  {
    SCOPED_TRACE(jitter);
    HalfedgeMesh mesh;
    kelvora::ScopedOutputCapture console;
    ASSERT_TRUE(VTK2HXMFaceByFace(explode(original, jitter), mesh));
    EXPECT_EQ(console.standardText().find("could not be stitched"), std::string::npos);
    ASSERT_TRUE(mesh.valid());
    EXPECT_EQ(boundaryVertexCount(mesh), 0);
    EXPECT_EQ(mesh.activeVertices(), reference.activeVertices());
    EXPECT_EQ(mesh.activeFaces(), static_cast<std::size_t>(original->GetNumberOfPolys()));
    // Euler characteristic of a sphere.
    EXPECT_EQ(static_cast<long>(mesh.activeVertices()) -
        static_cast<long>(mesh.activeHalfEdges() / 2) + static_cast<long>(mesh.activeFaces()),
      2);
  }
  // Copies at least 1e-7 apart are different points: nothing is stitched.
  HalfedgeMesh apart;
  kelvora::ScopedOutputCapture console;
  ASSERT_TRUE(VTK2HXMFaceByFace(explode(original, 1e-7, true), apart));
  EXPECT_EQ(boundaryVertexCount(apart), static_cast<int>(apart.activeVertices()));
}

TEST(VTK2HXMFaceByFace, RoundTripKeepsPositionsAndTriangles)
{
  struct Case
  {
    const char* name;
    vtkSmartPointer<vtkPolyData> input;
    int boundaryVertices;
  };
  const Case cases[] = {
    { "closed sphere", sphere(), 0 },
    // 12,800 triangles: each pole is a fan of 80 thin triangles whose 80 copies of the pole
    // point must all close into one vertex.
    { "fine sphere with wide pole fans", sphere(80, 82), 0 },
    { "open patch", openPatch(), 16 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    HalfedgeMesh mesh;
    kelvora::ScopedOutputCapture console;
    ASSERT_TRUE(VTK2HXMFaceByFace(c.input, mesh));
    ASSERT_TRUE(mesh.valid());
    EXPECT_EQ(boundaryVertexCount(mesh), c.boundaryVertices);
    EXPECT_EQ(mesh.activeFaces(), static_cast<std::size_t>(c.input->GetNumberOfPolys()));
    vtkNew<vtkPolyData> output;
    HXM2VTK(mesh, output);
    EXPECT_EQ(output->GetNumberOfPoints(), c.input->GetNumberOfPoints());
    EXPECT_EQ(output->GetNumberOfPolys(), c.input->GetNumberOfPolys());
    EXPECT_EQ(triangleSet(output), triangleSet(c.input));
  }
}

TEST(VTK2HXMFaceByFace, EdgeCasesOfTheInput)
{
  HalfedgeMesh mesh;
  mesh.AddFace({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } });
  {
    // No points: refused, and the mesh is left as it was.
    kelvora::ScopedOutputCapture console;
    vtkNew<vtkPolyData> empty;
    EXPECT_FALSE(VTK2HXMFaceByFace(empty, mesh));
    EXPECT_FALSE(VTK2HXMFaceByFace(nullptr, mesh));
    EXPECT_EQ(console.errorText(),
      "VTK2HXMFaceByFace:  no points in VTK data\nVTK2HXMFaceByFace:  no points in VTK data\n");
    EXPECT_EQ(mesh.activeFaces(), 1u);
  }
  {
    // Points without polygons: an empty mesh.
    kelvora::ScopedOutputCapture console;
    vtkNew<vtkPolyData> points;
    vtkNew<vtkPoints> list;
    list->InsertNextPoint(0, 0, 0);
    points->SetPoints(list);
    EXPECT_TRUE(VTK2HXMFaceByFace(points, mesh));
    EXPECT_EQ(mesh.activeVertices(), 0u);
    EXPECT_EQ(console.standardText(), "Added 0 faces\n");
    EXPECT_EQ(AverageEdgeLength(points), 0);
  }
  {
    // A polygon naming a point that does not exist is refused instead of read out of bounds.
    kelvora::ScopedOutputCapture console;
    EXPECT_FALSE(VTK2HXMFaceByFace(
      polyData({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }, { { 0, 1, 7 } }), mesh));
    EXPECT_NE(console.errorText().find("refers to point 7"), std::string::npos);
  }
  {
    // A quad is one face of four vertices; HXM2VTK keeps its points but drops the cell.
    kelvora::ScopedOutputCapture console;
    ASSERT_TRUE(VTK2HXMFaceByFace(
      polyData({ { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } }, { { 0, 1, 2, 3 } }), mesh));
    ASSERT_EQ(mesh.activeFaces(), 1u);
    EXPECT_EQ(mesh.faceSize(FaceID(0)), 4);
    vtkNew<vtkPolyData> output;
    HXM2VTK(mesh, output);
    EXPECT_EQ(output->GetNumberOfPoints(), 4);
    EXPECT_EQ(output->GetNumberOfCells(), 0);
    // Split at its centroid it comes back as four triangles.
    mesh.SplitFaceAtCentroid(FaceID(0));
    HXM2VTK(mesh, output);
    EXPECT_EQ(output->GetNumberOfPoints(), 5);
    EXPECT_EQ(output->GetNumberOfPolys(), 4);
  }
}

TEST(AverageEdgeLength, OfAUnitRightTriangle)
{
  const auto triangle = polyData({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }, { { 0, 1, 2 } });
  kelvora::ScopedOutputCapture console;
  EXPECT_NEAR(AverageEdgeLength(triangle), (2 + std::sqrt(2.0)) / 3, 1e-6);
  vtkNew<vtkPolyData> empty;
  EXPECT_EQ(AverageEdgeLength(empty), 0);
}

TEST(StitchBoundaryPair, RefusesAnEdgeWithItselfAndInteriorEdges)
{
  HalfedgeMesh mesh = fixtures::square();
  const HalfEdgeID boundary = mesh.opp(fixtures::findHalfEdge(mesh, 0, 1));
  const HalfEdgeID interior = fixtures::findHalfEdge(mesh, 0, 2);
  kelvora::ScopedOutputCapture console;
  EXPECT_FALSE(mesh.StitchBoundaryPair(boundary, boundary));
  EXPECT_FALSE(mesh.StitchBoundaryPair(boundary, interior));
  EXPECT_EQ(console.standardText(),
    "Trying to stitch an edge with itself\nTrying to stitch non-boundary edges\n");
  // Two boundary edges of the same square whose joining would make a double edge.
  EXPECT_FALSE(mesh.StitchBoundaryPair(boundary, mesh.opp(fixtures::findHalfEdge(mesh, 2, 3))));
  EXPECT_TRUE(mesh.valid());
}

TEST(FoldedFaces, FlippedTriangleIsFoundFromBothSides)
{
  // Two triangles over the square; moving corner 3 across the diagonal turns the second one over.
  const std::vector<std::array<double, 3>> flat = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 },
    { 0, 1, 0 } };
  std::vector<std::array<double, 3>> folded = flat;
  folded[3] = { 2, 0.5, 0 };
  const std::vector<std::vector<vtkIdType>> cells = { { 0, 1, 2 }, { 0, 2, 3 } };

  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyData> lines;
  EXPECT_EQ(FoldedFaceLines(polyData(flat, cells), lines, 2.0), 0);
  EXPECT_EQ(lines->GetNumberOfLines(), 0);

  ASSERT_EQ(FoldedFaceLines(polyData(folded, cells), lines, 2.0), 2);
  ASSERT_EQ(lines->GetNumberOfLines(), 2);
  // One segment rises from the upright triangle, one falls from the flipped one, each 2 long.
  std::set<double> directions;
  for (vtkIdType i = 0; i < 2; ++i)
  {
    double start[3];
    double end[3];
    lines->GetPoint(2 * i, start);
    lines->GetPoint(2 * i + 1, end);
    EXPECT_NEAR(std::abs(end[2] - start[2]), 2, 1e-12);
    directions.insert(end[2] - start[2] > 0 ? 1.0 : -1.0);
  }
  EXPECT_EQ(directions.size(), 2u);

  // A segment length of 0 means 1.
  EXPECT_EQ(FoldedFaceLines(polyData(folded, cells), lines, 0.0), 2);
  double start[3];
  double end[3];
  lines->GetPoint(0, start);
  lines->GetPoint(1, end);
  EXPECT_NEAR(std::abs(end[2] - start[2]), 1, 1e-12);
}

TEST(FoldedFaces, CountWritesTheSegmentsAndKeepsTheOldFileOnFailure)
{
  HalfedgeMesh mesh = fixtures::buildMesh(
    { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 2, 0.5, 0 } }, { { 0, 1, 2 }, { 0, 2, 3 } });
  fixtures::TempFolder folder;
  const std::string file = folder.file("folds.vtk");
  kelvora::ScopedOutputCapture console;
  EXPECT_EQ(CountFoldedFaces(mesh, file, false), 2);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(CountFoldedFaces(mesh, file, true), 2);
  vtkNew<vtkPolyDataReader> reader;
  reader->SetFileName(file.c_str());
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetNumberOfLines(), 2);
  // Only the written file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.folder()),
              std::filesystem::directory_iterator()),
    1);

  // A file that cannot be replaced (its folder is read-only... here: the name is a folder).
  const std::string blocked = folder.file("blocked.vtk");
  std::filesystem::create_directory(blocked);
  EXPECT_EQ(CountFoldedFaces(mesh, blocked, true), 2);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_NE(console.errorText().find("Could not write file " + blocked), std::string::npos);
}

} // namespace
