// libFuzzer target: the ARANZ reader on arbitrary bytes, with gradients as normals or as lines.
#include "FuzzInput.h"
#include "vtkARANZReader.h"

#include <vtkNew.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  const kelvora::fuzz::InputFile file(data + 1, size - 1, "aranz");
  vtkNew<vtkARANZReader> reader;
  reader->SetFileName(file.path().c_str());
  reader->SetGradientsAsLines(data[0] & 1);
  reader->Update();
  return 0;
}
