// Kelvora: writing surfaces by file extension.
#include "SurfaceFileWriting.h"

#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "LegacyNumberText.h"
#include "LegacyTextStream.h"
#include "PathFunctions.h"
#include "SurfaceFileIO.h"
#include "TextFunctions.h"
#include "TwoPassZLibCompressor.h"
#include "UserMessage.h"
#include "vtkARANZWriter.h"
#include "vtkKelvoraOBJWriter.h"
#include "vtkPCDWriter.h"
#include "vtkRawPolyWriter.h"

#include <vtkAlgorithm.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkErrorCode.h>
#include <vtkExecutive.h>
#include <vtkFieldData.h>
#include <vtkInformation.h>
#include <vtkInformationIterator.h>
#include <vtkInformationKey.h>
#include <vtkNew.h>
#include <vtkPLY.h>
#include <vtkPLYWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkUnsignedCharArray.h>
#include <vtkXMLPolyDataWriter.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
//------------------------------------------------------------------------------
// Records whether a writer raised an error while it ran. An observed error is not shown by the
// toolkit any more, so the observer passes the text on to the error stream itself.
class ErrorRecorder : public vtkCommand
{
public:
  static ErrorRecorder* New() { return new ErrorRecorder; }
  void Execute(vtkObject*, unsigned long, void* callData) override
  {
    this->ErrorSeen = true;
    if (!callData)
    {
      return;
    }
    const std::string text = static_cast<const char*>(callData);
    if (this->Forward)
    {
      kelvora::writeError(text + "\n");
    }
    // The toolkit's text is "ERROR: In file, line N\nClass (address): message"; keep the message.
    const std::string message = kelvora::trimmed(text.substr(text.find_last_of('\n') + 1));
    const std::size_t colon = message.find("): ");
    this->LastMessage = colon == std::string::npos ? message : message.substr(colon + 3);
  }
  bool ErrorSeen = false;
  bool Forward = true;
  std::string LastMessage;
};

//------------------------------------------------------------------------------
// Runs `work` on `writer` and reports whether it finished without a toolkit error or an exception
// (an allocation failure on a huge surface, for example); an exception's text becomes `reason`.
// Without `forwardErrors` the writer's error texts are not shown (they would name a temporary
// file the user never asked for).
template <typename Work>
bool runGuarded(vtkObject* writer, std::string& reason, Work work, bool forwardErrors = true)
{
  vtkNew<ErrorRecorder> recorder;
  recorder->Forward = forwardErrors;
  const unsigned long tag = writer->AddObserver(vtkCommand::ErrorEvent, recorder);
  // The pipeline's own "returned failure" line repeats the writer's error in other words.
  vtkNew<ErrorRecorder> pipelineRecorder;
  pipelineRecorder->Forward = false;
  auto* algorithm = vtkAlgorithm::SafeDownCast(writer);
  const unsigned long pipelineTag = algorithm
    ? algorithm->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, pipelineRecorder)
    : 0;
  bool finished = false;
  try
  {
    finished = work();
  }
  catch (const std::bad_alloc&)
  {
    reason = "not enough memory";
  }
  catch (const std::exception& exception)
  {
    reason = exception.what();
  }
  writer->RemoveObserver(tag);
  if (algorithm)
  {
    algorithm->GetExecutive()->RemoveObserver(pipelineTag);
  }
  if (recorder->ErrorSeen && reason.empty())
  {
    reason = recorder->LastMessage;
  }
  return finished && !recorder->ErrorSeen;
}

//------------------------------------------------------------------------------
// Runs a toolkit writer that can write into memory and puts its bytes into the file through a
// temporary file. `bytes` reads the writer's output after a successful Write().
template <typename Writer, typename Bytes>
bool writeThroughMemory(Writer* writer, const std::string& path, std::string& reason, Bytes bytes)
{
  writer->WriteToOutputStringOn();
  const bool written = runGuarded(writer, reason,
    [writer] { return writer->Write() == 1 && writer->GetErrorCode() == vtkErrorCode::NoError; });
  if (!written)
  {
    if (reason.empty())
    {
      reason = "the writer reported an error";
    }
    return false;
  }
  kelvora::FileReplacement replacement(path);
  const std::pair<const char*, std::size_t> data = bytes(writer);
  if (!replacement.write(data.first, data.second) || !replacement.commit())
  {
    reason = replacement.reason();
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// The toolkit's STL writer does not check every write, so the file it leaves is checked as well:
// a binary file must have exactly the size its triangle count gives, an ASCII file must end with
// its "endsolid" line. A file cut short by a full device or the size limit fails either check.
bool stlFileIsComplete(const std::string& path, bool binary)
{
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file)
  {
    return false;
  }
  const std::streamoff size = file.tellg();
  if (binary)
  {
    constexpr std::streamoff kHeaderSize = 80;
    constexpr std::streamoff kTriangleSize = 50;
    std::uint32_t count = 0;
    file.seekg(kHeaderSize);
    file.read(reinterpret_cast<char*>(&count), sizeof(count));
    return file && size == kHeaderSize + 4 + kTriangleSize * static_cast<std::streamoff>(count);
  }
  constexpr std::streamoff kTailSize = 64;
  const std::streamoff start = size > kTailSize ? size - kTailSize : 0;
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  file.seekg(start);
  file.read(&tail[0], static_cast<std::streamsize>(tail.size()));
  tail = kelvora::trimmed(tail);
  const std::string lastLine = tail.substr(tail.find_last_of('\n') + 1);
  return file && lastLine.rfind("endsolid", 0) == 0;
}

//------------------------------------------------------------------------------
bool writeLegacyFile(vtkPolyData* polyData, const std::string& path, std::string& reason)
{
  // The common surfaces are written straight into the file, their numbers exact; the rest goes
  // through the toolkit's writer, whose text has 6 digits for floats and 11 for doubles, and every
  // number is then written again with as many as it needs to read back exactly.
  if (CanStreamExactLegacyText(polyData))
  {
    kelvora::FileReplacement replacement(path);
    const bool written = runGuarded(polyData, reason,
      [&]
      {
        return StreamExactLegacyText(polyData,
                 [&replacement](const char* data, std::size_t size)
                 { return replacement.write(data, size); }) &&
          replacement.commit();
      });
    if (!written && reason.empty())
    {
      reason = replacement.reason();
    }
    return written;
  }
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(polyData);
  std::string exact;
  return writeThroughMemory(writer.Get(), path, reason,
    [&exact, polyData](vtkPolyDataWriter* w)
    {
      exact = ExactLegacyNumbers(
        w->GetOutputString(), static_cast<std::size_t>(w->GetOutputStringLength()), polyData);
      return std::make_pair(exact.data(), exact.size());
    });
}

//------------------------------------------------------------------------------
//------------------------------------------------------------------------------
// The information keys of every array of a surface, to take back what a write added: the XML
// writer caches ranges in the arrays, and a second run would state them where the first did not.
class ArrayKeys
{
public:
  explicit ArrayKeys(vtkPolyData* polyData)
  {
    const auto add = [this](vtkAbstractArray* array)
    {
      if (!array)
      {
        return;
      }
      std::vector<vtkInformationKey*> keys;
      if (array->HasInformation())
      {
        vtkNew<vtkInformationIterator> iterator;
        iterator->SetInformationWeak(array->GetInformation());
        for (iterator->InitTraversal(); !iterator->IsDoneWithTraversal(); iterator->GoToNextItem())
        {
          keys.push_back(iterator->GetCurrentKey());
        }
      }
      arrays_.emplace_back(array, std::move(keys));
    };
    if (polyData->GetPoints())
    {
      add(polyData->GetPoints()->GetData());
    }
    for (vtkFieldData* data : { static_cast<vtkFieldData*>(polyData->GetPointData()),
           static_cast<vtkFieldData*>(polyData->GetCellData()), polyData->GetFieldData() })
    {
      for (int i = 0; data && i < data->GetNumberOfArrays(); ++i)
      {
        add(data->GetAbstractArray(i));
      }
    }
    for (vtkCellArray* cells :
      { polyData->GetVerts(), polyData->GetLines(), polyData->GetPolys(), polyData->GetStrips() })
    {
      if (cells)
      {
        add(cells->GetOffsetsArray());
        add(cells->GetConnectivityArray());
      }
    }
  }

  /// Removes the keys that were not there when this was made.
  void restore() const
  {
    for (const auto& [array, keys] : arrays_)
    {
      if (!array->HasInformation())
      {
        continue;
      }
      vtkInformation* information = array->GetInformation();
      std::vector<vtkInformationKey*> added;
      vtkNew<vtkInformationIterator> iterator;
      iterator->SetInformationWeak(information);
      for (iterator->InitTraversal(); !iterator->IsDoneWithTraversal(); iterator->GoToNextItem())
      {
        if (std::find(keys.begin(), keys.end(), iterator->GetCurrentKey()) == keys.end())
        {
          added.push_back(iterator->GetCurrentKey());
        }
      }
      for (vtkInformationKey* key : added)
      {
        information->Remove(key);
      }
    }
  }

private:
  std::vector<std::pair<vtkSmartPointer<vtkAbstractArray>, std::vector<vtkInformationKey*>>>
    arrays_;
};

//------------------------------------------------------------------------------
// The toolkit's XML writer puts array names into the file as they are, so a name with a quote, an
// ampersand or an angle bracket makes a file that no reader reads. Such names are written as XML
// escapes, which the readers turn back into the names: from a copy of the surface whose arrays
// share the values and carry the escaped names. Null when no name needs it.
vtkSmartPointer<vtkPolyData> withEscapedNames(vtkPolyData* polyData)
{
  const auto escaped = [](const char* name)
  {
    std::string text;
    for (const char* c = name; c && *c; ++c)
    {
      switch (*c)
      {
        case '&':
          text += "&amp;";
          break;
        case '<':
          text += "&lt;";
          break;
        case '>':
          text += "&gt;";
          break;
        case '"':
          text += "&quot;";
          break;
        default:
          text += *c;
      }
    }
    return text;
  };
  vtkSmartPointer<vtkPolyData> copy;
  std::vector<std::pair<std::size_t, vtkAbstractArray*>> renamed;
  const auto data = [](vtkPolyData* surface)
  {
    return std::vector<vtkFieldData*>{ surface->GetPointData(), surface->GetCellData(),
      surface->GetFieldData() };
  };
  for (std::size_t d = 0; d < 3; ++d)
  {
    vtkFieldData* arrays = data(polyData)[d];
    for (int i = 0; arrays && i < arrays->GetNumberOfArrays(); ++i)
    {
      vtkAbstractArray* array = arrays->GetAbstractArray(i);
      const char* name = array ? array->GetName() : nullptr;
      if (!name || escaped(name) == name)
      {
        continue;
      }
      if (!copy)
      {
        copy = vtkSmartPointer<vtkPolyData>::New();
        copy->ShallowCopy(polyData);
      }
      // Replaced once the list is complete, which keeps the indices above valid.
      renamed.push_back({ d, array });
    }
  }
  for (const auto& [d, array] : renamed)
  {
    vtkSmartPointer<vtkAbstractArray> copied;
    copied.TakeReference(array->NewInstance());
    if (auto* values = vtkDataArray::SafeDownCast(array))
    {
      vtkDataArray::SafeDownCast(copied)->ShallowCopy(values); // shares the values
    }
    else
    {
      copied->DeepCopy(array);
    }
    copied->SetName(escaped(array->GetName()).c_str());
    vtkFieldData* arrays = data(copy)[d];
    auto* attributes = vtkDataSetAttributes::SafeDownCast(arrays);
    int index = -1;
    arrays->GetAbstractArray(array->GetName(), index);
    const int role = attributes && index >= 0 ? attributes->IsArrayAnAttribute(index) : -1;
    arrays->RemoveArray(index);
    if (role >= 0)
    {
      attributes->SetAttribute(copied, role);
    }
    else
    {
      arrays->AddArray(copied);
    }
  }
  return copy;
}

//------------------------------------------------------------------------------
bool writeXMLFile(vtkPolyData* given, const std::string& path, std::string& reason)
{
  const vtkSmartPointer<vtkPolyData> escaped = withEscapedNames(given);
  vtkPolyData* polyData = escaped ? escaped.Get() : given;
  // A first run to memory only learns the blocks the writer compresses (the text it makes holds
  // one-byte stand-ins, so it is small) while they are compressed on every core; the second run
  // writes the temporary file beside the target with those blocks.
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(polyData);
  vtkNew<kelvora::TwoPassZLibCompressor> compressor;
  writer->SetCompressor(compressor);
  const ArrayKeys keys(polyData);
  // The compressed blocks wait between the runs in the target's folder, not in memory.
  const std::string folder = kelvora::folderOf(path);
  compressor->Record(folder.empty() ? std::string(".") : folder);
  writer->WriteToOutputStringOn();
  const bool recorded = runGuarded(writer.Get(), reason,
    [&writer] { return writer->Write() == 1 && writer->GetErrorCode() == vtkErrorCode::NoError; });
  compressor->Replay();
  keys.restore();
  if (!recorded)
  {
    if (reason.empty())
    {
      reason = "the writer reported an error";
    }
    return false;
  }
  writer->WriteToOutputStringOff();
  return WriteFileByName(
    path,
    [&writer](const std::string& temporaryPath, std::string& writerReason)
    {
      writer->SetFileName(temporaryPath.c_str());
      return runGuarded(
        writer.Get(), writerReason,
        [&writer]
        { return writer->Write() == 1 && writer->GetErrorCode() == vtkErrorCode::NoError; },
        false);
    },
    reason);
}

//------------------------------------------------------------------------------
// Lets `write` write a file by name into a pipe whose other end a thread copies into
// `replacement` with checked writes: for writers that do not check their own writes and cannot
// write into memory. The pipe is a named one in a private temporary folder, called
// "surface.<extension>", as some writers add their extension to a name without it. The writer
// must write sequentially and close what it opened. False when `write` fails; a failed copy is
// recorded in `replacement`.
bool writeThroughPipe(kelvora::FileReplacement& replacement, const std::string& extension,
  const std::function<bool(const std::string&)>& write)
{
  if (!replacement.isOpen())
  {
    return false;
  }
  // The private folder goes where temporary files belong, else next to the new file.
  const char* temporaryRoot = std::getenv("TMPDIR");
  const std::string besideTarget = kelvora::folderOf(replacement.temporaryPath());
  std::string folder;
  int lastError = 0;
  for (const std::string& root : { std::string(temporaryRoot ? temporaryRoot : ""),
         std::string("/tmp"), besideTarget.empty() ? std::string(".") : besideTarget })
  {
    folder = root + "/kelvora-XXXXXX";
    if (!root.empty() && ::mkdtemp(&folder[0]))
    {
      lastError = 0;
      break;
    }
    lastError = root.empty() ? lastError : errno;
    folder.clear();
  }
  if (folder.empty())
  {
    replacement.fail(lastError);
    return false;
  }
  const std::string pipePath = folder + "/surface." + extension;
  int readEnd = -1;
  int keepOpen = -1;
  // The read end opens at once without blocking; this process's own write end then keeps the pipe
  // from reporting its end before the writer has opened it.
  if (::mkfifo(pipePath.c_str(), 0600) != 0 ||
    (readEnd = ::open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0 ||
    (keepOpen = ::open(pipePath.c_str(), O_WRONLY | O_CLOEXEC)) < 0 ||
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) & ~O_NONBLOCK) != 0)
  {
    replacement.fail(errno);
    for (const int descriptor : { readEnd, keepOpen })
    {
      if (descriptor >= 0)
      {
        ::close(descriptor);
      }
    }
    ::unlink(pipePath.c_str());
    ::rmdir(folder.c_str());
    return false;
  }
  std::thread copier(
    [&replacement, readEnd]
    {
      std::vector<char> buffer(1 << 16);
      bool copying = true;
      for (;;)
      {
        const ssize_t n = ::read(readEnd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
        {
          continue;
        }
        if (n <= 0)
        {
          break;
        }
        // After a failed write the pipe is still drained, so that the writer never blocks.
        copying = copying && replacement.write(buffer.data(), static_cast<std::size_t>(n));
      }
    });
  const bool written = write(pipePath);
  ::close(keepOpen);
  copier.join();
  ::close(readEnd);
  ::unlink(pipePath.c_str());
  ::rmdir(folder.c_str());
  return written;
}

//------------------------------------------------------------------------------
// True when the surface has point normals that a file can hold (three components).
bool hasNormals(vtkPolyData* polyData)
{
  vtkDataArray* normals = polyData->GetPointData()->GetNormals();
  return normals && normals->GetNumberOfComponents() == 3 &&
    normals->GetNumberOfTuples() >= polyData->GetNumberOfPoints();
}

//------------------------------------------------------------------------------
// True when the PLY writer writes the point scalars, as vertex colours.
bool plyKeepsScalars(vtkDataArray* scalars)
{
  return vtkUnsignedCharArray::SafeDownCast(scalars) && scalars->GetNumberOfComponents() == 3;
}

//------------------------------------------------------------------------------
// The toolkit's PLY writer writes no normals. A surface with point normals is written with the
// toolkit's low-level PLY routines instead, in the same layout (binary little endian, the same
// comment and object information, vertex colours from unsigned-char RGB scalars, texture
// coordinates as u and v, polygons as vertex_indices lists) plus nx, ny and nz per vertex, which
// the toolkit's PLY reader reads back as point normals. Triangle strips are written as triangles.
struct PlyVertex
{
  float x, y, z, nx, ny, nz;
  unsigned char red, green, blue;
  float u, v;
};

struct PlyFace
{
  int count;
  int* vertices;
};

bool writePLYWithNormals(vtkPolyData* polyData, const std::string& pipePath, std::string& reason)
{
  vtkPointData* pointData = polyData->GetPointData();
  vtkDataArray* normals = pointData->GetNormals();
  auto* colors = vtkUnsignedCharArray::SafeDownCast(pointData->GetScalars());
  if (colors && colors->GetNumberOfComponents() != 3)
  {
    colors = nullptr;
  }
  vtkDataArray* tcoords = pointData->GetTCoords();
  if (tcoords && tcoords->GetNumberOfComponents() < 2)
  {
    tcoords = nullptr;
  }
  const vtkIdType numberOfPoints = polyData->GetNumberOfPoints();
  if (numberOfPoints > std::numeric_limits<int>::max())
  {
    reason = "too many points for PLY";
    return false;
  }

  // Faces: the polygons, then each strip as triangles with alternating orientation.
  std::vector<std::vector<int>> faces;
  vtkIdType npts = 0;
  const vtkIdType* ids = nullptr;
  vtkCellArray* polys = polyData->GetPolys();
  for (polys->InitTraversal(); polys->GetNextCell(npts, ids);)
  {
    faces.emplace_back(ids, ids + npts);
  }
  vtkCellArray* strips = polyData->GetStrips();
  for (strips->InitTraversal(); strips->GetNextCell(npts, ids);)
  {
    for (vtkIdType k = 0; k + 2 < npts; ++k)
    {
      faces.push_back(k % 2 == 0 ? std::vector<int>{ static_cast<int>(ids[k]),
                                     static_cast<int>(ids[k + 1]), static_cast<int>(ids[k + 2]) }
                                 : std::vector<int>{ static_cast<int>(ids[k + 1]),
                                     static_cast<int>(ids[k]), static_cast<int>(ids[k + 2]) });
    }
  }
  std::size_t largestFace = 0;
  for (const auto& face : faces)
  {
    largestFace = std::max(largestFace, face.size());
  }
  // The usual one-byte vertex count, unless a polygon has more vertices than it can count.
  const int countType =
    largestFace <= std::numeric_limits<unsigned char>::max() ? PLY_UCHAR : PLY_INT;

  std::vector<PlyProperty> vertexProperties = {
    { "x", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertex, x)), 0, 0, 0, 0 },
    { "y", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertex, y)), 0, 0, 0, 0 },
    { "z", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertex, z)), 0, 0, 0, 0 },
    { "nx", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertex, nx)), 0, 0, 0, 0 },
    { "ny", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertex, ny)), 0, 0, 0, 0 },
    { "nz", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertex, nz)), 0, 0, 0, 0 },
  };
  if (colors)
  {
    vertexProperties.push_back(
      { "red", PLY_UCHAR, PLY_UCHAR, static_cast<int>(offsetof(PlyVertex, red)), 0, 0, 0, 0 });
    vertexProperties.push_back(
      { "green", PLY_UCHAR, PLY_UCHAR, static_cast<int>(offsetof(PlyVertex, green)), 0, 0, 0, 0 });
    vertexProperties.push_back(
      { "blue", PLY_UCHAR, PLY_UCHAR, static_cast<int>(offsetof(PlyVertex, blue)), 0, 0, 0, 0 });
  }
  if (tcoords)
  {
    vertexProperties.push_back(
      { "u", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertex, u)), 0, 0, 0, 0 });
    vertexProperties.push_back(
      { "v", PLY_FLOAT, PLY_FLOAT, static_cast<int>(offsetof(PlyVertex, v)), 0, 0, 0, 0 });
  }
  PlyProperty faceProperty = { "vertex_indices", PLY_INT, PLY_INT,
    static_cast<int>(offsetof(PlyFace, vertices)), 1, countType, PLY_INT,
    static_cast<int>(offsetof(PlyFace, count)) };

  const char* elementNames[] = { "vertex", "face" };
  PlyFile* ply = vtkPLY::ply_open_for_writing(pipePath.c_str(), 2, elementNames, PLY_BINARY_LE);
  if (!ply)
  {
    reason = "the PLY file could not be opened";
    return false;
  }
  vtkPLY::ply_element_count(ply, "vertex", static_cast<int>(numberOfPoints));
  for (PlyProperty& property : vertexProperties)
  {
    vtkPLY::ply_describe_property(ply, "vertex", &property);
  }
  vtkPLY::ply_element_count(ply, "face", static_cast<int>(faces.size()));
  vtkPLY::ply_describe_property(ply, "face", &faceProperty);
  vtkPLY::ply_put_comment(ply, "VTK generated PLY File");
  vtkPLY::ply_put_obj_info(ply, "vtkPolyData points and polygons: vtk4.0");
  vtkPLY::ply_header_complete(ply);

  vtkPLY::ply_put_element_setup(ply, "vertex");
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    double p[3];
    double n[3] = { 0, 0, 0 };
    polyData->GetPoint(i, p);
    for (int c = 0; c < std::min(3, normals->GetNumberOfComponents()); ++c)
    {
      n[c] = normals->GetComponent(i, c);
    }
    PlyVertex vertex = { static_cast<float>(p[0]), static_cast<float>(p[1]),
      static_cast<float>(p[2]), static_cast<float>(n[0]), static_cast<float>(n[1]),
      static_cast<float>(n[2]), 0, 0, 0, 0, 0 };
    if (colors)
    {
      vertex.red = colors->GetTypedComponent(i, 0);
      vertex.green = colors->GetTypedComponent(i, 1);
      vertex.blue = colors->GetTypedComponent(i, 2);
    }
    if (tcoords)
    {
      vertex.u = static_cast<float>(tcoords->GetComponent(i, 0));
      vertex.v = static_cast<float>(tcoords->GetComponent(i, 1));
    }
    vtkPLY::ply_put_element(ply, &vertex);
  }
  vtkPLY::ply_put_element_setup(ply, "face");
  for (auto& vertices : faces)
  {
    PlyFace face = { static_cast<int>(vertices.size()), vertices.data() };
    vtkPLY::ply_put_element(ply, &face);
  }
  vtkPLY::ply_close(ply);
  return true;
}

//------------------------------------------------------------------------------
bool writePLYFile(vtkPolyData* polyData, const std::string& path, std::string& reason)
{
  vtkNew<vtkPLYWriter> writer;
  vtkDataArray* scalars = polyData->GetPointData()->GetScalars();
  vtkSmartPointer<vtkPolyData> input = polyData;
  if (scalars && !vtkDoubleArray::SafeDownCast(scalars) && scalars->GetNumberOfComponents() == 3)
  {
    // The writer takes vertex colours from the point array named by ArrayName. Write a shallow
    // copy whose scalars carry that name, so colours are written whatever the scalars are called.
    constexpr const char* kColorArrayName = "Colors";
    if (!scalars->GetName() || std::string(scalars->GetName()) != kColorArrayName)
    {
      input = vtkSmartPointer<vtkPolyData>::New();
      input->ShallowCopy(polyData);
      vtkSmartPointer<vtkDataArray> colors;
      colors.TakeReference(scalars->NewInstance());
      colors->ShallowCopy(scalars);
      colors->SetName(kColorArrayName);
      input->GetPointData()->SetScalars(colors);
    }
    writer->SetArrayName(kColorArrayName);
    writer->SetColorModeToDefault();
  }
  writer->SetInputData(input);
  // The writer can write into memory, but version 9.1 leaves that output empty: it writes into a
  // pipe instead, so that every byte still passes the checked writes.
  kelvora::FileReplacement replacement(path);
  std::string writerReason;
  const bool written = writeThroughPipe(replacement, "ply",
    [&](const std::string& pipePath)
    {
      if (hasNormals(polyData))
      {
        return writePLYWithNormals(input, pipePath, writerReason);
      }
      writer->SetFileName(pipePath.c_str());
      return runGuarded(
        writer, writerReason,
        [&writer]
        { return writer->Write() == 1 && writer->GetErrorCode() == vtkErrorCode::NoError; },
        false);
    });
  if (!written)
  {
    replacement.fail(
      writerReason.empty() ? std::string("the writer reported an error") : writerReason);
  }
  if (!replacement.commit())
  {
    reason = replacement.reason();
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool writeSTLFile(vtkPolyData* polyData, const std::string& path, bool binary, std::string& reason)
{
  vtkNew<vtkSTLWriter> writer;
  writer->SetInputData(polyData);
  if (binary)
  {
    writer->SetFileTypeToBinary();
  }
  else
  {
    writer->SetFileTypeToASCII();
  }
  // The writer gives no error number; the file system tells a full device or the size limit.
  return WriteFileByName(
    path,
    [&writer, binary](const std::string& temporaryPath, std::string& writerReason)
    {
      writer->SetFileName(temporaryPath.c_str());
      return runGuarded(
               writer, writerReason,
               [&writer]
               { return writer->Write() == 1 && writer->GetErrorCode() == vtkErrorCode::NoError; },
               false) &&
        stlFileIsComplete(temporaryPath, binary);
    },
    reason);
}

//------------------------------------------------------------------------------
// Our own writers replace the file safely themselves and give the reason of a failure.
template <typename Writer>
bool writeTextFile(
  Writer* writer, vtkPolyData* polyData, const std::string& path, std::string& reason)
{
  writer->SetInputData(polyData);
  writer->SetFileName(path.c_str());
  std::string guardReason;
  // The reason reaches the user through the caller's message; the writer's own error text would
  // only say the same thing again.
  const bool written = runGuarded(
    writer, guardReason, [writer] { return writer->Write() == 1; }, false);
  if (!written)
  {
    reason = !writer->GetFailureReason().empty() ? writer->GetFailureReason() : guardReason;
    if (reason.empty())
    {
      reason = "the writer reported an error";
    }
  }
  return written;
}

//------------------------------------------------------------------------------
bool writeOBJFile(vtkPolyData* polyData, const std::string& path, std::string& reason)
{
  vtkNew<vtkKelvoraOBJWriter> writer;
  writer->SetInputData(polyData);
  writer->SetFileName(path.c_str());
  std::string guardReason;
  const bool ran = runGuarded(
    writer, guardReason,
    [&writer]
    {
      writer->Update();
      return true;
    },
    false);
  if (!ran || writer->GetWriteFailed())
  {
    reason = !writer->GetFailureReason().empty() ? writer->GetFailureReason() : guardReason;
    if (reason.empty())
    {
      reason = "the writer reported an error";
    }
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// Something the surface carries that a format drops, and the formats that keep it.
struct Loss
{
  std::string what;
  std::string keptBy;
};

std::string scalarsDescription(vtkDataArray* scalars)
{
  return scalars->GetName() && *scalars->GetName()
    ? std::string("the point scalars \"") + scalars->GetName() + "\""
    : std::string("the point scalars");
}

//------------------------------------------------------------------------------
// What writing `polyData` as `extension` leaves out.
std::vector<Loss> lossesOf(
  const std::string& extension, vtkPolyData* polyData, const SurfaceWriteOptions& options)
{
  const std::string keepsAttributes = ".vtk, .vtp and .txt";
  const std::string keepsTextures = ".vtk, .vtp and .obj";
  const std::string keepsTriangles = ".vtk, .vtp, .ply, .stl and .obj";
  vtkPointData* pointData = polyData->GetPointData();
  vtkDataArray* normals = pointData->GetNormals();
  vtkDataArray* scalars = pointData->GetScalars();
  vtkDataArray* tcoords = pointData->GetTCoords();
  const bool triangles = polyData->GetNumberOfPolys() + polyData->GetNumberOfStrips() > 0;

  std::vector<Loss> losses;
  if (extension == "ply")
  {
    if (normals && !hasNormals(polyData))
    {
      losses.push_back({ "the point normals", keepsAttributes });
    }
    if (scalars && !plyKeepsScalars(scalars))
    {
      losses.push_back({ scalarsDescription(scalars), keepsAttributes });
    }
  }
  else if (extension == "stl")
  {
    if (normals)
    {
      losses.push_back({ "the point normals", keepsAttributes });
    }
    if (scalars)
    {
      losses.push_back({ scalarsDescription(scalars), keepsAttributes });
    }
    if (tcoords)
    {
      losses.push_back({ "the texture coordinates", keepsTextures });
    }
  }
  else if (extension == "obj")
  {
    if (scalars)
    {
      losses.push_back({ scalarsDescription(scalars), keepsAttributes });
    }
  }
  else if (extension == "pcd" || extension == "xyz")
  {
    const bool pcd = extension == "pcd";
    if (normals && !(pcd && normals->GetNumberOfComponents() == 3))
    {
      losses.push_back({ "the point normals", keepsAttributes });
    }
    // PCD keeps colours and one-component scalars.
    const bool pcdKeepsScalars = scalars &&
      ((vtkUnsignedCharArray::SafeDownCast(scalars) &&
         (scalars->GetNumberOfComponents() == 3 || scalars->GetNumberOfComponents() == 4)) ||
        scalars->GetNumberOfComponents() == 1);
    if (scalars && !(pcd && pcdKeepsScalars))
    {
      losses.push_back({ scalarsDescription(scalars), pcd ? ".vtk and .vtp" : keepsAttributes });
    }
    if (tcoords)
    {
      losses.push_back({ "the texture coordinates", keepsTextures });
    }
    if (triangles)
    {
      losses.push_back({ "the triangles", keepsTriangles });
    }
  }
  else if (extension == "aranz" || extension == "txt")
  {
    const bool text = extension == "txt";
    if (normals && !(text && options.writeNormals))
    {
      losses.push_back(
        { "the point normals", text ? ".vtk, .vtp and .txt with Write Normals" : keepsAttributes });
    }
    if (scalars && !(vtkDoubleArray::SafeDownCast(scalars) && (!text || options.writeScalars)))
    {
      losses.push_back({ scalarsDescription(scalars),
        text && vtkDoubleArray::SafeDownCast(scalars) ? ".vtk, .vtp and .txt with Write Scalars"
                                                      : ".vtk and .vtp" });
    }
    if (tcoords)
    {
      losses.push_back({ "the texture coordinates", keepsTextures });
    }
    if (triangles)
    {
      losses.push_back({ "the triangles", keepsTriangles });
    }
  }
  return losses;
}

//------------------------------------------------------------------------------
// One warning naming everything the format dropped, grouped by the formats that keep it.
void warnAboutLosses(const std::string& path, const std::string& extension, vtkPolyData* polyData,
  const SurfaceWriteOptions& options)
{
  const std::vector<Loss> losses = lossesOf(extension, polyData, options);
  if (losses.empty())
  {
    return;
  }
  std::string format = extension;
  for (char& c : format)
  {
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  // "a, b and c"
  const auto joined = [](const std::vector<std::string>& parts)
  {
    std::string text;
    for (std::size_t k = 0; k < parts.size(); ++k)
    {
      text += (k == 0 ? "" : (k + 1 == parts.size() ? " and " : ", ")) + parts[k];
    }
    return text;
  };
  std::vector<std::string> groups;
  std::vector<bool> done(losses.size(), false);
  for (std::size_t i = 0; i < losses.size(); ++i)
  {
    if (done[i])
    {
      continue;
    }
    std::vector<std::string> group;
    for (std::size_t j = i; j < losses.size(); ++j)
    {
      if (!done[j] && losses[j].keptBy == losses[i].keptBy)
      {
        group.push_back(losses[j].what);
        done[j] = true;
      }
    }
    groups.push_back(joined(group) + " (" + losses[i].keptBy + " keep them)");
  }
  const std::string text =
    "Saved " + path + " without " + joined(groups) + ", which " + format + " cannot hold";
  kelvora::showUserMessage(kelvora::MessageSeverity::Warning, text + ".");
}

//------------------------------------------------------------------------------
// Refuses a surface the format cannot hold; true when it can be written.
bool checkWritable(const std::string& extension, vtkPolyData* polyData, std::string& reason)
{
  if (!polyData)
  {
    reason = "there is no surface to write";
    return false;
  }
  if (polyData->GetNumberOfPoints() == 0)
  {
    reason = "the surface has no points";
    return false;
  }
  if (extension == "stl" && polyData->GetNumberOfPolys() + polyData->GetNumberOfStrips() == 0)
  {
    reason = "STL holds triangles only; the surface has none";
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// Reports a failure on the error stream when the caller does not take the reason itself.
bool finish(bool ok, const std::string& path, const std::string& reason, std::string* callerReason)
{
  if (ok)
  {
    if (callerReason)
    {
      callerReason->clear();
    }
    return true;
  }
  if (callerReason)
  {
    *callerReason = reason;
  }
  else
  {
    kelvora::writeError(
      "Could not write file " + path + (reason.empty() ? std::string() : ": " + reason) + "\n");
  }
  return false;
}
} // namespace

//------------------------------------------------------------------------------
bool WriteFileByName(const std::string& path,
  const std::function<bool(const std::string& temporaryPath, std::string& writerReason)>& write,
  std::string& reason)
{
  // The writer opens the file by name; it writes into the temporary file instead of the target.
  kelvora::FileReplacement replacement(path);
  if (!replacement.isOpen())
  {
    reason = replacement.reason();
    return false;
  }
  std::string writerReason;
  if (!write(replacement.temporaryPath(), writerReason))
  {
    replacement.fail(writerReason);
    reason = replacement.reason();
    return false;
  }
  if (!replacement.commit())
  {
    reason = replacement.reason();
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
namespace
{
constexpr const char* kWritableExtensions[] = { "vtk", "vtp", "stl", "ply", "obj", "aranz", "txt",
  "pcd", "xyz" };
} // namespace

bool IsWritableExtension(const std::string& extension)
{
  return std::find(std::begin(kWritableExtensions), std::end(kWritableExtensions), extension) !=
    std::end(kWritableExtensions);
}

//------------------------------------------------------------------------------
std::string WritableExtensionList()
{
  std::string list;
  const std::size_t count = std::size(kWritableExtensions);
  for (std::size_t i = 0; i < count; ++i)
  {
    list += i == 0 ? "." : i + 1 == count ? " or ." : ", .";
    list += kWritableExtensions[i];
  }
  return list;
}

//------------------------------------------------------------------------------
bool WriteSurfaceFile(const std::string& path, vtkPolyData* polyData,
  const SurfaceWriteOptions& options, std::string* callerReason)
{
  // The toolkit's text writers format numbers with printf; the user's locale must not turn
  // "1.5" into "1,5".
  kelvora::ScopedClassicNumberFormat classicNumbers;
  const kelvora::ScopedFileSizeSignalIgnored sizeLimitFailsTheWrite;
  const std::string extension = kelvora::fileExtension(path);
  std::string reason;
  std::error_code folderError;
  if (std::filesystem::is_directory(path, folderError))
  {
    return finish(false, path, "is a folder", callerReason);
  }
  if (!IsWritableExtension(extension))
  {
    kelvora::writeOutput("Unknown extension " + extension + "\n");
    reason = (extension.empty() ? std::string("the file name has no extension")
                                : "Unknown extension " + extension) +
      " (writable: " + WritableExtensionList() + ")";
    return finish(false, path, reason, callerReason);
  }
  // Attributes left out are left out of a copy that shares the rest.
  vtkSmartPointer<vtkPolyData> kept = polyData;
  if (polyData && (options.omitNormals || options.omitScalars))
  {
    kept = vtkSmartPointer<vtkPolyData>::New();
    kept->ShallowCopy(polyData);
    for (vtkDataSetAttributes* attributes :
      { static_cast<vtkDataSetAttributes*>(kept->GetPointData()),
        static_cast<vtkDataSetAttributes*>(kept->GetCellData()) })
    {
      if (options.omitNormals && attributes->GetNormals())
      {
        attributes->RemoveArray(attributes->GetNormals()->GetName());
        attributes->SetNormals(nullptr);
      }
      if (options.omitScalars && attributes->GetScalars())
      {
        attributes->RemoveArray(attributes->GetScalars()->GetName());
        attributes->SetScalars(nullptr);
      }
    }
    polyData = kept;
  }
  if (!checkWritable(extension, polyData, reason))
  {
    return finish(false, path, reason, callerReason);
  }

  bool ok = false;
  if (extension == "vtk")
  {
    ok = writeLegacyFile(polyData, path, reason);
  }
  else if (extension == "vtp")
  {
    ok = writeXMLFile(polyData, path, reason);
  }
  else if (extension == "stl")
  {
    ok = writeSTLFile(polyData, path, options.binarySTL, reason);
  }
  else if (extension == "ply")
  {
    ok = writePLYFile(polyData, path, reason);
  }
  else if (extension == "obj")
  {
    ok = writeOBJFile(polyData, path, reason);
  }
  else if (extension == "aranz")
  {
    vtkNew<vtkARANZWriter> writer;
    ok = writeTextFile(writer.Get(), polyData, path, reason);
  }
  else if (extension == "pcd")
  {
    vtkNew<vtkPCDWriter> writer;
    if (options.asciiPCD)
    {
      writer->SetDataFormToAscii();
    }
    else if (options.compressedPCD)
    {
      writer->SetDataFormToBinaryCompressed();
    }
    ok = writeTextFile(writer.Get(), polyData, path, reason);
  }
  else if (extension == "xyz")
  {
    // Plain "x y z" lines, whatever the options of point tables.
    vtkNew<vtkRawPolyWriter> writer;
    ok = writeTextFile(writer.Get(), polyData, path, reason);
  }
  else
  {
    vtkNew<vtkRawPolyWriter> writer;
    writer->SetWriteNormals(options.writeNormals);
    writer->SetWriteScalars(options.writeScalars);
    ok = writeTextFile(writer.Get(), polyData, path, reason);
  }
  if (ok)
  {
    warnAboutLosses(path, extension, polyData, options);
  }
  return finish(ok, path, reason, callerReason);
}

//------------------------------------------------------------------------------
bool WritePolyData(
  const std::string& path, vtkPolyData* polyData, bool writeNormals, bool writeScalars)
{
  SurfaceWriteOptions options;
  options.writeNormals = writeNormals;
  options.writeScalars = writeScalars;
  return WriteSurfaceFile(path, polyData, options);
}

//------------------------------------------------------------------------------
bool WriteLegacy(vtkPolyData* polyData, const std::string& path)
{
  kelvora::ScopedClassicNumberFormat classicNumbers;
  const kelvora::ScopedFileSizeSignalIgnored sizeLimitFailsTheWrite;
  std::string reason;
  const bool ok = checkWritable("vtk", polyData, reason) && writeLegacyFile(polyData, path, reason);
  return finish(ok, path, reason, nullptr);
}

//------------------------------------------------------------------------------
bool WriteSTL(vtkPolyData* polyData, const std::string& path, bool binary)
{
  kelvora::ScopedClassicNumberFormat classicNumbers;
  const kelvora::ScopedFileSizeSignalIgnored sizeLimitFailsTheWrite;
  std::string reason;
  const bool ok =
    checkWritable("stl", polyData, reason) && writeSTLFile(polyData, path, binary, reason);
  if (ok)
  {
    SurfaceWriteOptions options;
    options.binarySTL = binary;
    warnAboutLosses(path, "stl", polyData, options);
  }
  return finish(ok, path, reason, nullptr);
}
