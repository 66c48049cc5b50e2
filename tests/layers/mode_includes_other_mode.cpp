// Must not compile: one mode never uses another.
#include "watermark/robust/RobustDetect.h"
