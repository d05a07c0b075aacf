/* Loads the library like a host and tells whether it offers service, then
 * which stand-in libraries are still mapped into the process. */
#include <stdio.h>
#include <string.h>

#include "mediameta.h"

int main(void) {
    MetadataExtractor* extractor = CreateMetadataExtractor();
    printf("service %d\n", extractor != NULL);
    DeleteMetadataExtractor(extractor);
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[4096], last[4096] = "";
    while (maps != NULL && fgets(line, sizeof line, maps)) {
        const char* path = strstr(line, "/stub-");
        if (path == NULL || strcmp(path, last) == 0) continue;
        strcpy(last, path);
        printf("mapped %s", path);
    }
    return 0;
}
