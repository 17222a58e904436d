/* A host program built against an installed (or embedded) qmfv: it checks
** that the header it compiled with and the library it loaded agree, and that
** the library answers through its C interface. Prints one line and exits 0. */
#include <qmfv.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  int major = 0, minor = 0, patch = 0;
  const char *text = QMFVVersion(&major, &minor, &patch);
  if (major != QMFV_VERSION_MAJOR || minor != QMFV_VERSION_MINOR || patch != QMFV_VERSION_PATCH ||
      strncmp(text, QMFV_VERSION_STRING, strlen(QMFV_VERSION_STRING)) != 0) {
    fprintf(stderr, "header %s, library %s\n", QMFV_VERSION_STRING, text);
    return 1;
  }
  QMFVSetDiagnostics(QMFV_DIAGNOSTICS_OFF, NULL, NULL);
  if (QMFVSetParam(NULL, 1, 80) != QMFV_ERR_NULL) return 1;
  printf("qmfv %s: %s\n", text, QMFVErrorText(QMFV_ERR_NULL));
  return 0;
}
