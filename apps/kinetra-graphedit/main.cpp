// kinetra-graphedit: builds, plays and saves filter graphs on a canvas, and attaches to the
// graphs that other processes publish.
//
//   kinetra-graphedit [GRAPH.grf]       opens the graph file when one is given
#include <QApplication>

#include "GraphEditor.h"
#include "com/Com.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  CoInitialize(nullptr);
  int status = 0;
  {
    kinetra::graphedit::GraphEditor editor;
    if (argc > 1) editor.OpenGraphFile(QString::fromLocal8Bit(argv[1]));
    editor.show();
    status = app.exec();
  }
  CoUninitialize();
  return status;
}
