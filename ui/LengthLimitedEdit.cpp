#include "ui/LengthLimitedEdit.h"

#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QValidator>

#include <algorithm>

namespace ui {

// Sees every change before it is made; a change it refuses is undone by the text box.
class LengthLimitedEdit::Limit : public QValidator {
 public:
  explicit Limit(LengthLimitedEdit& edit) : QValidator(&edit), edit_(edit) {}

  State validate(QString& input, int&) const override {
    return input.size() > edit_.allowedLength_ ? Invalid : Acceptable;
  }

 private:
  const LengthLimitedEdit& edit_;
};

LengthLimitedEdit::LengthLimitedEdit(qsizetype typedLengthLimit, QWidget* parent)
    : QLineEdit(parent), typedLengthLimit_(typedLengthLimit) {
  setValidator(new Limit(*this));
}

bool LengthLimitedEdit::event(QEvent* event) {
  // Every change the user makes reaches the box through one of its own events (keys, input method, mouse, drop,
  // context menu). Such a change may not make the text longer than the limit, nor longer than it was before when
  // the program put in a longer one. Undo and redo only bring back texts the box has held, so they may.
  const auto* key = event->type() == QEvent::KeyPress ? static_cast<const QKeyEvent*>(event) : nullptr;
  const bool restores = key != nullptr && (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo));
  const QScopedValueRollback allowed(allowedLength_,
                                     restores ? kAnyLength : std::max(typedLengthLimit_, text().size()));
  return QLineEdit::event(event);
}

}  // namespace ui
