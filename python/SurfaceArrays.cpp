// Kelvora: the Python module's surfaces, made from NumPy arrays and handed out as NumPy arrays.
#include "SurfaceArrays.h"

#include "C3DScene.h"
#include "PathFunctions.h"
#include "PythonLog.h"
#include "SurfaceStatistics.h"
#include "UserMessage.h"
#include "VertexCells.h"

#include <vtkCellArray.h>
#include <vtkCellArrayIterator.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTriangleFilter.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <type_traits>

namespace py = pybind11;

namespace kelvora::python
{
namespace
{
/// Numbers as the module takes them: a C-ordered array of float64 (other numeric types are
/// converted).
using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The string lives inside the function, so it is constructed on first use, and setModuleFolder
// writes through the returned reference. makeScene reads it for each scene, so the folder has to
// be set before the first scene is made.
std::string& folderOfModule()
{
  static std::string folder;
  return folder;
}

// The shape as Python prints a tuple, for error messages: a flat array of 5 gives "(5,)" with the
// trailing comma, a 5 by 3 array gives "(5, 3)", and an array without axes gives "()".
std::string shapeText(const py::array& array)
{
  std::string text = "(";
  for (py::ssize_t axis = 0; axis < array.ndim(); ++axis)
  {
    text += (axis ? ", " : "") + std::to_string(array.shape(axis));
  }
  return text + (array.ndim() == 1 ? ",)" : ")");
}

/// `object` as an array of numbers; TypeError naming `what` otherwise.
py::array numericArray(const py::object& object, const std::string& what, bool integers)
{
  // ensure clears the Python error and returns a null array when the conversion fails, which lets
  // the message below name the offending argument.
  py::array array = py::array::ensure(object);
  if (!array)
  {
    throw py::type_error(what + " must be an array of numbers");
  }
  // The kind is a one-letter NumPy code: i for signed and u for unsigned integers, f for floats.
  // Booleans, complex numbers, strings and objects have other codes and are refused. This has to
  // happen before the callers convert with forcecast, which would quietly turn an index of 1.7
  // into 1.
  const char kind = array.dtype().kind();
  const bool integral = kind == 'i' || kind == 'u';
  if (integers ? !integral : !(integral || kind == 'f'))
  {
    throw py::type_error(what +
      (integers ? " must hold integer point indices" : " must hold numbers") +
      ", not values of dtype " + py::str(array.dtype()).cast<std::string>());
  }
  return array;
}

/// Rows of `columns` finite numbers: `rows` of them, or any number when `rows` is negative.
DoubleArray rowsOfNumbers(
  const py::object& object, const std::string& what, py::ssize_t columns, py::ssize_t rows)
{
  const py::array array = numericArray(object, what, false);
  // The rank must be exactly 2, so a single point has to come as shape (1, 3) and not (3,). The
  // test also guarantees what the two-index view below relies on.
  if (array.ndim() != 2 || array.shape(1) != columns)
  {
    throw py::value_error(what + " must be an N x " + std::to_string(columns) +
      " array, not one of shape " + shapeText(array));
  }
  // makeSurface passes -1 for the points, which define the count, and that count for normals and
  // scalars, so each point gets exactly one row of either.
  if (rows >= 0 && array.shape(0) != rows)
  {
    throw py::value_error(what + " has " + std::to_string(array.shape(0)) +
      " rows, but there are " + std::to_string(rows) + " points");
  }
  // The conversion yields contiguous float64 values, and the finite test runs on the result rather
  // than the input. A wider float too large for float64 therefore becomes infinite here and is
  // refused below.
  DoubleArray values = DoubleArray::ensure(array);
  const auto view = values.unchecked<2>();
  for (py::ssize_t i = 0; i < view.shape(0); ++i)
  {
    for (py::ssize_t k = 0; k < columns; ++k)
    {
      if (!std::isfinite(view(i, k)))
      {
        // The row number in the message counts from 0, like the point indices and like NumPy's own
        // indexing.
        throw py::value_error(
          what + " row " + std::to_string(i) + " has a value that is not a finite number");
      }
    }
  }
  return values;
}

// Builds the polygon cells from an M x 3 index array and throws at the first index outside 0 to
// numberOfPoints - 1. makeSurface picks a 64-bit Index of the same signedness as the input, so
// narrower integers widen without loss and a huge unsigned index is not wrapped into a negative
// one. The caller must already have checked that the array has two axes and three columns.
template <typename Index>
vtkSmartPointer<vtkCellArray> triangleCells(const py::array& array, vtkIdType numberOfPoints)
{
  const auto indices = py::array_t<Index, py::array::c_style | py::array::forcecast>::ensure(array);
  const auto view = indices.template unchecked<2>();
  auto cells = vtkSmartPointer<vtkCellArray>::New();
  // Reserves room for M cells and their 3 * M point ids: 4 triangles need 12 ids.
  cells->AllocateExact(view.shape(0), 3 * view.shape(0));
  for (py::ssize_t i = 0; i < view.shape(0); ++i)
  {
    vtkIdType ids[3];
    for (py::ssize_t k = 0; k < 3; ++k)
    {
      const Index index = view(i, k);
      bool negative = false;
      // An unsigned Index can never be below zero, so the comparison is compiled for the signed
      // type only.
      if constexpr (std::is_signed_v<Index>)
      {
        negative = index < 0;
      }
      // Comparing as unsigned 64-bit covers both index types: with 4 points, 0 to 3 pass and 4
      // fails. The point count is never negative, so its cast keeps its value.
      if (negative ||
        static_cast<std::uint64_t>(index) >= static_cast<std::uint64_t>(numberOfPoints))
      {
        std::ostringstream number;
        number << +index;
        throw py::value_error("triangles row " + std::to_string(i) + " refers to point " +
          number.str() + ", but there are only " + std::to_string(numberOfPoints) + " points");
      }
      // The index is now known to be below numberOfPoints, itself a vtkIdType, so this cast cannot
      // change it.
      ids[k] = static_cast<vtkIdType>(index);
    }
    cells->InsertNextCell(3, ids);
  }
  return cells;
}

// Copies the points into a new N x 3 array. GetPoint returns doubles whatever type the points are
// stored in, so float coordinates come out widened; no points give a 0 x 3 array.
py::array_t<double> pointsArray(vtkPolyData* polyData)
{
  const vtkIdType n = polyData->GetNumberOfPoints();
  py::array_t<double> array({ static_cast<py::ssize_t>(n), py::ssize_t(3) });
  auto view = array.mutable_unchecked<2>();
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    polyData->GetPoint(i, p);
    for (int k = 0; k < 3; ++k)
    {
      view(i, k) = p[k];
    }
  }
  return array;
}

/// The triangles of the polygons and strips; other polygons are split into triangles.
py::array_t<std::int64_t> trianglesArray(vtkPolyData* polyData)
{
  vtkSmartPointer<vtkCellArray> polys = polyData->GetPolys();
  // One strip is enough to need the filter, and so is one polygon that does not have exactly three
  // corners. Only when neither occurs are the stored cells used directly.
  bool onlyTriangles = polyData->GetNumberOfStrips() == 0;
  if (onlyTriangles && polys)
  {
    // NewIterator hands over a reference the caller must release; TakeSmartPointer adopts it
    // without adding another.
    const auto iterator = vtk::TakeSmartPointer(polys->NewIterator());
    for (iterator->GoToFirstCell(); !iterator->IsDoneWithTraversal(); iterator->GoToNextCell())
    {
      onlyTriangles = onlyTriangles && iterator->GetCurrentCell()->GetNumberOfIds() == 3;
    }
  }
  if (!onlyTriangles)
  {
    // The filter gets a bare surface holding just the points, polygons and strips, so no vertex or
    // line cells or attributes go through it. It keeps the point list as it is, so the resulting
    // indices still match the rows of pointsArray. A quad becomes 2 triangles and a strip of 5
    // points becomes 3.
    vtkNew<vtkPolyData> faces;
    faces->SetPoints(polyData->GetPoints());
    faces->SetPolys(polyData->GetPolys());
    faces->SetStrips(polyData->GetStrips());
    vtkNew<vtkTriangleFilter> triangulate;
    triangulate->SetInputData(faces);
    triangulate->PassVertsOff();
    triangulate->PassLinesOff();
    triangulate->Update();
    // The smart pointer keeps the filter's cell array alive after the filter is destroyed at the
    // end of this block.
    polys = triangulate->GetOutput()->GetPolys();
  }
  // The count is taken after splitting, so M can be larger than the number of polygons stored in
  // the surface.
  const vtkIdType m = polys ? polys->GetNumberOfCells() : 0;
  py::array_t<std::int64_t> array({ static_cast<py::ssize_t>(m), py::ssize_t(3) });
  auto view = array.mutable_unchecked<2>();
  if (m > 0)
  {
    const auto iterator = vtk::TakeSmartPointer(polys->NewIterator());
    py::ssize_t row = 0;
    for (iterator->GoToFirstCell(); !iterator->IsDoneWithTraversal(); iterator->GoToNextCell())
    {
      vtkIdList* ids = iterator->GetCurrentCell();
      for (vtkIdType k = 0; k < 3; ++k)
      {
        view(row, k) = ids->GetId(k);
      }
      ++row;
    }
  }
  return array;
}

// Copies the first n tuples as float64, or gives None when the array is missing or has fewer than
// n tuples. With flatSingleComponent, one-component data has shape (N,) instead of (N, 1); scalars
// ask for this, while normals keep two axes.
py::object tuplesArray(vtkDataArray* data, vtkIdType n, bool flatSingleComponent)
{
  if (!data || data->GetNumberOfTuples() < n)
  {
    return py::none();
  }
  const int components = data->GetNumberOfComponents();
  std::vector<py::ssize_t> shape{ static_cast<py::ssize_t>(n) };
  if (!(flatSingleComponent && components == 1))
  {
    shape.push_back(components);
  }
  py::array_t<double> array(shape);
  double* out = array.mutable_data();
  for (vtkIdType i = 0; i < n; ++i)
  {
    for (int k = 0; k < components; ++k)
    {
      // Rows are contiguous, so with 3 components, component 1 of point 2 lands at 2 * 3 + 1 = 7.
      out[i * components + k] = data->GetComponent(i, k);
    }
  }
  return std::move(array);
}

py::dict statistics(const Surface& surface)
{
  vtkDataArray* scalars = surface.polyData->GetPointData()->GetScalars();
  const vtkIdType n = surface.polyData->GetNumberOfPoints();
  // An empty surface is refused along with one lacking scalars, so ComputeScalarStatistics gets at
  // least one value.
  if (!scalars || n == 0)
  {
    throw py::value_error("the surface " + surface.name + " has no point scalars");
  }
  std::vector<double> values(static_cast<std::size_t>(n));
  for (vtkIdType i = 0; i < n; ++i)
  {
    // Only the first component counts, even when the scalars property would return several
    // columns.
    values[static_cast<std::size_t>(i)] = scalars->GetComponent(i, 0);
  }
  // The numbers of the program's statistics report, in its order of summation.
  const ScalarStatistics statistics = ComputeScalarStatistics(values);
  py::dict result;
  result["count"] = n;
  result["min"] = statistics.minimum;
  result["max"] = statistics.maximum;
  result["mean"] = statistics.mean;
  result["sdev"] = statistics.sdev;
  result["median"] = statistics.median;
  result["rms"] = statistics.rms;
  result["fractile_5"] = statistics.fractile05;
  result["fractile_95"] = statistics.fractile95;
  return result;
}

// Loads the file into a temporary scene and copies its one surface out, so the result does not
// depend on that scene.
Surface readSurface(const py::object& pathObject)
{
  // Turning the path into text calls Python, so it has to happen before the GIL is released.
  const std::string path = pathText(pathObject);
  std::unique_ptr<C3DScene> scene = makeScene();
  ScopedThreadMessageCapture capture;
  bool loaded = false;
  {
    // Other Python threads can run during the load. Nothing in this block may touch a Python
    // object; the GIL is taken back at the closing brace, also when an exception leaves the block.
    py::gil_scoped_release release;
    loaded = scene->LoadFile(path);
  }
  // Messages are passed on before the result is tested, so those of a failed load are reported
  // too.
  flushLog(true);
  logMessages(capture.messages());
  if (!loaded)
  {
    throw OperationError(fileFailure(kReadFailure, path, scene->GetLastFileError()));
  }
  // Zero surfaces are refused as well as several, which makes index 0 below valid.
  if (scene->GetNumberOfSurfaces() != 1)
  {
    throw OperationError(path + " holds " + std::to_string(scene->GetNumberOfSurfaces()) +
      " surfaces; Scene.load reads every one of them");
  }
  return surfaceFromPolyData(scene->GetPolyData(0), scene->GetSurfaceName(0));
}

// Saves through a temporary scene holding just this surface. Options that do not suit the format
// cause warnings, not errors, and the write goes on.
void writeSurface(const Surface& surface, const py::object& pathObject, bool binary, bool ascii,
  bool compressed, bool writeNormals, bool writeScalars)
{
  const std::string path = pathText(pathObject);
  const std::string extension = fileExtension(path);
  // One row per keyword: its name, the format it belongs to, whether the caller set it, and
  // whether the path's extension matches. A new format option needs a row here and an assignment
  // to the write options below.
  const struct
  {
    const char* option;
    const char* format;
    bool given;
    bool applies;
  } formatOptions[] = {
    { "binary", ".stl", binary, extension == "stl" },
    { "ascii", ".pcd", ascii, extension == "pcd" },
    { "compressed", ".pcd", compressed, extension == "pcd" },
    { "write_normals", ".txt", writeNormals, extension == "txt" },
    { "write_scalars", ".txt", writeScalars, extension == "txt" },
  };
  for (const auto& option : formatOptions)
  {
    // For example, binary=True with "a.ply" logs that binary applies to .stl files only and is
    // ignored for a.ply.
    if (option.given && !option.applies)
    {
      logMessage(MessageSeverity::Warning,
        std::string(option.option) + " applies to " + option.format +
          " files only and is ignored for " + path);
    }
  }
  SurfaceWriteOptions options;
  options.binarySTL = binary;
  options.asciiPCD = ascii;
  options.compressedPCD = compressed;
  options.writeNormals = writeNormals;
  options.writeScalars = writeScalars;
  std::unique_ptr<C3DScene> scene = makeScene();
  scene->CreateSurface(surface.polyData, surface.name);
  ScopedThreadMessageCapture capture;
  bool saved = false;
  {
    // As in readSurface, the path and options are plain C++ values by now, so the write needs no
    // Python object.
    py::gil_scoped_release release;
    constexpr bool kApplyActorTransform = true;
    saved = scene->SaveSurface(0, path, kApplyActorTransform, options);
  }
  flushLog(true);
  logMessages(capture.messages());
  if (!saved)
  {
    throw OperationError(fileFailure(kWriteFailure, path, scene->GetLastFileError()));
  }
}

std::string surfaceRepr(const Surface& surface)
{
  // A strip counts as one and a quad as one, so this number can be smaller than the row count of
  // the triangles property.
  const vtkIdType triangles =
    surface.polyData->GetNumberOfPolys() + surface.polyData->GetNumberOfStrips();
  return "<kelvora.Surface '" + surface.name +
    "': " + std::to_string(surface.polyData->GetNumberOfPoints()) + " points, " +
    std::to_string(triangles) + " polygons>";
}
} // namespace

//------------------------------------------------------------------------------
void setModuleFolder(const std::string& folder)
{
  folderOfModule() = folder;
}

//------------------------------------------------------------------------------
std::unique_ptr<C3DScene> makeScene()
{
  return std::make_unique<C3DScene>(folderOfModule());
}

//------------------------------------------------------------------------------
std::string pathText(const py::object& path)
{
  // os.fspath returns a str unchanged, asks a path object for its text and raises TypeError for
  // anything else. It also lets bytes through, which the next test refuses.
  const py::object text = py::module_::import("os").attr("fspath")(path);
  if (!py::isinstance<py::str>(text))
  {
    throw py::type_error("a path must be a str or os.PathLike giving a str");
  }
  return text.cast<std::string>();
}

//------------------------------------------------------------------------------
Surface makeSurface(const py::object& points, const py::object& triangles,
  const py::object& normals, const py::object& scalars, const std::string& name)
{
  // The points come first because their row count is what triangles, normals and scalars are
  // checked against.
  const DoubleArray pointValues = rowsOfNumbers(points, "points", 3, -1);
  const py::ssize_t n = pointValues.shape(0);
  if (n == 0)
  {
    throw py::value_error("points is empty: a surface needs at least one point");
  }
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> vtkPointList;
  // vtkPoints stores floats by default, which would turn a coordinate of 1234567.89 into
  // 1234567.875.
  vtkPointList->SetDataTypeToDouble();
  vtkPointList->SetNumberOfPoints(n);
  const auto pointView = pointValues.unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i)
  {
    vtkPointList->SetPoint(i, pointView(i, 0), pointView(i, 1), pointView(i, 2));
  }
  polyData->SetPoints(vtkPointList);

  // Without triangles this stays a default-constructed array of size 0, so the size test below
  // leads to the point cloud branch.
  py::array triangleArray;
  if (!triangles.is_none())
  {
    triangleArray = numericArray(triangles, "triangles", true);
    // An empty integer array passes whatever its shape, (0,) as well as (0, 3), and means a point
    // cloud.
    if (triangleArray.size() > 0 && (triangleArray.ndim() != 2 || triangleArray.shape(1) != 3))
    {
      throw py::value_error(
        "triangles must be an M x 3 array, not one of shape " + shapeText(triangleArray));
    }
  }
  if (triangleArray && triangleArray.size() > 0)
  {
    polyData->SetPolys(triangleArray.dtype().kind() == 'u'
        ? triangleCells<std::uint64_t>(triangleArray, n)
        : triangleCells<std::int64_t>(triangleArray, n));
  }
  else
  {
    // VTK draws cells, not bare points, so a cloud needs vertex cells to be visible. The polygon
    // list stays empty, and the triangles property then gives a 0 x 3 array.
    polyData->SetVerts(vertexCells(n));
  }

  if (!normals.is_none())
  {
    const DoubleArray normalValues = rowsOfNumbers(normals, "normals", 3, n);
    // Normals are stored in single precision, unlike points and scalars, so 0.1 reads back as
    // about 0.1000000015. Their lengths are kept as given, not scaled to 1.
    vtkNew<vtkFloatArray> normalArray;
    normalArray->SetName("Normals");
    normalArray->SetNumberOfComponents(3);
    normalArray->SetNumberOfTuples(n);
    const auto view = normalValues.unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i)
    {
      normalArray->SetTuple3(i, view(i, 0), view(i, 1), view(i, 2));
    }
    polyData->GetPointData()->SetNormals(normalArray);
  }

  if (!scalars.is_none())
  {
    py::array scalarArray = numericArray(scalars, "scalars", false);
    if (scalarArray.ndim() == 1)
    {
      // A flat array of N values becomes N x 1, so one check and one copy loop serve both accepted
      // shapes.
      scalarArray = scalarArray.attr("reshape")(-1, 1);
    }
    // Tested here although rowsOfNumbers checks the shape again, because this message speaks of
    // one value per point instead of an N x 1 array.
    if (scalarArray.ndim() != 2 || scalarArray.shape(1) != 1)
    {
      throw py::value_error(
        "scalars must hold one value per point, not an array of shape " + shapeText(scalarArray));
    }
    const DoubleArray scalarValues = rowsOfNumbers(scalarArray, "scalars", 1, n);
    vtkNew<vtkDoubleArray> scalarData;
    scalarData->SetName("Scalars");
    scalarData->SetNumberOfTuples(n);
    const auto view = scalarValues.unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i)
    {
      scalarData->SetValue(i, view(i, 0));
    }
    polyData->GetPointData()->SetScalars(scalarData);
  }
  return Surface{ polyData, name };
}

//------------------------------------------------------------------------------
Surface surfaceFromPolyData(vtkPolyData* polyData, const std::string& name)
{
  // The deep copy gives the Surface its own points, cells and attributes. readSurface depends on
  // it, since its scene is destroyed on return.
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  copy->DeepCopy(polyData);
  return Surface{ copy, name };
}

//------------------------------------------------------------------------------
void bindSurfaces(py::module_& module)
{
  // An OperationError that leaves a bound function reaches Python as kelvora.Error, which an
  // except clause for RuntimeError also catches. The value and type errors thrown above become
  // Python's own ValueError and TypeError.
  py::register_exception<OperationError>(module, "Error", PyExc_RuntimeError);
  module.attr("Error").attr("__doc__") =
    "A read, write or operation that failed; the message is the one the desktop program shows.";

  // Each read of an array property builds a new array, so Python code that loops over points
  // should fetch the array once and keep it.
  py::class_<Surface>(module, "Surface",
    "A triangle surface or a point cloud: points (N x 3), triangles (M x 3 point indices, empty "
    "for a cloud), optional point normals (N x 3) and point scalars (N), and a name.\n\n"
    "The arrays handed out are copies: changing them changes nothing here. A surface taken from "
    "a scene does not follow later changes of the scene.")
    .def(py::init(&makeSurface), py::arg("points"), py::arg("triangles") = py::none(),
      py::arg("normals") = py::none(), py::arg("scalars") = py::none(), py::arg("name") = "",
      "Surface(points, triangles=None, normals=None, scalars=None, name='')\n\n"
      "Makes a surface of the arrays (copied). Without triangles it is a point cloud. A wrong "
      "shape, a value that is not finite or a point index out of range raises ValueError; an "
      "array that holds no numbers (or triangles that are not integers) raises TypeError.")
    .def_property_readonly(
      "points", [](const Surface& s) { return pointsArray(s.polyData); },
      "The points, an N x 3 float64 array (a copy).")
    .def_property_readonly(
      "triangles", [](const Surface& s) { return trianglesArray(s.polyData); },
      "The triangles, an M x 3 int64 array of point indices (a copy; empty for a point cloud). "
      "Polygons with more corners and triangle strips are split into triangles.")
    .def_property_readonly(
      "normals",
      [](const Surface& s)
      {
        return tuplesArray(
          s.polyData->GetPointData()->GetNormals(), s.polyData->GetNumberOfPoints(), false);
      },
      "The point normals, an N x 3 float64 array (a copy), or None.")
    .def_property_readonly(
      "scalars",
      [](const Surface& s)
      {
        return tuplesArray(
          s.polyData->GetPointData()->GetScalars(), s.polyData->GetNumberOfPoints(), true);
      },
      "The active point scalars, an array of N float64 values (N x K for K components; a copy), "
      "or None. The distances of a comparison are these.")
    .def_readwrite("name", &Surface::name, "The surface's name.")
    .def("statistics", &statistics,
      "The statistics of the point scalars as the statistics report gives them: a dict with "
      "count, min, max, mean, sdev (population), median, rms, fractile_5 and fractile_95. A "
      "surface without scalars raises ValueError.")
    .def("write", &writeSurface, py::arg("path"), py::kw_only(), py::arg("binary") = false,
      py::arg("ascii") = false, py::arg("compressed") = false, py::arg("write_normals") = false,
      py::arg("write_scalars") = false,
      "write(path, *, binary=False, ascii=False, compressed=False, write_normals=False, "
      "write_scalars=False)\n\n"
      "Saves the surface in the format of the path's extension (.vtk, .vtp, .stl, .ply, .obj, "
      ".aranz, .txt, .pcd, .xyz), through a temporary file: a failed write leaves an existing "
      "file as it was and raises kelvora.Error with the reason. binary: STL only, binary "
      "instead of ASCII; ascii: PCD only, DATA ascii; compressed: PCD only, DATA "
      "binary_compressed; write_normals, write_scalars: point tables (.txt) only.")
    .def("__repr__", &surfaceRepr);

  // Registered after Surface, so that pybind11 can show the Python class name in the generated
  // signature.
  module.def("read", &readSurface, py::arg("path"),
    "read(path)\n\n"
    "Reads a surface from any file the program reads (the format follows the extension). A "
    "file that cannot be read raises kelvora.Error with the reason.");
}

} // namespace kelvora::python
