#include "app/tarnwick.h"
#include "app/window1.h"
#include "platform/qtplatform.h"

int main(int argc, char** argv) {
    Tarnwick app(argc, argv);
    QtPlatform platform;
    Window1 window(platform);
    window.show();
    return app.exec();
}
