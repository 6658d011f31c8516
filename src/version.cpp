// kavor_version(): the version this library was built as, from the macros of
// kavor.h.
#include "kavor.h"

#define KAVOR_STRING_OF(x) #x
#define KAVOR_VERSION_TEXT(major, minor, patch) \
  KAVOR_STRING_OF(major) "." KAVOR_STRING_OF(minor) "." KAVOR_STRING_OF(patch)

extern "C" const char* kavor_version(void) {
  return KAVOR_VERSION_TEXT(KAVOR_VERSION_MAJOR, KAVOR_VERSION_MINOR,
                            KAVOR_VERSION_PATCH);
}
