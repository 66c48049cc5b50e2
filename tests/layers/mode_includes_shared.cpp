// Must compile: a mode may use the shared folder and the layers below.
#include "watermark/shared/AudioRead.h"
