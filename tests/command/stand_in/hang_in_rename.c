/* Preloaded into the command: renaming a partial file onto a name that holds
 * "HANGWRITE" never comes back, so a worker is caught with its partial file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName) {
    while (strstr(newName, "HANGWRITE") != NULL) pause();
    static int (*real)(int, const char*, int, const char*);
    if (real == NULL) real = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(oldFolder, oldName, newFolder, newName);
}
