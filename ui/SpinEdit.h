#pragma once

#include <QAbstractSpinBox>

namespace ui {

// A whole-number field with up and down buttons. While the user types, its text may stray outside the range: the
// value is the integer the text spells (any other text counts as the minimum), and it is pulled to the nearer end
// of the range when set from outside and when the focus moves on. QSpinBox cannot be used for this: it will not
// let "2000" be typed when the maximum is 1200, and it puts the previous value back instead of the nearer end.
class SpinEdit : public QAbstractSpinBox {
  Q_OBJECT

 public:
  SpinEdit(int minValue, int maxValue, QWidget* parent);

  int Value() const;
  // The value pulled to the nearer end of the range, as it will be once the focus moves on; the text is left alone.
  int ValueInRange() const;
  // The value as it was last set, stepped or pulled into range: never one still being typed ("8" on the way to
  // "850"), which what runs meanwhile must not take.
  int AcceptedValue() const { return accepted_; }
  void SetValue(int value);
  void PullIntoRange();

  void stepBy(int steps) override;

 signals:
  // A key that may not be typed here was refused; the field beeps.
  void KeyRefused();
  // The text, and so the value, has changed: typed, stepped or set.
  void ValueChanged();

 protected:
  QValidator::State validate(QString& input, int& position) const override;
  StepEnabled stepEnabled() const override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool MayBeTyped(QChar character) const;
  bool Refuses(const QKeyEvent& event) const;

  int minValue_;
  int maxValue_;
  int accepted_;
};

}  // namespace ui
