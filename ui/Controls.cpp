/*
 * Turns a Return or Enter key press on a button into a click through an event filter, and sets the
 * texts a control is identified by.
 */
#include "ui/Controls.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace ui {
namespace {

class ReturnPresses : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // The keypad's Enter comes with the keypad modifier; Return with Ctrl or Alt is left to shortcuts.
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // A held key clicks once: its auto-repeats are swallowed without a click. The cast holds
    // because PressOnReturn installs this filter on buttons only.
    if (!key->isAutoRepeat()) static_cast<QAbstractButton*>(watched)->click();
    return true;
  }
};

}  // namespace

void NameControl(QWidget& control, const char* objectName, const QString& description,
                 const QString& accessibleName) {
  control.setObjectName(objectName);
  control.setAccessibleDescription(description);
  // Without a name given, the control keeps the one it has.
  if (!accessibleName.isEmpty()) control.setAccessibleName(accessibleName);
}

void PressOnReturn(QAbstractButton& button) {
  // The button owns its filter as parent, so both go together.
  button.installEventFilter(new ReturnPresses(&button));
}

}  // namespace ui
