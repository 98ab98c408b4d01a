// The desktop program driven by command ids, as its menus and keys would drive it.
#include "C3DScene.h"
#include "CChildView.h"
#include "CKelvoraApp.h"
#include "CMainFrame.h"
#include "COperationDialog.h"
#include "CSurfaceObject.h"
#include "CommandIds.h"
#include "ConsoleOutput.h"
#include "CopyDataChannel.h"
#include "Dialogs.h"
#include "FileReplacement.h"
#include "Fixtures.h"
#include "HXMConversion.h"
#include "OperationCatalogue.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPNGWriter.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkSphereWidget.h>
#include <vtkWindowToImageFilter.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

namespace
{
/// A main window with its own colour file and settings in a scratch folder.
struct Fixture
{
  // Writes the files that start() will find. The colour file holds two colours, red then green, so
  // the first surface is drawn red. Kelvora.ini is written only when text is given, so a default
  // Fixture starts the program with no settings file. Both must exist before start(), which passes
  // on nothing but the folder.
  explicit Fixture(const std::string& settings = "")
  {
    folder.write("ColorManager.ini", "255 0 0\n0 255 0\n");
    if (!settings.empty())
    {
      folder.write("Kelvora.ini", settings);
    }
  }
  // Builds the window as the program itself would, with the given command-line files. The caller
  // owns the result. Declare the Fixture before the window, so that the window is destroyed first,
  // while its folder still exists.
  std::unique_ptr<CMainFrame> start(const QStringList& files = {})
  {
    // A socket name of its own, so a running program is never disturbed.
    const QString server = QString("kelvora-test-%1-%2").arg(::getpid()).arg(++counter);
    // The process id keeps parallel test runs apart and the counter keeps windows of one run
    // apart: the first two windows of process 4711 listen on kelvora-test-4711-1 and
    // kelvora-test-4711-2.
    return CKelvoraApp::InitInstance(files, folder.folder(), server);
  }
  // Returns the full path, ready for the command line, a drop or the socket. The caller picks the
  // extension, which is part of the name.
  std::string writeSurface(const std::string& name, vtkPolyData* surface)
  {
    const std::string path = folder.file(name);
    WriteLegacy(surface, path);
    return path;
  }

  // Declared first, so it is destroyed last, after the capture below has ended.
  fixtures::TempFolder folder;
  // Built before the constructor body runs and held as long as the fixture, so it spans start()
  // and the whole test.
  kelvora::ScopedOutputCapture console;
  // Shared by all fixtures, because one test may hold several windows at a time and the process id
  // alone would give them the same socket name.
  static int counter;
};
int Fixture::counter = 0;

/// The line a failed read of `path` must give: the path and the reason the scene reports for it
/// (read again on its own, so the expectation does not depend on which reasons exist).
std::string readFailureLine(C3DScene& scene, const std::string& path)
{
  // Counted before the load, so that a read which reports failure but still leaves a surface
  // behind is caught as well.
  const int surfaces = scene.GetNumberOfSurfaces();
  const bool loaded = scene.LoadFile(path);
  if (loaded || scene.GetNumberOfSurfaces() != surfaces)
  {
    // No real message reads like this, so the comparison in the calling test fails and shows which
    // path was readable after all.
    return "(unexpectedly readable: " + path + ")";
  }
  // The reason belongs to the last file the scene handled, so it is fetched straight after
  // LoadFile. A caller that needs the reason of its own load must take it before calling this
  // helper.
  return FileFailureText("Could not read file", path, scene.GetLastFileError());
}
} // namespace

// Qt Test runs the private slots in the order of declaration. A slot that needs a window builds
// its own Fixture, so surfaces and settings do not pass between tests. Dialogs never wait for a
// user: SetDialogRunner installs a function that fills and answers them. QVERIFY and QCOMPARE
// leave the function with a plain return, which a runner returning int cannot do, so runners
// record what they see in local variables and the test checks those after the command.
class AppTest : public QObject
{
  Q_OBJECT

private Q_SLOTS:
  void titleFollowsTheVersionRules();
  void startUpLoadsCommandLineFilesAndSettings();
  void everyFileIsFramedAndFitAllFramesAgain();
  void settingsOutsideTheRangeKeepTheDefaults();
  void enableRulesFollowTheScene();
  void markerPaintingWidensTheDisplayRange();
  void markerSphereStartsOnTheSurfaceAndPaintsIt();
  void markerValueKeys();
  void pickingDescribesThePointUnderTheCursor();
  void fileHandedOverTheSocketLoads();
  void malformedPayloadsAreRefused();
  void closeAllAndHelp();
  void unsavedResultsAreDiscardedOnlyWhenTheUserSays();
  void droppedFilesLoadInOrder();
  void surfaceValuesFollowTheChoice();
  void loadedSphereIsDrawn();
  void operationDialogFieldsReachTheScene();
  void compareShowsTheResultStatistics();
  void thresholdPickFillsTheScalarRange();
  void planeKeysCutAndMirror();
  void undoAndRedoWalkTheHistoryInOrder();
  void icpDialogPreselectsACopy();
  void remeshDialogEstimatesTheAverageLength();
  void pcaNormalsDialogEstimatesAndFollowsTheSurface();
  void reconstructionInputTypeSetsTheNormalSteps();
  void reconstructionInputTypeStartsFromTheData();
  void failureTextsNameTheFileAndTheReason();
  void failedSaveNamesTheFile();
  void saveChoiceOfAsciiOrBinaryPicksThePCDForm();
  void handOversArrivingTogetherShareOneMessage();
  void nextAndPreviousPaneKeepTheFocusOnTheView();
  void numberBoxesShowWholeNumbersInFull();
  void numberBoxesTakeADecimalComma();
  void cameraPresetsSetDirectionAndViewUp();
  void scalarBarLabelsStayInTheView();
  void backgroundRunRepaintsAndMatchesADirectRun();
  void cancelLeavesTheSceneAsItWas();
  void backgroundFailureShowsItsMessageAfterwards();
};

void AppTest::titleFollowsTheVersionRules()
{
  // A last number other than zero shows all four numbers and the word alpha. With a zero there the
  // title drops it, and drops the third number too when that is zero, giving 3.0 but 3.0.1. The
  // trailing blank is part of the expected text.
  QCOMPARE(CKelvoraApp::BuildTitle(2, 2, 1, 1), QString("Kelvora 2.2.1.1 (alpha) (Linux64) "));
  QCOMPARE(CKelvoraApp::BuildTitle(3, 0, 0, 0), QString("Kelvora 3.0 (Linux64) "));
  QCOMPARE(CKelvoraApp::BuildTitle(3, 0, 1, 0), QString("Kelvora 3.0.1 (Linux64) "));
  // The blanks and quotes around the path go, while the blank inside "my scan" stays.
  QCOMPARE(
    CKelvoraApp::CleanArgument("  \"/data/my scan.vtk\" "), std::string("/data/my scan.vtk"));
}

void AppTest::startUpLoadsCommandLineFilesAndSettings()
{
  // Every setting is checked further down: bar 6 must tick the Bone entry, 255 must arrive as a
  // background component of 1.0, and the point size must reach the actor of a loaded file.
  Fixture fixture("[settings]\nColorBar=6\nPointSize=3\nBackgroundColor=255 255 255\n");
  const std::string first = fixture.writeSurface("first.vtk", fixtures::triangulatedBox());
  const std::string second = fixture.writeSurface("second.vtk", fixtures::triangle());
  const std::string broken = fixture.folder.write("broken.vtk", "not a surface");
  // Set up before start(), because the command-line files are read, and their failures reported,
  // during that call.
  kelvora::ScopedUserMessageCapture messages;
  // Two good files are mixed with a missing and a broken one, so a failure must not stop the files
  // after it. The second good path keeps literal quotes, which have to be stripped before it can
  // be opened.
  auto frame = fixture.start({ QString::fromStdString(first), "missing.vtk",
    "\"" + QString::fromStdString(second) + "\"", QString::fromStdString(broken) });

  C3DScene& scene = frame->GetScene();
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QCOMPARE(frame->windowTitle(), QString::fromStdString(second) + " (latest read)");
  // Both failures in one message, one line each.
  QCOMPARE(messages.messages().size(), std::size_t(1));
  // The capture's text() puts a line end after each message, hence the final one here; the text of
  // a single entry in messages() has none.
  QCOMPARE(QString::fromStdString(messages.text()),
    QString::fromStdString(
      readFailureLine(scene, "missing.vtk") + "\n" + readFailureLine(scene, broken) + "\n"));
  QVERIFY(frame->IsCommandChecked(ID_SCALABAR_BONE));
  QVERIFY(!frame->IsCommandChecked(ID_SCALABAR_RAINBOW));
  double background[3];
  scene.GetRenderer()->GetBackground(background);
  QCOMPARE(background[0], 1.0);
  QCOMPARE(scene.GetActor(0)->GetProperty()->GetPointSize(), 3.0f);
}

// Covers three ways to frame the scene: the start with files, the Fit All command and File > Open.
// Each time the camera must end up looking at the middle of both spheres.
void AppTest::everyFileIsFramedAndFitAllFramesAgain()
{
  // Two spheres 10 apart: framing the first alone looks at x = 0, framing both at x = 5.
  Fixture fixture;
  // The source keeps its default radius of 0.5, so this sphere is smaller than the left one and
  // the middle of both is not exactly 5.
  vtkNew<vtkSphereSource> sphere;
  sphere->SetCenter(10, 0, 0);
  sphere->Update();
  const std::string left = fixture.writeSurface("left.vtk", fixtures::sphere(1, 12));
  const std::string right = fixture.writeSurface("right.vtk", sphere->GetOutput());
  auto frame = fixture.start({ QString::fromStdString(left), QString::fromStdString(right) });
  QCOMPARE(frame->GetStatusText(), QString("Loaded 2 of 2 files"));
  vtkCamera* camera = frame->GetScene().GetRenderer()->GetActiveCamera();
  // Together the spheres reach from about -1 to 10.5 in x, with the middle near 4.75. The
  // tolerance of 0.5 takes that in, yet rules out 0, where framing the first sphere alone would
  // look.
  QVERIFY(std::abs(camera->GetFocalPoint()[0] - 5) < 0.5);

  // View > Fit All (key R) frames every surface again after the view has moved.
  camera->SetFocalPoint(40, 40, 40);
  // The camera stands 20 units in front of its new focal point, which leaves it a valid direction
  // while both spheres are far away. Without this move the check after Fit All would pass even if
  // the command did nothing.
  camera->SetPosition(40, 40, 60);
  QVERIFY(frame->RunCommand(ID_VIEW_FITALL));
  QVERIFY(std::abs(camera->GetFocalPoint()[0] - 5) < 0.5);

  // File > Open starts with every supported file, takes several files at once, frames them and
  // remembers the filter.
  frame->GetScene().RemoveAllSurfaces();
  QString filter;
  bool several = false;
  QString chosenFilter = "PLY files (*.ply)";
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      // Anything but the file chooser is rejected, so an unexpected dialog ends the command and
      // the surface count shows it.
      auto* chooser = qobject_cast<QFileDialog*>(&dialog);
      if (!chooser)
      {
        return int(QDialog::Rejected);
      }
      // Read before selectNameFilter changes it, so it holds what the dialog opened with. The same
      // runner serves both Open commands: the first run records the default filter, the second the
      // one remembered from the first.
      filter = chooser->selectedNameFilter();
      several = chooser->fileMode() == QFileDialog::ExistingFiles;
      chooser->selectNameFilter(chosenFilter);
      chooser->setDirectory(QString::fromStdString(fixture.folder.folder()));
      // Quoted names side by side are how the file name box takes several files. They are
      // relative, so the directory has to be set beforehand.
      chooser->selectFile("\"left.vtk\" \"right.vtk\"");
      // QFileDialog makes accept() protected while QDialog has it public. The call through the
      // base is virtual and still runs the file dialog's own version.
      static_cast<QDialog*>(chooser)->accept();
      return chooser->result();
    });
  // Moves the view away again, so that the later check proves that Open frames the files and does
  // not merely find the old view.
  camera->SetFocalPoint(40, 40, 40);
  QVERIFY(frame->RunCommand(ID_FILE_OPENFILE));
  QVERIFY(filter.startsWith("All supported files ("));
  QVERIFY(filter.contains("*.ply") && filter.contains("*.pcd") && filter.contains("*.xyz"));
  QVERIFY(several);
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 2);
  QVERIFY(std::abs(camera->GetFocalPoint()[0] - 5) < 0.5);
  // Run again only to see the filter the dialog starts with; the files it loads a second time are
  // not looked at.
  QVERIFY(frame->RunCommand(ID_FILE_OPENFILE));
  QCOMPARE(filter, chosenFilter);
}

void AppTest::settingsOutsideTheRangeKeepTheDefaults()
{
  // Bar 9 lies outside the range and must leave every bar entry unticked, which differs from a
  // start without settings, where Rainbow is ticked. The colour has one number of three: 255 gives
  // red 1.0.
  Fixture fixture("[settings]\nColorBar=9\nBackgroundColor=255\n");
  auto frame = fixture.start();
  // Relies on the bar commands having consecutive ids from Rainbow to Bone.
  for (int id = ID_SCALABAR_RAINBOW; id <= ID_SCALABAR_BONE; ++id)
  {
    QVERIFY(!frame->IsCommandChecked(id));
  }
  double background[3];
  frame->GetScene().GetRenderer()->GetBackground(background);
  QCOMPARE(background[0], 1.0);
  QCOMPARE(background[1], 0.0); // the missing components stay 0

  // A second window beside the first, this time with no settings file, shows the plain defaults.
  Fixture noSettings;
  auto plain = noSettings.start();
  QCOMPARE(plain->GetScene().GetPointSize(), 0);
  QVERIFY(plain->IsCommandChecked(ID_SCALABAR_RAINBOW));
  QCOMPARE(plain->windowTitle().left(8), QString("Kelvora "));
}

void AppTest::enableRulesFollowTheScene()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  QVERIFY(frame->IsCommandEnabled(ID_FILE_OPENFILE));
  QVERIFY(!frame->IsCommandEnabled(ID_FILE_SAVEFILE));
  QVERIFY(!frame->IsCommandEnabled(ID_MANIPULATE_CUTPLANE));
  // RunCommand returns false for a disabled command, so a key cannot get round the enable rules.
  QVERIFY(!frame->RunCommand(ID_FILE_CLOSEALL));

  scene.CreateSurface(fixtures::triangulatedBox(), "box");
  // IsCommandEnabled and RuleHolds work out the answer when asked, as the undo checks further down
  // show. The isEnabled() of the action is what menus see, so the update comes before that is
  // looked at.
  frame->UpdateCommandStates();
  QVERIFY(frame->RuleHolds(EnableRule::AtLeastOneSurface));
  QVERIFY(!frame->RuleHolds(EnableRule::AtLeastTwoSurfaces)); // Compare, ICP, ... stay disabled
  scene.CreateSurface(fixtures::triangle(), "second");
  QVERIFY(frame->RuleHolds(EnableRule::AtLeastTwoSurfaces));
  // Back to one surface, so the Compare check below sees the two-surface rule turn off again and
  // not only its state at the start.
  scene.RemoveSurface(1);
  QVERIFY(frame->IsCommandEnabled(ID_FILE_SAVEFILE));
  QVERIFY(frame->GetAction(ID_FILE_SAVEFILE)->isEnabled());
  QVERIFY(frame->IsCommandEnabled(ID_VIEW_SURFACEVALUES));
  QVERIFY(!frame->IsCommandEnabled(ID_FILE_LOADPLANE));
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_UNDO));
  // Two-surface commands wait for a second surface; commands without a handler stay disabled.
  QVERIFY(!frame->IsCommandEnabled(ID_PROCESS_COMPARE));
  QVERIFY(frame->IsCommandEnabled(ID_MANIPULATE_SMOOTH));
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_CUT));

  // The cut plane and the marker sphere exclude each other: while one is on, the command for the
  // other is disabled. The test checks this in both directions.
  frame->GetView().ToggleCutPlane(0);
  frame->UpdateCommandStates();
  QVERIFY(frame->IsCommandChecked(ID_MANIPULATE_CUTPLANE));
  QVERIFY(!frame->IsCommandEnabled(ID_MANIPULATE_MARKERSPHERE));
  QVERIFY(frame->IsCommandEnabled(ID_FILE_SAVEPLANE));
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_UNDO));
  // Undo follows the scene's history, not the cut surface's own backup.
  scene.GetSurface(0)->MakeBackup();
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_UNDO));
  // The first step in the scene's history enables Undo at once, with no call of
  // UpdateCommandStates in between.
  scene.RecordUndoStep("Cut box");
  QVERIFY(frame->IsCommandEnabled(ID_EDIT_UNDO));
  QVERIFY(frame->RunCommand(ID_MANIPULATE_CUTPLANE)); // removes the plane
  QCOMPARE(frame->GetView().GetPlaneSurface(), -1);

  frame->GetView().ToggleMarkerSphere(0);
  QVERIFY(!frame->IsCommandEnabled(ID_MANIPULATE_CUTPLANE));
  QVERIFY(frame->IsCommandChecked(ID_MANIPULATE_MARKERSPHERE));

  QVERIFY(frame->RunCommand(ID_VIEW_AXES));
  QVERIFY(scene.GetAxesVisible());
  QVERIFY(frame->IsCommandChecked(ID_VIEW_AXES));
  QVERIFY(frame->RunCommand(ID_OPTIONS_ACTORTRACKBALLMODE));
  QVERIFY(frame->GetView().GetActorMode());
  // Camera mode and actor mode are two commands for one state, so switching one on ends the other.
  QVERIFY(frame->RunCommand(ID_CAMERA_MODE_ON));
  QVERIFY(!frame->GetView().GetActorMode());

  // Keys pressed in the 3D view reach the commands before the interactor sees them.
  frame->activateWindow();
  // Key events go by focus, and a widget gets the focus only in an active window, so the test
  // waits here before it types.
  QVERIFY(QTest::qWaitForWindowActive(frame.get()));
  QWidget* view = frame->GetView().GetRenderWidget();
  view->setFocus();
  QTest::keyClick(view, Qt::Key_A);
  QVERIFY(frame->GetView().GetActorMode());
  QTest::keyClick(view, Qt::Key_C);
  QVERIFY(!frame->GetView().GetActorMode());
}

// Of the values 0, 1, 0, 1, 0 only that of point 2 lies inside a sphere of radius 0.3 around (2,
// 0, 0). It becomes 5 while its neighbour, point 1, keeps 1. The display range was 0 to 1 and has
// to grow to 0 to 5, or the painted value could not be told from the old maximum.
void AppTest::markerPaintingWidensTheDisplayRange()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::pointCloudWithScalars({ 0, 1, 0, 1, 0 }), "cloud");
  frame->GetView().ToggleMarkerSphere(0);
  scene.SetMarkerValue(5);
  vtkSphereWidget* sphere = frame->GetView().GetSphereWidget();
  QVERIFY(sphere != nullptr);
  sphere->SetCenter(2, 0, 0);
  sphere->SetRadius(0.3);
  // With the marker sphere on, the space command paints; with the cut plane on, the same command
  // cuts, as planeKeysCutAndMirror shows.
  QVERIFY(frame->RunCommand(ID_SPACE_KEY));
  double range[2];
  scene.GetMapper(0)->GetScalarRange(range);
  QCOMPARE(range[0], 0.0);
  QCOMPARE(range[1], 5.0);
  QCOMPARE(scene.GetPolyData(0)->GetPointData()->GetScalars()->GetComponent(2, 0), 5.0);
  QCOMPARE(scene.GetPolyData(0)->GetPointData()->GetScalars()->GetComponent(1, 0), 1.0);
}

void AppTest::markerSphereStartsOnTheSurfaceAndPaintsIt()
{
  // A closed sphere: a marker at the centre of its bounds would be hidden inside and paint
  // nothing.
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(1, 24), "ball");
  // The camera is set before the marker is switched on, so that the marker is placed with the ball
  // already in view.
  scene.GetRenderer()->ResetCamera();
  frame->GetView().ToggleMarkerSphere(0);
  vtkSphereWidget* sphere = frame->GetView().GetSphereWidget();
  QVERIFY(sphere != nullptr);
  double center[3];
  sphere->GetCenter(center);
  // The centre of the marker must be about 1 from the origin, the radius of the ball. The flat
  // faces of the mesh lie slightly inside the true sphere, which the tolerance of 0.05 allows for;
  // a marker at the centre of the bounds would give 0.
  QVERIFY(std::abs(vtkMath::Norm(center) - 1) < 0.05);
  scene.SetMarkerValue(5);
  QVERIFY(frame->RunCommand(ID_SPACE_KEY));
  double range[2];
  scene.GetPolyData(0)->GetPointData()->GetScalars()->GetRange(range);
  QCOMPARE(range[1], 5.0);
  // Painting has to switch the colouring by values on as well, or the new values would be stored
  // but not seen.
  QVERIFY(scene.GetMapper(0)->GetScalarVisibility());
}

void AppTest::markerValueKeys()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  // Down steps to a whole number: 3.7 becomes 2, not 2.7. At 0.5 it changes nothing. Up adds 1 and
  // keeps the fraction, so 0.5 becomes 1.5, the value the dialog further down must open with.
  scene.SetMarkerValue(3.7);
  QVERIFY(frame->RunCommand(ID_MARKER_VALUE_DOWN));
  QCOMPARE(scene.GetMarkerValue(), 2.0);
  scene.SetMarkerValue(0.5);
  QVERIFY(frame->RunCommand(ID_MARKER_VALUE_DOWN));
  QCOMPARE(scene.GetMarkerValue(), 0.5);
  QVERIFY(frame->RunCommand(ID_MARKER_VALUE_UP));
  QCOMPARE(scene.GetMarkerValue(), 1.5);
  // No key belongs to two commands: "+" typed with Shift raises the value, Ctrl with + and -
  // changes the size.
  std::map<QString, int> owner;
  for (const int id : { ID_MARKER_VALUE_UP, ID_MARKER_VALUE_DOWN, ID_MARKER_RADIUS_UP,
         ID_MARKER_RADIUS_DOWN, ID_VIEW_FITALL, ID_EDIT_UNDO, ID_EDIT_REDO })
  {
    for (const QKeySequence& key : frame->GetAction(id)->shortcuts())
    {
      const QString text = key.toString(QKeySequence::PortableText);
      // emplace does not replace an entry that is already there and reports false, so the check
      // fails on the first key that two commands share and prints that key.
      QVERIFY2(owner.emplace(text, id).second, qPrintable(text));
    }
  }
  // Looking up a key that no command owns adds it with id 0, so a lost shortcut shows up as a
  // failed comparison.
  QCOMPARE(owner[QKeySequence(Qt::SHIFT | Qt::Key_Plus).toString(QKeySequence::PortableText)],
    int(ID_MARKER_VALUE_UP));
  QCOMPARE(owner[QKeySequence(Qt::CTRL | Qt::Key_Plus).toString(QKeySequence::PortableText)],
    int(ID_MARKER_RADIUS_UP));
  QCOMPARE(owner[QKeySequence(Qt::CTRL | Qt::Key_Minus).toString(QKeySequence::PortableText)],
    int(ID_MARKER_RADIUS_DOWN));

  // The value dialog takes a decimal comma and keeps the value when the text is no number.
  kelvora::ScopedUserMessageCapture messages;
  // Captured by reference, so one runner serves both runs of the dialog with different text.
  QString typed;
  bool openedOnOtherValue = false;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      auto* value = qobject_cast<CMarkerValueDialog*>(&dialog);
      if (!value)
      {
        return int(QDialog::Rejected);
      }
      // Meaningful after the first run only. In the second run the box opens on 2.25, which would
      // set the flag, so the test reads it before that.
      openedOnOtherValue = value->GetValueBox()->text() != "1.5";
      value->GetValueBox()->setText(typed);
      value->accept();
      // result() is Accepted only if accept() went through, so text the dialog refuses counts as a
      // cancelled dialog and the old value stays.
      return value->result();
    });
  typed = "2,25";
  QVERIFY(frame->RunCommand(ID_MANIPULATE_MARKERVALUE));
  QVERIFY(!openedOnOtherValue);
  QCOMPARE(scene.GetMarkerValue(), 2.25);
  typed = "two";
  QVERIFY(frame->RunCommand(ID_MANIPULATE_MARKERVALUE));
  QCOMPARE(scene.GetMarkerValue(), 2.25);
  QCOMPARE(QString::fromStdString(messages.text()), QString("Please enter a number.\n"));

  scene.CreateSurface(fixtures::triangulatedBox(4), "box");
  frame->GetView().ToggleMarkerSphere(0);
  // The starting radius depends on the surface, so the test reads it and checks the factor of 1.1.
  // QCOMPARE compares doubles with a small tolerance, so rounding in the product does no harm.
  const double radius = frame->GetView().GetSphereWidget()->GetRadius();
  QVERIFY(frame->RunCommand(ID_MARKER_RADIUS_UP));
  QCOMPARE(frame->GetView().GetSphereWidget()->GetRadius(), radius * 1.1);
}

void AppTest::pickingDescribesThePointUnderTheCursor()
{
  Fixture fixture;
  auto frame = fixture.start();
  // Picking depends on a drawn view, so the window must be on the screen first.
  QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
  C3DScene& scene = frame->GetScene();
  // A dense coloured grid facing the camera and filling the view.
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkUnsignedCharArray> colors;
  colors->SetNumberOfComponents(3);
  for (int y = 0; y < 101; ++y)
  {
    for (int x = 0; x < 101; ++x)
    {
      // The 101 by 101 points cover -1 to 1 in steps of 0.02: index 0 gives -1, 50 gives 0 and 100
      // gives 1. A point therefore lies very close to the middle of the view, where the pick is
      // made.
      const vtkIdType id = points->InsertNextPoint(x / 50.0 - 1, y / 50.0 - 1, 0);
      // Points without cells are not drawn, so each one gets a vertex cell of its own.
      verts->InsertNextCell(1, &id);
      const unsigned char rgb[3] = { 10, 20, 30 };
      colors->InsertNextTypedTuple(rgb);
    }
  }
  vtkNew<vtkPolyData> grid;
  grid->SetPoints(points);
  grid->SetVerts(verts);
  grid->GetPointData()->SetScalars(colors);
  scene.CreateSurface(grid, "grid");
  scene.GetRenderer()->ResetCamera();
  // Narrows the view so that the grid runs past its edges and the middle pixel is surrounded by
  // points.
  scene.GetRenderer()->GetActiveCamera()->Zoom(3);
  frame->GetView().Redraw();

  QWidget* widget = frame->GetView().GetRenderWidget();
  // The middle of the widget, in the widget's own coordinates. The point id is not checked,
  // because it depends on the window size; the text must begin with "Point ID" and show the three
  // colour components.
  const std::string hit = frame->GetView().PickAt(widget->width() / 2, widget->height() / 2);
  QVERIFY2(hit.rfind("Point ID ", 0) == 0, hit.c_str());
  QVERIFY2(hit.find(" value (10, 20, 30)") != std::string::npos, hit.c_str());
  QVERIFY(scene.GetPickMarker()->GetVisibility());

  scene.GetRenderer()->GetActiveCamera()->Zoom(0.02); // the grid shrinks to a dot
  frame->GetView().Redraw();
  // After the second zoom the grid is a dot in the middle, so the corner pixel (2, 2) shows
  // background. A miss must give an empty text.
  QCOMPARE(frame->GetView().PickAt(2, 2), std::string());
}

void AppTest::fileHandedOverTheSocketLoads()
{
  Fixture fixture;
  auto frame = fixture.start();
  const std::string path = fixture.writeSurface("handed.vtk", fixtures::triangulatedBox());
  // Kept to check that Close All restores exactly this title.
  const QString programTitle = frame->windowTitle();
  QString error;
  QVERIFY2(SendCopyData(frame->GetCopyDataServerName(), path, error), qPrintable(error));
  // The sender and the receiving window share this thread, so the file can load only when the
  // event loop runs. QTRY_COMPARE runs it until the count is reached or the time is up.
  QTRY_COMPARE(frame->GetScene().GetNumberOfSurfaces(), 1);
  QCOMPARE(frame->GetScene().GetSurfaceName(0), std::string("handed"));
  // The title names the latest file, as after Open, and Close All takes it back.
  QCOMPARE(frame->windowTitle(), QString::fromStdString(path));
  // The same path again is loaded as a second surface, not skipped. With one surface the title is
  // the bare path; from the second on it adds "(latest read)".
  QVERIFY(SendCopyData(frame->GetCopyDataServerName(), path, error));
  QTRY_COMPARE(frame->GetScene().GetNumberOfSurfaces(), 2);
  QCOMPARE(frame->windowTitle(), QString::fromStdString(path) + " (latest read)");
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(frame->windowTitle(), programTitle);

  // Nobody listening: said without the socket's own wording.
  QVERIFY(!SendCopyData("kelvora-test-nobody-listens", path, error));
  QCOMPARE(error, QString("No running Kelvora program was found"));
}

void AppTest::malformedPayloadsAreRefused()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  frame->HandleCopyDataPayload(QByteArray());
  frame->HandleCopyDataPayload(QByteArray("abc", 3));               // shorter than 4 bytes
  // The explicit length of 12 matters: four bytes in front and the eight characters of the path.
  // Without it the array would end at the first zero byte and this would test the empty case
  // again.
  frame->HandleCopyDataPayload(QByteArray("\0\0\0\0/no/zero", 12)); // no terminating zero
  const std::string missing = fixture.folder.file("missing.vtk");
  // A well-formed payload whose file does not exist, so this one fails in reading and not in
  // parsing.
  frame->HandleCopyDataPayload(MakeCopyDataPayload(missing));
  // Gathered into one message once no more arrive.
  QTRY_COMPARE(messages.messages().size(), std::size_t(1));
  // The four failures are lines of a single message, in order of arrival. The text of one entry
  // has no line end at its close, so splitting it gives exactly four parts.
  const QStringList lines = QString::fromStdString(messages.messages()[0].text).split('\n');
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines[0], QString("An empty COPY_DATA Windows message was received"));
  QVERIFY(lines[1].contains("incomplete"));
  QVERIFY(lines[2].contains("incomplete"));
  QCOMPARE(lines[3], QString::fromStdString(readFailureLine(frame->GetScene(), missing)));
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 0);

  std::string path;
  // Builds a payload and takes it apart again, which ties the sender's layout to the receiver's.
  QCOMPARE(ParseCopyDataPayload(MakeCopyDataPayload("/tmp/a.vtk"), path), CopyDataPayload::Path);
  QCOMPARE(path, std::string("/tmp/a.vtk"));
}

void AppTest::closeAllAndHelp()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  frame->GetScene().CreateSurface(fixtures::triangle(), "a");
  frame->GetScene().CreateSurface(fixtures::triangle(), "b");
  // The plane sits on the second surface. Close All has to take it away together with the
  // surfaces, or the view would go on pointing at index 1 of an empty scene.
  frame->GetView().ToggleCutPlane(1);
  // Surfaces added with CreateSurface do not count as unsaved results, so Close All asks nothing
  // and no dialog runner is needed here.
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 0);
  QCOMPARE(frame->GetView().GetPlaneSurface(), -1);

  QVERIFY(frame->RunCommand(ID_HELP_HELP));
  QVERIFY(frame->RunCommand(ID_HELP_F1));
  QCOMPARE(messages.messages().size(), std::size_t(2));
  QCOMPARE(messages.messages()[0].text, messages.messages()[1].text);
  QCOMPARE(QString::fromStdString(messages.messages()[0].text),
    QString("Kelvora's guide is README.md in the program's source folder; kelvora-cli --help "
            "lists every command and its options"));
}

void AppTest::unsavedResultsAreDiscardedOnlyWhenTheUserSays()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::triangle(), "loaded");
  // Two results of commands: a box and a cylinder.
  QVERIFY(scene.CreateCube(1, 2, 3));
  QVERIFY(scene.CreateCylinder(1, 2, 8, true));
  QString asked;
  // Captured by reference like the question text, so the test can change the user's answer between
  // commands without a new runner.
  int answer = QMessageBox::Cancel;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      if (auto* box = qobject_cast<QMessageBox*>(&dialog))
      {
        asked = box->text();
      }
      return answer;
    });

  // Cancel keeps everything, for Close All and for closing the window; the question names the
  // results and not the surface that was only loaded.
  frame->show();
  // The command counts as run even when the user cancels, so only the surface count tells whether
  // it closed anything.
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(scene.GetNumberOfSurfaces(), 3);
  QVERIFY(asked.contains("Cube"));
  QVERIFY(asked.contains("Cylinder"));
  QVERIFY(!asked.contains("loaded"));
  // Emptied before each new question, so a later check cannot be satisfied by an old text.
  asked.clear();
  // close() returns false when the window refuses, which is how Cancel has to reach Qt.
  QVERIFY(!frame->close());
  QVERIFY(frame->isVisible());
  QVERIFY(asked.contains("Cube"));

  // A saved result is no longer asked about; Discard removes the rest.
  QVERIFY(scene.SaveSurface(1, fixture.folder.file("box.vtp"), true, false, false, false));
  // Index 1 was the cube, since the loaded triangle holds index 0. From here on only the cylinder
  // may be named.
  asked.clear();
  answer = QMessageBox::Discard;
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(scene.GetNumberOfSurfaces(), 0);
  QVERIFY(!asked.contains("Cube"));
  QVERIFY(asked.contains("Cylinder"));

  // Nothing unsaved: no question at all.
  scene.CreateSurface(fixtures::triangle(), "plain");
  asked.clear();
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(scene.GetNumberOfSurfaces(), 0);
  QVERIFY(asked.isEmpty());
}

void AppTest::droppedFilesLoadInOrder()
{
  Fixture fixture;
  auto frame = fixture.start();
  const std::string first = fixture.writeSurface("first.vtk", fixtures::triangle());
  const std::string broken = fixture.folder.write("broken.vtk", "not a surface");
  const std::string missing = fixture.folder.file("missing.stl");
  const std::string third = fixture.writeSurface("third.vtk", fixtures::triangulatedBox());
  kelvora::ScopedUserMessageCapture messages;
  // Good and bad files alternate, so the order of both the surfaces and the failure lines can be
  // checked. The last entry is a web address, which must be refused with a reason of its own and
  // not tried as a path.
  frame->LoadDroppedFiles({ QUrl::fromLocalFile(QString::fromStdString(first)),
    QUrl::fromLocalFile(QString::fromStdString(broken)),
    QUrl::fromLocalFile(QString::fromStdString(missing)),
    QUrl::fromLocalFile(QString::fromStdString(third)), QUrl("https://example.org/scan.vtk") });

  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 2);
  QCOMPARE(frame->GetScene().GetSurfaceName(1), std::string("third"));
  // The title follows the last file that loaded, not the last one dropped.
  QCOMPARE(frame->windowTitle(), QString::fromStdString(third) + " (latest read)");
  // One message for the whole drop.
  QCOMPARE(messages.messages().size(), std::size_t(1));
  QCOMPARE(QString::fromStdString(messages.text()),
    QString::fromStdString(readFailureLine(frame->GetScene(), broken) + "\n" +
      readFailureLine(frame->GetScene(), missing) + "\n" +
      "Could not read file https://example.org/scan.vtk: not a file on this computer\n"));
}

void AppTest::surfaceValuesFollowTheChoice()
{
  Fixture fixture;
  auto frame = fixture.start();
  frame->GetScene().CreateSurface(fixtures::pointCloudWithScalars({ 1, 2, 3, 4 }), "values");
  frame->GetScene().CreateSurface(fixtures::triangulatedBox(), "box");
  // The dialog is built on the scene and read without being shown; its text is filled in by the
  // constructor and again whenever the list changes.
  CSurfaceValuesDialog dialog(frame->GetScene(), 0);
  QCOMPARE(dialog.windowTitle(), QString("Surface Values"));
  QCOMPARE(dialog.GetSurfaceList()->itemText(1), QString("2 : box"));
  // For the four values 1, 2, 3, 4 the expected median is the upper of the two middle ones, 3, and
  // not their mean of 2.5.
  QVERIFY(dialog.GetText().contains(" Median: 3\n"));
  dialog.GetSurfaceList()->setCurrentIndex(1);
  // A box has six faces of two triangles each, hence 12. The list shows surfaces counted from 1,
  // so index 1 reads "2 : box".
  QVERIFY(dialog.GetText().contains("Number of polys: 12\n"));
  QVERIFY(!dialog.GetText().contains("\r"));
}

void AppTest::loadedSphereIsDrawn()
{
  Fixture fixture;
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(32);
  sphere->SetPhiResolution(32);
  sphere->Update();
  const std::string path = fixture.writeSurface("sphere.vtk", sphere->GetOutput());
  auto frame = fixture.start({ QString::fromStdString(path) });
  QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
  // Turns the camera elsewhere first, so that the Front command has something to change and the
  // checks below prove it did.
  QVERIFY(frame->RunCommand(ID_CAMERA_ISOMETRIC));
  QVERIFY(frame->RunCommand(ID_CAMERA_FRONT));
  frame->GetView().Redraw();
  vtkCamera* camera = frame->GetScene().GetRenderer()->GetActiveCamera();
  QCOMPARE(camera->GetDirectionOfProjection()[2], -1.0);
  QCOMPARE(camera->GetViewUp()[1], 1.0);

  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(frame->GetView().GetRenderWindow());
  // Reads the back buffer, where the view is drawn, so that a window lying over this one cannot
  // get into the picture.
  grab->ReadFrontBufferOff();
  grab->Update();
  vtkImageData* image = grab->GetOutput();
  int dimensions[3];
  image->GetDimensions(dimensions);
  QVERIFY(dimensions[0] > 100 && dimensions[1] > 100);
  // The sphere is red (first colour of the cycle) on black: count the lit pixels.
  vtkIdType lit = 0;
  // Widened before the multiplication, so the product is not formed in int.
  const vtkIdType pixels = static_cast<vtkIdType>(dimensions[0]) * dimensions[1];
  auto* bytes = static_cast<unsigned char*>(image->GetScalarPointer());
  const int components = image->GetNumberOfScalarComponents();
  for (vtkIdType i = 0; i < pixels; ++i)
  {
    const unsigned char* p = bytes + i * components;
    // A pixel counts when red is above 40 and more than twice green: (200, 50, 50) counts, while
    // grey (200, 200, 200) and a dark edge of (30, 0, 0) do not. Stepping by the number of
    // components makes this work with or without an alpha channel.
    if (p[0] > 40 && p[0] > 2 * p[1])
    {
      ++lit;
    }
  }
  // At least a twentieth of the view must be red: in a view of 800 by 600, more than 24,000 of
  // 480,000 pixels. That rules out stray pixels without depending on the exact shading.
  QVERIFY2(lit > pixels / 20, qPrintable(QString("%1 of %2 pixels lit").arg(lit).arg(pixels)));
}

void AppTest::operationDialogFieldsReachTheScene()
{
  Fixture fixture;
  auto frame = fixture.start();
  kelvora::ScopedUserMessageCapture messages;
  frame->GetScene().CreateSurface(fixtures::sphere(), "head");
  QStringList prompts;
  frame->SetDialogRunner(
    [&prompts](QDialog& dialog)
    {
      auto* form = qobject_cast<COperationDialog*>(&dialog);
      if (!form)
      {
        return int(QDialog::Rejected);
      }
      // A value outside the range keeps the dialog open.
      form->GetNumberBox("iterations")->setText("2000000");
      form->accept();
      prompts << form->GetLastPrompt();
      // Had the dialog accepted 2000000, the command would start a very long run. Rejecting here
      // ends it, and the surface count below reports the failure.
      if (form->result() == QDialog::Accepted)
      {
        return int(QDialog::Rejected);
      }
      // Zero lies inside the allowed range and keeps the run short, and it appears in the name of
      // the result, which shows that the typed number arrived.
      form->GetNumberBox("iterations")->setText("0");
      form->GetChoice("method")->button(0)->setChecked(true);
      form->accept();
      return form->result();
    });
  QVERIFY(frame->RunCommand(ID_MANIPULATE_SMOOTH));
  QCOMPARE(prompts, QStringList{ "Please enter an integer between 0 and 1000000." });
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 2);
  // The name lists the parameters the command ran with, so one comparison covers the typed
  // iterations, the chosen method and the defaults of the remaining fields.
  QCOMPARE(QString::fromStdString(frame->GetScene().GetSurfaceName(1)),
    QString("head_LaplacianSmooth_it_0_relax_0.01_BoundarySmooth_0_FeatureEdgeSmooth_0_"
            "FeatureAngle_30"));

  // Merge Points with one surface: the second list has nothing to preselect.
  frame->GetScene().RemoveSurface(1);
  frame->SetDialogRunner(
    [](QDialog& dialog)
    {
      dialog.accept();
      return dialog.result();
    });
  // Allowed with one surface, but it needs two, so the command runs, reports the problem and adds
  // nothing.
  QVERIFY(frame->RunCommand(ID_PROCESS_MERGEPOINTS));
  QVERIFY(QString::fromStdString(messages.text()).endsWith("Selected objects not valid!\n"));
  QCOMPARE(frame->GetScene().GetNumberOfSurfaces(), 1);
}

void AppTest::compareShowsTheResultStatistics()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::flatGrid(2, 1, 1), "head");
  scene.CreateSurface(fixtures::flatGrid(4, 2, 0), "skull");
  QStringList seen;
  int statisticsIndex = -1;
  bool preselected = false;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      // The runner is called twice for one command: first for the Compare form, then for the
      // statistics that open on the result. The list of titles checks both the number and the
      // order.
      seen << dialog.windowTitle();
      if (auto* form = qobject_cast<COperationDialog*>(&dialog))
      {
        preselected = form->GetSurfaceList("source")->currentIndex() == 0 &&
          form->GetSurfaceList("target")->currentIndex() == 1 &&
          form->GetSurfaceList("target")->itemText(1) == "2 : skull";
        // With "replace" ticked the result takes the place of the source, so it is surface 0 that
        // gets the new name and that the statistics must show.
        form->GetCheckBox("replace")->setChecked(true);
      }
      if (auto* values = qobject_cast<CSurfaceValuesDialog*>(&dialog))
      {
        statisticsIndex = values->GetSurfaceList()->currentIndex();
      }
      dialog.accept();
      return dialog.result();
    });
  QVERIFY(frame->RunCommand(ID_PROCESS_COMPARE));
  QVERIFY(preselected);
  QCOMPARE(seen, (QStringList{ "Compare", "Surface Values" }));
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(0)), QString("head_ComparedTo_skull"));
  QCOMPARE(statisticsIndex, 0);
  QVERIFY(scene.GetScalarBarVisible());
}

void AppTest::thresholdPickFillsTheScalarRange()
{
  Fixture fixture;
  auto frame = fixture.start();
  frame->GetScene().CreateSurface(fixtures::triangle(), "plain");
  frame->GetScene().CreateSurface(fixtures::pointCloudWithScalars({ 0.123456789, 2, 7 }), "values");
  const kelvora::OperationDescription* threshold = kelvora::findOperation("scalar-threshold");
  COperationDialog dialog(*threshold, frame->GetScene());
  QCOMPARE(dialog.windowTitle(), QString("Scalar Threshold"));
  QCOMPARE(dialog.GetNumberBox("low")->text(), QString("0"));
  // Qt sends activated() only when a user picks an entry, not for setCurrentIndex(), so the test
  // sends the signal itself.
  Q_EMIT dialog.GetSurfaceList("surface")->activated(1);
  // Every digit, so that the threshold keeps the lowest point.
  QCOMPARE(dialog.GetNumberBox("low")->text(), QString("0.123456789"));
  QCOMPARE(dialog.GetNumberBox("high")->text(), QString("7"));
  // The triangle has no values, so picking it must set the range back to 0 and not leave the
  // limits of the other surface.
  Q_EMIT dialog.GetSurfaceList("surface")->activated(0);
  QCOMPARE(dialog.GetNumberBox("high")->text(), QString("0"));
}

void AppTest::planeKeysCutAndMirror()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(), "head");
  frame->GetView().ToggleCutPlane(0);
  frame->UpdateCommandStates();
  // The cut changes the surface in place, so the scene still has one surface, now named head_cut.
  // Mirroring adds a second one, whose name builds on the cut one's.
  QVERIFY(frame->RunCommand(ID_SPACE_KEY));
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(0)), QString("head_cut"));
  QVERIFY(frame->IsCommandEnabled(ID_EDIT_UNDO));
  QVERIFY(frame->RunCommand(ID_MIRROR_IN_PLANE));
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(1)), QString("head_cut_mirror"));
}

void AppTest::undoAndRedoWalkTheHistoryInOrder()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(), "head");
  // The number of polygons tells the whole sphere from the cut one, so the steps of the history
  // can be followed by comparing it.
  const vtkIdType whole = scene.GetPolyData(0)->GetNumberOfPolys();
  frame->UpdateCommandStates();
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_UNDO));
  // Close All asks about the unsaved results further down; this answers for the user so that the
  // test does not stop there.
  frame->SetDialogRunner([](QDialog&) { return int(QMessageBox::Discard); });
  // Reads the action anew at each call, because its text names the step that would be undone next.
  const auto undoText = [&] { return frame->GetAction(ID_EDIT_UNDO)->text(); };
  const auto redoText = [&] { return frame->GetAction(ID_EDIT_REDO)->text(); };

  // Cut, mirror, close all: three steps, each undone and redone in order.
  frame->GetView().ToggleCutPlane(0);
  frame->UpdateCommandStates();
  QVERIFY(frame->RunCommand(ID_SPACE_KEY));
  const vtkIdType cut = scene.GetPolyData(0)->GetNumberOfPolys();
  QVERIFY(cut < whole);
  QCOMPARE(undoText(), QString("Undo Cut head"));
  // Undo and Redo keep the cut plane on its surface.
  QVERIFY(frame->RunCommand(ID_EDIT_UNDO));
  QCOMPARE(scene.GetPolyData(0)->GetNumberOfPolys(), whole);
  QCOMPARE(frame->GetView().GetPlaneSurface(), 0);
  QVERIFY(frame->RunCommand(ID_EDIT_REDO));
  QCOMPARE(scene.GetPolyData(0)->GetNumberOfPolys(), cut);
  QCOMPARE(frame->GetView().GetPlaneSurface(), 0);
  QVERIFY(frame->RunCommand(ID_MIRROR_IN_PLANE));
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QVERIFY(frame->RunCommand(ID_FILE_CLOSEALL));
  QCOMPARE(scene.GetNumberOfSurfaces(), 0);
  QCOMPARE(undoText(), QString("Undo Close All"));

  // The steps come back last first: Close All returns two surfaces, then the mirror goes, then the
  // cut. After that nothing is left to undo.
  QVERIFY(frame->RunCommand(ID_EDIT_UNDO));
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QCOMPARE(redoText(), QString("Redo Close All"));
  QVERIFY(frame->RunCommand(ID_EDIT_UNDO));
  QCOMPARE(scene.GetNumberOfSurfaces(), 1);
  QCOMPARE(scene.GetPolyData(0)->GetNumberOfPolys(), cut);
  QVERIFY(frame->RunCommand(ID_EDIT_UNDO));
  QCOMPARE(scene.GetPolyData(0)->GetNumberOfPolys(), whole);
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(0)), QString("head"));
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_UNDO));

  // Only two of the three steps are redone. Close All remains to be redone, and that is the step
  // the new mirror below must throw away.
  QVERIFY(frame->RunCommand(ID_EDIT_REDO));
  QCOMPARE(scene.GetPolyData(0)->GetNumberOfPolys(), cut);
  QVERIFY(frame->RunCommand(ID_EDIT_REDO));
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  // A new change forgets what Redo could bring back.
  frame->GetView().ToggleCutPlane(0);
  QVERIFY(frame->RunCommand(ID_MIRROR_IN_PLANE));
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_REDO));

  // Bounded by memory: the oldest steps go first, and with no room nothing can be undone.
  scene.SetUndoMemoryLimit(1);
  // A limit this small has no room for any step, so the history empties. The action's text then
  // falls back to the bare "Undo", without the name of a step.
  frame->UpdateCommandStates();
  QVERIFY(!frame->IsCommandEnabled(ID_EDIT_UNDO));
  QCOMPARE(undoText(), QString("Undo"));
}

void AppTest::icpDialogPreselectsACopy()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(1, 16), "scan");
  scene.CreateSurface(fixtures::sphere(1, 24), "model");
  QStringList titles;
  bool preset = false;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      titles << dialog.windowTitle();
      if (auto* icp = qobject_cast<ICPDialog*>(&dialog))
      {
        // What the dialog must offer when it opens: the choice with id 1, the first surface in the
        // "other" list and 1000 landmarks.
        preset = icp->GetChoice("apply")->checkedId() == 1 &&
          icp->GetSurfaceList("other")->currentIndex() == 0 &&
          icp->GetNumberBox("landmarks")->text() == "1000";
        icp->GetNumberBox("iterations")->setText("20");
      }
      dialog.accept();
      return dialog.result();
    });
  QVERIFY(frame->IsCommandEnabled(ID_PROCESS_ICP));
  QVERIFY(frame->RunCommand(ID_PROCESS_ICP));
  QVERIFY(preset);
  QCOMPARE(titles, (QStringList{ "ICP", "Surface Values" }));
  // The aligned surface is added as a copy, so both inputs stay and the result is the third.
  QCOMPARE(scene.GetNumberOfSurfaces(), 3);
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(2)), QString("scan_ICPAlignedTo_model"));
}

void AppTest::remeshDialogEstimatesTheAverageLength()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::pointCloud(5), "cloud");
  scene.CreateSurface(fixtures::sphere(1, 16), "scan");
  // Measured the same way for the expectation as for a user, on surface 1; the cloud at index 0
  // has no edges to measure.
  const double exactAverage = HMesh::AverageEdgeLength(scene.GetPolyData(1));
  const QString average = DialogNumberText(exactAverage);
  // An estimate is shown short; left alone it still stands for the exact value.
  const QString shortAverage = QLocale::c().toString(exactAverage, 'g', 6);
  double reached = 0;
  kelvora::ScopedUserMessageCapture messages;
  QStringList seen;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      auto* remesh = qobject_cast<CRemeshDialog*>(&dialog);
      if (!remesh)
      {
        return int(QDialog::Rejected);
      }
      QLineEdit* length = remesh->GetNumberBox("edge-length");
      seen << remesh->windowTitle() << length->text();
      // A point cloud has no edges: the box keeps its value.
      remesh->GetEstimateButton("edge-length")->click();
      seen << length->text();
      remesh->GetSurfaceList("surface")->setCurrentIndex(1);
      remesh->GetEstimateButton("edge-length")->click();
      seen << length->text();
      // The box shows six digits, but the value handed on must be the exact one: for 1/3 the box
      // would read 0.333333 while GetValues() gives the full number. The comparison after the run
      // is tight enough to notice the rounded value.
      reached = remesh->GetValues().real("edge-length");
      // A negative length keeps the dialog open.
      length->setText("-1");
      remesh->accept();
      seen << remesh->GetLastPrompt();
      // Typed in full, because the refused -1 has replaced the estimate and with it the exact
      // value behind the box.
      length->setText(average);
      remesh->GetCheckBox("replace")->setChecked(true);
      remesh->accept();
      return remesh->result();
    });
  QVERIFY(frame->IsCommandEnabled(ID_PROCESS_REMESH));
  QVERIFY(frame->RunCommand(ID_PROCESS_REMESH));
  // In order: the title, the default, the same box after the estimate failed on the cloud, the
  // estimate for the mesh, and the prompt for -1.
  QCOMPARE(seen,
    (QStringList{ "Remeshing", "0", "0", shortAverage, "Please enter a number of at least 0." }));
  QCOMPARE(reached, exactAverage);
  QVERIFY(QString::fromStdString(messages.text())
            .startsWith("Could not compute average edge length of selected object\n"));
  QCOMPARE(scene.GetNumberOfSurfaces(), 2);
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(1)), QString("scan_UniformRemeshed"));
}

void AppTest::pcaNormalsDialogEstimatesAndFollowsTheSurface()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  // A meshed sphere with normals first, then clouds without: one with a regular spacing and
  // enough points for a non-zero component size, one too small to estimate on.
  scene.CreateSurface(fixtures::sphere(1, 16), "scan");
  scene.CreateSurface(fixtures::pointCloud(600), "cloud");
  scene.CreateSurface(fixtures::pointCloud(3), "pair");
  QVERIFY(scene.HasNormals(0) && !scene.HasNormals(1));
  // Works out the texts the four boxes should show by asking the scene directly, so the test
  // checks the dialog's use of the estimate and does not repeat its arithmetic.
  const auto expectedTexts = [&scene](int index, double radiusFactor)
  {
    double searchRadius = 0;
    double planeDistance = 0;
    int componentSize = 0;
    double neighbourDistance = 0;
    if (!scene.EstimatePCAParameters(
          index, radiusFactor, searchRadius, planeDistance, componentSize, neighbourDistance))
    {
      return QStringList{ "(no estimate)" };
    }
    // Measured lengths are shown with at most six significant digits.
    const auto shown = [](double value)
    {
      const QString exact = DialogNumberText(value);
      // A number whose full text is longer than nine characters is shown with six digits:
      // 0.123456789 becomes 0.123457, while 12.5 stays as it is.
      return exact.size() > 9 ? QLocale::c().toString(value, 'g', 6) : exact;
    };
    return QStringList{ shown(searchRadius), shown(planeDistance), shown(componentSize),
      shown(neighbourDistance) };
  };
  // The factors 3 and 2.5 are the ones the runner types for the same surfaces below; change them
  // together.
  const QStringList cloudLengths = expectedTexts(1, 3.0);
  const QStringList scanLengths = expectedTexts(0, 2.5);
  // The two surfaces must give different lengths, or the test could not tell them apart.
  QVERIFY(cloudLengths[0] != scanLengths[0] && cloudLengths[2] != scanLengths[2]);

  kelvora::ScopedUserMessageCapture messages;
  QStringList useNormals;
  QStringList afterCloud;
  QStringList afterPair;
  QStringList afterScan;
  QList<bool> enabled;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      auto* form = qobject_cast<COperationDialog*>(&dialog);
      if (!form || form->windowTitle() != "PCA Normals")
      {
        return int(QDialog::Rejected);
      }
      const char* const lengths[] = { "search-radius", "max-plane-distance", "min-component-size",
        "max-neighbour-distance" };
      const auto boxTexts = [form, &lengths]
      {
        QStringList texts;
        for (const char* option : lengths)
        {
          texts << form->GetNumberBox(option)->text();
        }
        return texts;
      };
      QCheckBox* reference = form->GetCheckBox("use-input-normals");
      QComboBox* list = form->GetSurfaceList("surface");
      QPushButton* estimate = form->GetEstimateButton("search-radius");
      useNormals << (reference->isChecked() ? "on" : "off");
      list->setCurrentIndex(1);
      // The box follows the data: ticked for the sphere with normals, unticked for the clouds. The
      // runner visits sphere, cloud, small cloud and sphere, which gives on, off, off, on.
      useNormals << (reference->isChecked() ? "on" : "off");
      // The manual lengths and their estimate can be used only in the manual mode.
      enabled << form->GetNumberBox("search-radius")->isEnabled() << estimate->isEnabled()
              << form->GetNumberBox("points-per-normal")->isEnabled();
      // Switches to manual mode. The boxes swap roles: the search radius and its estimate button
      // become usable and the points per normal do not.
      form->GetChoice("parameters")->button(1)->click();
      enabled << form->GetNumberBox("search-radius")->isEnabled() << estimate->isEnabled()
              << form->GetNumberBox("points-per-normal")->isEnabled();
      // The estimate takes the selected surface and the radius factor as they are now.
      form->GetNumberBox("radius-factor")->setText("3");
      estimate->click();
      afterCloud = boxTexts();
      // Too few points: the reason is shown and the boxes keep their values.
      list->setCurrentIndex(2);
      useNormals << (reference->isChecked() ? "on" : "off");
      estimate->click();
      // The estimate fails on three points, so these texts must equal those of the cloud before
      // it.
      afterPair = boxTexts();
      list->setCurrentIndex(0);
      useNormals << (reference->isChecked() ? "on" : "off");
      form->GetNumberBox("radius-factor")->setText("2.5");
      estimate->click();
      afterScan = boxTexts();
      // Rejected on purpose: only the form is tested, and the scene must still have its three
      // surfaces.
      return int(QDialog::Rejected);
    });
  QVERIFY(frame->RunCommand(ID_NORMALS_PCA));
  QCOMPARE(useNormals, (QStringList{ "on", "off", "off", "on" }));
  QCOMPARE(enabled, (QList<bool>{ false, false, true, true, true, false }));
  QCOMPARE(afterCloud, cloudLengths);
  QCOMPARE(afterPair, cloudLengths);
  QCOMPARE(afterScan, scanLengths);
  QVERIFY(QString::fromStdString(messages.text()).startsWith("Less than 5 points"));
  QCOMPARE(scene.GetNumberOfSurfaces(), 3);
}

void AppTest::reconstructionInputTypeSetsTheNormalSteps()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  QVERIFY(!frame->IsCommandEnabled(ID_RECONSTRUCTION_MRF));
  scene.CreateSurface(fixtures::sphere(10, 40), "ball");
  frame->UpdateCommandStates();
  QVERIFY(frame->IsCommandEnabled(ID_RECONSTRUCTION_MRF));

  kelvora::ScopedUserMessageCapture messages;
  QStringList opened;
  QStringList steps;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      auto* form = qobject_cast<COperationDialog*>(&dialog);
      if (!form)
      {
        return int(QDialog::Rejected);
      }
      QButtonGroup* inputType = form->GetChoice("input-type");
      QCheckBox* recompute = form->GetCheckBox("recompute-normals");
      QCheckBox* consistent = form->GetCheckBox("consistent-normals");
      // Gives both boxes as one text such as "on/off", so one comparison shows which of them is
      // wrong.
      const auto states = [&]
      {
        return QString("%1%2").arg(
          recompute->isChecked() ? "on" : "off", consistent->isChecked() ? "/on" : "/off");
      };
      opened << form->windowTitle() << QString::number(inputType->checkedId()) << states()
             << (form->GetCheckBox("largest-component")->isChecked() ? "largest" : "all");
      // Every type, each after one that sets the boxes the other way; a box unticked by hand is
      // ticked again by the next type that needs it.
      for (const int type : { 2, 0, 5, 4, 2, 1, 5, 3 })
      {
        inputType->button(type)->click();
        steps << states();
        // Unticked only after the state has been recorded. A type that needs the step must
        // therefore tick the box itself and cannot rely on what the type before left.
        recompute->setChecked(false);
      }
      inputType->button(0)->click();
      form->accept();
      return form->result();
    });
  QVERIFY(frame->RunCommand(ID_RECONSTRUCTION_MRF));
  QCOMPARE(
    opened, (QStringList{ "Markov Random Field Surface Reconstruction", "1", "on/on", "all" }));
  QCOMPARE(steps,
    (QStringList{
      "off/off", "on/on", "off/off", "on/on", "off/off", "on/on", "off/off", "on/on" }));
  // The ball plus four surfaces from one command. The captured messages are printed on failure, as
  // they hold the reason if the reconstruction gave up.
  QVERIFY2(scene.GetNumberOfSurfaces() == 5, messages.text().c_str());
  QCOMPARE(QString::fromStdString(scene.GetSurfaceName(2)), QString("ball_MRFSurface_Cropped"));
  // Of the results checked here, the cropped surface at index 2 is the one to look at; the one at
  // index 1 is added hidden.
  QVERIFY(scene.GetActor(2)->GetVisibility());
  QVERIFY(!scene.GetActor(1)->GetVisibility());
}

void AppTest::reconstructionInputTypeStartsFromTheData()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  // A cloud without normals, then a mesh without normals.
  vtkNew<vtkPolyData> cloud;
  // Takes the points alone, so the cloud has neither cells nor normals, and the form must open on
  // type 0.
  cloud->SetPoints(fixtures::sphere(10, 12)->GetPoints());
  scene.CreateSurface(cloud, "cloud");
  vtkNew<vtkPolyData> mesh;
  mesh->DeepCopy(fixtures::sphere(10, 12));
  // Takes the normals off the copy but keeps the triangles, which must lead to type 3 and not to
  // the type used for a mesh with normals.
  mesh->GetPointData()->SetNormals(nullptr);
  scene.CreateSurface(mesh, "mesh");
  frame->UpdateCommandStates();
  QList<int> types;
  int width = 0;
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      auto* form = qobject_cast<COperationDialog*>(&dialog);
      if (!form)
      {
        return int(QDialog::Rejected);
      }
      types << form->GetChoice("input-type")->checkedId();
      form->GetSurfaceList("surface")->setCurrentIndex(1);
      types << form->GetChoice("input-type")->checkedId();
      // The normal steps follow the type chosen for the data: both on.
      types << (form->GetCheckBox("recompute-normals")->isChecked() ? 1 : 0);
      // It fits a 1024 pixel wide screen.
      width = form->sizeHint().width();
      return int(QDialog::Rejected);
    });
  QVERIFY(frame->RunCommand(ID_RECONSTRUCTION_MRF));
  QCOMPARE(types, (QList<int>{ 0, 3, 1 }));
  QVERIFY2(width > 0 && width <= 1024, qPrintable(QString::number(width)));
}

void AppTest::failureTextsNameTheFileAndTheReason()
{
  QCOMPARE(FileFailureText("Could not read file", "/scans/a.ply", "no such file"),
    std::string("Could not read file /scans/a.ply: no such file"));
  // With no reason the text ends at the path, without a dangling colon.
  QCOMPARE(FileFailureText("Could not write file", "/scans/a.stl", ""),
    std::string("Could not write file /scans/a.stl"));

  // A long list is cut after the given number of lines and counts the rest.
  const std::vector<std::string> lines = { "one", "two", "three", "four" };
  // The limit counts lines kept. Four lines with a limit of 4 appear in full; with a limit of 2
  // the text has the first two and a third that says "... and 2 more".
  QCOMPARE(JoinFailureLines({ "one" }, 3), std::string("one"));
  QCOMPARE(JoinFailureLines(lines, 4), std::string("one\ntwo\nthree\nfour"));
  QCOMPARE(JoinFailureLines(lines, 2), std::string("one\ntwo\n... and 2 more"));
}

void AppTest::failedSaveNamesTheFile()
{
  Fixture fixture;
  auto frame = fixture.start();
  frame->GetScene().CreateSurface(fixtures::triangulatedBox(), "box");
  kelvora::ScopedUserMessageCapture messages;
  // The runner sees this by reference, so setting a new path before each save is enough.
  std::string target;
  frame->SetDialogRunner(
    [&target](QDialog& dialog)
    {
      if (auto* chooser = qobject_cast<QFileDialog*>(&dialog))
      {
        chooser->selectFile(QString::fromStdString(target));
      }
      // Accepted is returned without calling accept() on the chooser, so its own checks do not
      // step in and the failure has to come from the write itself. The same answer serves the save
      // options, which keep their defaults.
      return int(QDialog::Accepted);
    });

  target = fixture.folder.file("saved.vtk");
  QVERIFY(frame->RunCommand(ID_FILE_SAVEFILE));
  QCOMPARE(QString::fromStdString(messages.text()), QString());
  QVERIFY(std::filesystem::is_regular_file(target));

  // A folder stands where the file should go.
  target = fixture.folder.file("taken.vtk");
  std::filesystem::create_directory(target);
  QVERIFY(frame->RunCommand(ID_FILE_SAVEFILE));
  QCOMPARE(messages.messages().size(), std::size_t(1));
  // Taken right after the save, before anything else replaces the last error. The path and this
  // reason must make up the message shown.
  const std::string reason = frame->GetScene().GetLastFileError();
  QCOMPARE(QString::fromStdString(messages.messages()[0].text),
    QString::fromStdString(FileFailureText("Could not write file", target, reason)));
}

void AppTest::saveChoiceOfAsciiOrBinaryPicksThePCDForm()
{
  Fixture fixture;
  auto frame = fixture.start();
  frame->GetScene().CreateSurface(fixtures::pointCloud(5), "cloud");
  kelvora::ScopedUserMessageCapture messages;
  // With neither choice made a PCD file keeps its binary form (an STL file is then ASCII).
  const struct
  {
    QString choice;
    const char* data;
  } cases[] = { { "", "\nDATA binary\n" }, { "Ascii", "\nDATA ascii\n" },
    { "Binary", "\nDATA binary\n" } };
  for (const auto& c : cases)
  {
    const std::string target = fixture.folder.file("cloud" + c.choice.toStdString() + ".pcd");
    frame->SetDialogRunner(
      [&](QDialog& dialog)
      {
        if (auto* chooser = qobject_cast<QFileDialog*>(&dialog))
        {
          chooser->selectFile(QString::fromStdString(target));
        }
        for (QRadioButton* button : dialog.findChildren<QRadioButton*>())
        {
          button->setChecked(button->text() == c.choice);
        }
        return int(QDialog::Accepted);
      });
    QVERIFY(frame->RunCommand(ID_FILE_SAVEFILE));
    // The line ends on both sides of the wanted text make it match a whole header line, so a PCD
    // file in compressed binary form would not pass as binary.
    QVERIFY2(fixtures::readFile(target).find(c.data) != std::string::npos, qPrintable(c.choice));
  }
  QCOMPARE(QString::fromStdString(messages.text()), QString());

  // The dialog opens with Binary chosen and both Write boxes ticked; a box unticked leaves the
  // attribute out of any file, here the normals of a PLY file.
  frame->GetScene().CreateSurface(fixtures::sphere(), "ball");
  for (const bool writeNormals : { true, false })
  {
    const std::string target = fixture.folder.file(writeNormals ? "with.ply" : "without.ply");
    bool binaryFirst = false;
    bool boxesTicked = false;
    frame->SetDialogRunner(
      [&](QDialog& dialog)
      {
        if (auto* chooser = qobject_cast<QFileDialog*>(&dialog))
        {
          chooser->selectFile(QString::fromStdString(target));
          // The command opens two dialogs, the file chooser and the save options. The chooser is
          // answered here; only the options go on to the code below.
          return int(QDialog::Accepted);
        }
        if (auto* save = qobject_cast<CSaveFileDialog*>(&dialog))
        {
          binaryFirst = save->GetBinary() && !save->GetAscii();
          boxesTicked = save->GetWriteNormals() && save->GetWriteScalars();
          // The list holds the cloud first and the ball second. The ball has to be chosen, since
          // the cloud has no normals to leave out.
          save->findChild<QComboBox*>()->setCurrentIndex(1);
          for (QCheckBox* box : save->findChildren<QCheckBox*>())
          {
            if (box->text() == "Write Normals")
            {
              box->setChecked(writeNormals);
            }
          }
        }
        return int(QDialog::Accepted);
      });
    QVERIFY(frame->RunCommand(ID_FILE_SAVEFILE));
    QVERIFY(binaryFirst);
    QVERIFY(boxesTicked);
    // The status bar says what finished.
    QCOMPARE(frame->GetStatusText(),
      writeNormals ? QString("Saved with.ply") : QString("Saved without.ply"));
    // The file is read back, which proves what was written and not only what the dialog said:
    // normals must be present exactly when the box was ticked.
    const auto saved = ReadPolyData(target);
    QVERIFY(saved);
    QCOMPARE(saved->GetPointData()->GetNormals() != nullptr, writeNormals);
  }
}

void AppTest::handOversArrivingTogetherShareOneMessage()
{
  Fixture fixture;
  auto frame = fixture.start();
  const std::string good = fixture.writeSurface("good.vtk", fixtures::triangle());
  const std::string first = fixture.folder.file("first-missing.vtk");
  const std::string second = fixture.folder.file("second-missing.vtk");
  const std::string late = fixture.folder.file("late-missing.vtk");

  // The sink stands for the modal box: while it is open, the event loop runs and another
  // failed hand-over arrives. It must wait for its own message instead of opening a box on top.
  std::vector<std::string> shown;
  int open = 0;
  int mostOpen = 0;
  const kelvora::UserMessageSink previous = kelvora::setUserMessageSink(
    [&](kelvora::MessageSeverity, const std::string& text)
    {
      // Counts how many messages are open at once. It is raised on entry and lowered on exit, so a
      // message shown inside another would take it to 2, and the test demands 1.
      mostOpen = std::max(mostOpen, ++open);
      shown.push_back(text);
      // Only the first and the third message send another hand-over; the second and the fourth are
      // the answers to those. Without this limit each message would cause the next without end.
      if (shown.size() == 1 || shown.size() == 3)
      {
        frame->HandleCopyDataPayload(MakeCopyDataPayload(late));
        // Runs the event loop while this message still counts as open, which gives the late
        // hand-over every chance to break in.
        QTest::qWait(1000);
      }
      --open;
    });
  frame->HandleCopyDataPayload(MakeCopyDataPayload(first));
  frame->HandleCopyDataPayload(MakeCopyDataPayload(good));
  frame->HandleCopyDataPayload(MakeCopyDataPayload(second));
  // Message one joins both missing files, although a good file came between them; message two is
  // for the late one.
  QTRY_COMPARE(shown.size(), std::size_t(2));
  // The same while the message of a drop is open.
  frame->LoadDroppedFiles({ QUrl::fromLocalFile(QString::fromStdString(first)) });
  QTRY_COMPARE(shown.size(), std::size_t(4));
  // Waits on after the fourth message, so that a surplus fifth would arrive and be counted.
  QTest::qWait(500);
  // The sink refers to local variables of this test, so the former one is put back before they go.
  kelvora::setUserMessageSink(previous);

  C3DScene& scene = frame->GetScene();
  QCOMPARE(scene.GetNumberOfSurfaces(), 1);
  QCOMPARE(mostOpen, 1);
  QCOMPARE(shown.size(), std::size_t(4));
  QCOMPARE(QString::fromStdString(shown[0]),
    QString::fromStdString(readFailureLine(scene, first) + "\n" + readFailureLine(scene, second)));
  QCOMPARE(QString::fromStdString(shown[1]), QString::fromStdString(readFailureLine(scene, late)));
  QCOMPARE(QString::fromStdString(shown[2]), QString::fromStdString(readFailureLine(scene, first)));
  QCOMPARE(QString::fromStdString(shown[3]), QString::fromStdString(readFailureLine(scene, late)));
}

void AppTest::nextAndPreviousPaneKeepTheFocusOnTheView()
{
  Fixture fixture;
  auto frame = fixture.start();
  frame->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(frame.get()));
  QWidget* view = frame->GetView().GetRenderWidget();
  // Something else in the window holds the focus; F6 and Shift+F6 bring it back to the view.
  auto* other = new QLineEdit(frame.get());
  other->show();
  const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = { { Qt::Key_F6, Qt::NoModifier },
    { Qt::Key_F6, Qt::ShiftModifier } };
  for (const auto& [key, modifiers] : keys)
  {
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    QTest::keyClick(other, key, modifiers);
    // Tried repeatedly, because the focus may move only after further events. The message tells
    // which of the two keys failed.
    QTRY_VERIFY2(view->hasFocus(), modifiers ? "Shift+F6" : "F6");
    // With one pane the view keeps the focus.
    QTest::keyClick(view, key, modifiers);
    QVERIFY(view->hasFocus());
  }
  QVERIFY(frame->IsCommandEnabled(ID_NEXT_PANE));
  QVERIFY(frame->IsCommandEnabled(ID_PREV_PANE));
}

void AppTest::numberBoxesShowWholeNumbersInFull()
{
  Fixture fixture;
  auto frame = fixture.start();
  // Every number box of every dialog opens with its default, readable and exact.
  for (const kelvora::OperationDescription& description : kelvora::operationCatalogue())
  {
    // An operation with no title is skipped, and so are fields that are not numbers, since only
    // numeric fields have a number box.
    if (description.title.empty())
    {
      continue;
    }
    COperationDialog dialog(description, frame->GetScene());
    for (const kelvora::OperationField& field : description.fields)
    {
      if (field.type != kelvora::FieldType::Integer && field.type != kelvora::FieldType::Real)
      {
        continue;
      }
      const QString text = dialog.GetNumberBox(field.option)->text();
      const QString where = QString::fromStdString(description.name + " --" + field.option);
      // Whole numbers must be written out: 1000000 and not 1e+06.
      if (field.defaultValue == std::floor(field.defaultValue))
      {
        QCOMPARE(text, QString::number(static_cast<qlonglong>(field.defaultValue)));
      }
      double value = 0;
      // Compared with == on purpose: reading the text back must give the very same double, or
      // opening a dialog and pressing OK would change a default.
      QVERIFY2(ParseDialogNumber(text, value) && value == field.defaultValue, qPrintable(where));
    }
  }
  COperationDialog resample(*kelvora::findOperation("subsample"), frame->GetScene());
  QCOMPARE(resample.GetNumberBox("points")->text(), QString("1000000"));

  // Values between the whole numbers keep every digit they need, and no more.
  const std::pair<double, QString> cases[] = { { 1000000, "1000000" }, { -250, "-250" },
    { 0.001, "0.001" }, { 0.1, "0.1" }, { 0.123456789, "0.123456789" }, { 2.5e-7, "2.5e-07" },
    { 1.0 / 3, "0.3333333333333333" } };
  for (const auto& [value, text] : cases)
  {
    QCOMPARE(DialogNumberText(value), text);
  }
}

void AppTest::numberBoxesTakeADecimalComma()
{
  // A table of what a user may type, whatever the language of the desktop.
  const std::pair<QString, double> accepted[] = { { "0.5", 0.5 }, { "0,5", 0.5 }, { " 12 ", 12 },
    { "-1,25", -1.25 }, { "1e3", 1000 } };
  for (const auto& [text, expected] : accepted)
  {
    double value = 0;
    QVERIFY2(ParseDialogNumber(text, value), qPrintable(text));
    QCOMPARE(value, expected);
  }
  // Refused: no number at all, more than one separator or a blank within the digits, where the
  // meaning would be a guess, and values that are not finite. 1e999 is well formed but too large
  // for a double.
  for (const QString text : { "", "abc", "1,000,000", "1.000,5", "1 000", "nan", "inf", "1e999" })
  {
    double value = 0;
    QVERIFY2(!ParseDialogNumber(text, value), qPrintable(text));
  }

  // The dialog takes "0,5" as 0.5 on OK.
  Fixture fixture;
  auto frame = fixture.start();
  frame->GetScene().CreateSurface(fixtures::sphere(), "head");
  COperationDialog dialog(*kelvora::findOperation("smooth"), frame->GetScene());
  kelvora::ScopedUserMessageCapture messages;
  dialog.GetNumberBox("relaxation")->setText("0,5");
  dialog.accept();
  // An empty prompt means that the form took the value. The next check makes sure it was taken as
  // 0.5 and not as 0 or 5.
  QCOMPARE(dialog.GetLastPrompt(), QString());
  QCOMPARE(dialog.GetValues().real("relaxation"), 0.5);
}

void AppTest::cameraPresetsSetDirectionAndViewUp()
{
  Fixture fixture;
  auto frame = fixture.start();
  // An off-centre box, so that a preset that only turns the camera would leave it out of view.
  vtkSmartPointer<vtkPolyData> box = fixtures::triangulatedBox();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(box, "box");
  // Moves the actor and not its points, so the framing has to use the place in the scene and not
  // the raw data.
  scene.GetActor(0)->SetPosition(40, -25, 10);
  vtkCamera* camera = scene.GetRenderer()->GetActiveCamera();
  // About 0.577, so that (-third, -third, -third) has length 1, as the camera's direction has.
  const double third = 1 / std::sqrt(3.0);
  struct Preset
  {
    int id;
    const char* name;
    double direction[3]; ///< of projection: from the camera towards the focal point
    double viewUp[3];
  };
  // Front looks along -z, so the camera stands on the +z side; Left looks along +x from the -x
  // side. Top and Bottom look along y, where y cannot be up as well, so they use z.
  const Preset presets[] = {
    { ID_CAMERA_FRONT, "Front", { 0, 0, -1 }, { 0, 1, 0 } },
    { ID_CAMERA_BACK, "Back", { 0, 0, 1 }, { 0, 1, 0 } },
    { ID_CAMERA_LEFT, "Left", { 1, 0, 0 }, { 0, 1, 0 } },
    { ID_CAMERA_RIGHT, "Right", { -1, 0, 0 }, { 0, 1, 0 } },
    { ID_CAMERA_TOP, "Top", { 0, -1, 0 }, { 0, 0, 1 } },
    { ID_CAMERA_BOTTOM, "Bottom", { 0, 1, 0 }, { 0, 0, 1 } },
    { ID_CAMERA_ISOMETRIC, "Isometric", { -third, -third, -third }, { 0, 1, 0 } },
  };
  for (const Preset& preset : presets)
  {
    camera->SetPosition(3, 7, -2); // somewhere else first
    // A view up that no preset uses, so a preset that forgot to set it would be noticed.
    camera->SetViewUp(1, 0, 0);
    QVERIFY(frame->RunCommand(preset.id));
    const double* direction = camera->GetDirectionOfProjection();
    const double* up = camera->GetViewUp();
    for (int k = 0; k < 3; ++k)
    {
      QVERIFY2(std::abs(direction[k] - preset.direction[k]) < 1e-9, preset.name);
      // The camera returns the view up as it was set, not squared to the line of sight, so
      // Isometric also gives (0, 1, 0).
      QVERIFY2(std::abs(up[k] - preset.viewUp[k]) < 1e-9, preset.name);
    }
    // The reset afterwards brings the whole box into view: its centre is on the line of sight.
    double bounds[6];
    // These bounds include the actor's position, which makes their centre comparable with the
    // focal point.
    scene.GetActor(0)->GetBounds(bounds);
    const double centre[3] = { (bounds[0] + bounds[1]) / 2, (bounds[2] + bounds[3]) / 2,
      (bounds[4] + bounds[5]) / 2 };
    const double* focal = camera->GetFocalPoint();
    for (int k = 0; k < 3; ++k)
    {
      QVERIFY2(std::abs(focal[k] - centre[k]) < 1e-6, preset.name);
    }
  }
}

void AppTest::scalarBarLabelsStayInTheView()
{
  Fixture fixture;
  auto frame = fixture.start();
  QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
  C3DScene& scene = frame->GetScene();
  // One-component values switch the bar on; wide labels at both ends.
  scene.CreateSurface(fixtures::pointCloudWithScalars({ -1234.5678, 0, 98765.4321 }), "values");
  QVERIFY(scene.GetScalarBarVisible());
  frame->GetView().Redraw();

  vtkNew<vtkWindowToImageFilter> grab;
  grab->SetInput(frame->GetView().GetRenderWindow());
  grab->ReadFrontBufferOff();
  grab->Update();
  vtkImageData* image = grab->GetOutput();
  // With this variable set, the picture is also saved to that folder as scalarbar.png; without it
  // the test writes no picture.
  if (const char* folder = std::getenv("KELVORA_SCREENSHOT_DIR"))
  {
    vtkNew<vtkPNGWriter> png;
    png->SetInputData(image);
    png->SetFileName((std::string(folder) + "/scalarbar.png").c_str());
    png->Write();
  }
  int dimensions[3];
  image->GetDimensions(dimensions);
  // The labels are grey on black: find the rows (counted from the bottom) that hold label
  // pixels in the left part of the view, where the bar stands.
  auto* bytes = static_cast<unsigned char*>(image->GetScalarPointer());
  const int components = image->GetNumberOfScalarComponents();
  // Starts below the lowest row, and the other limit starts above the highest, so the first grey
  // pixel sets both. If there is none, highest stays -1 and the check below reports missing
  // labels.
  int highest = -1;
  int lowest = dimensions[1];
  for (int y = 0; y < dimensions[1]; ++y)
  {
    for (int x = 0; x < dimensions[0] / 3; ++x)
    {
      const unsigned char* p = bytes + (static_cast<vtkIdType>(y) * dimensions[0] + x) * components;
      // Bright enough and with its three channels less than 8 apart: (128, 128, 128) counts, while
      // the colours of the bar such as (255, 0, 0) do not. The bytes become int in the
      // subtraction, so a negative difference is handled correctly.
      const bool grey = p[0] > 40 && std::abs(p[0] - p[1]) < 8 && std::abs(p[1] - p[2]) < 8;
      if (grey)
      {
        highest = std::max(highest, y);
        lowest = std::min(lowest, y);
      }
    }
  }
  QVERIFY2(highest >= 0, "no scalar bar labels drawn");
  // The top label ends below the top edge, with room to spare.
  const int topMargin = dimensions[1] - 1 - highest;
  QVERIFY2(topMargin >= 3, qPrintable(QString("top label %1 pixels from the edge").arg(topMargin)));
  QVERIFY(lowest > 0);
}

namespace
{
/// Counts the paint events a widget receives while the frame runs a command in the background.
class PaintsWhileRunning : public QObject
{
public:
  // Install the object as an event filter on the widget to be watched. It keeps a reference to the
  // window, which must therefore outlive it.
  explicit PaintsWhileRunning(const CMainFrame& frame)
    : frame_(frame)
  {
  }
  int count = 0;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    // Paints before or after a run do not count, so a count above zero proves that the event loop
    // kept drawing while the command worked.
    if (event->type() == QEvent::Paint && frame_.IsOperationRunning())
    {
      ++count;
    }
    // Passes the event on, so the watched widget still paints as usual.
    return QObject::eventFilter(watched, event);
  }

private:
  const CMainFrame& frame_;
};

/// What must not change when a command is cancelled, and what a background run must give as a
/// direct one does: names, points (bit for bit), poses and colours of every surface.
struct SceneSnapshot
{
  std::vector<std::string> names;
  // One list per surface, holding x, y and z of each point in turn.
  std::vector<std::vector<double>> points;
  // Nineteen numbers per surface: the sixteen of the actor's matrix, row by row, then the three of
  // its colour.
  std::vector<std::vector<double>> posesAndColours;
  // Compares without any tolerance, so even a change in the last digit of a point counts as a
  // difference.
  bool operator==(const SceneSnapshot& other) const
  {
    return names == other.names && points == other.points &&
      posesAndColours == other.posesAndColours;
  }
};

SceneSnapshot snapshotOf(C3DScene& scene)
{
  SceneSnapshot snapshot;
  for (int index = 0; index < scene.GetNumberOfSurfaces(); ++index)
  {
    snapshot.names.push_back(scene.GetSurfaceName(index));
    vtkPolyData* polyData = scene.GetPolyData(index);
    std::vector<double> points;
    for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i)
    {
      const double* p = polyData->GetPoint(i);
      // Copied at once, because the pointer that GetPoint returns is good only until the next
      // call.
      points.insert(points.end(), p, p + 3);
    }
    snapshot.points.push_back(std::move(points));
    std::vector<double> look;
    vtkMatrix4x4* matrix = scene.GetActor(index)->GetMatrix();
    for (int k = 0; k < 16; ++k)
    {
      // Turns the running number into row and column: 7 gives row 1, column 3, which is the shift
      // in y.
      look.push_back(matrix->GetElement(k / 4, k % 4));
    }
    const double* colour = scene.GetActor(index)->GetProperty()->GetColor();
    look.insert(look.end(), colour, colour + 3);
    snapshot.posesAndColours.push_back(std::move(look));
  }
  return snapshot;
}

/// A large surface (about 160,000 points) and a small moved one.
void addLargeScene(C3DScene& scene, vtkPolyData* large)
{
  // The order fixes the indices: the large surface is 0, which the smooth form takes by default,
  // and the small one is 1. The move and turn of the second make its matrix differ from the
  // identity, so a lost pose would show in a snapshot.
  scene.CreateSurface(large, "head");
  scene.CreateSurface(fixtures::sphere(2, 16), "skull");
  scene.GetActor(1)->SetPosition(1, 2, 3);
  scene.GetActor(1)->SetOrientation(0, 30, 0);
}
} // namespace

void AppTest::backgroundRunRepaintsAndMatchesADirectRun()
{
  Fixture fixture;
  auto frame = fixture.start();
  QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
  C3DScene& scene = frame->GetScene();
  auto large = fixtures::sphere(1, 400);
  addLargeScene(scene, large);
  const std::string dropped = fixture.writeSurface("dropped.vtk", fixtures::triangle());
  kelvora::ScopedUserMessageCapture messages;

  PaintsWhileRunning paints(*frame);
  QWidget* view = frame->GetView().GetRenderWidget();
  view->installEventFilter(&paints);
  bool running = false;
  bool sceneCommandsWait = false;
  bool viewCommandsWork = false;
  int surfacesWhileRunning = -1;
  bool propertiesLocked = false;
  // Opened before the run, because the test wants to see this dialog locked during the run and
  // usable again afterwards.
  QVERIFY(frame->RunCommand(ID_OPTIONS_OBJECTPROPERTIES));
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      // The timer is started while the form is still open and fires when the event loop next runs,
      // which is during the command. The observations go into local variables and are checked
      // after the run.
      if (qobject_cast<COperationDialog*>(&dialog))
      {
        // Runs once the command has started: the user turns the view and drops a file.
        QTimer::singleShot(0, frame.get(),
          [&]
          {
            running = frame->IsOperationRunning();
            sceneCommandsWait = !frame->IsCommandEnabled(ID_FILE_OPENFILE) &&
              !frame->IsCommandEnabled(ID_PROCESS_COMPARE) &&
              !frame->IsCommandEnabled(ID_MANIPULATE_SMOOTH) &&
              !frame->IsCommandEnabled(ID_FILE_CLOSEALL) &&
              !frame->IsCommandEnabled(ID_OPTIONS_OBJECTPROPERTIES);
            // View commands must still work during a run. The axes are switched twice, which
            // leaves them as they were.
            viewCommandsWork = frame->RunCommand(ID_CAMERA_FRONT + 1) &&
              frame->RunCommand(ID_VIEW_AXES) && frame->RunCommand(ID_VIEW_AXES);
            // The drop is accepted but has to wait: the count read next must still be 2, and the
            // file appears only after the result.
            frame->LoadDroppedFiles({ QUrl::fromLocalFile(QString::fromStdString(dropped)) });
            surfacesWhileRunning = scene.GetNumberOfSurfaces();
            propertiesLocked = !frame->GetPropertiesDialog()->isEnabled();
            view->update();
          });
      }
      dialog.accept();
      return dialog.result();
    });
  // Returns once the run is over, its result added and the waiting file loaded, so the checks
  // below need no further waiting.
  frame->RunOperationCommand("smooth");

  QVERIFY(running);
  QVERIFY(paints.count > 0);
  QVERIFY(sceneCommandsWait);
  QVERIFY(viewCommandsWork);
  QCOMPARE(surfacesWhileRunning, 2);
  QVERIFY(propertiesLocked);
  QVERIFY(frame->GetPropertiesDialog()->isEnabled());
  QVERIFY(!frame->IsOperationRunning());
  QVERIFY(frame->IsCommandEnabled(ID_PROCESS_COMPARE));
  QCOMPARE(frame->GetStatusText(), QString("Smooth: done"));
  QCOMPARE(QString::fromStdString(messages.text()), QString());

  // The same command run directly on the same scene gives the same surfaces; the dropped file
  // was loaded after the result had been added.
  C3DScene direct(fixture.folder.folder());
  addLargeScene(direct, large);
  const kelvora::OperationDescription* smooth = kelvora::findOperation("smooth");
  // The form was accepted untouched, so the default values here are the ones the background run
  // used.
  QVERIFY(smooth->run(direct, kelvora::defaultValues(*smooth)));
  QVERIFY(direct.LoadFile(dropped));
  // The two inputs, the smoothed surface and the dropped file, in that order. The direct scene is
  // built in the same order, since the snapshots compare by index.
  QCOMPARE(scene.GetNumberOfSurfaces(), 4);
  QCOMPARE(scene.GetSurfaceName(2), direct.GetSurfaceName(2));
  QVERIFY(snapshotOf(scene) == snapshotOf(direct));
}

void AppTest::cancelLeavesTheSceneAsItWas()
{
  auto large = fixtures::sphere(1, 400);
  for (const QString way : { "button", "Escape", "closing the window" })
  {
    Fixture fixture;
    auto frame = fixture.start();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(frame.get()));
    C3DScene& scene = frame->GetScene();
    addLargeScene(scene, large);
    // Taken after the scene is complete and before the command, so any trace of the cancelled run
    // shows as a difference.
    const SceneSnapshot before = snapshotOf(scene);
    kelvora::ScopedUserMessageCapture messages;

    PaintsWhileRunning paints(*frame);
    QWidget* view = frame->GetView().GetRenderWidget();
    view->installEventFilter(&paints);
    frame->SetDialogRunner(
      [&](QDialog& dialog)
      {
        if (auto* form = qobject_cast<COperationDialog*>(&dialog))
        {
          // Far more iterations than the test waits for, of the method that stops when asked
          // to (the toolkit's windowed sinc filter does not).
          form->GetChoice("method")->button(0)->setChecked(true);
          form->GetNumberBox("iterations")->setText("1000000");
        }
        dialog.accept();
        return dialog.result();
      });
    // Once the window has repainted during the run, the user stops it.
    bool stopped = false;
    QTimer user;
    user.setInterval(20);
    connect(&user, &QTimer::timeout, frame.get(),
      [&]
      {
        // The timer goes on firing every 20 ms, so ticks before the run and after the stop are
        // ignored.
        if (!frame->IsOperationRunning() || stopped)
        {
          return;
        }
        // Asks for a repaint and tries again at the next tick, so the stop always comes in the
        // middle of a run that has been seen to draw.
        if (paints.count == 0)
        {
          view->update();
          return;
        }
        // Set before the click, key or close, because these can run further events, and a second
        // tick must not stop the run twice.
        stopped = true;
        if (way == "button")
        {
          QVERIFY(frame->GetCancelButton()->isVisible());
          QTest::mouseClick(frame->GetCancelButton(), Qt::LeftButton);
        }
        else if (way == "Escape")
        {
          QTest::keyClick(view, Qt::Key_Escape);
        }
        else
        {
          frame->close();
        }
      });
    user.start();
    frame->RunOperationCommand("smooth");
    user.stop();

    QVERIFY2(stopped, qPrintable(way));
    QCOMPARE(frame->GetStatusText(), QString("Cancelled"));
    // The request has to be cleared once it has been obeyed, or it would still stand when the next
    // command starts.
    QVERIFY(!kelvora::interruptRequested());
    QVERIFY(!frame->IsOperationRunning());
    QVERIFY(!frame->GetCancelButton()->isVisible());
    // A cancel is the user's wish and not a failure, so it shows in the status bar and opens no
    // message.
    QCOMPARE(QString::fromStdString(messages.text()), QString());
    QVERIFY2(snapshotOf(scene) == before, qPrintable(way));
    if (way == "closing the window")
    {
      // A close during a run first cancels it; the window goes only afterwards, through the event
      // loop, so the test waits for it.
      QTRY_VERIFY(!frame->isVisible());
    }
  }
}

void AppTest::backgroundFailureShowsItsMessageAfterwards()
{
  Fixture fixture;
  auto frame = fixture.start();
  C3DScene& scene = frame->GetScene();
  scene.CreateSurface(fixtures::sphere(1, 8), "head");
  const SceneSnapshot before = snapshotOf(scene);
  // The program's sink opens a box: it must only ever be called on this thread.
  QStringList shown;
  bool elsewhere = false;
  const std::thread::id thisThread = std::this_thread::get_id();
  kelvora::UserMessageSink previous = kelvora::setUserMessageSink(
    [&](kelvora::MessageSeverity, const std::string& text)
    {
      shown << QString::fromStdString(text);
      // Once true it stays true, so a single call from another thread is enough to fail the test,
      // whatever calls follow.
      elsewhere = elsewhere || std::this_thread::get_id() != thisThread;
    });
  frame->SetDialogRunner(
    [&](QDialog& dialog)
    {
      dialog.accept();
      return dialog.result();
    });
  // The sphere has no values to filter, so the operation fails while it runs, after the form has
  // been accepted.
  frame->RunOperationCommand("scalar-filter");
  // Put back before the first check, since a failing check leaves the function and the sink would
  // go on referring to variables that no longer exist.
  kelvora::setUserMessageSink(previous);

  QVERIFY(!elsewhere);
  QCOMPARE(shown, QStringList{ "Selected object does not contain scalar values" });
  QCOMPARE(frame->GetStatusText(), QString("Scalar Filtering: failed"));
  QVERIFY(snapshotOf(scene) == before);
}

int main(int argc, char* argv[])
{
  // The default format must be set before the application object exists, so that the OpenGL
  // contexts are created with what the toolkit's widget needs.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  QApplication application(argc, argv);
  AppTest test;
  // The result is the number of failed tests, so the process ends with 0 only when all passed.
  // Arguments go to Qt Test, which can run single tests by name.
  return QTest::qExec(&test, argc, argv);
}

#include "AppTest.moc"
