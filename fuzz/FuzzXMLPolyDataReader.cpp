// libFuzzer target: the program's own reader of .vtp files on arbitrary bytes.
#include "FuzzInput.h"
#include "XMLPolyDataReader.h"

#include <vtkPolyData.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const kelvora::fuzz::InputFile file(data, size, "vtp");
  vtkSmartPointer<vtkPolyData> result = ReadCommonXMLPolyData(file.path());
  return result ? 0 : 0;
}
