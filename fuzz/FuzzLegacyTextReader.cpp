// libFuzzer target: the program's own parser of legacy text files on arbitrary bytes.
#include "FuzzInput.h"
#include "LegacyTextReader.h"

#include <vtkPolyData.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const kelvora::fuzz::InputFile file(data, size, "vtk");
  vtkSmartPointer<vtkPolyData> result = ReadCommonLegacyText(file.path());
  return result ? 0 : 0;
}
