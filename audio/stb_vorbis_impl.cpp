// The one translation unit that holds the Ogg Vorbis decoder's implementation.
#include <stb/stb_vorbis.h>
