// Damaged and hostile surface files: each one fails to load with a message and leaves the scene
// as it was. Several of them crash or hang the toolkit's readers when read directly.
#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkProperty.h>
#include <vtkSphereSource.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
std::string garbage(std::size_t size)
{
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (char& byte : bytes)
  {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

/// A sphere written by `write` into `path`, then cut to `fraction` of its size.
std::string truncated(const fixtures::TempFolder& folder, const std::string& name,
  const std::function<bool(vtkPolyData*, const std::string&)>& write, double fraction)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(24);
  sphere->SetPhiResolution(24);
  sphere->Update();
  const std::string path = folder.file(name);
  write(sphere->GetOutput(), path);
  const std::string whole = fixtures::readFile(path);
  return folder.write(name, whole.substr(0, static_cast<std::size_t>(whole.size() * fraction)));
}

const char* const kLegacyHeader = "# vtk DataFile Version 3.0\nbad\nASCII\nDATASET POLYDATA\n";
const char* const kPlyHeader = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar int vertex_indices\nend_header\n";
const char* const kVrmlStart = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n"
                               "coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n";

struct BadFile
{
  const char* label;
  const char* extension;
  std::function<std::string(const fixtures::TempFolder&, const std::string& name)> make;
  bool reportsCouldNotRead; // the toolkit formats name the file on the error stream
};

void PrintTo(const BadFile& bad, std::ostream* os)
{
  *os << bad.label;
}

class BadSurfaceFiles : public testing::TestWithParam<BadFile>
{
};

TEST_P(BadSurfaceFiles, FailCleanlyAndLeaveTheSceneAlone)
{
  const BadFile& bad = GetParam();
  kelvora::ScopedOutputCapture console;
  kelvora::ScopedUserMessageCapture messages;
  fixtures::TempFolder folder;
  folder.write("ColorManager.ini", "255 0 0 0 255 0");
  C3DScene scene(folder.folder());
  scene.CreateSurface(fixtures::triangle(), "existing");

  const std::string path = bad.make(folder, std::string("bad.") + bad.extension);
  EXPECT_FALSE(scene.LoadFile(path));
  EXPECT_EQ(scene.GetNumberOfSurfaces(), 1);
  EXPECT_EQ(scene.GetSurfaceName(0), "existing");
  if (bad.reportsCouldNotRead)
  {
    EXPECT_NE(console.errorText().find("Could not read: " + path), std::string::npos)
      << console.errorText();
  }
  // The failed load took no colour from the cycle: the next surface gets the second colour.
  scene.CreateSurface(fixtures::triangle(), "next");
  double color[3];
  scene.GetActor(1)->GetProperty()->GetDiffuseColor(color);
  EXPECT_EQ(color[1], 1) << "colour " << color[0] << " " << color[1] << " " << color[2];
}

std::function<std::string(const fixtures::TempFolder&, const std::string&)> text(std::string s)
{
  return [s](const fixtures::TempFolder& folder, const std::string& name)
  { return folder.write(name, s); };
}

std::function<std::string(const fixtures::TempFolder&, const std::string&)> cut(
  std::function<bool(vtkPolyData*, const std::string&)> write, double fraction)
{
  return [write, fraction](const fixtures::TempFolder& folder, const std::string& name)
  { return truncated(folder, name, write, fraction); };
}

bool writeBinaryStl(vtkPolyData* polyData, const std::string& path)
{
  return WriteSTL(polyData, path, true);
}

bool writeCompressedVtp(vtkPolyData* polyData, const std::string& path)
{
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(polyData);
  writer->SetFileName(path.c_str());
  return writer->Write() == 1;
}

INSTANTIATE_TEST_SUITE_P(Cases, BadSurfaceFiles,
  testing::Values(
    // Legacy VTK: garbage, cut short inside the cell list, ids outside the point list, and
    // element counts far beyond what the file holds.
    BadFile{ "VtkGarbage", "vtk", text(garbage(4096)), true },
    BadFile{ "VtkTruncatedInCells", "vtk", cut(WriteLegacy, 0.8), true },
    BadFile{ "VtkTruncatedInPoints", "vtk", cut(WriteLegacy, 0.2), true },
    BadFile{ "VtkIdOutOfRange", "vtk",
      text(
        std::string(kLegacyHeader) + "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 99\n"),
      true },
    BadFile{ "VtkNegativeId", "vtk",
      text(
        std::string(kLegacyHeader) + "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 -1\n"),
      true },
    BadFile{ "VtkCellSizeBeyondList", "vtk",
      text(std::string(kLegacyHeader) +
        "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n1000000000 0 1 2\n"),
      true },
    BadFile{ "VtkHugePointCount", "vtk",
      text(std::string(kLegacyHeader) + "POINTS 4000000000 float\n0 0 0 1 0 0 0 1 0\n"), true },
    BadFile{ "VtkHugeCellCount", "vtk",
      text(std::string(kLegacyHeader) +
        "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1000000000 4000000000\n3 0 1 2\n"),
      true },
    // XML poly data.
    BadFile{ "VtpGarbage", "vtp", text(garbage(4096)), true },
    BadFile{ "VtpTruncated", "vtp", cut(writeCompressedVtp, 0.5), true },
    BadFile{ "VtpIdOutOfRange", "vtp",
      text(
        R"(<VTKFile type="PolyData" version="0.1"><PolyData><Piece NumberOfPoints="3" NumberOfPolys="1">
<Points><DataArray type="Float32" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0</DataArray></Points>
<Polys><DataArray type="Int64" Name="connectivity" format="ascii">0 1 99</DataArray>
<DataArray type="Int64" Name="offsets" format="ascii">3</DataArray></Polys>
</Piece></PolyData></VTKFile>
)"),
      true },
    // STL: garbage read as binary, a binary file cut short, an empty file.
    BadFile{ "StlGarbage", "stl", text(garbage(4096)), true },
    BadFile{ "StlTruncatedBinary", "stl", cut(writeBinaryStl, 0.5), true },
    BadFile{ "StlEmpty", "stl", text(""), true },
    BadFile{ "StlAsciiTruncated", "stl",
      text("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0"), true },
    // OBJ.
    BadFile{ "ObjGarbage", "obj", text(garbage(300000)), true },
    BadFile{ "ObjFaceOutOfRange", "obj", text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99\n"), true },
    BadFile{ "ObjHugeTextureIndex", "obj",
      text("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/100000000 3/1\n"), true },
    // PLY: the reader aborts or crashes on several of these.
    BadFile{ "PlyGarbage", "ply", text(garbage(4096)), false },
    BadFile{ "PlyFaceOutOfRange", "ply",
      text(std::string(kPlyHeader) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 99\n"), false },
    BadFile{ "PlyHugeFaceIndex", "ply",
      text(std::string(kPlyHeader) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 1000000000\n"), false },
    BadFile{ "PlyTruncated", "ply", text(std::string(kPlyHeader) + "0 0 0\n1 0"), false },
    BadFile{ "PlyHugeVertexCount", "ply",
      text("ply\nformat ascii 1.0\nelement vertex 400000000\nproperty float x\nproperty float y\n"
           "property float z\nend_header\n0 0 0\n"),
      false },
    // VRML.
    BadFile{ "WrlGarbage", "wrl", text(garbage(4096)), false },
    BadFile{ "WrlTruncated", "wrl", text(std::string(kVrmlStart) + "coordIndex [ 0, 1"), false },
    BadFile{ "WrlIndexOutOfRange", "wrl",
      text(std::string(kVrmlStart) + "coordIndex [ 0, 1, 99, -1 ] } }\n"), false },
    BadFile{ "WrlEmpty", "wrl", text(""), false }),
  [](const testing::TestParamInfo<BadFile>& param) { return std::string(param.param.label); });

TEST(BadSurfaceFilesDirect, ReadPolyDataReturnsNullForAMissingFile)
{
  kelvora::ScopedOutputCapture console;
  EXPECT_EQ(ReadPolyData("/nonexistent/folder/file.vtk"), nullptr);
  EXPECT_NE(
    console.errorText().find("Could not read: /nonexistent/folder/file.vtk"), std::string::npos);
}
} // namespace
