#include "mainwindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    // Command-line options are read here.
    window.Form_Load();
    window.show();
    return app.exec();
}
