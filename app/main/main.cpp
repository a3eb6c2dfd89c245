// The program's entry: only wires the shell together.
#include <QtGlobal>

#include "app/Quillbox.h"

int main(int argc, char** argv)
{
    // The program takes no arguments, so Qt gets none of the command line: its own options
    // (-style, -reverse, -qwindowgeometry, ...) would change the program from outside.
    // Window placement, activation and minimise detection need X11 (XWayland on a Wayland
    // session); Wayland itself is the fallback. A platform chosen with QT_QPA_PLATFORM wins.
    char name[] = "quillbox";
    char platformOption[] = "-platform";
    char platforms[] = "xcb;wayland";
    char* args[] = {argc > 0 && argv[0] ? argv[0] : name, platformOption, platforms, nullptr};
    int count = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? 3 : 1;
    args[count] = nullptr;
    return QuillboxMain(count, args);
}
