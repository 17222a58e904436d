/* The host's own functions that happen to share names with the library's
** exports; their meanings differ from the library's on purpose. */
int host_loadfile_calls = 0;

/* The host's file loader: always fails, and counts its calls. */
void *LoadFile(const char *name, int flags) {
  (void)name;
  (void)flags;
  ++host_loadfile_calls;
  return 0;
}

/* The host's clock: stands still. */
unsigned GetTickCount(void) { return 42; }
