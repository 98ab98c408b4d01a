// Kelvora: the dialog of a processing command, built from its description.
#include "COperationDialog.h"

#include "C3DScene.h"
#include "Dialogs.h"
#include "UserMessage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

//------------------------------------------------------------------------------
QString DialogNumberText(double value)
{
  // Whole numbers in full ("1000000", not "1e+06"); others with the fewest digits that read back
  // as the same double, so that a value taken from the data (a scalar range) is not rounded.
  constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53
  // The size limit keeps the cast to qlonglong in range and sends infinity to the general form
  // below; an undefined value gets there too, because it never equals its own floor. So 1000000.0
  // gives "1000000", while 0.1 and 1e300 are left to the shortest form.
  if (value == std::floor(value) && std::abs(value) <= kLargestExactInteger)
  {
    return QString::number(static_cast<qlonglong>(value));
  }
  // QString::number writes a decimal point whatever the user's locale, which is the form
  // ParseDialogNumber reads.
  return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

//------------------------------------------------------------------------------
namespace
{
/// The box properties that remember the exact value behind a short text.
constexpr const char* kExactValue = "kelvoraExactValue";
// The text that was shown together with the exact value; ReadDialogNumber compares it with the box
// to find out whether the user has typed something else since.
constexpr const char* kExactText = "kelvoraExactText";
/// Significant digits of a measured value in a box.
constexpr int kShownDigits = 6;
} // namespace

void SetDialogMeasuredNumber(QLineEdit* box, double value)
{
  // The full text stays when it has at most nine characters, so "1234.5678" is shown whole. The
  // eleven characters of 0.123456789 are cut to "0.123457", and 1234567890 becomes "1.23457e+09".
  const QString exact = DialogNumberText(value);
  const QString shown =
    exact.size() > kShownDigits + 3 ? QLocale::c().toString(value, 'g', kShownDigits) : exact;
  box->setText(shown);
  box->setProperty(kExactValue, value);
  // Remember the short text and not the full one, since the short one is what the box holds and
  // what a later read has to match.
  box->setProperty(kExactText, shown);
}

bool ReadDialogNumber(const QLineEdit* box, double& value)
{
  // The isValid test is needed for boxes that never got a measured value: their missing property
  // reads as an empty string, which would equal an emptied box and pass it off as the number 0.
  // Typing the same short text again brings back the exact value.
  if (box->property(kExactText).isValid() && box->property(kExactText).toString() == box->text())
  {
    value = box->property(kExactValue).toDouble();
    return true;
  }
  return ParseDialogNumber(box->text(), value);
}

//------------------------------------------------------------------------------
bool ParseDialogNumber(const QString& text, double& value)
{
  // The boxes show a decimal point whatever the user's language; a user who writes a decimal
  // comma means the same number. A box holds one number, so a lone comma is never a separator.
  QString number = text.trimmed();
  // "0,5" becomes "0.5" and "1,234" becomes 1.234. Text with two commas, or with a comma and a
  // point such as "1,234.5", keeps its commas and is refused below.
  if (number.count(',') == 1 && !number.contains('.'))
  {
    number.replace(',', '.');
  }
  QLocale classic = QLocale::c();
  // Without this option the C locale would take the comma in "1,234.5" for a thousands separator
  // and return 1234.5.
  classic.setNumberOptions(QLocale::RejectGroupSeparator);
  bool isNumber = false;
  value = classic.toDouble(number, &isNumber);
  // The conversion also accepts words such as "inf" and "nan", hence the test for a finite number.
  // `value` is overwritten even when the result is false, so callers must look at the result
  // first.
  return isNumber && std::isfinite(value);
}

//------------------------------------------------------------------------------
COperationDialog::COperationDialog(
  const kelvora::OperationDescription& description, const C3DScene& scene, QWidget* parent)
  : QDialog(parent)
  , description_(description)
  , scene_(scene)
{
  setWindowTitle(QString::fromStdString(description.title));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  layout->addLayout(form);
  // One pass builds the rows in the order of the description and enters the widgets in the maps
  // under the field's option. GetValues, accept and the Get... accessors find them through these
  // maps, so a field that is not entered there takes no part in them.
  for (const kelvora::OperationField& field : description.fields)
  {
    const QString label = QString::fromStdString(field.label);
    switch (field.type)
    {
      case kelvora::FieldType::Surface:
      {
        auto* list = new QComboBox(this);
        FillSurfaceList(list, scene);
        const int preselected = static_cast<int>(field.defaultValue);
        // A default beyond the end of the list clears the selection that filling the list made.
        // With one surface in the scene, a target field whose default is 1 starts empty, and
        // GetValues reports -1 for it.
        list->setCurrentIndex(preselected < list->count() ? preselected : -1);
        form->addRow(label, list);
        surfaceLists_[field.option] = list;
        if (description.fillsScalarRange)
        {
          // Only a pick by the user fills the range, not the selection the dialog opens with.
          connect(list, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { FillScalarRange(index); });
        }
        break;
      }
      case kelvora::FieldType::Check:
      {
        auto* box = new QCheckBox(label, this);
        box->setChecked(field.defaultValue != 0);
        form->addRow(box);
        checkBoxes_[field.option] = box;
        break;
      }
      case kelvora::FieldType::Choice:
      {
        auto* groupBox = new QGroupBox(this);
        // At most three choices side by side, so that a long list (the reconstruction's six
        // input types) keeps the dialog narrower than a small screen.
        auto* grid = new QGridLayout(groupBox);
        // The button ids are the positions in `choices`, because GetValues hands checkedId on as
        // the value of the option.
        auto* group = new QButtonGroup(groupBox);
        constexpr int kChoicesPerRow = 3;
        for (std::size_t k = 0; k < field.choices.size(); ++k)
        {
          auto* button = new QRadioButton(QString::fromStdString(field.choices[k]), groupBox);
          // A default that matches no position leaves all buttons unchecked, and GetValues then
          // reports -1.
          button->setChecked(static_cast<int>(k) == static_cast<int>(field.defaultValue));
          group->addButton(button, static_cast<int>(k));
          // With three to a row, choice 4 lands in row 1, column 1.
          grid->addWidget(
            button, static_cast<int>(k) / kChoicesPerRow, static_cast<int>(k) % kChoicesPerRow);
        }
        form->addRow(groupBox);
        choices_[field.option] = group;
        break;
      }
      case kelvora::FieldType::Integer:
      case kelvora::FieldType::Real:
      {
        auto* box = new QLineEdit(DialogNumberText(field.defaultValue), this);
        // A single number is stored as a list of one box, so that accept and GetValues can treat
        // numbers and points through the same map.
        numberBoxes_[field.option] = { box };
        if (!field.estimate)
        {
          form->addRow(label, box);
          break;
        }
        auto* row = new QHBoxLayout();
        row->addWidget(box);
        auto* button = new QPushButton(QString::fromStdString(field.estimateLabel), this);
        // Otherwise pressing Enter in a number box could trigger the estimate instead of OK.
        button->setAutoDefault(false);
        row->addWidget(button);
        form->addRow(label, row);
        estimateButtons_[field.option] = button;
        // The captured reference leads to the element in the description's field list, not to the
        // loop variable, so it stays good after the constructor. The description, which the dialog
        // keeps by reference too, must therefore outlive the dialog unchanged.
        connect(button, &QPushButton::clicked, this, [this, &field] { FillEstimate(field); });
        break;
      }
      case kelvora::FieldType::Point:
      {
        // Such a point gets no entry in numberBoxes_: accept skips it and GetValues leaves it
        // unset, so the caller has to supply it.
        if (!field.defaultPoint)
        {
          break; // taken from the view (cut plane, camera), not asked for
        }
        auto* row = new QHBoxLayout();
        std::vector<QLineEdit*> boxes;
        for (int k = 0; k < 3; ++k)
        {
          const double value =
            field.defaultPoint ? (*field.defaultPoint)[static_cast<std::size_t>(k)] : 0.0;
          auto* box = new QLineEdit(DialogNumberText(value), this);
          row->addWidget(box);
          boxes.push_back(box);
        }
        form->addRow(label, row);
        // The order of the boxes is the order of the coordinates, and the count of three is how
        // GetValues tells a point from a single number.
        numberBoxes_[field.option] = boxes;
        break;
      }
    }
  }
  if (!description.note.empty())
  {
    auto* note = new QLabel(QString::fromStdString(description.note), this);
    note->setWordWrap(true);
    layout->addWidget(note);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // accept is overridden here, so OK goes through the check of the numbers before the dialog
  // closes.
  connect(buttons, &QDialogButtonBox::accepted, this, &COperationDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &COperationDialog::reject);
  layout->addWidget(buttons);
}

//------------------------------------------------------------------------------
void COperationDialog::FillScalarRange(int index)
{
  double range[2] = { 0, 0 };
  // A surface without a range sets both ends to 0, so that the range of the surface picked before
  // does not stay in the boxes.
  if (!scene_.GetScalarRange(index, range))
  {
    range[0] = range[1] = 0;
  }
  // The boxes are found by the option names "low" and "high"; a description that lacks one of them
  // simply has that end skipped.
  if (QLineEdit* low = GetNumberBox("low"))
  {
    low->setText(DialogNumberText(range[0]));
  }
  if (QLineEdit* high = GetNumberBox("high"))
  {
    high->setText(DialogNumberText(range[1]));
  }
}

//------------------------------------------------------------------------------
void COperationDialog::FillEstimate(const kelvora::OperationField& field)
{
  // The estimate reads the other fields as they are now (the selected surface); a failure has
  // shown its reason and leaves the box as it was.
  double value = 0;
  QLineEdit* box = GetNumberBox(field.option);
  // GetValues runs before the numbers have been checked, so an unreadable box reaches the estimate
  // as 0 rather than stopping it.
  if (box && field.estimate(scene_, GetValues(), value))
  {
    SetDialogMeasuredNumber(box, value);
  }
}

//------------------------------------------------------------------------------
void COperationDialog::accept()
{
  for (const kelvora::OperationField& field : description_.fields)
  {
    // Surface lists, check boxes, choices and points taken from the view have no number boxes and
    // need no check.
    const auto boxes = numberBoxes_.find(field.option);
    if (boxes == numberBoxes_.end())
    {
      continue;
    }
    for (QLineEdit* box : boxes->second)
    {
      double value = 0;
      const bool isNumber = ReadDialogNumber(box, value);
      // The range is checked just for text that could be read; an empty prompt means that the
      // value fits. Checking stops at the first box that fails, so the user gets one message at a
      // time.
      std::string prompt = isNumber ? kelvora::checkFieldValue(field, value) : "";
      if (!isNumber)
      {
        prompt = field.type == kelvora::FieldType::Integer ? "Please enter an integer."
                                                           : "Please enter a number.";
      }
      if (!prompt.empty())
      {
        lastPrompt_ = QString::fromStdString(prompt);
        kelvora::showUserMessage(kelvora::MessageSeverity::Warning, prompt);
        // Focus and selection go to the refused box, so that typing replaces its content at once.
        box->setFocus();
        box->selectAll();
        return;
      }
    }
  }
  // Forget an earlier refusal, so that GetLastPrompt is empty after a successful OK.
  lastPrompt_.clear();
  QDialog::accept();
}

//------------------------------------------------------------------------------
kelvora::OperationValues COperationDialog::GetValues() const
{
  kelvora::OperationValues values;
  for (const auto& [option, list] : surfaceLists_)
  {
    values.set(option, list->currentIndex());
  }
  for (const auto& [option, box] : checkBoxes_)
  {
    values.set(option, box->isChecked() ? 1 : 0);
  }
  for (const auto& [option, group] : choices_)
  {
    values.set(option, group->checkedId());
  }
  // Text that is not a number counts as 0. After a successful OK this cannot come from a box left
  // as it was checked, but it can while the dialog is still being filled in.
  const auto number = [](const QLineEdit* box)
  {
    double value = 0;
    return ReadDialogNumber(box, value) ? value : 0.0;
  };
  for (const auto& [option, boxes] : numberBoxes_)
  {
    if (boxes.size() == 3)
    {
      values.setPoint(option, { number(boxes[0]), number(boxes[1]), number(boxes[2]) });
    }
    else
    {
      values.set(option, number(boxes[0]));
    }
  }
  return values;
}

//------------------------------------------------------------------------------
QComboBox* COperationDialog::GetSurfaceList(const std::string& option) const
{
  const auto found = surfaceLists_.find(option);
  return found == surfaceLists_.end() ? nullptr : found->second;
}

//------------------------------------------------------------------------------
QCheckBox* COperationDialog::GetCheckBox(const std::string& option) const
{
  const auto found = checkBoxes_.find(option);
  return found == checkBoxes_.end() ? nullptr : found->second;
}

//------------------------------------------------------------------------------
QLineEdit* COperationDialog::GetNumberBox(const std::string& option, int component) const
{
  const auto found = numberBoxes_.find(option);
  // A negative or too large component gives null, as an unknown option does; a single number has
  // just component 0.
  if (found == numberBoxes_.end() || component < 0 ||
    static_cast<std::size_t>(component) >= found->second.size())
  {
    return nullptr;
  }
  return found->second[static_cast<std::size_t>(component)];
}

//------------------------------------------------------------------------------
QButtonGroup* COperationDialog::GetChoice(const std::string& option) const
{
  const auto found = choices_.find(option);
  return found == choices_.end() ? nullptr : found->second;
}

//------------------------------------------------------------------------------
QPushButton* COperationDialog::GetEstimateButton(const std::string& option) const
{
  const auto found = estimateButtons_.find(option);
  return found == estimateButtons_.end() ? nullptr : found->second;
}

//------------------------------------------------------------------------------
ICPDialog::ICPDialog(const C3DScene& scene, QWidget* parent)
  : COperationDialog(*kelvora::findOperation("icp"), scene, parent)
{
}

//------------------------------------------------------------------------------
CRemeshDialog::CRemeshDialog(const C3DScene& scene, QWidget* parent)
  : COperationDialog(*kelvora::findOperation("remesh"), scene, parent)
{
}
