// What keyquill's start-up is measured against: the least a Qt Widgets program with a main window and a menu does
// to show itself.

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QMainWindow window;
  QMenu* file = window.menuBar()->addMenu("&File");
  file->addAction("E&xit", &application, &QApplication::quit);
  window.show();
  return application.exec();
}
