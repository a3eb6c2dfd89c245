// The program with a slow save at its end: starts during its shutdown meet it still holding its
// lock, with acc.lst not yet written.
#include <QThread>

#include "app/Quillbox.h"

int main(int, char** argv)
{
    SetBeforeSaveHook([] { QThread::msleep(600); });
    char* args[] = {argv[0], nullptr};
    int count = 1;
    return QuillboxMain(count, args);
}
