#pragma once

#include <QLineEdit>

#include <limits>

namespace ui {

// A one-line text box in which typing (keys, input methods, pasting, dropping) stops at a length limit, while a
// longer text that the program puts in with setText() is kept and shown whole. QLineEdit's own maxLength cannot
// do this: it cuts setText() short too.
class LengthLimitedEdit : public QLineEdit {
  Q_OBJECT

 public:
  LengthLimitedEdit(qsizetype typedLengthLimit, QWidget* parent);

 protected:
  bool event(QEvent* event) override;

 private:
  class Limit;

  static constexpr qsizetype kAnyLength = std::numeric_limits<qsizetype>::max();

  qsizetype typedLengthLimit_;
  qsizetype allowedLength_ = kAnyLength;  // the longest text the change under way may leave
};

}  // namespace ui
