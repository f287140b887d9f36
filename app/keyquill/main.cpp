#include "ui/Application.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/Unit3.h"

int main(int argc, char* argv[]) {
  ui::Application application(argc, argv);
  application.setApplicationName("Keyquill");
  ui::TForm1 Form1;
  Form1.Form2 = new ui::TForm2(Form1);
  Form1.Form3 = new ui::TForm3(&Form1);
  Form1.show();
  return application.exec();
}
