#pragma once

#include <QString>

class QAbstractButton;
class QWidget;

namespace ui {

// Gives `control` its name, by which tests and tools find it, and what a screen reader reads out for it: a
// description, and an accessible name where its caption does not say what it is (a text box, a slider).
void NameControl(QWidget& control, const char* objectName, const QString& description,
                 const QString& accessibleName = {});

// Return and Enter press `button` while it has the focus, as Space does, also outside dialogs.
void PressOnReturn(QAbstractButton& button);

}  // namespace ui
