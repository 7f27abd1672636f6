#include "gui/tarnwick.h"
#include "gui/window1.h"
#include "gui/qtplatform.h"

int main(int argc, char** argv) {
    Tarnwick app(argc, argv);
    QtPlatform platform;
    Window1 window(platform);
    window.show();
    return app.exec();
}
