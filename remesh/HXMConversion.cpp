// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
#include "HXMConversion.h"

#include "ConsoleOutput.h"
#include "FoldedFaces.h"
#include "Stitching.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSmartPointer.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace HMesh
{
namespace
{

/// Sets the segments as points and line cells on `output`.
void setSegments(const std::vector<FoldSegment>& segments, vtkPolyData* output)
{
  vtkNew<vtkPoints> points;
  // vtkPoints stores single precision unless told otherwise, which would round the mesh's double
  // coordinates.
  points->SetDataTypeToDouble();
  vtkNew<vtkCellArray> lines;
  for (const FoldSegment& segment : segments)
  {
    // Braced initialisers are evaluated left to right, so the start point is inserted before the
    // end point: segment k owns points 2k and 2k+1, for example segment 3 owns 6 and 7.
    const vtkIdType ids[2] = { points->InsertNextPoint(
                                 segment.start.x, segment.start.y, segment.start.z),
      points->InsertNextPoint(segment.end.x, segment.end.y, segment.end.z) };
    lines->InsertNextCell(2, ids);
  }
  // Drops the cells and attributes output held before, which would otherwise refer to the old
  // points.
  output->Initialize();
  output->SetPoints(points);
  output->SetLines(lines);
}

/// Writes `polyData` in the legacy format to a temporary file beside `fileName` and renames it
/// into place, so a failed write never leaves a half-written or emptied file behind.
bool writeLegacyReplacing(vtkPolyData* polyData, const std::string& fileName, std::string& reason)
{
  // mkstemp fills in the six X characters in place, so the string must be writable. Staying in the
  // target's directory keeps the rename below on one file system, where it replaces the target in
  // one step.
  std::string temporary = fileName + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0)
  {
    reason = std::strerror(errno);
    return false;
  }
  // Only the created name is needed; the writer opens the file itself by that name.
  close(descriptor);
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(polyData);
  writer->SetFileName(temporary.c_str());
  const int written = writer->Write();
  if (written != 1 || writer->GetErrorCode() != 0)
  {
    reason = "the file could not be written";
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), fileName.c_str()) != 0)
  {
    // errno is read before std::remove, which may overwrite it.
    reason = std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

} // namespace

//------------------------------------------------------------------------------------------------
bool VTK2HXMFaceByFace(vtkPolyData* polyData, HalfedgeMesh& mesh)
{
  if (!polyData || polyData->GetNumberOfPoints() == 0)
  {
    kelvora::writeError("VTK2HXMFaceByFace:  no points in VTK data\n");
    return false;
  }
  // A failure before this line leaves the mesh as it was; a later one leaves it empty.
  mesh.clear();
  vtkPoints* points = polyData->GetPoints();
  const vtkIdType pointCount = polyData->GetNumberOfPoints();
  vtkCellArray* polys = polyData->GetPolys();
  const vtkIdType polyCount = polys ? polys->GetNumberOfCells() : 0;

  if (polys)
  {
    std::vector<Vec3d> positions;
    auto iterator = vtk::TakeSmartPointer(polys->NewIterator());
    vtkIdType cellIndex = 0;
    for (iterator->GoToFirstCell(); !iterator->IsDoneWithTraversal();
         iterator->GoToNextCell(), ++cellIndex)
    {
      vtkIdType size = 0;
      const vtkIdType* ids = nullptr;
      iterator->GetCurrentCell(size, ids);
      positions.clear();
      for (vtkIdType i = 0; i < size; ++i)
      {
        // GetPoint does not check its index, so a bad ID has to be caught here.
        if (ids[i] < 0 || ids[i] >= pointCount)
        {
          kelvora::writeError("VTK2HXMFaceByFace:  polygon " + std::to_string(cellIndex) +
            " refers to point " + std::to_string(ids[i]) + ", which does not exist\n");
          mesh.clear();
          return false;
        }
        double p[3];
        points->GetPoint(ids[i], p);
        positions.emplace_back(p[0], p[1], p[2]);
      }
      // Two triangles with a common edge go in as 6 vertices and 12 halfedges; they stay
      // unconnected until the stitching below.
      mesh.AddFace(positions);
    }
  }
  kelvora::writeOutput("Added " + std::to_string(polyCount) + " faces\n");

  // Edges left over are not an error: an open surface has a real border, so the result is still
  // true.
  const int unstitched = StitchBoundaryEdges(mesh, kStitchRadius);
  if (unstitched > 0)
  {
    kelvora::writeOutput("Constructed HXM mesh with " + std::to_string(unstitched) +
      " edges that could not be stitched\n");
  }
  return true;
}

//------------------------------------------------------------------------------------------------
void HXM2VTK(const HalfedgeMesh& mesh, vtkPolyData* polyData)
{
  if (!polyData)
  {
    return;
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->Allocate(static_cast<vtkIdType>(mesh.activeVertices()));
  // Sized by slots, not by used vertices, because IDs can have gaps: used vertices 0, 2 and 5
  // become points 0, 1 and 2.
  std::vector<vtkIdType> pointId(mesh.allocatedVertices(), -1);
  for (VertexID v : mesh.vertices())
  {
    const Vec3d& p = mesh.pos(v);
    pointId[v.index()] = points->InsertNextPoint(p.x, p.y, p.z);
  }

  vtkNew<vtkCellArray> triangles;
  triangles->AllocateEstimate(static_cast<vtkIdType>(mesh.activeFaces()), 3);
  for (FaceID f : mesh.faces())
  {
    vtkIdType ids[3];
    int count = 0;
    bool usable = true;
    for (HalfEdgeID h : mesh.faceHalfEdges(f))
    {
      const VertexID v = mesh.vert(h);
      // Counting goes on past three while storing stops, so a larger face is recognised without
      // overrunning ids.
      if (count < 3)
      {
        // Once one vertex is unusable the flag stays false, and pointId is no longer read for this
        // face.
        usable = usable && mesh.inUse(v);
        ids[count] = usable ? pointId[v.index()] : -1;
      }
      ++count;
    }
    if (count == 3 && usable)
    {
      triangles->InsertNextCell(3, ids);
    }
  }

  vtkNew<vtkPolyData> result;
  result->SetPoints(points);
  result->SetPolys(triangles);
  // The deep copy replaces what polyData held and leaves it sharing no arrays with the
  // temporaries.
  polyData->DeepCopy(result);
}

//------------------------------------------------------------------------------------------------
double AverageEdgeLength(vtkPolyData* polyData)
{
  HalfedgeMesh mesh;
  if (!VTK2HXMFaceByFace(polyData, mesh))
  {
    return 0;
  }
  return static_cast<double>(mesh.EdgeMeanSize());
}

//------------------------------------------------------------------------------------------------
int CountFoldedFaces(const HalfedgeMesh& mesh, const std::string& fileName, bool write)
{
  std::vector<FoldSegment> segments;
  const int count = CollectFoldedFaces(mesh, 1.0, write ? &segments : nullptr);
  if (write && count > 0)
  {
    vtkNew<vtkPolyData> lines;
    setSegments(segments, lines);
    std::string reason;
    if (!writeLegacyReplacing(lines, fileName, reason))
    {
      kelvora::writeError("Could not write file " + fileName + ": " + reason + "\n");
    }
  }
  return count;
}

//------------------------------------------------------------------------------------------------
int FoldedFaceLines(vtkPolyData* input, vtkPolyData* output, double length)
{
  // Only an exact 0 is replaced; a negative length passes and draws the segments against the
  // normals.
  if (length == 0)
  {
    length = 1;
  }
  HalfedgeMesh mesh;
  if (!VTK2HXMFaceByFace(input, mesh))
  {
    // output is left untouched here, whereas a successful run without folded faces resets it to an
    // empty data set.
    return 0;
  }
  std::vector<FoldSegment> segments;
  const int count = CollectFoldedFaces(mesh, length, &segments);
  if (output)
  {
    setSegments(segments, output);
  }
  return count;
}

} // namespace HMesh
