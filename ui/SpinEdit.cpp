#include "ui/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cstdint>

namespace ui {

SpinEdit::SpinEdit(int minValue, int maxValue, QWidget* parent)
    : QAbstractSpinBox(parent), minValue_(minValue), maxValue_(maxValue), accepted_(minValue) {
  connect(this, &SpinEdit::KeyRefused, &QApplication::beep);
  connect(lineEdit(), &QLineEdit::textChanged, this, &SpinEdit::ValueChanged);
  SetValue(minValue);
}

int SpinEdit::Value() const {
  bool isInteger = false;
  const int value = text().toInt(&isInteger);
  return isInteger ? value : minValue_;
}

int SpinEdit::ValueInRange() const {
  return std::clamp(Value(), minValue_, maxValue_);
}

void SpinEdit::SetValue(int value) {
  accepted_ = std::clamp(value, minValue_, maxValue_);
  lineEdit()->setText(QString::number(accepted_));
}

void SpinEdit::PullIntoRange() {
  SetValue(ValueInRange());
}

void SpinEdit::stepBy(int steps) {
  // Wide enough that a typed value near the end of int cannot overflow before it is pulled into range.
  const std::int64_t stepped = std::int64_t{Value()} + steps;
  SetValue(static_cast<int>(std::clamp<std::int64_t>(stepped, minValue_, maxValue_)));
  selectAll();
}

QValidator::State SpinEdit::validate(QString& input, int&) const {
  // Pasted text obeys the same rule as typed keys.
  return std::all_of(input.cbegin(), input.cend(), [this](QChar c) { return MayBeTyped(c); }) ? QValidator::Acceptable
                                                                                               : QValidator::Invalid;
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
  const int value = Value();
  StepEnabled enabled = StepNone;
  if (value < maxValue_) enabled |= StepUpEnabled;
  if (value > minValue_) enabled |= StepDownEnabled;
  return enabled;
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
  if (Refuses(*event)) {
    event->accept();
    emit KeyRefused();
    return;
  }
  QAbstractSpinBox::keyPressEvent(event);
}

void SpinEdit::focusOutEvent(QFocusEvent* event) {
  // Only when the focus moves on within the window: a context menu or a switch to another window leaves a value
  // that is still being typed alone.
  if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) PullIntoRange();
  QAbstractSpinBox::focusOutEvent(event);
}

bool SpinEdit::MayBeTyped(QChar character) const {
  return (character >= u'0' && character <= u'9') || character == u'+' || character == u'-' ||
         QString(character) == locale().decimalPoint();
}

bool SpinEdit::Refuses(const QKeyEvent& event) const {
  // Enter too: the field has no use for it, and says so.
  if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) return true;
  // Shortcuts (copy, paste, select all...) type nothing; neither do control characters such as backspace.
  if (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = event.text();
  return std::any_of(text.cbegin(), text.cend(), [this](QChar c) { return c.isPrint() && !MayBeTyped(c); });
}

}  // namespace ui
