// Kelvora: OBJ files of several textured material groups, read as one surface per group.
#pragma once

#include <vtkSmartPointer.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

class vtkImageData;
class vtkPolyData;

/// Reads a triangle OBJ file with its material library: one poly data per "usemtl" group (points,
/// triangles and texture coordinates of that group only) and one texture image per material.
/// Part i is paired with the texture of material i (by position, not by name). Only triangles
/// are read; faces with other vertex counts are skipped. Messages about a failed read collect in
/// GetMessages(); nothing is shown to the user.
class CCustomMultiTextureOBJImporter
{
public:
  /// True when at least one part was read and nothing failed. Faces that refer to vertices or
  /// texture coordinates the file does not have fail the read.
  bool Read(const std::string& path);

  int GetNumberOfParts() const { return static_cast<int>(parts_.size()); }
  vtkPolyData* GetPart(int i) const;
  /// The texture of material i; null out of range or for a material without a loadable image.
  vtkImageData* GetTexture(int i) const;
  std::string GetMessages() const { return messages_.str(); }

private:
  bool ReadMaterialLibrary(const std::string& path);
  void LoadTextures(const std::string& folder);

  std::vector<std::pair<std::string, std::string>> materials_; ///< (name, texture file name)
  std::ostringstream messages_;
  std::vector<vtkSmartPointer<vtkPolyData>> parts_;
  std::vector<vtkSmartPointer<vtkImageData>> textures_;
};
