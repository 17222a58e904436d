/* A host that defines functions of its own under names the library also
** exports (LoadFile, GetTickCount): the library's own calls must still reach
** its own functions. The host's versions live in host_symbols_host.c, which
** does not see qmfv.h, as in a host with its own meaning for these names. */
#include "qmfv.h"

#include <stdio.h>

extern int host_loadfile_calls;

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "host_symbols.bmp";
  unsigned char pixels[8 * 4];
  for (int i = 0; i < 32; ++i) pixels[i] = (unsigned char)(i * 7);
  if (WriteBitmap(pixels, 8, 4, path) == 0) {
    fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  /* LoadBitmapFile reads the file through the library's LoadFile. */
  unsigned char back[8 * 4] = {0};
  unsigned w = 0, h = 0;
  const int n = LoadBitmapFile(path, back, &w, &h);
  remove(path);
  if (n != 32 || w != 8 || h != 4 || back[31] != pixels[31] || back[1] != pixels[1]) {
    fprintf(stderr, "LoadBitmapFile gave %d (%u x %u): the host's LoadFile was used\n", n, w, h);
    return 1;
  }
  if (host_loadfile_calls != 0) {
    fprintf(stderr, "the library called the host's LoadFile %d times\n", host_loadfile_calls);
    return 1;
  }
  printf("the library's calls stay inside it\n");
  return 0;
}
