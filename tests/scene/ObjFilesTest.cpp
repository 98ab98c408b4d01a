// OBJ files: several textured material groups as several surfaces, the fallback to the toolkit
// reader, and the OBJ writer.
#include "C3DScene.h"
#include "CCustomMultiTextureOBJImporter.h"
#include "CSurfaceObject.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"
#include "vtkKelvoraOBJWriter.h"

#include <vtkImageData.h>
#include <vtkPNGWriter.h>
#include <vtkTexture.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// Gives each test an empty folder for its input files and a scene to load them into. Textures are
// recognised by their width, so a test picks a different width for each image.
class ObjFiles : public testing::Test
{
protected:
  // No pixel values are set, since only the width is ever compared.
  void writePng(const std::string& name, int width)
  {
    vtkNew<vtkImageData> image;
    image->SetDimensions(width, 2, 1);
    image->AllocateScalars(VTK_UNSIGNED_CHAR, 3);
    vtkNew<vtkPNGWriter> writer;
    writer->SetInputData(image);
    writer->SetFileName(folder_.file(name).c_str());
    writer->Write();
  }
  // Returns 0 for a surface without a texture, which no image written here can have as its width.
  int textureWidth(int index)
  {
    vtkTexture* texture = scene_.GetSurface(index)->GetTexture();
    if (!texture)
    {
      return 0;
    }
    // The image may not have been read yet; the update makes its dimensions available.
    texture->Update();
    return vtkImageData::SafeDownCast(texture->GetInput())->GetDimensions()[0];
  }

  // Two triangle groups: the first uses vertices 1-3, the second 2-4.
  static std::string twoGroups(const char* first, const char* second)
  {
    // Four vertices and four texture coordinates are shared by both groups. A face entry such as
    // 4/4 gives the vertex and the texture coordinate, both counted from 1.
    return std::string("mtllib scan.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                       "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n") +
      "usemtl " + first + "\nf 1/1 2/2 3/3\n" + "usemtl " + second + "\nf 2/2 4/4 3/3\n";
  }

  // Members are destroyed in reverse order, so the folder outlives the scene that loads from it.
  fixtures::TempFolder folder_;
  C3DScene scene_{ "/nonexistent/" };
  kelvora::ScopedOutputCapture console_;
};

TEST_F(ObjFiles, MaterialGroupsBecomeTexturedSurfacesPairedByPosition)
{
  writePng("skin.png", 4);
  writePng("hair.png", 8);
  // The second keyword is in capitals on purpose of the check: upper and lower case must both be
  // understood.
  folder_.write("scan.mtl", "newmtl skin\nmap_Kd skin.png\nnewmtl hair\nMAP_KD hair.png\n");
  // The groups name the materials in the opposite order: pairing is by position all the same.
  const std::string path = folder_.write("scan.obj", twoGroups("hair", "skin"));
  ASSERT_TRUE(scene_.LoadFile(path)) << console_.errorText();
  ASSERT_EQ(scene_.GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_.GetSurfaceName(0), "scan_0");
  EXPECT_EQ(scene_.GetSurfaceName(1), "scan_1");
  // The file has four vertices, but the first group uses only 1, 2 and 3.
  EXPECT_EQ(scene_.GetPolyData(0)->GetNumberOfPoints(), 3) << "each part has only its points";
  EXPECT_NE(scene_.GetPolyData(1)->GetPointData()->GetTCoords(), nullptr);
  // The first group asks for hair, which is 8 wide, yet gets the 4 wide image of the first
  // material in the library.
  EXPECT_EQ(textureWidth(0), 4);
  EXPECT_EQ(textureWidth(1), 8);
}

TEST_F(ObjFiles, DamagedTextureImageLeavesItsPartUntextured)
{
  writePng("hair.png", 8);
  // The file exists under the right name, so only decoding it can fail.
  folder_.write("skin.png", "not a png at all");
  folder_.write("scan.mtl", "newmtl skin\nmap_Kd skin.png\nnewmtl hair\nmap_Kd hair.png\n");
  const std::string path = folder_.write("scan.obj", twoGroups("skin", "hair"));
  ASSERT_TRUE(scene_.LoadFile(path)) << scene_.GetLastFileError();
  ASSERT_EQ(scene_.GetNumberOfSurfaces(), 2) << "the geometry still loads part by part";
  EXPECT_EQ(scene_.GetSurfaceName(0), "scan_0");
  EXPECT_EQ(textureWidth(0), 0);
  // The damaged image must not shift the pairing: the second part still gets the second image.
  EXPECT_EQ(textureWidth(1), 8);
}

TEST_F(ObjFiles, TrianglesWithoutMaterialsLoadAsOnePart)
{
  ASSERT_TRUE(scene_.LoadFile(folder_.write("plain.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")));
  // The suffix _0 is given to surfaces that come in as parts, so it shows that the fallback reader
  // was not needed.
  EXPECT_EQ(scene_.GetSurfaceName(0), "plain_0");
  EXPECT_EQ(scene_.GetSurface(0)->GetTexture(), nullptr);
}

TEST_F(ObjFiles, QuadsAndBrokenLibrariesFallBackToTheToolkitReader)
{
  ASSERT_TRUE(
    scene_.LoadFile(folder_.write("quads.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n")));
  EXPECT_EQ(scene_.GetSurfaceName(0), "quads") << "one surface, no part suffix";
  // The quad stays one polygon and is not split into two triangles.
  EXPECT_EQ(scene_.GetPolyData(0)->GetNumberOfPolys(), 1);

  // The library names an image type that the importer refuses, so the file needs no actual image.
  folder_.write("scan.mtl", "newmtl skin\nmap_Kd skin.gif\n");
  const std::string gif = folder_.write("scan.obj", twoGroups("skin", "skin"));
  // The importer is called directly first, to see its refusal and the reason; the scene then loads
  // the same file through the fallback.
  CCustomMultiTextureOBJImporter importer;
  EXPECT_FALSE(importer.Read(gif));
  EXPECT_NE(importer.GetMessages().find(
              "This reader ONLY support map_kd followed by imagefile name. Found skin.gif"),
    std::string::npos)
    << importer.GetMessages();
  ASSERT_TRUE(scene_.LoadFile(gif));
  // Index 1, because the quad from the load above is still in the scene.
  EXPECT_EQ(scene_.GetSurfaceName(1), "scan");
  // Both material groups end up in the one surface, one triangle from each.
  EXPECT_EQ(scene_.GetPolyData(1)->GetNumberOfPolys(), 2);
}

TEST_F(ObjFiles, FacesOutsideTheVertexListFailEverywhere)
{
  // The face asks for vertex 9 of a list of three. The fallback reader must refuse this as well,
  // or the scene would hold a face without a corner.
  const std::string path = folder_.write("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n");
  CCustomMultiTextureOBJImporter importer;
  EXPECT_FALSE(importer.Read(path));
  EXPECT_NE(importer.GetMessages().find("does not have"), std::string::npos);
  EXPECT_FALSE(scene_.LoadFile(path));
  EXPECT_EQ(scene_.GetNumberOfSurfaces(), 0);
  EXPECT_NE(console_.errorText().find("Could not read: " + path), std::string::npos);
}

TEST_F(ObjFiles, WriterLayoutAndRoundTrip)
{
  // A strip of four points gives the faces (2, 1, 3) and (3, 2, 4).
  auto strip = fixtures::pointCloud(4);
  // The vertex cells are dropped so that the strip is the only cell to be written.
  strip->SetVerts(nullptr);
  vtkNew<vtkCellArray> strips;
  const vtkIdType ids[4] = { 0, 1, 2, 3 };
  strips->InsertNextCell(4, ids);
  strip->SetStrips(strips);
  ASSERT_TRUE(WritePolyData(folder_.file("strip.obj"), strip, false, false));
  const std::string text = fixtures::readFile(folder_.file("strip.obj"));
  // Ids count from 0 in memory and from 1 in the file, so 0 to 3 appear as 1 to 4. The space after
  // each face is part of the layout.
  EXPECT_NE(text.find("g grp1\nusemtl mtlNONE\nf 2 1 3 \nf 3 2 4 \n"), std::string::npos) << text;

  // A point cloud without cells: vertices, group and material, nothing else.
  auto cloud = fixtures::pointCloud(3);
  cloud->SetVerts(nullptr);
  ASSERT_TRUE(WritePolyData(folder_.file("cloud.obj"), cloud, false, false));
  EXPECT_EQ(fixtures::readFile(folder_.file("cloud.obj")),
    "# wavefront obj file written by the visualization toolkit\n\nmtllib NONE\n\n"
    "v 0 0 0\nv 1 0.5 0\nv 2 0 0\n\ng grp1\nusemtl mtlNONE\n");

  // A box with normals and texture coordinates comes back; its "mtllib NONE" names no library,
  // so the toolkit reader reads it as one surface.
  ASSERT_TRUE(WritePolyData(folder_.file("box.obj"), fixtures::triangulatedBox(2), false, false));
  // With normals and texture coordinates present, each corner lists vertex, texture coordinate and
  // normal.
  EXPECT_NE(fixtures::readFile(folder_.file("box.obj")).find("f 1/1/1 "), std::string::npos);
  ASSERT_TRUE(scene_.LoadFile(folder_.file("box.obj")));
  EXPECT_EQ(scene_.GetSurfaceName(0), "box");
  // Six sides of two triangles each.
  EXPECT_EQ(scene_.GetPolyData(0)->GetNumberOfPolys(), 12);

  // The folder does not exist, so the file cannot be opened and the writer has to report it.
  EXPECT_FALSE(WritePolyData("/nonexistent/folder/x.obj", cloud, false, false));
}

TEST_F(ObjFiles, ReplaysTheFuzzCorpus)
{
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KELVORA_FUZZ_CORPUS "/OBJImporter"))
  {
    CCustomMultiTextureOBJImporter importer;
    // Whether the read succeeds does not matter; any part the importer offers afterwards must have
    // polygons.
    importer.Read(entry.path().string());
    for (int i = 0; i < importer.GetNumberOfParts(); ++i)
    {
      EXPECT_GT(importer.GetPart(i)->GetNumberOfPolys(), 0);
    }
    ++replayed;
  }
  // Guards against an empty corpus folder, with which the loop would check nothing.
  EXPECT_GT(replayed, 0);
}
} // namespace
