// libFuzzer target: the scanner text export reader on arbitrary bytes.
#include "FuzzInput.h"
#include "vtk3DMDTxtReader.h"

#include <vtkNew.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const kelvora::fuzz::InputFile file(data, size, "3dmtxt");
  vtkNew<vtk3DMDTxtReader> reader;
  reader->SetFileName(file.path().c_str());
  reader->Update();
  return 0;
}
