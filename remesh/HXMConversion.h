// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Conversion between toolkit poly data and the halfedge mesh, and the tools built on it: the
// average edge length of a surface and the diagnostics of folded neighbouring faces.
//
// The mesh is built face by face (every polygon gets its own vertices) and then stitched: boundary
// edges whose ends coincide within kStitchRadius are joined, so surfaces whose polygons do not
// share point IDs, or that hold duplicate points, still become one connected mesh.
#pragma once

#include "HalfedgeMesh.h"

#include <string>

class vtkPolyData;

namespace HMesh
{

/// Points closer than this (model units) are merged when the mesh is built.
constexpr double kStitchRadius = 1e-8;

/// Fills `mesh` from the polygons of `polyData` (vertices, lines and strips are ignored) and
/// stitches coincident boundary edges. Writes "Added <n> faces" and, when some boundary edges
/// stay open, "Constructed HXM mesh with <n> edges that could not be stitched" to the standard
/// output. Returns false, with a message on the standard error, when the poly data has no points
/// or a polygon names a point it does not have; a poly data with points but no polygons gives an
/// empty mesh and true.
bool VTK2HXMFaceByFace(vtkPolyData* polyData, HalfedgeMesh& mesh);

/// Writes the mesh's triangles into `polyData`: every used vertex becomes a point (in increasing
/// ID; isolated vertices are kept as points without cells), every used triangle a cell; faces
/// with another number of vertices are dropped.
void HXM2VTK(const HalfedgeMesh& mesh, vtkPolyData* polyData);

/// Average edge length of the surface (EdgeMeanSize of its halfedge mesh); 0 when the surface
/// cannot be converted or has no edges.
double AverageEdgeLength(vtkPolyData* polyData);

/// Number of folded faces (CollectFoldedFaces: each folded edge counts twice). When `write` is set
/// and there are folded faces, writes unit segments from the folded faces' centroids along their
/// normals as line cells to `fileName` (legacy toolkit format); a failed write leaves an existing
/// file untouched and is reported on the standard error.
int CountFoldedFaces(const HalfedgeMesh& mesh, const std::string& fileName, bool write);

/// Converts `input` and sets on `output` one line segment per folded halfedge, from the centroid
/// of its face along the face's normal, `length` long (a length of 0 counts as 1). Returns the
/// number of segments (0 when the conversion fails).
int FoldedFaceLines(vtkPolyData* input, vtkPolyData* output, double length);

} // namespace HMesh
