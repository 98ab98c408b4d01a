// Kelvora: the Python module's surfaces, made from NumPy arrays and handed out as NumPy arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vtkSmartPointer.h>

#include <memory>
#include <stdexcept>
#include <string>

class C3DScene;
class vtkPolyData;

namespace kelvora::python
{

/// A failed operation, read or write, raised as kelvora.Error with the message the desktop
/// program would show.
class OperationError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// A surface of the module: its own copy of the data and a name. Values, not views: a surface
/// taken from a scene does not change with it, and a surface added to a scene is copied into it.
struct Surface
{
  vtkSmartPointer<vtkPolyData> polyData;
  std::string name;
};

/// A surface from arrays: `points` N x 3, `triangles` M x 3 point indices (None or empty: a point
/// cloud, one vertex cell per point), `normals` N x 3 and `scalars` N values (None: none). Raises
/// ValueError naming the array and the reason for a wrong shape, a value that is not finite or an
/// index out of range, TypeError for an array that holds no numbers (or triangles that are not
/// integers).
Surface makeSurface(const pybind11::object& points, const pybind11::object& triangles,
  const pybind11::object& normals, const pybind11::object& scalars, const std::string& name);

/// A copy of `polyData` taken as a surface of the module.
Surface surfaceFromPolyData(vtkPolyData* polyData, const std::string& name);

/// The folder of the module's file, where its colour cycle lies (ColorManager.ini); set at import.
void setModuleFolder(const std::string& folder);
/// A scene that reads its colour cycle from the module's folder.
std::unique_ptr<C3DScene> makeScene();

/// A path given as str or os.PathLike, as text (TypeError for anything else).
std::string pathText(const pybind11::object& path);

/// Registers kelvora.Surface, kelvora.read and kelvora.Error.
void bindSurfaces(pybind11::module_& module);

} // namespace kelvora::python
