/*
 * Saves and loads surfaces through a scene and checks what comes back: geometry, names, scalars,
 * colours, textures and the wording of failures. Input files are either saved by the scene itself
 * or written as literal text into a temporary folder. LoadFile() appends the surface it reads to
 * the scene, while ReadPolyData() returns the data and leaves the scene alone. Surface indices
 * therefore follow the order of the CreateSurface() and successful LoadFile() calls, and adding
 * such a call to a test shifts the indices after it.
 */
#include "SurfaceFileIO.h"
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkJPEGWriter.h>
#include <vtkPointData.h>
#include <vtkProperty.h>
#include <vtkTIFFWriter.h>
#include <vtkTexture.h>

#include <gtest/gtest.h>

#include <clocale>

namespace
{
// googletest builds a new fixture for each test, so indices start at 0 and the captured texts
// start empty. Within a test the captured text accumulates. The captures are declared after scene_
// and so are destroyed before it.
class SurfaceFiles : public testing::Test
{
protected:
  C3DScene scene_{ "/nonexistent/" };
  fixtures::TempFolder folder_;
  kelvora::ScopedOutputCapture console_;
  kelvora::ScopedUserMessageCapture messages_;
};

// Bounds come in the order xmin, xmax, ymin, ymax, zmin, zmax. The tolerance leaves room for
// coordinates rounded to single precision or to text.
void expectBoundsNear(vtkPolyData* polyData, const double expected[6])
{
  double bounds[6];
  polyData->GetBounds(bounds);
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_NEAR(bounds[i], expected[i], 1e-6) << "bound " << i;
  }
}

// Each toolkit format the scene writes reads back with the same triangles and bounds, and the
// loaded surface is named after the file.
class SurfaceRoundTrip
  : public SurfaceFiles
  , public testing::WithParamInterface<const char*>
{
};

TEST_P(SurfaceRoundTrip, SavedBoxLoadsBack)
{
  // The file is called "Box" and the surface "box", so the capital letter in the loaded name shows
  // that it comes from the file.
  const std::string path = folder_.file(std::string("Box.") + GetParam());
  const double center[3] = { 1, 2, 3 };
  scene_.CreateSurface(fixtures::triangulatedBox(2, center), "box");
  ASSERT_TRUE(scene_.SaveSurface(0, path, true, false, false, false)) << console_.errorText();
  EXPECT_EQ(scene_.GetSurfaceFileName(0), path);

  ASSERT_TRUE(scene_.LoadFile(path)) << console_.errorText();
  ASSERT_EQ(scene_.GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_.GetSurfaceName(1), "Box");
  EXPECT_EQ(scene_.GetSurfaceFileName(1), path);
  EXPECT_EQ(scene_.GetPolyData(1)->GetNumberOfPolys(), 12);
  // A box of side 2 around (1, 2, 3) reaches 1 to each side: 0 to 2, 1 to 3 and 2 to 4. Its six
  // faces of two triangles make the 12 polygons above.
  const double expected[6] = { 0, 2, 1, 3, 2, 4 };
  expectBoundsNear(scene_.GetPolyData(1), expected);
  EXPECT_EQ(console_.errorText(), "");
}

// The upper-case "VTK" is there to show that the extension is recognised whatever its case.
INSTANTIATE_TEST_SUITE_P(
  Formats, SurfaceRoundTrip, testing::Values("vtk", "vtp", "stl", "ply", "VTK"));

TEST_F(SurfaceFiles, ActorTransformIsWrittenOnlyWhenAsked)
{
  scene_.CreateSurface(fixtures::triangulatedBox(1), "box");
  // The position belongs to the actor, and the stored points do not change. The unit box spans
  // -0.5 to 0.5, so only a save that applies the transform gives 9.5 to 10.5 in x.
  scene_.GetActor(0)->SetPosition(10, 0, 0);
  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("moved.vtp"), true, false, false, false));
  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("stored.vtp"), false, false, false, false));
  const double moved[6] = { 9.5, 10.5, -0.5, 0.5, -0.5, 0.5 };
  const double stored[6] = { -0.5, 0.5, -0.5, 0.5, -0.5, 0.5 };
  expectBoundsNear(ReadPolyData(folder_.file("moved.vtp")), moved);
  expectBoundsNear(ReadPolyData(folder_.file("stored.vtp")), stored);
}

// An unmoved surface whose points alone would move is saved without a moved copy; one with
// normals still goes through the move, which makes them unit length as it always did.
TEST_F(SurfaceFiles, UnmovedSurfacesKeepWhatTheMoveWouldGiveThem)
{
  auto box = fixtures::triangulatedBox(1);
  vtkNew<vtkDoubleArray> normals;
  normals->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < box->GetNumberOfPoints(); ++i)
  {
    // The length of 2 is deliberate: a z component of 1 in the saved file can only come from the
    // normalising move, not from a plain copy.
    normals->InsertNextTuple3(0, 0, 2);
  }
  box->GetPointData()->SetNormals(normals);
  scene_.CreateSurface(box, "box");
  scene_.CreateSurface(fixtures::pointCloudWithScalars({ 0.1, 0.2, 0.3, 0.4 }), "cloud");
  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("box.vtk"), true, false, false, false));
  ASSERT_TRUE(scene_.SaveSurface(1, folder_.file("cloud.vtk"), true, false, false, false));
  vtkSmartPointer<vtkPolyData> savedBox = ReadPolyData(folder_.file("box.vtk"));
  ASSERT_TRUE(savedBox && savedBox->GetPointData()->GetNormals());
  EXPECT_DOUBLE_EQ(savedBox->GetPointData()->GetNormals()->GetTuple3(0)[2], 1.0);
  vtkSmartPointer<vtkPolyData> savedCloud = ReadPolyData(folder_.file("cloud.vtk"));
  ASSERT_TRUE(savedCloud && savedCloud->GetPointData()->GetScalars());
  for (vtkIdType i = 0; i < 4; ++i)
  {
    // Exact comparison is meant here: 0.1 has no finite binary form, so a value written with too
    // few digits would read back as a different number.
    EXPECT_EQ(savedCloud->GetPointData()->GetScalars()->GetTuple1(i),
      scene_.GetPolyData(1)->GetPointData()->GetScalars()->GetTuple1(i));
    EXPECT_EQ(savedCloud->GetPoint(i)[0], scene_.GetPolyData(1)->GetPoint(i)[0]);
  }
}

TEST_F(SurfaceFiles, StlIsBinaryOnlyWithTheActorTransform)
{
  scene_.CreateSurface(fixtures::triangulatedBox(1), "box");
  // Binary output needs both flags: asking for binary without the transform, or for the transform
  // without binary, gives text. All cases write the same path, so each save must also replace the
  // previous file.
  const struct
  {
    bool applyTransform;
    bool binary;
    bool expectAscii;
  } cases[] = { { true, true, false }, { false, true, true }, { true, false, true } };
  for (const auto& c : cases)
  {
    const std::string path = folder_.file("box.stl");
    ASSERT_TRUE(scene_.SaveSurface(0, path, c.applyTransform, c.binary, false, false));
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. A text STL file begins with the word "solid".
    const bool ascii = fixtures::readFile(path).rfind("solid", 0) == 0;
    EXPECT_EQ(ascii, c.expectAscii) << "transform " << c.applyTransform << ", binary " << c.binary;
    EXPECT_EQ(ReadPolyData(path)->GetNumberOfPolys(), 12);
  }
}

TEST_F(SurfaceFiles, PlyKeepsRgbScalarsAsVertexColours)
{
  auto triangle = fixtures::triangle();
  // The colour cloud is a temporary, but SetScalars() takes a reference to the array and keeps it
  // alive. Three colours are requested to match the triangle's three points.
  triangle->GetPointData()->SetScalars(
    fixtures::pointCloudWithColors(3)->GetPointData()->GetScalars());
  scene_.CreateSurface(triangle, "coloured");
  const std::string path = folder_.file("coloured.ply");
  ASSERT_TRUE(scene_.SaveSurface(0, path, false, false, false, false));

  auto loaded = ReadPolyData(path);
  ASSERT_TRUE(loaded);
  vtkDataArray* colors = loaded->GetPointData()->GetScalars();
  ASSERT_NE(colors, nullptr);
  ASSERT_EQ(colors->GetNumberOfComponents(), 3);
  // Point i must have 255 in component i, which gives red, green and blue. The zero checked at
  // point 2 rules out an array that is 255 throughout.
  EXPECT_EQ(colors->GetComponent(0, 0), 255);
  EXPECT_EQ(colors->GetComponent(1, 1), 255);
  EXPECT_EQ(colors->GetComponent(2, 2), 255);
  EXPECT_EQ(colors->GetComponent(2, 0), 0);
}

TEST_F(SurfaceFiles, UnknownExtensionsFailWithTheirName)
{
  scene_.CreateSurface(fixtures::triangle(), "t");
  const std::string target = folder_.file("x.abc");
  EXPECT_FALSE(scene_.SaveSurface(0, target, true, false, false, false));
  EXPECT_EQ(console_.standardText(), "Unknown extension abc\n");
  EXPECT_EQ(scene_.GetSurfaceFileName(0), target) << "the file name changes whatever the outcome";

  const std::string existing = folder_.write("notes.abc", "hello");
  EXPECT_FALSE(scene_.LoadFile(existing));
  // The capture still holds the line from the failed save, so the failed load makes it appear
  // twice.
  EXPECT_EQ(console_.standardText(), "Unknown extension abc\nUnknown extension abc\n");
  EXPECT_EQ(scene_.GetLastFileError(), "Unknown extension abc");
  EXPECT_FALSE(scene_.LoadFile(folder_.file("missing.abc")));
  EXPECT_EQ(scene_.GetLastFileError(), "no such file") << "the file's problem comes first";
  EXPECT_EQ(scene_.GetNumberOfSurfaces(), 1);
}

TEST_F(SurfaceFiles, PointTablesFollowTheirOwnFailureRules)
{
  EXPECT_FALSE(scene_.LoadFile(folder_.write("empty.txt", "")));
  // Joining the two streams makes one check cover both: output on either would break the equality.
  EXPECT_EQ(console_.errorText() + console_.standardText(), "") << "an empty table fails quietly";
  EXPECT_EQ(scene_.GetLastFileError(), "the file is empty");

  // Five columns have no meaning: nothing is read, and a read without points fails.
  EXPECT_FALSE(scene_.LoadFile(folder_.write("five.txt", "1 2 3 4 5\n6 7 8 9 10\n")));
  EXPECT_EQ(scene_.GetLastFileError(),
    "the first line holds 5 values; a point table has 3, 4, 6, 7 or 9 columns");
  EXPECT_EQ(scene_.GetNumberOfSurfaces(), 0);

  // A first line without numbers is a header, not a point at the origin.
  ASSERT_TRUE(scene_.LoadFile(folder_.write("marks.csv", "x,y,z\n1,2,3\n4,5,6\n")));
  // The successful load must also clear the reason left by the five-column file.
  EXPECT_EQ(scene_.GetLastFileError(), "");
  ASSERT_EQ(scene_.GetPolyData(0)->GetNumberOfPoints(), 2);
  EXPECT_EQ(scene_.GetPolyData(0)->GetPoint(0)[0], 1);
  EXPECT_EQ(scene_.GetSurfaceName(0), "marks");
}

// Readers that return points without any cell (the toolkit's PLY reader on a scan without faces)
// would give an invisible surface that every point operation sees as empty.
TEST_F(SurfaceFiles, PointCloudWithoutCellsGetsOneVertexPerPoint)
{
  const std::string path = folder_.write("cloud.ply",
    "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
    "property float z\nend_header\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n");
  ASSERT_TRUE(scene_.LoadFile(path)) << scene_.GetLastFileError();
  vtkPolyData* cloud = scene_.GetPolyData(0);
  EXPECT_EQ(cloud->GetNumberOfPoints(), 4);
  ASSERT_EQ(cloud->GetNumberOfVerts(), 4);
  for (vtkIdType i = 0; i < 4; ++i)
  {
    // Each point needs its own cell: a single cell listing all four points would display the same
    // but count as one vertex cell.
    EXPECT_EQ(cloud->GetCell(i)->GetPointId(0), i);
  }
  EXPECT_EQ(ReadPolyData(path)->GetNumberOfVerts(), 4) << "the reader dispatch does it too";
  // Surfaces with cells are left alone: a triangle mesh gets no vertex cells.
  scene_.CreateSurface(fixtures::triangulatedBox(1), "box");
  ASSERT_TRUE(scene_.SaveSurface(1, folder_.file("box.ply"), false, false, false, false));
  ASSERT_TRUE(scene_.LoadFile(folder_.file("box.ply")));
  EXPECT_EQ(scene_.GetPolyData(2)->GetNumberOfVerts(), 0);
}

// Under a comma-decimal locale (the desktop program takes the user's) every reader still reads
// "1.5" as one and a half, in the child process of the isolated read and in our own readers.
TEST_F(SurfaceFiles, NumbersReadTheSameUnderACommaDecimalLocale)
{
  struct LocaleRestorer
  {
    // setlocale() with a null pointer only asks for the current name. The string is copied because
    // a later setlocale() call may overwrite the returned buffer, and the destructor restores the
    // locale even when an assertion leaves the test early.
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ~LocaleRestorer() { std::setlocale(LC_ALL, previous.c_str()); }
  } restorer;
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing";
  const struct
  {
    const char* name;
    const char* contents;
  } files[] = {
    { "table.csv", "1.5,2.25,3\n" },
    { "table.txt", "1.5 2.25 3\n" },
    { "scan.ply",
      "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
      "property float z\nend_header\n1.5 2.25 3\n" },
    { "mesh.obj", "v 1.5 2.25 3\nv 0 0 0\nv 1 0 0\nf 1 2 3\n" },
    { "marks.pp", R"(<P><point x="1.5" y="2.25" z="3" active="1"/></P>)" },
    { "scan.3dmtxt", "1 position(1.5, 2.25, 3) n(0, 0, 1) 7 0 0\nend\n" },
    { "cloud.aranz", "%ARANZ-1.0\n[index]\nLocation Double 3 1;\n[ascii]\n1.5 2.25 3\n" },
  };
  for (const auto& file : files)
  {
    // The count before the load is the index that the new surface will get.
    const int index = scene_.GetNumberOfSurfaces();
    ASSERT_TRUE(scene_.LoadFile(folder_.write(file.name, file.contents)))
      << file.name << ": " << scene_.GetLastFileError();
    const double* p = scene_.GetPolyData(index)->GetPoint(0);
    // 1.5 and 2.25 are exact in binary, so strict equality is sound. A parser that follows the
    // comma locale would stop at the point and give 1 and 2.
    EXPECT_EQ(p[0], 1.5) << file.name;
    EXPECT_EQ(p[1], 2.25) << file.name;
    EXPECT_EQ(p[2], 3) << file.name;
  }
}

TEST_F(SurfaceFiles, SavedPointTableKeepsTheChosenColumns)
{
  scene_.CreateSurface(fixtures::pointCloudWithScalars({ 1.5, 2.5 }), "cloud");
  const std::string path = folder_.file("cloud.txt");
  ASSERT_TRUE(scene_.SaveSurface(0, path, true, false, false, true));
  // The last flag of SaveSurface() adds the scalar as a fourth column; the save below goes to the
  // same path without it and must leave three columns.
  EXPECT_EQ(fixtures::readFile(path), "0 0 0 1.5\n1 0.5 0 2.5\n");
  ASSERT_TRUE(scene_.SaveSurface(0, path, true, false, false, false));
  EXPECT_EQ(fixtures::readFile(path), "0 0 0\n1 0.5 0\n");
  ASSERT_TRUE(scene_.LoadFile(path));
  EXPECT_EQ(scene_.GetPolyData(1)->GetNumberOfPoints(), 2);
}

TEST_F(SurfaceFiles, AranzAndScannerFilesLoadAsPointClouds)
{
  scene_.CreateSurface(fixtures::pointCloudWithScalars({ 1.5, 2.5, 3.5 }), "cloud");
  const std::string aranz = folder_.file("cloud.aranz");
  ASSERT_TRUE(scene_.SaveSurface(0, aranz, true, false, false, false));
  ASSERT_TRUE(scene_.LoadFile(aranz)) << console_.errorText();
  EXPECT_EQ(scene_.GetPolyData(1)->GetNumberOfPoints(), 3);
  EXPECT_EQ(scene_.GetPolyData(1)->GetPointData()->GetScalars()->GetComponent(2, 0), 3.5);

  ASSERT_TRUE(
    scene_.LoadFile(folder_.write("scan.3dmtxt", "1 position(1, 2, 3) n(0, 0, 1) 7 0 0\nend\n")));
  EXPECT_EQ(scene_.GetPolyData(2)->GetNumberOfPoints(), 1);
  EXPECT_FALSE(scene_.LoadFile(folder_.write("none.3dmtxt", "no data\n")));
  EXPECT_FALSE(scene_.LoadFile(folder_.write("bad.aranz", "%ARANZ-1.0\n")));
  // The cloud, the reloaded cloud and the scan make three; the two failed loads must add nothing.
  EXPECT_EQ(scene_.GetNumberOfSurfaces(), 3);
}

TEST_F(SurfaceFiles, EmptyLegacyFileIsReportedOnTheErrorStream)
{
  const std::string path = folder_.write(
    "empty.vtk", "# vtk DataFile Version 3.0\nempty\nASCII\nDATASET POLYDATA\nPOINTS 0 float\n");
  EXPECT_FALSE(scene_.LoadFile(path));
  // The message is searched for rather than compared whole, since other text may share the error
  // stream.
  EXPECT_NE(console_.errorText().find("Could not read: " + path + "\n"), std::string::npos)
    << console_.errorText();
  EXPECT_EQ(scene_.GetNumberOfSurfaces(), 0);
}

// A surface with texture coordinates picks up the first image of its base name, in the order
// png, tif, bmp, jpg.
TEST_F(SurfaceFiles, TextureSearchTakesTheFirstImageInOrder)
{
  // The pixel values are left unset because only the size matters: 8 for the jpg and 4 for the tif
  // tell which image was picked.
  auto writeImage = [this](vtkImageWriter* writer, const std::string& name, int size)
  {
    vtkNew<vtkImageData> image;
    image->SetDimensions(size, size, 1);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
    writer->SetInputData(image);
    writer->SetFileName(folder_.file(name).c_str());
    writer->Write();
  };
  scene_.CreateSurface(fixtures::triangulatedBox(1), "box"); // has texture coordinates
  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("face.vtk"), false, false, false, false));

  ASSERT_TRUE(scene_.LoadFile(folder_.file("face.vtk")));
  EXPECT_EQ(scene_.GetSurface(1)->GetTexture(), nullptr) << "no image next to the file";

  vtkNew<vtkJPEGWriter> jpeg;
  writeImage(jpeg, "face.jpg", 8);
  vtkNew<vtkTIFFWriter> tiff;
  writeImage(tiff, "face.tif", 4);
  ASSERT_TRUE(scene_.LoadFile(folder_.file("face.vtk")));
  vtkTexture* texture = scene_.GetSurface(2)->GetTexture();
  ASSERT_NE(texture, nullptr);
  // The texture's input has its dimensions only once the pipeline has run, so the update must come
  // before they are read.
  texture->Update();
  int dimensions[3];
  vtkImageData::SafeDownCast(texture->GetInput())->GetDimensions(dimensions);
  EXPECT_EQ(dimensions[0], 4) << "the tif comes before the jpg";
  double color[3];
  scene_.GetActor(2)->GetProperty()->GetDiffuseColor(color);
  EXPECT_EQ(color[0], 1);
  EXPECT_EQ(scene_.GetActor(2)->GetProperty()->GetAmbient(), 1);

  // A damaged image never fails the load; the surface stays untextured.
  folder_.write("face.png", "not a png");
  // The png is first in the search order, so it is the one tried although the good tif and jpg are
  // still in the folder. The null texture shows that the search does not go on to them.
  ASSERT_TRUE(scene_.LoadFile(folder_.file("face.vtk")));
  EXPECT_EQ(scene_.GetSurface(3)->GetTexture(), nullptr);
}

TEST_F(SurfaceFiles, VrmlLoadsItsLastShapeWithoutScalars)
{
  const std::string path = folder_.write("scene.wrl", R"(#VRML V2.0 utf8
Shape {
  geometry IndexedFaceSet {
    coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }
    coordIndex [ 0, 1, 2, -1 ]
  }
}
Shape {
  geometry IndexedFaceSet {
    coord Coordinate { point [ 0 0 5, 2 0 5, 2 2 5, 0 2 5 ] }
    color Color { color [ 1 0 0, 0 1 0, 0 0 1, 1 1 1 ] }
    coordIndex [ 0, 1, 2, -1, 0, 2, 3, -1 ]
  }
}
)");
  ASSERT_TRUE(scene_.LoadFile(path)) << console_.errorText();
  vtkPolyData* loaded = scene_.GetPolyData(0);
  // The first shape has 3 points and one triangle, the second 4 points and two, so these counts
  // identify the last shape. Its colours are the scalars that must be gone.
  EXPECT_EQ(loaded->GetNumberOfPoints(), 4);
  EXPECT_EQ(loaded->GetNumberOfPolys(), 2);
  EXPECT_EQ(loaded->GetPointData()->GetScalars(), nullptr);
  EXPECT_EQ(scene_.GetSurfaceName(0), "scene");
}

TEST_F(SurfaceFiles, ObjIsReadByTheToolkitReader)
{
  // Quadrilaterals give the multi-texture importer no part, so the scene falls back to the
  // toolkit's reader: one surface named after the file, without a part suffix.
  const std::string path = folder_.write("quad.obj",
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "f 1/1 2/2 3/3 4/4\nf 1/1 2/2 5/3 4/4\n");
  ASSERT_TRUE(scene_.LoadFile(path)) << console_.errorText();
  EXPECT_EQ(scene_.GetSurfaceName(0), "quad");
  // The two quadrilaterals stay whole; splitting them into triangles would give 4.
  EXPECT_EQ(scene_.GetPolyData(0)->GetNumberOfPolys(), 2);
  EXPECT_NE(scene_.GetPolyData(0)->GetPointData()->GetTCoords(), nullptr);

  // The reader dispatch goes to the toolkit's reader directly, also for triangles.
  const std::string triangles = folder_.write("triangles.obj",
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
  vtkSmartPointer<vtkPolyData> read = ReadPolyData(triangles);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetNumberOfPolys(), 2);
  EXPECT_NE(read->GetPointData()->GetTCoords(), nullptr);
}
} // namespace
