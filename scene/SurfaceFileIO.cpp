// Kelvora: reading and writing surfaces by file extension.
#include "SurfaceFileIO.h"

#include "CCustomMultiTextureOBJImporter.h"
#include "CLandmarkCollection.h"
#include "CSurfaceObject.h"
#include "ConsoleOutput.h"
#include "IsolatedRead.h"
#include "PathFunctions.h"
#include "PolyDataValidation.h"
#include "vtk3DMDTxtReader.h"
#include "vtkARANZReader.h"
#include "vtkPolyDataTextReader.h"

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkAlgorithm.h>
#include <vtkBMPReader.h>
#include <vtkCellArray.h>
#include <vtkCommand.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkImageReader2.h>
#include <vtkJPEGReader.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataReader.h>
#include <vtkRenderer.h>
#include <vtkSTLReader.h>
#include <vtkTIFFReader.h>
#include <vtkVRMLImporter.h>
#include <vtkXMLPolyDataReader.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <type_traits>

namespace
{
//------------------------------------------------------------------------------
// Records whether an algorithm raised an error while it ran. An observed error is not shown by the
// toolkit any more, so the observer passes the text on to the error stream itself.
class ErrorRecorder : public vtkCommand
{
public:
  static ErrorRecorder* New() { return new ErrorRecorder; }
  void Execute(vtkObject*, unsigned long, void* callData) override
  {
    this->ErrorSeen = true;
    if (callData)
    {
      kelvora::writeError(std::string(static_cast<const char*>(callData)) + "\n");
    }
  }
  bool ErrorSeen = false;
};

//------------------------------------------------------------------------------
// Runs `work` on `object` and reports whether it finished without a toolkit error or exception
// (an allocation failure on a hostile element count, for example).
template <typename Work>
bool runGuarded(vtkObject* object, const std::string& path, Work work)
{
  vtkNew<ErrorRecorder> recorder;
  const unsigned long tag = object->AddObserver(vtkCommand::ErrorEvent, recorder);
  bool finished = false;
  try
  {
    finished = work();
  }
  catch (const std::bad_alloc&)
  {
    kelvora::writeError("Not enough memory to process " + path + "\n");
  }
  catch (const std::exception& exception)
  {
    kelvora::writeError(path + ": " + exception.what() + "\n");
  }
  object->RemoveObserver(tag);
  return finished && !recorder->ErrorSeen;
}

//------------------------------------------------------------------------------
// Runs a poly-data reader (in the child process of readIsolated) and returns its output,
// or null when the reader failed or its output refers to points or values it does not have.
vtkSmartPointer<vtkPolyData> runPolyDataReader(vtkAlgorithm* reader, const std::string& path)
{
  const bool ok = runGuarded(reader, path,
    [reader]
    {
      reader->Update();
      return true;
    });
  vtkPolyData* output = vtkPolyData::SafeDownCast(reader->GetOutputDataObject(0));
  if (!ok || !output)
  {
    return nullptr;
  }
  std::string problem;
  if (!kelvora::validatePolyData(output, problem))
  {
    kelvora::writeError(path + ": " + problem + "\n");
    return nullptr;
  }
  // The reader's own output is handed on: the child process is about to end anyway.
  return output;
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
  kelvora::writeError(path + ": not an ASCII STL file, and a binary STL file of " +
    std::to_string(count) + " triangles would have " +
    std::to_string(kHeaderSize + 4 + kTriangleSize * static_cast<std::streamoff>(count)) +
    " bytes, not " + std::to_string(size) + "\n");
  return false;
}

//------------------------------------------------------------------------------
// Reads a poly-data file with `Reader` in a child process.
template <typename Reader>
vtkSmartPointer<vtkPolyData> readPolyDataFile(const std::string& path)
{
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(path,
    [&path]
    {
      if (std::is_same<Reader, vtkSTLReader>::value && !checkStlSize(path))
      {
        return vtkSmartPointer<vtkDataObject>();
      }
      vtkNew<Reader> reader;
      reader->SetFileName(path.c_str());
      return vtkSmartPointer<vtkDataObject>(runPolyDataReader(reader, path));
    });
  return vtkPolyData::SafeDownCast(result);
}

//------------------------------------------------------------------------------
// The toolkit formats whose failure (including an empty result) is reported as "Could not read: ".
template <typename Reader>
vtkSmartPointer<vtkPolyData> readReportingFailure(const std::string& path)
{
  vtkSmartPointer<vtkPolyData> result = readPolyDataFile<Reader>(path);
  if (!result || result->GetNumberOfPoints() == 0)
  {
    kelvora::writeError("Could not read: " + path + "\n");
    return nullptr;
  }
  return result;
}

//------------------------------------------------------------------------------
// Formats whose empty result is a silent failure.
template <typename Reader>
vtkSmartPointer<vtkPolyData> readSilently(const std::string& path)
{
  vtkSmartPointer<vtkPolyData> result = readPolyDataFile<Reader>(path);
  if (!result || result->GetNumberOfPoints() < 1)
  {
    return nullptr;
  }
  return result;
}

//------------------------------------------------------------------------------
// A point table. The reader's error flag decides, silently; an empty table is a valid result.
vtkSmartPointer<vtkPolyData> readTextTable(const std::string& path)
{
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(path,
    [&path]
    {
      vtkNew<vtkPolyDataTextReader> reader;
      reader->SetFileName(path.c_str());
      vtkSmartPointer<vtkPolyData> output = runPolyDataReader(reader, path);
      return reader->GetErrorFlag() ? vtkSmartPointer<vtkDataObject>()
                                    : vtkSmartPointer<vtkDataObject>(output);
    });
  return vtkPolyData::SafeDownCast(result);
}

//------------------------------------------------------------------------------
// The landmarks of a picked-point file as a point cloud.
vtkSmartPointer<vtkPolyData> readLandmarks(const std::string& path)
{
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(path,
    [&path]
    {
      CLandmarkCollection landmarks;
      return landmarks.ReadFile(path) ? vtkSmartPointer<vtkDataObject>(landmarks.GetPolyData())
                                      : vtkSmartPointer<vtkDataObject>();
    });
  return vtkPolyData::SafeDownCast(result);
}

//------------------------------------------------------------------------------
// A VRML scene: the geometry of its last actor, without point scalars.
vtkSmartPointer<vtkPolyData> importVrml(const std::string& path)
{
  vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(path,
    [&path]
    {
      vtkNew<vtkVRMLImporter> importer;
      importer->SetFileName(path.c_str());
      const bool ok = runGuarded(importer, path,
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
        return vtkSmartPointer<vtkDataObject>();
      }
      std::string problem;
      if (!kelvora::validatePolyData(input, problem))
      {
        kelvora::writeError(path + ": " + problem + "\n");
        return vtkSmartPointer<vtkDataObject>();
      }
      auto polyData = vtkSmartPointer<vtkPolyData>::New();
      polyData->DeepCopy(input);
      polyData->GetPointData()->SetScalars(nullptr);
      return vtkSmartPointer<vtkDataObject>(polyData);
    });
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
    vtkSmartPointer<vtkDataObject> result = kelvora::readIsolated(imagePath,
      [&]
      {
        vtkSmartPointer<vtkImageReader2> reader = candidate.makeReader();
        reader->SetFileName(imagePath.c_str());
        const bool ok = runGuarded(reader, imagePath,
          [&reader]
          {
            reader->Update();
            return true;
          });
        return ok ? vtkSmartPointer<vtkDataObject>(reader->GetOutput()) : nullptr;
      });
    // A broken image leaves the surface untextured; it never fails the load.
    vtkImageData* image = vtkImageData::SafeDownCast(result);
    if (image && image->GetNumberOfPoints() > 0)
    {
      surface.SetTexture(image);
    }
    else
    {
      kelvora::writeError("Could not read texture: " + imagePath + "\n");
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
  const std::string extension = kelvora::fileExtension(path);
  if (extension == "vtk")
  {
    return readReportingFailure<vtkPolyDataReader>(path);
  }
  if (extension == "vtp")
  {
    return readReportingFailure<vtkXMLPolyDataReader>(path);
  }
  if (extension == "stl")
  {
    return readReportingFailure<vtkSTLReader>(path);
  }
  if (extension == "obj")
  {
    return readReportingFailure<vtkOBJReader>(path);
  }
  if (extension == "ply")
  {
    return readSilently<vtkPLYReader>(path);
  }
  if (extension == "3dmtxt")
  {
    return readSilently<vtk3DMDTxtReader>(path);
  }
  if (extension == "aranz")
  {
    return readSilently<vtkARANZReader>(path);
  }
  if (extension == "pp")
  {
    return readLandmarks(path);
  }
  if (extension == "dat" || extension == "csv" || extension == "pts" || extension == "txt" ||
    extension == "bnd" || extension == "pse" || extension == "anno")
  {
    return readTextTable(path);
  }
  reportUnknownExtension(extension);
  return nullptr;
}

//------------------------------------------------------------------------------
bool ReadSurfaceFile(CSurfaceObject& surface, const std::string& path)
{
  surface.SetFileName(path);
  surface.SetName(kelvora::baseName(path));

  const std::string extension = kelvora::fileExtension(path);
  vtkSmartPointer<vtkPolyData> polyData =
    extension == "wrl" ? importVrml(path) : ReadPolyData(path);
  if (!polyData)
  {
    return false;
  }
  surface.SetUpFromPolyData(polyData);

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
        std::string problem;
        if (!kelvora::validatePolyData(importer.GetPart(i), problem))
        {
          kelvora::writeError(path + ": " + problem + "\n");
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
