// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "vtkKelvoraOBJWriter.h"

#include <vtkCellArray.h>
#include <vtkDataArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include "FileReplacement.h"
#include "TextFunctions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <locale>
#include <string>

// Turns the points, normals, texture coordinates and cells of a vtkPolyData into Wavefront OBJ
// text, written through a temporary path. RequestData checks the input and the file name, opens
// the stream, hands it to writeContents and ends with the commit that decides WriteFailed.
// writeContents puts the attribute records before the cells, which refer to them by position.
// Every cell index goes through objIndex, so points, lines, faces and strips number the vertices
// alike. Failures show in WriteFailed and FailureReason, not in the return value.
vtkStandardNewMacro(vtkKelvoraOBJWriter);

namespace
{
// A one-based index from the low 32 bits of a point id.
std::uint32_t objIndex(vtkIdType id)
{
  return static_cast<std::uint32_t>(id) + 1u;
}

// One face vertex in the form the attributes allow.
void writeFaceVertex(std::ostream& out, vtkIdType id, bool normals, bool tcoords)
{
  const std::uint32_t i = objIndex(id);
  if (normals && tcoords)
  {
    // The slots are vertex/texture/normal. One number fills all three because each kind of record
    // is written in point order: id 4 gives 5/5/5.
    out << i << "/" << i << "/" << i;
  }
  else if (normals)
  {
    // The empty middle slot keeps the normal in third place; with a single slash the index would
    // be read as a texture coordinate.
    out << i << "//" << i;
  }
  else if (tcoords)
  {
    out << i << "/" << i;
  }
  else
  {
    out << i;
  }
}

// Writes the layout described in the header for `input` to `out`.
void writeContents(std::ostream& out, vtkPolyData* input)
{
  out << "# wavefront obj file written by the visualization toolkit" << std::endl << std::endl;
  out << "mtllib NONE" << std::endl << std::endl;
  // Every number with as many digits as it needs to read back exactly.
  std::string line;
  // The buffer lives outside the lambda, so its capacity is reused from record to record;
  // assigning the key discards the previous text.
  const auto writeLine = [&out, &line](
                           const char* key, const double* values, int count, bool single)
  {
    line = key;
    for (int c = 0; c < count; ++c)
    {
      line += ' ';
      kelvora::appendExactNumber(line, values[c], single);
    }
    out << line << '\n';
  };
  // GetPoint widens floats to double, so a float 0.1 arrives as 0.10000000149...; the flag tells
  // appendExactNumber which precision the value came from.
  const bool singlePoints = input->GetPoints() && input->GetPoints()->GetDataType() == VTK_FLOAT;
  for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
  {
    double p[3];
    input->GetPoint(i, p);
    writeLine("v", p, 3, singlePoints);
  }
  vtkDataArray* normals = input->GetPointData()->GetNormals();
  if (normals)
  {
    const bool single = normals->GetDataType() == VTK_FLOAT;
    for (vtkIdType i = 0; i < normals->GetNumberOfTuples(); ++i)
    {
      // Components the array lacks stay 0, so a vn record has three numbers whatever the array's
      // width.
      double n[3] = { 0, 0, 0 };
      for (int c = 0; c < std::min(3, normals->GetNumberOfComponents()); ++c)
      {
        n[c] = normals->GetComponent(i, c);
      }
      writeLine("vn", n, 3, single);
    }
  }
  vtkDataArray* tcoords = input->GetPointData()->GetTCoords();
  if (tcoords)
  {
    const bool single = tcoords->GetDataType() == VTK_FLOAT;
    for (vtkIdType i = 0; i < tcoords->GetNumberOfTuples(); ++i)
    {
      // A one-component array gets 0 as its second coordinate, and a third component is dropped.
      const double uv[2] = { tcoords->GetComponent(i, 0),
        tcoords->GetNumberOfComponents() > 1 ? tcoords->GetComponent(i, 1) : 0 };
      writeLine("vt", uv, 2, single);
    }
  }
  out << std::endl << "g grp" << 1 << std::endl << "usemtl mtlNONE" << std::endl;

  // Shared by the four traversals below. The cell array provides the memory behind ids, so each
  // cell is written out before the next GetNextCell call.
  vtkIdType npts = 0;
  const vtkIdType* ids = nullptr;
  vtkCellArray* verts = input->GetVerts();
  for (verts->InitTraversal(); verts->GetNextCell(npts, ids);)
  {
    out << "p ";
    for (vtkIdType k = 0; k < npts; ++k)
    {
      out << objIndex(ids[k]) << " ";
    }
    out << std::endl;
  }
  vtkCellArray* lines = input->GetLines();
  for (lines->InitTraversal(); lines->GetNextCell(npts, ids);)
  {
    out << "l ";
    for (vtkIdType k = 0; k < npts; ++k)
    {
      const std::uint32_t i = objIndex(ids[k]);
      if (tcoords)
      {
        // OBJ line elements take texture indices but no normals, hence no use of writeFaceVertex
        // here.
        out << i << "/" << i << " ";
      }
      else
      {
        out << i << " ";
      }
    }
    out << std::endl;
  }
  vtkCellArray* polys = input->GetPolys();
  for (polys->InitTraversal(); polys->GetNextCell(npts, ids);)
  {
    out << "f ";
    for (vtkIdType k = 0; k < npts; ++k)
    {
      writeFaceVertex(out, ids[k], normals != nullptr, tcoords != nullptr);
      out << " ";
    }
    out << std::endl;
  }
  vtkCellArray* strips = input->GetStrips();
  for (strips->InitTraversal(); strips->GetNextCell(npts, ids);)
  {
    // Each window of three consecutive ids becomes a face of its own: 5 ids give k = 0, 1, 2 and
    // three faces, fewer than 3 ids give none.
    for (vtkIdType k = 0; k + 2 < npts; ++k)
    {
      out << "f ";
      for (const vtkIdType id : { ids[k + 1], ids[k], ids[k + 2] })
      {
        writeFaceVertex(out, id, normals != nullptr, tcoords != nullptr);
        out << " ";
      }
      out << std::endl;
    }
  }
}
} // namespace

//------------------------------------------------------------------------------
vtkKelvoraOBJWriter::vtkKelvoraOBJWriter()
{
  this->SetNumberOfOutputPorts(0);
}

//------------------------------------------------------------------------------
vtkKelvoraOBJWriter::~vtkKelvoraOBJWriter()
{
  this->SetFileName(nullptr);
}

//------------------------------------------------------------------------------
void vtkKelvoraOBJWriter::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "FileName: " << (this->FileName ? this->FileName : "(null)") << "\n";
}

//------------------------------------------------------------------------------
int vtkKelvoraOBJWriter::RequestData(
  vtkInformation*, vtkInformationVector** inputVector, vtkInformationVector*)
{
  // Set before the checks so that every early return below reports a failure.
  this->WriteFailed = true;
  this->FailureReason.clear();
  vtkPolyData* input = vtkPolyData::GetData(inputVector[0]);
  // A file without vertices would load as nothing at all.
  if (!input || input->GetNumberOfPoints() == 0)
  {
    this->FailureReason = "the surface has no points";
    return 1;
  }
  if (!this->FileName)
  {
    this->FailureReason = "no file name";
    return 1;
  }

  kelvora::ScopedClassicNumberFormat classicNumbers;
  kelvora::FileReplacement replacement(this->FileName);
  std::ofstream out;
  if (replacement.isOpen())
  {
    out.open(replacement.temporaryPath());
  }
  // Also reached when the replacement did not open, since the stream was then never opened.
  if (!out.is_open())
  {
    replacement.fail(errno);
    this->FailureReason = replacement.reason();
    return 1;
  }
  // Must precede the first output: under a global locale with digit grouping, index 1234 could
  // come out as 1,234.
  out.imbue(std::locale::classic());
  // Clears any stale code, so that the value passed to fail() after writing does not stem from an
  // earlier call.
  errno = 0;
  writeContents(out, input);
  // Closing flushes the buffer, so a late write error, such as a full disk, shows in fail() only
  // after this.
  out.close();
  if (out.fail())
  {
    replacement.fail(errno);
  }
  this->WriteFailed = !replacement.commit();
  this->FailureReason = replacement.reason();
  return 1;
}
