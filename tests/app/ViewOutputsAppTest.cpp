// The desktop program's view outputs: screenshots, scene export, camera files and the mode
// animation with its movie, driven through their commands in a real window (under Xvfb).
#include "C3DScene.h"
#include "CAnimateModeDialog.h"
#include "CKelvoraApp.h"
#include "CMainFrame.h"
#include "COperationDialog.h"
#include "CommandIds.h"
#include "ConsoleOutput.h"
#include "Dialogs.h"
#include "Fixtures.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSurfaceFormat>
#include <QtTest>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace
{
/// A main window with its own colour file in a scratch folder.
struct Fixture
{
  // The colour file is written in the constructor, so it is in place before start() passes the
  // folder to InitInstance.
  Fixture() { folder.write("ColorManager.ini", "255 0 0\n0 255 0\n"); }
  // The dialog runner set here captures this fixture, so the fixture must outlive the window. The
  // tests declare it first, and locals are destroyed in reverse order.
  std::unique_ptr<CMainFrame> start()
  {
    // The process id keeps the server name distinct between test programs running at the same
    // time.
    const QString server = QString("kelvora-view-test-%1").arg(::getpid());
    auto frame = CKelvoraApp::InitInstance({}, folder.folder(), server);
    // The files chosen in the file dialogs are the ones the test names.
    frame->SetDialogRunner(
      [this](QDialog& dialog)
      {
        if (auto* chooser = qobject_cast<QFileDialog*>(&dialog))
        {
          // An empty name plays the user pressing Cancel.
          if (chosenFile.empty())
          {
            return int(QDialog::Rejected);
          }
          // The dialog is never shown: the name is put into it, and the caller reads it back as if
          // the user had chosen it.
          chooser->selectFile(QString::fromStdString(chosenFile));
          return int(QDialog::Accepted);
        }
        if (auto* animate = qobject_cast<CAnimateModeDialog*>(&dialog))
        {
          // Calling an empty std::function would throw, so a test that needs no settings can leave
          // it unset.
          if (fillAnimation)
          {
            fillAnimation(*animate);
          }
          // accept() may refuse the input and leave the dialog open, so the answer is read from
          // the dialog instead of being assumed to be Accepted.
          animate->accept();
          return animate->result();
        }
        // Dialogs the tests do not plan for count as cancelled, so none of them waits for a user.
        return int(QDialog::Rejected);
      });
    return frame;
  }

  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  // Read each time a file dialog runs, for saving and loading alike, so a test sets it before each
  // command.
  std::string chosenFile;
  // Stays set until it is replaced, so later animation commands in the same test fill their dialog
  // the same way.
  std::function<void(CAnimateModeDialog&)> fillAnimation;
};

// Returns a copy, so a position taken earlier does not change when the camera moves.
std::array<double, 3> cameraPosition(CMainFrame& frame)
{
  std::array<double, 3> position;
  frame.GetScene().GetRenderer()->GetActiveCamera()->GetPosition(position.data());
  return position;
}
} // namespace

/// The files of a folder, by name.
std::set<std::string> filesIn(const std::string& folder)
{
  std::set<std::string> names;
  // Directory order is unspecified; the set sorts the names, so two folders can be compared
  // directly. Subfolders are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    names.insert(entry.path().filename().string());
  }
  return names;
}

/// A summary without its time of writing.
std::string withoutCreationTime(const std::string& summary)
{
  std::string kept;
  std::istringstream lines(summary);
  std::string line;
  while (std::getline(lines, line))
  {
    // The whole line is dropped, so this relies on the time standing on a line of its own. Files
    // without such a line keep all their lines.
    if (line.find("\"created\":") == std::string::npos)
    {
      kept += line + "\n";
    }
  }
  return kept;
}

// Qt Test runs the private slots in the order of declaration. Each one builds its own fixture and
// window, so no scene or file carries over to the next.
class ViewOutputsAppTest : public QObject
{
  Q_OBJECT

private Q_SLOTS:
  void outputCommandsWriteTheirFiles();
  void cameraFilesRestoreTheViewAndRefuseBadFiles();
  void animationRecordsOneCycleAndStops();
  void animationRefusesSurfacesThatDoNotMatch();
  void reportButtonWritesWhatTheCommandLineWrites();
};

void ViewOutputsAppTest::outputCommandsWriteTheirFiles()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  QVERIFY(frame->IsCommandEnabled(ID_FILE_SAVESCREENSHOT));
  // A screenshot can be taken of an empty scene, but an export needs at least one surface.
  QVERIFY(!frame->IsCommandEnabled(ID_FILE_EXPORTSCENE));
  frame->GetScene().CreateSurface(fixtures::sphere(), "ball");
  frame->GetScene().GetRenderer()->ResetCamera();
  QVERIFY(frame->IsCommandEnabled(ID_FILE_EXPORTSCENE));

  fixture.chosenFile = fixture.folder.file("shot.png");
  QVERIFY(frame->RunCommand(ID_FILE_SAVESCREENSHOT));
  QCOMPARE(QString::fromStdString(messages.text()), QString());
  // The size limit only rules out an empty or stub file; the picture itself is not checked.
  QVERIFY(std::filesystem::file_size(fixture.chosenFile) > 100);

  fixture.chosenFile = fixture.folder.file("shot.gif");
  // RunCommand returns true even though nothing is written, so the failure has to be looked for in
  // the message and on disk.
  QVERIFY(frame->RunCommand(ID_FILE_SAVESCREENSHOT));
  QVERIFY(QString::fromStdString(messages.text())
            .startsWith(QString::fromStdString("Could not write file " + fixture.chosenFile)));
  QVERIFY(!std::filesystem::exists(fixture.chosenFile));

  fixture.chosenFile = fixture.folder.file("scene.wrl");
  QVERIFY(frame->RunCommand(ID_FILE_EXPORTSCENE));
  QVERIFY(std::filesystem::file_size(fixture.chosenFile) > 100);
  fixture.chosenFile = fixture.folder.file("scene.ply");
  QVERIFY(frame->RunCommand(ID_FILE_EXPORTSCENE));
  // The capture has already seen the GIF failure, so the text is searched for anywhere and not
  // just at the start.
  QVERIFY(QString::fromStdString(messages.text())
            .contains(QString::fromStdString("Could not export scene to file " +
              fixture.chosenFile + ": scenes are exported as .obj, .wrl or .rib")));
}

void ViewOutputsAppTest::cameraFilesRestoreTheViewAndRefuseBadFiles()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  frame->GetScene().CreateSurface(fixtures::sphere(), "ball");
  // This pointer is still used after the load, which relies on the renderer keeping the same
  // active camera.
  vtkCamera* camera = frame->GetScene().GetRenderer()->GetActiveCamera();
  camera->SetPosition(3, 4, 12);
  // Positions are compared exactly; whole numbers such as 3, 4 and 12 have exact double values.
  const auto saved = cameraPosition(*frame);

  fixture.chosenFile = fixture.folder.file("view"); // the dialog adds ".kvc"
  QVERIFY(frame->RunCommand(ID_CAMERA_SAVE));
  QVERIFY(std::filesystem::exists(fixture.folder.file("view.kvc")));
  // Moves the camera away, so that only a working load can bring back the saved position.
  camera->SetPosition(-7, 1, 2);
  fixture.chosenFile = fixture.folder.file("view.kvc");
  QVERIFY(frame->RunCommand(ID_CAMERA_LOAD));
  QCOMPARE(cameraPosition(*frame), saved);
  QCOMPARE(QString::fromStdString(messages.text()), QString());

  // A short or missing file leaves the camera where it is.
  camera->SetPosition(-7, 1, 2);
  const auto moved = cameraPosition(*frame);
  // The numbers are readable as far as they go, so a load that applied them while reading could
  // move the camera before it met the end of the file.
  fixture.chosenFile = fixture.folder.write("short.kvc", "1 2 3\n4 5 6\n30\n0 1 0\n0.1\n");
  QVERIFY(frame->RunCommand(ID_CAMERA_LOAD));
  QCOMPARE(cameraPosition(*frame), moved);
  QVERIFY(QString::fromStdString(messages.text())
            .startsWith(QString::fromStdString("Could not load file " + fixture.chosenFile)));
  fixture.chosenFile = fixture.folder.file("missing.kvc");
  QVERIFY(frame->RunCommand(ID_CAMERA_LOAD));
  QCOMPARE(cameraPosition(*frame), moved);
  QVERIFY(QString::fromStdString(messages.text())
            .contains(QString::fromStdString("Could not load file " + fixture.chosenFile)));
}

void ViewOutputsAppTest::animationRecordsOneCycleAndStops()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(1, 8), "mode");
  QVERIFY(!frame->IsCommandEnabled(ID_ANIMATE_MODES)); // needs two surfaces
  // Both spheres use 8 as second argument so that their points match; the radius may differ.
  scene.CreateSurface(fixtures::sphere(0.3, 8), "shift");
  scene.GetRenderer()->ResetCamera();
  QVERIFY(frame->IsCommandEnabled(ID_ANIMATE_MODES));

  fixture.fillAnimation = [](CAnimateModeDialog& dialog)
  {
    // A failing check returns from this lambda only. The failure is recorded, but the runner still
    // accepts the dialog and the test goes on.
    QCOMPARE(dialog.GetBehaviours()->checkedId(), 2); // Triangle
    QVERIFY(dialog.GetHideOthersBox()->isChecked());
    // The second surface is preselected as the displacement, so the test need not choose it.
    QCOMPARE(dialog.GetDisplacementList()->currentIndex(), 1);
    dialog.GetStepsBox()->setText("4");
    dialog.GetCreateMovieBox()->setChecked(true);
  };
  fixture.chosenFile = fixture.folder.file("frame.bmp");
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  QCOMPARE(QString::fromStdString(messages.text()), QString());
  QVERIFY(frame->IsAnimating());
  QVERIFY(frame->IsRecording());
  QVERIFY(frame->IsCommandChecked(ID_ANIMATE_MODES));
  // The two sources stay in the scene and the animated copy is added behind them, at index 2.
  QCOMPARE(scene.GetNumberOfSurfaces(), 3);
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(2)), QString("mode_animated"));
  QVERIFY(!scene.GetActor(0)->GetVisibility());
  QVERIFY(!scene.GetActor(1)->GetVisibility());
  QVERIFY(scene.GetActor(2)->GetVisibility());

  // Four ticks write four frames; the fifth completes the cycle and ends the recording.
  for (int tick = 0; tick < 5; ++tick)
  {
    frame->AnimationTick();
  }
  QVERIFY(!frame->IsAnimating());
  QVERIFY(!frame->IsRecording());
  // Frames are numbered from 1 in eight digits placed before the extension, so four steps end at
  // 00000004.
  QVERIFY(std::filesystem::exists(fixture.folder.file("frame00000004.bmp")));
  QVERIFY(!std::filesystem::exists(fixture.folder.file("frame00000005.bmp")));
  // The status bar says what was written.
  QVERIFY2(
    frame->GetStatusText().startsWith("Saved 4 frames: frame"), qPrintable(frame->GetStatusText()));

  // Stopping the animation while it records ends the movie with the frames written so far. An
  // AVI name gives an Ogg Theora movie, and the user is told.
  fixture.chosenFile = fixture.folder.file("stopped.avi");
  // The earlier fillAnimation is still set, so the defaults are checked again and the movie is
  // switched on with four steps.
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  QVERIFY(frame->IsRecording());
  QVERIFY(QString::fromStdString(messages.text()).contains("recorded as Ogg Theora"));
  frame->AnimationTick();
  frame->AnimationTick();
  // While an animation runs, the same command stops it. Two of the four steps are done, so the
  // cycle is cut short.
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  QVERIFY(!frame->IsAnimating());
  QVERIFY(!frame->IsRecording());
  QVERIFY(std::filesystem::file_size(fixture.folder.file("stopped.ogv")) > 100);
  QVERIFY(!std::filesystem::exists(fixture.folder.file("stopped.avi")));
  // The first copy stays at index 2. Removing this one frees index 3, where the next copy is
  // expected below.
  scene.RemoveSurface(3); // the second animated copy

  // Without a movie the menu entry stops the animation; the surface keeps its last shape and
  // the hidden surfaces stay hidden.
  fixture.fillAnimation = [](CAnimateModeDialog& dialog) { dialog.GetStepsBox()->setText("4"); };
  // The movie box is left as the new dialog sets it, which must be off.
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  QVERIFY(frame->IsAnimating());
  QVERIFY(!frame->IsRecording());
  const int animated = frame->GetAnimation().GetAnimatedIndex();
  QCOMPARE(animated, 3);
  frame->AnimationTick();
  frame->AnimationTick(); // the quarter phase: source point + 1 x displacement point
  double shape[3];
  scene.GetPolyData(animated)->GetPoint(0, shape);
  double source[3];
  scene.GetPolyData(0)->GetPoint(0, source);
  double shift[3];
  scene.GetPolyData(1)->GetPoint(0, shift);
  // With four steps the second tick is a quarter of the cycle, where the triangle wave peaks at 1,
  // so the whole displacement is added. The tolerance allows for rounding in the coordinates.
  QVERIFY(std::abs(shape[2] - (source[2] + shift[2])) < 1e-6);
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  QVERIFY(!frame->IsAnimating());
  double kept[3];
  scene.GetPolyData(animated)->GetPoint(0, kept);
  QCOMPARE(kept[2], shape[2]);
  QVERIFY(!scene.GetActor(0)->GetVisibility());

  // Removing a surface the animation uses stops it with a message instead of a box per tick.
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  // Surface 1 supplies the displacement. The next tick has to notice that it is gone.
  scene.RemoveSurface(1);
  frame->AnimationTick();
  QVERIFY(!frame->IsAnimating());
  QVERIFY(QString::fromStdString(messages.text()).contains("The animation stopped"));
}

void ViewOutputsAppTest::animationRefusesSurfacesThatDoNotMatch()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(1, 8), "mode");
  scene.CreateSurface(fixtures::sphere(1, 12), "other");
  QString prompt;
  fixture.fillAnimation = [&prompt](CAnimateModeDialog& dialog)
  {
    // Accepting here makes the dialog check its input while the prompt can still be read. The
    // runner then accepts again and gets the same refusal.
    dialog.accept();
    prompt = dialog.GetLastPrompt();
  };
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  // The spheres were built with 8 and 12, so their points cannot be paired.
  QVERIFY(prompt.contains("points"));
  QVERIFY(!frame->IsAnimating());
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);

  // A cancelled movie file starts nothing either.
  scene.CreateSurface(fixtures::sphere(2, 8), "shift");
  fixture.fillAnimation = [](CAnimateModeDialog& dialog)
  {
    // Index 1 is the sphere that does not match; index 2 matches "mode", so only the cancelled
    // file can prevent the start.
    dialog.GetDisplacementList()->setCurrentIndex(2);
    dialog.GetCreateMovieBox()->setChecked(true);
  };
  fixture.chosenFile.clear();
  QVERIFY(frame->RunCommand(ID_ANIMATE_MODES));
  QVERIFY(!frame->IsAnimating());
  // Three are the test's own surfaces; a fourth would be an animated copy left behind.
  QCOMPARE(scene.GetNumberOfSurfaces(), 3);
}

void ViewOutputsAppTest::reportButtonWritesWhatTheCommandLineWrites()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  C3DScene& scene = frame->GetScene();
  const std::string head = fixture.folder.file("head.vtk");
  const std::string scan = fixture.folder.file("scan.vtk");
  scene.CreateSurface(fixtures::flatGrid(6, 1, 0.3), "head");
  scene.CreateSurface(fixtures::flatGrid(4, 2, 0), "scan");
  QVERIFY(scene.SaveSurface(0, head, false, true, true, true));
  QVERIFY(scene.SaveSurface(1, scan, false, true, true, true));
  // The surfaces are reloaded from the saved files so that the desktop and the command line start
  // from the same data, including any rounding done by saving.
  scene.RemoveAllSurfaces();
  QVERIFY(scene.LoadFile(head));
  QVERIFY(scene.LoadFile(scan));

  // Compare (signed), then the Surface Values dialog's report button and its settings.
  const std::string desktop = fixture.folder.file("desktop-report");
  QStringList seen;
  // This replaces the fixture's runner, so chosenFile and fillAnimation have no effect from here
  // on.
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      seen << dialog.windowTitle();
      if (auto* form = qobject_cast<COperationDialog*>(&dialog))
      {
        form->GetCheckBox("signed")->setChecked(true);
      }
      if (auto* values = qobject_cast<CSurfaceValuesDialog*>(&dialog))
      {
        // The dialog itself is not on screen, so isVisible() would be false; isVisibleTo() tells
        // whether the button would show with it. A hidden button cancels the dialog, and the title
        // check below then fails.
        if (!values->GetReportButton()->isVisibleTo(values))
        {
          return int(QDialog::Rejected);
        }
        // click() runs its handlers before returning, so the report dialog passes through this
        // same runner before the values dialog is accepted.
        values->GetReportButton()->click();
      }
      if (auto* report = qobject_cast<CInspectionReportDialog*>(&dialog))
      {
        report->GetToleranceBox()->setText("0.2");
        report->GetViewsBox()->setText("top,front");
        report->GetFolderBox()->setText(QString::fromStdString(desktop));
      }
      dialog.accept();
      return dialog.result();
    });
  QVERIFY(frame->RunCommand(ID_PROCESS_COMPARE));
  QCOMPARE(seen, (QStringList{ "Compare", "Surface Values", "Inspection Report" }));
  QCOMPARE(QString::fromStdString(messages.text()), QString());

  const std::string cli = fixture.folder.file("cli-report");
  // The options repeat the dialog settings: signed, tolerance 0.2, views top and front. They must
  // be changed together.
  const std::string command = std::string(KELVORA_CLI_PROGRAM) + " compare '" + head + "' '" +
    scan + "' --signed --report '" + cli + "' --tolerance 0.2 --views top,front >/dev/null 2>&1";
  QCOMPARE(std::system(command.c_str()), 0);

  QVERIFY(filesIn(desktop) == filesIn(cli));
  // The count keeps two empty folders from passing as equal.
  QCOMPARE(filesIn(desktop).size(), std::size_t(6));
  // Only these two files are compared by content; the rest are compared by name.
  for (const char* file : { "distances.csv", "summary.json" })
  {
    QCOMPARE(QString::fromStdString(withoutCreationTime(fixtures::readFile(desktop + "/" + file))),
      QString::fromStdString(withoutCreationTime(fixtures::readFile(cli + "/" + file))));
  }
  // The view shows the compared surface in the report's colours, range and scalar bar.
  const int compared = scene.GetLastResults().back();
  double range[2];
  scene.GetDisplayRange(compared, range);
  // Signed distances give a range symmetric about zero, so a tolerance of 0.2 shows as -0.2 to
  // 0.2.
  QCOMPARE(range[0], -0.2);
  QCOMPARE(range[1], 0.2);
}

int main(int argc, char* argv[])
{
  // The default format must be set before the application is constructed, so that the contexts Qt
  // creates suit VTK's widget.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);
  ViewOutputsAppTest test;
  // The number of failed tests becomes the exit code, so zero means success.
  return QTest::qExec(&test, argc, argv);
}

#include "ViewOutputsAppTest.moc"
