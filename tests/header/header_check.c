/* The public header must compile as plain C; the program also links against
** the shared library to prove that a C host can use it. */
#include "qmfv.h"

#include <stdio.h>

int main(void) {
  unsigned char header[1280];
  ByteImage empty = {0, 0, NULL};
  int n = WriteBitmapHeader(header, 5, 2);
  if (n != 1078 || empty.data != NULL) return 1;
  printf("header ok\n");
  return 0;
}
