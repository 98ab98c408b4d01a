// libFuzzer target: the PCD reader on arbitrary bytes (all three DATA forms).
#include "ConsoleOutput.h"
#include "FuzzInput.h"
#include "vtkPCDReader.h"

#include <vtkNew.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // The reader's line about dropped points would flood the fuzzer's output.
  static const bool quiet = []
  {
    kelvora::setOutputHandler([](kelvora::OutputChannel, const std::string&) {});
    return true;
  }();
  (void)quiet;
  const kelvora::fuzz::InputFile file(data, size, "pcd");
  vtkNew<vtkPCDReader> reader;
  reader->SetFileName(file.path().c_str());
  reader->Update();
  return 0;
}
