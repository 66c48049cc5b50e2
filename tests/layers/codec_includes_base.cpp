// Must compile: the codec layer may use base.
#include "codec/MpegDecoder.h"
