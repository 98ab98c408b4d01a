// libFuzzer target: the point-table reader on arbitrary bytes. The first byte picks the file
// extension, since ".bnd" and ".pse" files are read differently.
#include "FuzzInput.h"
#include "vtkPolyDataTextReader.h"

#include <vtkNew.h>
#include <vtkPolyData.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static const char* const kExtensions[] = { "txt", "csv", "bnd", "pse", "dat" };
  if (size == 0)
  {
    return 0;
  }
  const char* extension = kExtensions[data[0] % 5];
  const kelvora::fuzz::InputFile file(data + 1, size - 1, extension);
  vtkNew<vtkPolyDataTextReader> reader;
  reader->SetFileName(file.path().c_str());
  reader->Update();
  return 0;
}
