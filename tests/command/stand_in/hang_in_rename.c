/* Preloaded into the command: renaming a partial file onto a name that holds
 * "HANGWRITE" never comes back, so a worker is caught with its partial file;
 * onto one that holds "LANDED" it renames, then waits a second or until a
 * signal comes, so a run is caught with its picture in place and its report not
 * sent (in the command's own process, the reading thread takes no stop signal).
 * The file named by HANG_IN_RENAME_MARK, if set, is created once it waits. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName) {
    if (strstr(newName, "HANGWRITE") != NULL) {
        const char* mark = getenv("HANG_IN_RENAME_MARK");
        if (mark != NULL) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        for (;;) pause();
    }
    static int (*real)(int, const char*, int, const char*);
    if (real == NULL) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    const int renamed = real(oldFolder, oldName, newFolder, newName);
    if (strstr(newName, "LANDED") != NULL) {
        const char* mark = getenv("HANG_IN_RENAME_MARK");
        if (mark != NULL) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        sleep(1);
    }
    return renamed;
}
