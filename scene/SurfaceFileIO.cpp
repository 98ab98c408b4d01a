// Kelvora: reading and writing surfaces by file extension.
#include "SurfaceFileIO.h"

#include "BinaryPLYReader.h"
#include "CCustomMultiTextureOBJImporter.h"
#include "CLandmarkCollection.h"
#include "CSurfaceObject.h"
#include "ConsoleOutput.h"
#include "IsolatedRead.h"
#include "LegacyTextReader.h"
#include "PathFunctions.h"
#include "PolyDataValidation.h"
#include "TextFunctions.h"
#include "VertexCells.h"
#include "XMLPolyDataReader.h"
#include "vtk3DMDTxtReader.h"
#include "vtkARANZReader.h"
#include "vtkPCDReader.h"
#include "vtkPolyDataTextReader.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkAlgorithm.h>
#include <vtkBMPReader.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkJPEGReader.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataReader.h>
#include <vtkRenderer.h>
#include <vtkSTLReader.h>
#include <vtkTIFFReader.h>
#include <vtkVRMLImporter.h>
#include <vtkXMLPolyDataReader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace
{
//------------------------------------------------------------------------------
// Inside an isolated read: turns the first error a reader raises into the reason of the failed
// read, instead of the toolkit's multi-line report on the console.
class ReadErrorRecorder : public vtkCommand
{
public:
  static ReadErrorRecorder* New() { return new ReadErrorRecorder; }
  void Execute(vtkObject*, unsigned long, void* callData) override
  {
    this->ErrorSeen = true;
    kelvora::setReadFailureReason(callData
        ? kelvora::toolkitMessageSummary(static_cast<const char*>(callData), this->Path)
        : std::string("the reader reported an error"));
  }
  bool ErrorSeen = false;
  std::string Path;
};

//------------------------------------------------------------------------------
// Runs `work` on the reader `object` (in the child process of readIsolated) and reports whether it
// finished without a toolkit error or exception (an allocation failure on a hostile element
// count, for example); the first failure becomes the reason of the read.
template <typename Work>
bool runReaderGuarded(vtkObject* object, const std::string& path, Work work)
{
  vtkNew<ReadErrorRecorder> recorder;
  recorder->Path = path;
  const unsigned long tag = object->AddObserver(vtkCommand::ErrorEvent, recorder);
  bool finished = false;
  try
  {
    finished = work();
  }
  catch (const std::bad_alloc&)
  {
    kelvora::setReadFailureReason("not enough memory to read the file");
  }
  catch (const std::length_error&)
  {
    kelvora::setReadFailureReason("the element counts do not fit the file");
  }
  catch (const std::exception& exception)
  {
    kelvora::setReadFailureReason(kelvora::toolkitMessageSummary(exception.what(), path));
  }
  object->RemoveObserver(tag);
  return finished && !recorder->ErrorSeen;
}

//------------------------------------------------------------------------------
// What every surface read from a file passes before it is handed on: the structure and the
// coordinates are checked (cells inside the point list, no NaN or infinity), and a point cloud
// that came without cells gets one vertex cell per point, so that it is drawn and the point
// operations see it. False, with the reason set, for a surface that must not be loaded.
bool acceptReadSurface(vtkPolyData* polyData)
{
  std::string problem;
  if (!kelvora::validatePolyData(polyData, problem))
  {
    kelvora::setReadFailureReason(problem);
    return false;
  }
  kelvora::addVertexCellsToBareCloud(polyData);
  return true;
}

//------------------------------------------------------------------------------
// The numbers of the file's lines of `key` ("v", "vn"), three per line, in the order of the file.
std::vector<std::array<double, 3>> objTriples(const std::string& path, const std::string& key)
{
  std::vector<std::array<double, 3>> triples;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);)
  {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0 ||
      start + key.size() >= line.size() ||
      (line[start + key.size()] != ' ' && line[start + key.size()] != '\t'))
    {
      continue;
    }
    std::array<double, 3> triple{ 0, 0, 0 };
    const char* text = line.c_str() + start + key.size();
    for (double& value : triple)
    {
      char* end = nullptr;
      value = std::strtod(text, &end);
      text = end;
    }
    triples.push_back(triple);
  }
  return triples;
}

// The toolkit's OBJ reader keeps coordinates and normals in single precision. Where the reader's
// points (normals) are the file's "v" ("vn") lines one for one, they take the file's numbers in
// double precision when a number is not the text of a float, so a file written from double
// coordinates reads back the same numbers.
void keepOBJDoubles(vtkPolyData* polyData, const std::string& path)
{
  const auto doubles = [](const std::vector<std::array<double, 3>>& triples, vtkDataArray* read)
  {
    if (!read || read->GetNumberOfComponents() != 3 ||
      static_cast<std::size_t>(read->GetNumberOfTuples()) != triples.size())
    {
      return vtkSmartPointer<vtkDoubleArray>();
    }
    bool needed = false;
    for (std::size_t i = 0; i < triples.size(); ++i)
    {
      for (int c = 0; c < 3; ++c)
      {
        const double value = triples[i][static_cast<std::size_t>(c)];
        if (static_cast<float>(value) !=
          static_cast<float>(read->GetComponent(static_cast<vtkIdType>(i), c)))
        {
          return vtkSmartPointer<vtkDoubleArray>();
        }
        // A float's value is written as its shortest text, which reads back as that text's
        // double: only a text that is not such a float's needs double precision.
        needed = needed || std::strtod(kelvora::exactNumber(value, true).c_str(), nullptr) != value;
      }
    }
    if (!needed)
    {
      return vtkSmartPointer<vtkDoubleArray>();
    }
    auto exact = vtkSmartPointer<vtkDoubleArray>::New();
    exact->SetName(read->GetName());
    exact->SetNumberOfComponents(3);
    exact->SetNumberOfTuples(static_cast<vtkIdType>(triples.size()));
    for (std::size_t i = 0; i < triples.size(); ++i)
    {
      exact->SetTypedTuple(static_cast<vtkIdType>(i), triples[i].data());
    }
    return exact;
  };
  if (polyData->GetPoints())
  {
    if (auto coordinates = doubles(objTriples(path, "v"), polyData->GetPoints()->GetData()))
    {
      polyData->GetPoints()->SetData(coordinates);
    }
  }
  if (auto normals = doubles(objTriples(path, "vn"), polyData->GetPointData()->GetNormals()))
  {
    polyData->GetPointData()->SetNormals(normals);
  }
}

//------------------------------------------------------------------------------
// The toolkit's OBJ reader gives a file without faces an empty "MaterialIds" cell array, and a
// file with fewer "vn" (or "vt") lines than vertices, such as a scene of surfaces with and
// without normals, a shorter normal array. An empty array carries nothing and goes; a shorter one
// cannot be matched to its points and goes with a warning.
void fitOBJArrays(vtkPolyData* polyData, const std::string& path)
{
  const auto fit = [&path](vtkFieldData* arrays, vtkIdType elements, const char* kind)
  {
    for (int i = arrays->GetNumberOfArrays() - 1; i >= 0; --i)
    {
      vtkAbstractArray* array = arrays->GetAbstractArray(i);
      const vtkIdType tuples = array->GetNumberOfTuples();
      if (tuples == elements)
      {
        continue;
      }
      if (tuples > 0)
      {
        kelvora::writeError("Warning reading " + path + ": its " + std::to_string(tuples) + " " +
          (array->GetName() ? array->GetName() : "values") + " do not match its " +
          std::to_string(elements) + " " + kind + " and are not used\n");
      }
      arrays->RemoveArray(i);
    }
  };
  fit(polyData->GetPointData(), polyData->GetNumberOfPoints(), "points");
  fit(polyData->GetCellData(), polyData->GetNumberOfCells(), "cells");
  keepOBJDoubles(polyData, path);
}

//------------------------------------------------------------------------------
// Runs a poly-data reader (in the child process of readIsolated) and returns its output,
// or null when the reader failed or its output refers to points or values it does not have.
vtkSmartPointer<vtkPolyData> runPolyDataReader(vtkAlgorithm* reader, const std::string& path)
{
  const bool ok = runReaderGuarded(reader, path,
    [reader]
    {
      reader->Update();
      return true;
    });
  vtkPolyData* output = vtkPolyData::SafeDownCast(reader->GetOutputDataObject(0));
  if (ok && output && vtkOBJReader::SafeDownCast(reader))
  {
    fitOBJArrays(output, path);
  }
  if (!ok || !output || !acceptReadSurface(output))
  {
    return nullptr;
  }
  // The reader's own output is handed on: the child process is about to end anyway.
  return output;
}

//------------------------------------------------------------------------------
// The size in bytes of a PLY property type; 1 for a name the format does not know.
long long plyTypeSize(const std::string& type)
{
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16")
  {
    return 2;
  }
  if (type == "int" || type == "uint" || type == "float" || type == "int32" || type == "uint32" ||
    type == "float32")
  {
    return 4;
  }
  if (type == "double" || type == "float64")
  {
    return 8;
  }
  return 1;
}

//------------------------------------------------------------------------------
// The header of a PLY file announces the number of every element, and the toolkit's reader
// allocates them all before it reads any, so a count far beyond the file ends in an allocation
// failure or a loop over missing elements. Each element needs at least one byte per binary
// property byte, or two characters per ASCII number (a digit and a separator); a count that the
// rest of the file cannot hold is refused here. A header the check does not understand is left to
// the reader.
bool checkPlyCounts(const std::string& path)
{
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file)
  {
    return true;
  }
  const long long size = static_cast<long long>(file.tellg());
  file.seekg(0);
  struct Element
  {
    std::string name;
    long long count = 0;
    long long minimumBytes = 0;
  };
  std::vector<Element> elements;
  bool ascii = false;
  bool headerEnds = false;
  constexpr long long kLongestHeader = 1 << 20;
  for (std::string line; std::getline(file, line);)
  {
    std::istringstream words(line);
    words.imbue(std::locale::classic());
    std::string keyword;
    words >> keyword;
    if (keyword == "format")
    {
      std::string format;
      words >> format;
      ascii = format == "ascii";
    }
    else if (keyword == "element")
    {
      Element element;
      if (!(words >> element.name >> element.count))
      {
        return true;
      }
      elements.push_back(element);
    }
    else if (keyword == "property" && !elements.empty())
    {
      std::string type;
      words >> type;
      if (type == "list")
      {
        words >> type; // a list takes at least its count
      }
      elements.back().minimumBytes += ascii ? 2 : plyTypeSize(type);
    }
    else if (keyword == "end_header")
    {
      headerEnds = true;
      break;
    }
    if (file.tellg() > kLongestHeader)
    {
      break;
    }
  }
  if (!headerEnds)
  {
    return true;
  }
  // The last ASCII number needs no separator after it.
  long long remaining = size - static_cast<long long>(file.tellg()) + (ascii ? 1 : 0);
  for (const Element& element : elements)
  {
    const long long bytes = std::max(element.minimumBytes, 1LL);
    if (element.count < 0 || element.count > remaining / bytes)
    {
      kelvora::setReadFailureReason("the " + element.name + " count does not fit the file");
      return false;
    }
    remaining -= element.count * bytes;
  }
  return true;
}

//------------------------------------------------------------------------------
// A binary STL file holds an 80-byte header, a 32-bit triangle count and 50 bytes per triangle.
// The toolkit's reader ignores the count, so a truncated file would load part of its triangles and
// a file of another kind would load as junk triangles. A file whose size does not fit its count is
// taken as ASCII only when it starts with "solid".
bool checkStlSize(const std::string& path)
{
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file)
  {
    return true; // the reader reports a missing file itself
  }
  const std::streamoff size = file.tellg();
  constexpr std::streamoff kHeaderSize = 80;
  constexpr std::streamoff kTriangleSize = 50;
  char header[kHeaderSize + 4] = {};
  file.seekg(0);
  file.read(header, sizeof(header));
  const std::streamoff headerBytes = file.gcount();
  std::uint32_t count = 0;
  if (headerBytes == static_cast<std::streamoff>(sizeof(header)))
  {
    std::memcpy(&count, header + kHeaderSize, sizeof(count));
    if (size >= kHeaderSize + 4 + kTriangleSize * static_cast<std::streamoff>(count) &&
      size <= kHeaderSize + 4 + kTriangleSize * static_cast<std::streamoff>(count) + kHeaderSize)
    {
      return true; // binary, with at most a little padding
    }
  }
  std::string start(header, static_cast<std::size_t>(headerBytes));
  start.erase(0, start.find_first_not_of(" \t\r\n"));
  if (start.rfind("solid", 0) == 0)
  {
    return true;
  }
  kelvora::setReadFailureReason("not an ASCII STL file, and a binary STL file of " +
    std::to_string(count) + " triangles would have " +
    std::to_string(kHeaderSize + 4 + kTriangleSize * static_cast<std::streamoff>(count)) +
    " bytes, not " + std::to_string(size));
  return false;
}

//------------------------------------------------------------------------------
// The toolkit's OBJ reader turns a coordinate such as "nan" or "inf" into 0 without a word, so a
// file with a non-finite vertex would load as a different surface. The vertex lines are checked
// before it reads: every "v" line's coordinates must be finite numbers.
bool checkObjCoordinates(const std::string& path)
{
  std::ifstream file(path);
  long long vertex = 0;
  for (std::string line; std::getline(file, line);)
  {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || start + 2 > line.size() || line[start] != 'v' ||
      (line[start + 1] != ' ' && line[start + 1] != '\t'))
    {
      continue;
    }
    const char* text = line.c_str() + start + 2;
    for (int axis = 0; axis < 3; ++axis)
    {
      char* end = nullptr;
      const double value = std::strtod(text, &end);
      if (end == text)
      {
        break;
      }
      if (!std::isfinite(value))
      {
        kelvora::setReadFailureReason(
          "point " + std::to_string(vertex) + " has a coordinate that is not a finite number");
        return false;
      }
      text = end;
    }
    ++vertex;
  }
  return true;
}

//------------------------------------------------------------------------------
// The program's own reading of a file of the common kind for `Reader`'s format: legacy text and
// .vtp files parsed on every core, binary PLY in one pass; null for everything else.
template <typename Reader>
vtkSmartPointer<vtkPolyData> readCommonKind(const std::string& path)
{
  if constexpr (std::is_same<Reader, vtkPolyDataReader>::value)
  {
    return ReadCommonLegacyText(path);
  }
  else if constexpr (std::is_same<Reader, vtkXMLPolyDataReader>::value)
  {
    return ReadCommonXMLPolyData(path);
  }
  else if constexpr (std::is_same<Reader, vtkPLYReader>::value)
  {
    return ReadCommonBinaryPLY(path);
  }
  else
  {
    static_cast<void>(path);
    return nullptr;
  }
}

//------------------------------------------------------------------------------
// Reads a poly-data file with `Reader` in a child process.
template <typename Reader>
vtkSmartPointer<vtkPolyData> readPolyDataFile(const std::string& path, std::string& reason)
{
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(
    path,
    [&path]
    {
      if ((std::is_same<Reader, vtkSTLReader>::value && !checkStlSize(path)) ||
        (std::is_same<Reader, vtkPLYReader>::value && !checkPlyCounts(path)) ||
        (std::is_same<Reader, vtkOBJReader>::value && !checkObjCoordinates(path)))
      {
        return vtkSmartPointer<vtkDataObject>();
      }
      // Files of the common kind are read by the program's own parsers; the rest, and damaged
      // files, are the toolkit readers'.
      if (vtkSmartPointer<vtkPolyData> common = readCommonKind<Reader>(path))
      {
        return vtkSmartPointer<vtkDataObject>(acceptReadSurface(common) ? common.Get() : nullptr);
      }
      vtkNew<Reader> reader;
      reader->SetFileName(path.c_str());
      return vtkSmartPointer<vtkDataObject>(runPolyDataReader(reader, path));
    },
    reason);
  return vtkPolyData::SafeDownCast(result);
}

//------------------------------------------------------------------------------
// A read that succeeded but found no points is a failed read all the same.
constexpr const char* kNoPoints = "no points";

//------------------------------------------------------------------------------
// The toolkit formats whose failure (including an empty result) is reported as "Could not read: ".
template <typename Reader>
vtkSmartPointer<vtkPolyData> readReportingFailure(const std::string& path, std::string& reason)
{
  vtkSmartPointer<vtkPolyData> result = readPolyDataFile<Reader>(path, reason);
  if (!result || result->GetNumberOfPoints() == 0)
  {
    if (reason.empty())
    {
      reason = kNoPoints;
    }
    // A file that could not even be opened (missing, not permitted, not a regular file) is said
    // once, by the caller's message with the reason; this line is for files a reader rejected.
    if (kelvora::unreadableFileReason(path).empty())
    {
      kelvora::writeError("Could not read: " + path + "\n");
    }
    return nullptr;
  }
  return result;
}

//------------------------------------------------------------------------------
// Formats whose empty result is a silent failure.
template <typename Reader>
vtkSmartPointer<vtkPolyData> readSilently(const std::string& path, std::string& reason)
{
  vtkSmartPointer<vtkPolyData> result = readPolyDataFile<Reader>(path, reason);
  if (!result || result->GetNumberOfPoints() < 1)
  {
    if (reason.empty())
    {
      reason = kNoPoints;
    }
    return nullptr;
  }
  return result;
}

//------------------------------------------------------------------------------
// A point table. The reader's error flag decides, silently; a table without points fails.
vtkSmartPointer<vtkPolyData> readTextTable(const std::string& path, std::string& reason)
{
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(
    path,
    [&path]
    {
      vtkNew<vtkPolyDataTextReader> reader;
      reader->SetFileName(path.c_str());
      vtkSmartPointer<vtkPolyData> output = runPolyDataReader(reader, path);
      if (reader->GetErrorFlag())
      {
        kelvora::setReadFailureReason(reader->GetErrorMessage());
        return vtkSmartPointer<vtkDataObject>();
      }
      return vtkSmartPointer<vtkDataObject>(output);
    },
    reason);
  vtkSmartPointer<vtkPolyData> table = vtkPolyData::SafeDownCast(result);
  if (table && table->GetNumberOfPoints() == 0)
  {
    reason = kNoPoints;
    return nullptr;
  }
  return table;
}

//------------------------------------------------------------------------------
// The landmarks of a picked-point file as a point cloud.
vtkSmartPointer<vtkPolyData> readLandmarks(const std::string& path, std::string& reason)
{
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(
    path,
    [&path]
    {
      CLandmarkCollection landmarks;
      if (!landmarks.ReadFile(path))
      {
        kelvora::setReadFailureReason(landmarks.GetLastError());
        return vtkSmartPointer<vtkDataObject>();
      }
      vtkSmartPointer<vtkPolyData> cloud = landmarks.GetPolyData();
      if (!cloud)
      {
        kelvora::setReadFailureReason("the file holds no landmarks");
        return vtkSmartPointer<vtkDataObject>();
      }
      return acceptReadSurface(cloud) ? vtkSmartPointer<vtkDataObject>(cloud)
                                      : vtkSmartPointer<vtkDataObject>();
    },
    reason);
  return vtkPolyData::SafeDownCast(result);
}

//------------------------------------------------------------------------------
// A VRML scene: the geometry of its last actor, without point scalars.
vtkSmartPointer<vtkPolyData> importVrml(const std::string& path, std::string& reason)
{
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(
    path,
    [&path]
    {
      vtkNew<vtkVRMLImporter> importer;
      importer->SetFileName(path.c_str());
      const bool ok = runReaderGuarded(importer, path,
        [&importer]
        {
          importer->Read();
          return true;
        });
      vtkRenderer* renderer = importer->GetRenderer();
      if (!ok || !renderer)
      {
        return vtkSmartPointer<vtkDataObject>();
      }
      vtkActor* last = nullptr;
      vtkActorCollection* actors = renderer->GetActors();
      actors->InitTraversal();
      while (vtkActor* actor = actors->GetNextActor())
      {
        last = actor;
      }
      vtkPolyData* input = (last && last->GetMapper())
        ? vtkPolyData::SafeDownCast(last->GetMapper()->GetInputAsDataSet())
        : nullptr;
      if (!input)
      {
        kelvora::setReadFailureReason("the file holds no shape");
        return vtkSmartPointer<vtkDataObject>();
      }
      auto polyData = vtkSmartPointer<vtkPolyData>::New();
      polyData->DeepCopy(input);
      polyData->GetPointData()->SetScalars(nullptr);
      return acceptReadSurface(polyData) ? vtkSmartPointer<vtkDataObject>(polyData)
                                         : vtkSmartPointer<vtkDataObject>();
    },
    reason);
  return vtkPolyData::SafeDownCast(result);
}

//------------------------------------------------------------------------------
// Looks for a texture image next to a surface file with texture coordinates.
void findTexture(CSurfaceObject& surface, const std::string& path)
{
  if (!surface.GetPolyData()->GetPointData()->GetTCoords())
  {
    return;
  }
  struct Candidate
  {
    const char* extension;
    vtkSmartPointer<vtkImageReader2> (*makeReader)();
  };
  const Candidate candidates[] = {
    { ".png",
      [] { return vtkSmartPointer<vtkImageReader2>(vtkSmartPointer<vtkPNGReader>::New()); } },
    { ".tif",
      [] { return vtkSmartPointer<vtkImageReader2>(vtkSmartPointer<vtkTIFFReader>::New()); } },
    { ".bmp",
      [] { return vtkSmartPointer<vtkImageReader2>(vtkSmartPointer<vtkBMPReader>::New()); } },
    { ".jpg",
      [] { return vtkSmartPointer<vtkImageReader2>(vtkSmartPointer<vtkJPEGReader>::New()); } },
  };
  const std::string stem = kelvora::pathWithoutExtension(path);
  for (const Candidate& candidate : candidates)
  {
    const std::string imagePath = stem + candidate.extension;
    if (!kelvora::fileExists(imagePath))
    {
      continue;
    }
    std::string reason;
    vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(
      imagePath,
      [&]
      {
        vtkSmartPointer<vtkImageReader2> reader = candidate.makeReader();
        reader->SetFileName(imagePath.c_str());
        const bool ok = runReaderGuarded(reader, imagePath,
          [&reader]
          {
            reader->Update();
            return true;
          });
        return ok ? vtkSmartPointer<vtkDataObject>(reader->GetOutput()) : nullptr;
      },
      reason);
    // A broken image leaves the surface untextured; it never fails the load.
    vtkImageData* image = vtkImageData::SafeDownCast(result);
    if (image && image->GetNumberOfPoints() > 0)
    {
      surface.SetTexture(image);
    }
    else
    {
      kelvora::writeError("Could not read texture " + imagePath + ": " +
        (reason.empty() ? std::string("no image") : reason) + "\n");
    }
    return;
  }
}

//------------------------------------------------------------------------------
void reportUnknownExtension(const std::string& extension)
{
  kelvora::writeOutput("Unknown extension " + extension + "\n");
}
} // namespace

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> ReadPolyData(const std::string& path)
{
  std::string reason;
  return ReadPolyData(path, reason);
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> ReadPolyData(const std::string& path, std::string& reason)
{
  reason.clear();
  const std::string extension = kelvora::fileExtension(path);
  if (extension == "vtk")
  {
    return readReportingFailure<vtkPolyDataReader>(path, reason);
  }
  if (extension == "vtp")
  {
    return readReportingFailure<vtkXMLPolyDataReader>(path, reason);
  }
  if (extension == "stl")
  {
    return readReportingFailure<vtkSTLReader>(path, reason);
  }
  if (extension == "obj")
  {
    return readReportingFailure<vtkOBJReader>(path, reason);
  }
  if (extension == "ply")
  {
    return readSilently<vtkPLYReader>(path, reason);
  }
  if (extension == "3dmtxt")
  {
    return readSilently<vtk3DMDTxtReader>(path, reason);
  }
  if (extension == "aranz")
  {
    return readSilently<vtkARANZReader>(path, reason);
  }
  if (extension == "pcd")
  {
    return readSilently<vtkPCDReader>(path, reason);
  }
  if (extension == "pp")
  {
    return readLandmarks(path, reason);
  }
  if (extension == "dat" || extension == "csv" || extension == "pts" || extension == "txt" ||
    extension == "xyz" || extension == "bnd" || extension == "pse" || extension == "anno")
  {
    return readTextTable(path, reason);
  }
  // A missing or unreadable file (a folder, say) is the more useful news, and the only one.
  reason = kelvora::unreadableFileReason(path);
  if (reason.empty())
  {
    reportUnknownExtension(extension);
    reason =
      extension.empty() ? "the file name has no extension" : "Unknown extension " + extension;
  }
  return nullptr;
}

//------------------------------------------------------------------------------
bool ReadSurfaceFile(CSurfaceObject& surface, const std::string& path)
{
  std::string reason;
  return ReadSurfaceFile(surface, path, reason);
}

//------------------------------------------------------------------------------
bool ReadSurfaceFile(CSurfaceObject& surface, const std::string& path, std::string& reason)
{
  surface.SetFileName(path);
  surface.SetName(kelvora::baseName(path));

  const std::string extension = kelvora::fileExtension(path);
  vtkSmartPointer<vtkPolyData> polyData =
    extension == "wrl" ? importVrml(path, reason) : ReadPolyData(path, reason);
  if (!polyData)
  {
    return false;
  }
  surface.AdoptPolyData(polyData);

  if (extension == "vtk" || extension == "stl" || extension == "obj" || extension == "wrl")
  {
    findTexture(surface, path);
  }
  return true;
}

//------------------------------------------------------------------------------
std::vector<TexturedPart> ImportMultiTextureOBJ(const std::string& path)
{
  // The parts come back as blocks 2i (surface) and 2i + 1 (texture, possibly empty).
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(path,
    [&path]
    {
      CCustomMultiTextureOBJImporter importer;
      if (!importer.Read(path))
      {

        return vtkSmartPointer<vtkDataObject>();
      }
      auto blocks = vtkSmartPointer<vtkMultiBlockDataSet>::New();
      blocks->SetNumberOfBlocks(2 * static_cast<unsigned int>(importer.GetNumberOfParts()));
      for (int i = 0; i < importer.GetNumberOfParts(); ++i)
      {
        // A part that fails here fails the import; the toolkit's reader then reads the file and
        // gives the reason.
        if (!acceptReadSurface(importer.GetPart(i)))
        {
          return vtkSmartPointer<vtkDataObject>();
        }
        blocks->SetBlock(2 * i, importer.GetPart(i));
        blocks->SetBlock(2 * i + 1, importer.GetTexture(i));
      }
      return vtkSmartPointer<vtkDataObject>(blocks);
    });
  std::vector<TexturedPart> parts;
  auto* blocks = vtkMultiBlockDataSet::SafeDownCast(result);
  if (!blocks)
  {
    return parts;
  }
  for (unsigned int i = 0; i + 1 < blocks->GetNumberOfBlocks(); i += 2)
  {
    TexturedPart part{ vtkPolyData::SafeDownCast(blocks->GetBlock(i)),
      vtkImageData::SafeDownCast(blocks->GetBlock(i + 1)) };
    if (!part.surface)
    {
      return {};
    }
    parts.push_back(part);
  }
  return parts;
}
