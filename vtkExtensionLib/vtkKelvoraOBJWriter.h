// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkKelvoraOBJWriter
 * @brief   Writes poly data as a Wavefront OBJ file without materials, with its normals and
 *          texture coordinates.
 *
 * Layout: a comment, "mtllib NONE", every point as "v", the point normals as "vn" and the texture
 * coordinates as "vt" (when present), the group "g grp1" with "usemtl mtlNONE", then the cells:
 * vertices as "p", lines as "l", polygons as "f" (with i/i/i, i//i, i/i or i vertex forms
 * depending on the attributes) and each triangle strip of n points as n - 2 faces. Indices are
 * one-based. Numbers use the stream's default six significant digits.
 *
 * The class is named apart from the toolkit's own vtkOBJWriter (IOGeometry), which writes a
 * different layout. Writing happens on Update(); GetWriteFailed() tells whether the file could
 * not be written and GetFailureReason() why. The file is written as a temporary file next to the
 * target, which replaces the target only once it is complete: a failed write leaves an existing
 * file as it was. Input without points is not written. Numbers are written in the "C" number
 * format whatever the locale of the program.
 */
#pragma once

#include <vtkPolyDataAlgorithm.h>

#include <string> // the failure reason

class vtkKelvoraOBJWriter : public vtkPolyDataAlgorithm
{
public:
  static vtkKelvoraOBJWriter* New();
  vtkTypeMacro(vtkKelvoraOBJWriter, vtkPolyDataAlgorithm)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  ///@{
  /// The file to write. None by default.
  vtkSetStringMacro(FileName);
  vtkGetStringMacro(FileName);
  ///@}

  /// True when the last Update could not open or write the file.
  vtkGetMacro(WriteFailed, bool);

  /// Why the last Update could not write the file, in one line without the file name ("file too
  /// large", "no such folder", "the surface has no points", ...); empty after a success.
  const std::string& GetFailureReason() const { return this->FailureReason; }

protected:
  vtkKelvoraOBJWriter();
  ~vtkKelvoraOBJWriter() override;

  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;

  char* FileName = nullptr;
  bool WriteFailed = false;
  std::string FailureReason;

private:
  vtkKelvoraOBJWriter(const vtkKelvoraOBJWriter&) = delete;
  void operator=(const vtkKelvoraOBJWriter&) = delete;
};
