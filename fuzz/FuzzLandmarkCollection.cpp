// libFuzzer target: the picked-point landmark reader on arbitrary bytes.
#include "CLandmarkCollection.h"
#include "ConsoleOutput.h"
#include "FuzzInput.h"

#include <vtkPolyData.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // Static, so that the handler that drops the console text is installed once, at the first input,
  // and stays in place for later ones.
  static const auto quiet =
    kelvora::setOutputHandler([](kelvora::OutputChannel, const std::string&) {});
  const kelvora::fuzz::InputFile file(data, size, "pp");
  CLandmarkCollection landmarks;
  landmarks.ReadFile(file.path());
  landmarks.GetPolyData();
  return 0;
}
