// Kelvora: OBJ files of several textured material groups, read as one surface per group.
#include "CCustomMultiTextureOBJImporter.h"

#include "PathFunctions.h"
#include "TextFunctions.h"

#include <vtkBMPReader.h>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkJPEGReader.h>
#include <vtkNew.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTIFFReader.h>

#include <array>
#include <cstdlib>
#include <fstream>

namespace
{
using kelvora::lowerCase;
using kelvora::trimmed;

// True when the lower-cased line starts with `keyword`; `value` is the rest, trimmed.
bool keywordValue(const std::string& line, const char* keyword, std::string& value)
{
  const std::string key(keyword);
  // Only the line is folded to lower case, so the keyword must be passed in lower case. A line
  // shorter than the keyword gives a shorter piece and simply does not match.
  if (lowerCase(line.substr(0, key.size())) != key)
  {
    return false;
  }
  value = trimmed(line.substr(key.size()));
  return true;
}

// Tokens separated by single blanks (two blanks in a row give an empty token).
std::vector<std::string> tokens(const std::string& line)
{
  std::vector<std::string> result;
  std::string::size_type start = 0;
  // The result has one token more than the line has blanks: "f 1 2 3" gives 4 tokens, the count
  // Read() tests for a triangle, and an empty line gives one empty token, so words[0] exists for
  // every line.
  for (;;)
  {
    const auto blank = line.find(' ', start);
    result.push_back(line.substr(start, blank == std::string::npos ? blank : blank - start));
    if (blank == std::string::npos)
    {
      return result;
    }
    start = blank + 1;
  }
}

// A one-based index of a face token; 0 when absent or not a number.
long long indexOf(const std::string& text)
{
  // 0 can stand for "absent" because OBJ indices start at 1. A negative number comes through as
  // negative and is left for the range check in Read() to refuse.
  return text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
}

// The triangles, points and texture coordinates of the current material group.
struct Part
{
  vtkSmartPointer<vtkPoints> points = vtkSmartPointer<vtkPoints>::New();
  vtkSmartPointer<vtkFloatArray> tcoords = vtkSmartPointer<vtkFloatArray>::New();
  vtkSmartPointer<vtkCellArray> triangles = vtkSmartPointer<vtkCellArray>::New();
  std::vector<vtkIdType> vertexMap; ///< global vertex index -> part point, -1 when not used
  std::vector<vtkIdType> tcoordMap; ///< global texture index -> part tcoord, -1 when not used

  // The component count must be set before the first insertion, because each inserted tuple takes
  // that many floats from the caller's pointer.
  Part() { tcoords->SetNumberOfComponents(2); }

  // Marks every file index as not yet used and sizes the maps to the lists read so far. Points
  // already inserted in the part stay, so triangles stored earlier keep valid ids.
  void resetMaps(std::size_t vertices, std::size_t textureCoordinates)
  {
    vertexMap.assign(vertices, -1);
    tcoordMap.assign(textureCoordinates, -1);
  }
};
} // namespace

//------------------------------------------------------------------------------
vtkPolyData* CCustomMultiTextureOBJImporter::GetPart(int i) const
{
  // The importer keeps its reference; a caller that outlives it must take one of its own.
  return i >= 0 && i < GetNumberOfParts() ? parts_[i].Get() : nullptr;
}

//------------------------------------------------------------------------------
vtkImageData* CCustomMultiTextureOBJImporter::GetTexture(int i) const
{
  return i >= 0 && i < static_cast<int>(textures_.size()) ? textures_[i].Get() : nullptr;
}

//------------------------------------------------------------------------------
bool CCustomMultiTextureOBJImporter::Read(const std::string& path)
{
  // strtod follows the thread's locale: "1.5" must not read as 1 under a comma-decimal one.
  const kelvora::ScopedClassicNumberFormat classicNumbers;
  std::ifstream file;
  // Only regular files are opened: opening a FIFO would wait for a writer.
  if (kelvora::fileExists(path))
  {
    file.open(path);
  }
  if (!file.is_open())
  {
    messages_ << "Could not read " << path << "\n";
    return false;
  }
  // The library name and the image names are both appended to this folder, so they are resolved
  // relative to the OBJ file and not to the working directory.
  const std::string folder = kelvora::folderOf(path);
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::array<float, 2>> textureCoordinates;
  Part part;
  // The list sizes for which the part's maps were last built. A face compares them with the
  // current sizes to see whether the maps still cover every index.
  std::size_t mappedVertices = 0;
  std::size_t mappedTcoords = 0;

  // Closes the current group, at each "usemtl" and once more at the end of the file. A group
  // without triangles adds no part, so the first "usemtl" of a file, which usually precedes all
  // faces, adds nothing.
  auto finishPart = [this, &part]
  {
    if (part.triangles->GetNumberOfCells() == 0 || part.points->GetNumberOfPoints() == 0)
    {
      return;
    }
    auto polyData = vtkSmartPointer<vtkPolyData>::New();
    polyData->SetPoints(part.points);
    polyData->SetPolys(part.triangles);
    // Texture coordinates are attached only when a face used some, so an untextured group carries
    // no empty array.
    if (part.tcoords->GetNumberOfTuples() > 0)
    {
      polyData->GetPointData()->SetTCoords(part.tcoords);
    }
    // The deep copy cuts the stored part loose from the arrays in `part`, which the reader goes on
    // using.
    auto copy = vtkSmartPointer<vtkPolyData>::New();
    copy->DeepCopy(polyData);
    parts_.push_back(copy);
    // Without a fresh cell array the next group would also contain these triangles. The caller
    // replaces the points and texture coordinates.
    part.triangles = vtkSmartPointer<vtkCellArray>::New();
  };

  std::string raw;
  while (std::getline(file, raw))
  {
    const std::string line = trimmed(raw);
    std::string value;
    // Tested before the line is split at blanks, so a library file name may itself contain blanks.
    if (keywordValue(line, "mtllib", value))
    {
      if (value.empty())
      {
        messages_ << "Error parsing OBJ files. mtllib not followed by filename. Found " << line
                  << "\n";
        return false;
      }
      // The library is read as soon as its line is met. Several "mtllib" lines append to the same
      // material list, and a library that fails ends the whole read.
      if (!ReadMaterialLibrary(folder + value))
      {
        return false;
      }
      continue;
    }
    const std::vector<std::string> words = tokens(line);
    // The count includes the keyword, so "v 1 2 3" has 4 words. A line that fits none of these
    // branches, such as a comment or a normal, is passed over silently.
    if (words.size() == 4 && words[0] == "v")
    {
      vertices.push_back({ std::strtod(words[1].c_str(), nullptr),
        std::strtod(words[2].c_str(), nullptr), std::strtod(words[3].c_str(), nullptr) });
    }
    else if (words.size() == 3 && words[0] == "vt")
    {
      textureCoordinates.push_back({ static_cast<float>(std::strtod(words[1].c_str(), nullptr)),
        static_cast<float>(std::strtod(words[2].c_str(), nullptr)) });
    }
    else if (words.size() == 2 && words[0] == "usemtl")
    {
      // The old group must be closed before its points are replaced, or its triangles would index
      // the new, empty point list. The material name is not looked up; the line only separates
      // groups.
      finishPart();
      part.points = vtkSmartPointer<vtkPoints>::New();
      part.tcoords = vtkSmartPointer<vtkFloatArray>::New();
      part.tcoords->SetNumberOfComponents(2);
      part.resetMaps(vertices.size(), textureCoordinates.size());
      mappedVertices = vertices.size();
      mappedTcoords = textureCoordinates.size();
    }
    else if (words.size() == 4 && words[0] == "f")
    {
      // Vertices may also follow "usemtl", and faces may come before any "usemtl"; in both cases
      // the maps are too short for the new indices and are rebuilt here. A vertex used before the
      // rebuild is then inserted a second time at its next use.
      if (vertices.size() != mappedVertices || textureCoordinates.size() != mappedTcoords ||
        part.vertexMap.size() != vertices.size())
      {
        part.resetMaps(vertices.size(), textureCoordinates.size());
        mappedVertices = vertices.size();
        mappedTcoords = textureCoordinates.size();
      }
      vtkIdType triangle[3];
      for (int k = 0; k < 3; ++k)
      {
        // v, v/vt, v/vt/vn or v//vn; normal indices are not used.
        const std::string& token = words[k + 1];
        const auto slash = token.find('/');
        const long long v = indexOf(token.substr(0, slash));
        long long vt = 0;
        if (slash != std::string::npos)
        {
          const auto second = token.find('/', slash + 1);
          vt = indexOf(token.substr(
            slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1));
        }
        // Must come before the maps are indexed with v - 1 and vt - 1. With 8 vertices, "8//3"
        // passes with vt = 0, meaning no texture coordinate, while "9/1", "-1" and a token that is
        // not a number (v = 0) fail the read.
        if (v < 1 || v > static_cast<long long>(vertices.size()) || vt < 0 ||
          vt > static_cast<long long>(textureCoordinates.size()))
        {
          messages_ << "Face " << line << " refers to a vertex or texture coordinate that the "
                    << "file does not have\n";
          return false;
        }
        // A reference, so the new id is stored in the map as well. For a first face "5 7 9" the
        // vertices become points 0, 1 and 2; a later "7 5 6" reuses 1 and 0 and adds only point 3.
        vtkIdType& point = part.vertexMap[static_cast<std::size_t>(v - 1)];
        if (point < 0)
        {
          point = part.points->InsertNextPoint(vertices[static_cast<std::size_t>(v - 1)].data());
        }
        triangle[k] = point;
        if (vt > 0)
        {
          vtkIdType& tcoord = part.tcoordMap[static_cast<std::size_t>(vt - 1)];
          if (tcoord < 0)
          {
            tcoord = part.tcoords->InsertNextTypedTuple(
              textureCoordinates[static_cast<std::size_t>(vt - 1)].data());
          }
        }
      }
      part.triangles->InsertNextCell(3, triangle);
    }
  }
  // No "usemtl" follows the last group, so it is closed here.
  finishPart();
  if (parts_.empty())
  {
    return false;
  }
  // Images come last, so a file with a bad face fails before any image is opened. What happens to
  // an image does not change the result.
  LoadTextures(folder);
  return true;
}

//------------------------------------------------------------------------------
bool CCustomMultiTextureOBJImporter::ReadMaterialLibrary(const std::string& path)
{
  std::ifstream file;
  if (kelvora::fileExists(path))
  {
    file.open(path);
  }
  if (!file.is_open())
  {
    messages_ << "Could not read " << path << "\n";
    return false;
  }
  // Counts within this library only: each library named by the OBJ file needs at least one map_Kd
  // line.
  int textureNames = 0;
  std::string raw;
  while (std::getline(file, raw))
  {
    const std::string line = trimmed(raw);
    std::string value;
    if (keywordValue(line, "newmtl", value))
    {
      if (value.empty())
      {
        messages_ << "Error parsing MTL files. newmtl not followed by name. Found " << line << "\n";
        return false;
      }
      // A material starts without a texture but takes its place in the list at once, which keeps
      // the positions right if no map_Kd follows.
      materials_.emplace_back(value, "");
    }
    else if (keywordValue(line, "map_kd", value))
    {
      if (value.empty())
      {
        messages_ << "Error parsing MTL files. map_Kd not followed by name. Found " << line << "\n";
        return false;
      }
      // A map_Kd line belongs to the latest newmtl, and back() below needs a list that is not
      // empty.
      if (materials_.empty())
      {
        messages_ << "newmtl needed before map_kd\n";
        return false;
      }
      const std::string extension = kelvora::fileExtension(value);
      if (extension != "png" && extension != "jpg" && extension != "jpeg" && extension != "bmp" &&
        extension != "tif" && extension != "tiff")
      {
        messages_ << "This reader ONLY support map_kd followed by imagefile name. Found " << value
                  << "\n";
        return false;
      }
      // A second map_Kd for the same material replaces the first.
      materials_.back().second = value;
      ++textureNames;
    }
  }
  if (textureNames == 0)
  {
    messages_ << "No image file names found with tag map_Kd\n";
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
void CCustomMultiTextureOBJImporter::LoadTextures(const std::string& folder)
{
  textures_.clear();
  for (const auto& material : materials_)
  {
    const std::string& name = material.second;
    const std::string extension = kelvora::fileExtension(name);
    // Stays null for a material without a texture name, which then skips the loading below.
    vtkSmartPointer<vtkImageReader2> reader;
    if (extension == "png")
    {
      reader = vtkSmartPointer<vtkPNGReader>::New();
    }
    else if (extension == "jpg")
    {
      reader = vtkSmartPointer<vtkJPEGReader>::New();
    }
    else if (extension == "tif" || extension == "tiff")
    {
      reader = vtkSmartPointer<vtkTIFFReader>::New();
    }
    else if (extension == "bmp")
    {
      reader = vtkSmartPointer<vtkBMPReader>::New();
    }
    vtkSmartPointer<vtkImageData> image;
    const std::string imagePath = folder + name;
    if (reader && !name.empty() && kelvora::fileExists(imagePath))
    {
      // A damaged image leaves its material untextured and must not fail the import. The image
      // readers report some problems without an object to observe (a wrong file header, for
      // example), so their reports are held back while the image is tried, and the outcome is
      // told by the format check, the reader's error code and its output.
      const int display = vtkObject::GetGlobalWarningDisplay();
      // This switch is global to the toolkit, so the saved value has to be put back on every path;
      // keep returns out of the stretch up to the restore.
      vtkObject::GlobalWarningDisplayOff();
      bool read = false;
      if (reader->CanReadFile(imagePath.c_str()))
      {
        reader->SetFileName(imagePath.c_str());
        reader->Update();
        read = reader->GetErrorCode() == 0 && reader->GetOutput() &&
          reader->GetOutput()->GetNumberOfPoints() > 0;
      }
      vtkObject::SetGlobalWarningDisplay(display);
      if (read)
      {
        // The copy has no tie to the reader, which is released at the end of this pass.
        image = vtkSmartPointer<vtkImageData>::New();
        image->DeepCopy(reader->GetOutput());
      }
      else
      {
        messages_ << "Could not read texture " << imagePath << "\n";
      }
    }
    // Null is stored too. Skipping it would shift every later texture to the wrong material: with
    // images for materials 0 and 2 only, the list must be image, null, image.
    textures_.push_back(image);
  }
}
