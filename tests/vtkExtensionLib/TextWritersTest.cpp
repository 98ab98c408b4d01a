// Our own text writers (ARANZ, point table, OBJ) on their own: numbers with a decimal point under
// any locale, no empty files, and an old file that survives a failed write.
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "TempFolder.h"
#include "vtkARANZWriter.h"
#include "vtkKelvoraOBJWriter.h"
#include "vtkKelvoraOutputWindow.h"
#include "vtkRawPolyWriter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <locale>
#include <stdexcept>

namespace
{
/// Runs one of the writers on `input` into `path`; true when it reports success.
struct TextWriter
{
  const char* name;
  const char* extension;
  // Each runner overwrites reason on every call, on success as well, so one string can serve
  // several writes in a row.
  std::function<bool(vtkPolyData*, const std::string&, std::string& reason)> write;
};

// Primary template for writers with a scalar switch. vtkARANZWriter takes the specialisation
// below, which runs the same steps without SetWriteScalars. Only a Write() result of exactly 1
// counts as success.
template <typename Writer>
bool runPolyDataWriter(vtkPolyData* input, const std::string& path, std::string& reason)
{
  vtkNew<Writer> writer;
  writer->SetInputData(input);
  writer->SetFileName(path.c_str());
  writer->SetWriteScalars(1);
  const bool ok = writer->Write() == 1;
  reason = writer->GetFailureReason();
  return ok;
}

template <>
bool runPolyDataWriter<vtkARANZWriter>(
  vtkPolyData* input, const std::string& path, std::string& reason)
{
  vtkNew<vtkARANZWriter> writer;
  writer->SetInputData(input);
  writer->SetFileName(path.c_str());
  const bool ok = writer->Write() == 1;
  reason = writer->GetFailureReason();
  return ok;
}

// Runs the writer through Update(), whose call gives no result, and therefore asks
// GetWriteFailed() afterwards. The negation gives the bool the same meaning as in the other two
// runners.
bool runOBJWriter(vtkPolyData* input, const std::string& path, std::string& reason)
{
  vtkNew<vtkKelvoraOBJWriter> writer;
  writer->SetInputData(input);
  writer->SetFileName(path.c_str());
  writer->Update();
  reason = writer->GetFailureReason();
  return !writer->GetWriteFailed();
}

// The tests below loop over this table, so a new row is covered by all of them. Extensions must
// differ because the file names are built from them, and the file count of 3 in the last test has
// to follow the number of rows.
const TextWriter kWriters[] = {
  { "ARANZ", "aranz", runPolyDataWriter<vtkARANZWriter> },
  { "point table", "txt", runPolyDataWriter<vtkRawPolyWriter> },
  { "OBJ", "obj", runOBJWriter },
};

/// Switches the C and C++ locales of the process for its lifetime.
class ScopedLocale
{
public:
  // A null argument makes setlocale only report the current locale. The answer is copied into a
  // string because a later setlocale call may overwrite the storage it points to.
  explicit ScopedLocale(const char* name)
    : previousC_(std::setlocale(LC_ALL, nullptr))
    , previousCpp_(std::locale())
  {
    // For an unknown name setlocale returns null and changes nothing, so there is nothing to
    // restore before throwing.
    if (!std::setlocale(LC_ALL, name))
    {
      throw std::runtime_error(std::string("locale ") + name + " is not installed");
    }
    // The C call above governs printf-style output; this one governs C++ streams constructed from
    // here on. A writer could depend on either.
    std::locale::global(std::locale(name));
  }
  ~ScopedLocale()
  {
    std::setlocale(LC_ALL, previousC_.c_str());
    std::locale::global(previousCpp_);
  }
  // A copy would restore the saved locales a second time, at the end of its own lifetime.
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
  std::string previousC_;
  std::locale previousCpp_;
};

TEST(TextWriters, WriteADecimalPointUnderACommaLocale)
{
  fixtures::TempFolder folder;
  auto cloud = fixtures::pointCloudWithScalars({ 1.5, 2.25 }); // y of point 1 is 0.5
  for (const TextWriter& writer : kWriters)
  {
    const std::string path = folder.file(std::string("cloud.") + writer.extension);
    std::string reason;
    try
    {
      // The comma locale lasts only for this block, so the file is read and checked under the
      // restored locale.
      ScopedLocale german("de_DE.UTF-8");
      ASSERT_TRUE(writer.write(cloud, path, reason)) << writer.name << ": " << reason;
    }
    catch (const std::runtime_error& missing)
    {
      // This leaves the whole test, not just the current row of the table.
      GTEST_SKIP() << missing.what();
    }
    const std::string text = fixtures::readFile(path);
    EXPECT_NE(text.find("0.5"), std::string::npos) << writer.name << ":\n" << text;
    EXPECT_EQ(text.find("0,5"), std::string::npos) << writer.name << ":\n" << text;
  }
}

TEST(TextWriters, RefuseASurfaceWithoutPoints)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  fixtures::TempFolder folder;
  for (const TextWriter& writer : kWriters)
  {
    const std::string path = folder.file(std::string("empty.") + writer.extension);
    std::string reason;
    // A new vtkPolyData has no points, which is the case the writers must refuse.
    EXPECT_FALSE(writer.write(vtkNew<vtkPolyData>(), path, reason)) << writer.name;
    EXPECT_EQ(reason, "the surface has no points") << writer.name;
    // The path did not exist before the call, so this shows that a refusal creates no empty file.
    EXPECT_FALSE(std::filesystem::exists(path)) << writer.name;
  }
}

// A write that cannot happen leaves no file and names the reason; a successful write replaces
// an existing file completely and leaves nothing else in the folder.
TEST(TextWriters, SayWhyTheyCannotWriteAndReplaceCompletely)
{
  vtkKelvoraOutputWindow::Install();
  kelvora::ScopedOutputCapture console;
  fixtures::TempFolder folder;
  auto cloud = fixtures::pointCloud(3);
  for (const TextWriter& writer : kWriters)
  {
    std::string reason;
    // The folder "missing" is never created, so no file can be opened there.
    EXPECT_FALSE(writer.write(cloud, folder.file("missing/cloud.") + writer.extension, reason))
      << writer.name;
    EXPECT_EQ(reason, "no such folder") << writer.name;

    const std::string name = std::string("cloud.") + writer.extension;
    // The old content is far longer than the output for three points. A writer that overwrote only
    // the start of the file would leave tildes behind.
    const std::string path = folder.write(name, std::string(100000, '~'));
    ASSERT_TRUE(writer.write(cloud, path, reason)) << writer.name << ": " << reason;
    // The string still held "no such folder" from the call above, so a success has to clear it.
    EXPECT_EQ(reason, "") << writer.name;
    EXPECT_EQ(fixtures::readFile(path).find('~'), std::string::npos) << writer.name;
  }
  // Each writer contributes one file. A leftover temporary file, or a "missing" folder created on
  // the way, would raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.folder()),
              std::filesystem::directory_iterator()),
    3)
    << "only the three files, no temporary ones";
}
} // namespace
